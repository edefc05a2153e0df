// Fonts reach a Typst worker once: the native side keeps the font set of a
// folder and names it by a key, and a worker that holds the key compiles
// with the fonts it was given before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/fonts.h"
#include "convert/typst_pdf.h"
#include "convert/worker_client.h"
#include "support/files.h"
#include "convert/pdf_tools.h"

extern char** environ;

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using olvane::testing::TempDir;
using namespace std::chrono_literals;
using olvane::testing::read_file;
using olvane::testing::write_file;

const fs::path kScript = OLVANE_TYPST_WORKER_SCRIPT;
const fs::path kResources = OLVANE_BUILD_RESOURCE_DIR;

// Neither family is installed on the system: only fonts the worker was
// given can set these texts.
const std::string kLoraText = "#set text(font: \"Lora\")\nSet in Lora";
const std::string kOswaldText = "#set text(font: \"Oswald\")\nSet in Oswald";

std::string lora() { return read_file(kResources / "fonts" / "Lora_400Regular.ttf"); }
std::string oswald() { return read_file(kResources / "fonts" / "Oswald_400Regular.ttf"); }

TypstSource source(std::string main) { return TypstSource{std::move(main), {}}; }


// pdffonts of a PDF held in memory.
std::string fonts_of(const std::string& pdf) {
    TempDir dir;
    write_file(dir.path() / "a.pdf", pdf);
    return olvane::testing::pdf_fonts(dir.path() / "a.pdf");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// Waits until a killed worker has ended, and leaves it for the client to reap: the next job
// then meets a worker that died between jobs, however slowly a busy machine ends it.
void wait_until_ended(pid_t pid) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the killed worker " << pid << " did not end";
}

TEST(TypstWorkerFonts, ALaterJobNamesTheFontsByKeyAndARestartedWorkerGetsThemAgain) {
    TypstWorker worker(kScript);
    const FontSet full{"test-lora", {lora()}, {}};
    // The same key without the bytes: whatever it sets in Lora comes from
    // fonts the worker kept, since this job has none to send.
    const FontSet key_only{"test-lora", {}, {}};

    auto first = worker.run(source(kLoraText), full, 60s);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->ok) << first->error;
    EXPECT_TRUE(first->warnings.empty()) << joined(first->warnings);
    EXPECT_NE(fonts_of(first->pdf).find("Lora"), std::string::npos);
    const pid_t pid = worker.pid();

    auto second = worker.run(source(kLoraText + ", again"), key_only, 60s);
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(second->ok) << second->error;
    EXPECT_TRUE(second->warnings.empty()) << joined(second->warnings);
    EXPECT_NE(fonts_of(second->pdf).find("Lora"), std::string::npos);
    EXPECT_EQ(worker.pid(), pid);

    // A new process holds no fonts, so the key alone is not trusted: the job
    // goes out with its own bytes (here none, so Lora is unknown to it).
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    wait_until_ended(pid);
    auto restarted = worker.run(source(kLoraText), key_only, 60s);
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    ASSERT_TRUE(restarted->ok) << restarted->error;
    EXPECT_NE(worker.pid(), pid);
    EXPECT_NE(joined(restarted->warnings).find("unknown font family: lora"), std::string::npos)
        << joined(restarted->warnings);

    // The full set on the new process, then its key alone again.
    const pid_t second_pid = worker.pid();
    ASSERT_EQ(::kill(second_pid, SIGKILL), 0);
    wait_until_ended(second_pid);
    for (const FontSet* set : {&full, &key_only}) {
        auto reply = worker.run(source(kLoraText), *set, 60s);
        ASSERT_TRUE(reply.ok()) << reply.error();
        ASSERT_TRUE(reply->ok) << reply->error;
        EXPECT_TRUE(reply->warnings.empty()) << set->files.size() << " files: " << joined(reply->warnings);
        EXPECT_NE(fonts_of(reply->pdf).find("Lora"), std::string::npos) << set->files.size() << " files";
    }
}

TEST(TypstWorkerFonts, AnotherKeySendsItsOwnFonts) {
    TypstWorker worker(kScript);
    const FontSet a{"test-a", {lora()}, {}};
    const FontSet b{"test-b", {oswald()}, {}};
    for (int round = 0; round < 2; ++round) {
        auto in_lora = worker.run(source(kLoraText), a, 60s);
        ASSERT_TRUE(in_lora.ok() && in_lora->ok) << round;
        EXPECT_NE(fonts_of(in_lora->pdf).find("Lora"), std::string::npos) << round;
        auto in_oswald = worker.run(source(kOswaldText), b, 60s);
        ASSERT_TRUE(in_oswald.ok() && in_oswald->ok) << round;
        EXPECT_NE(fonts_of(in_oswald->pdf).find("Oswald"), std::string::npos) << round;
        EXPECT_EQ(fonts_of(in_oswald->pdf).find("Lora"), std::string::npos) << round;
    }
}

// --- the worker's side of the protocol, frame by frame ----------------------

class RawWorker {
public:
    RawWorker() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string node = "node", script = kScript.string();
        std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~RawWorker() {
        ::close(to_);
        ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

    // Sends one frame and answers the reply's header and blob.
    std::pair<nlohmann::json, std::string> send(const nlohmann::json& header, const std::vector<std::string>& blobs) {
        const std::string head = header.dump();
        std::string body;
        put32(body, std::uint32_t(head.size()));
        body += head;
        for (const auto& blob : blobs) body += blob;
        std::string frame;
        put32(frame, std::uint32_t(body.size()));
        frame += body;
        if (!write_all(frame)) return {nlohmann::json(), ""};
        std::string prefix = read_exactly(4);
        if (prefix.size() < 4) return {nlohmann::json(), ""};
        const std::string payload = read_exactly(get32(prefix, 0));
        if (payload.size() < 4) return {nlohmann::json(), ""};
        const std::uint32_t head_size = get32(payload, 0);
        return {nlohmann::json::parse(payload.substr(4, head_size), nullptr, false), payload.substr(4 + head_size)};
    }

private:
    static void put32(std::string& out, std::uint32_t v) {
        for (int shift : {24, 16, 8, 0}) out.push_back(char(v >> shift));
    }
    static std::uint32_t get32(const std::string& b, std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | std::uint8_t(b[at + i]);
        return v;
    }
    bool write_all(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(to_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }
    std::string read_exactly(std::size_t size) {
        std::string data(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(from_, data.data() + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        data.resize(done);
        return data;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

TEST(TypstWorkerFonts, TheWorkerKeepsFontsUnderTheirKeyAndRefusesAKeyItDoesNotHold) {
    RawWorker worker;
    ASSERT_TRUE(worker.running());
    const std::string font = lora();
    struct Step {
        const char* what;
        std::string text;
        nlohmann::json fonts;  // null: the field is left out
        nlohmann::json key;    // null: the field is left out
        bool send_font;
        bool ok;
        std::string stage;
        nlohmann::json held;  // the key the answer says the worker holds
        bool in_lora;
    };
    const nlohmann::json none;
    const nlohmann::json one_font = nlohmann::json::array({font.size()});
    const std::vector<Step> steps = {
        {"a key nobody sent", kLoraText, none, "k1", false, false, "request", none, false},
        {"the fonts under a key", kLoraText, one_font, "k1", true, true, "", "k1", true},
        {"the key alone", kLoraText, none, "k1", false, true, "", "k1", true},
        {"the key alone, again", kLoraText + "!", none, "k1", false, true, "", "k1", true},
        {"another key alone", kLoraText, none, "k2", false, false, "request", "k1", false},
        {"a key that is not text", kLoraText, none, 7, false, false, "request", "k1", false},
        {"the same key with its fonts", kLoraText, one_font, "k1", true, true, "", "k1", true},
        {"no key and no fonts", kLoraText, none, none, false, true, "", none, false},
        {"the old key after that", kLoraText, none, "k1", false, false, "request", none, false},
        {"no key, the fonts", kLoraText, one_font, none, true, true, "", none, true},
    };
    for (const auto& s : steps) {
        nlohmann::json header = {{"op", "compile"}, {"main", s.text.size()}, {"images", nlohmann::json::array()}};
        if (!s.fonts.is_null()) header["fonts"] = s.fonts;
        if (!s.key.is_null()) header["fontKey"] = s.key;
        std::vector<std::string> blobs{s.text};
        if (s.send_font) blobs.push_back(font);
        auto [reply, pdf] = worker.send(header, blobs);
        ASSERT_TRUE(reply.is_object()) << s.what;
        EXPECT_EQ(reply.value("ok", false), s.ok) << s.what << ": " << reply.dump();
        EXPECT_EQ(reply.value("stage", std::string()), s.stage) << s.what << ": " << reply.dump();
        EXPECT_EQ(reply.value("fontKey", nlohmann::json()), s.held) << s.what << ": " << reply.dump();
        if (!s.ok && s.stage == "request" && s.key.is_string()) {
            EXPECT_TRUE(reply.value("needFonts", false)) << s.what << ": " << reply.dump();
        }
        if (s.ok) {
            EXPECT_EQ(fonts_of(pdf).find("Lora") != std::string::npos, s.in_lora) << s.what;
        }
    }
}

// --- the font set of a folder, kept between exports --------------------------

TEST(BundledFontSet, IsReadAgainOnlyWhenTheFolderChanges) {
    TempDir dir;
    const fs::path fonts = dir.path() / "fonts";
    fs::create_directories(fonts);
    const fs::path file = fonts / "a.ttf";
    write_file(file, lora());

    const auto first = bundled_font_set(dir.path());
    ASSERT_EQ(first->files.size(), 1u);
    EXPECT_EQ(first->files[0], lora());
    EXPECT_FALSE(first->key.empty());
    EXPECT_EQ(bundled_font_set(dir.path()).get(), first.get()) << "an unchanged folder was read again";

    // Touched, the same bytes: read again under the same key, so a worker
    // keeps the fonts it has.
    fs::last_write_time(file, fs::last_write_time(file) + 1h);
    const auto touched = bundled_font_set(dir.path());
    EXPECT_NE(touched.get(), first.get());
    EXPECT_EQ(touched->key, first->key);

    // Other bytes of the same size, copied in with the old time kept. The
    // pause lets a coarse file system clock tick, so the change time moves.
    std::this_thread::sleep_for(50ms);
    std::string other = lora();
    other[other.size() - 1] = char(other[other.size() - 1] ^ 0x5a);
    const auto time = fs::last_write_time(file);
    write_file(file, other);
    fs::last_write_time(file, time);
    const auto rewritten = bundled_font_set(dir.path());
    ASSERT_EQ(rewritten->files.size(), 1u);
    EXPECT_EQ(rewritten->files[0], other);
    EXPECT_NE(rewritten->key, first->key);

    // A font added, then taken away again.
    write_file(fonts / "b.ttf", oswald());
    const auto added = bundled_font_set(dir.path());
    EXPECT_EQ(added->files.size(), 2u);
    EXPECT_NE(added->key, rewritten->key);
    fs::remove(fonts / "b.ttf");
    const auto removed = bundled_font_set(dir.path());
    ASSERT_EQ(removed->files.size(), 1u);
    EXPECT_NE(removed->key, added->key);

    // No folder, no fonts: nothing to name.
    fs::remove_all(fonts);
    const auto gone = bundled_font_set(dir.path());
    EXPECT_TRUE(gone->files.empty());
    EXPECT_TRUE(gone->key.empty());
    EXPECT_TRUE(bundled_font_set(std::nullopt)->files.empty());
    EXPECT_TRUE(bundled_font_set(std::nullopt)->key.empty());
}

TEST(BundledFontSet, TwoFoldersWithOtherFontsHaveTheirOwnKeys) {
    TempDir a, b;
    write_file(a.path() / "fonts" / "a.ttf", lora());
    write_file(b.path() / "fonts" / "b.ttf", oswald());
    const auto set_a = bundled_font_set(a.path());
    const auto set_b = bundled_font_set(b.path());
    EXPECT_NE(set_a->key, set_b->key);
    EXPECT_EQ(bundled_font_set(a.path()).get(), set_a.get());
    EXPECT_EQ(bundled_font_set(b.path()).get(), set_b.get());
}

// Exports one after another through the shared workers: the fonts of each
// folder set the text, and a changed folder is noticed.
TEST(BundledFontSet, ExportsFollowAChangedFontFolder) {
    TempDir dir;
    write_file(dir.path() / "fonts" / "a.ttf", lora());
    PdfCompileOptions options;
    options.worker_script = kScript;
    const fs::path out = dir.path() / "a.pdf";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(compile_typst_pdf(source(kLoraText), dir.path(), out, options).ok()) << i;
        EXPECT_NE(olvane::testing::pdf_fonts(out).find("Lora"), std::string::npos) << i;
    }
    fs::remove(dir.path() / "fonts" / "a.ttf");
    write_file(dir.path() / "fonts" / "b.ttf", oswald());
    ::testing::internal::CaptureStderr();
    auto status = compile_typst_pdf(source(kLoraText + "\n#text(font: \"Oswald\")[x]"), dir.path(), out, options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_NE(err.find("unknown font family: lora"), std::string::npos) << err;
    const std::string fonts = olvane::testing::pdf_fonts(out);
    EXPECT_NE(fonts.find("Oswald"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("Lora"), std::string::npos) << fonts;
}

}  // namespace
}  // namespace olvane::convert
