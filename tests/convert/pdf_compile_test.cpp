// The Typst worker, its client and the PDF compilation around it, against
// the real worker process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "convert/export_nodes.h"
#include "convert/fonts.h"
#include "convert/typst_images.h"
#include "convert/typst_pdf.h"
#include "convert/worker_client.h"
#include "support/files.h"
#include "convert/pdf_tools.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using olvane::testing::TempDir;
using namespace std::chrono_literals;
using olvane::testing::read_file;
using olvane::testing::write_file;

// Drives real worker processes at three levels: a single TypstWorker, a TypstWorkerPool with jobs
// side by side, and compile_typst_pdf(), which adds fonts, picture checks, staged error messages
// and the output file. A worker's result has two layers: the outer one says whether a worker
// answered at all, the inner ok whether the source compiled. The process tests follow workers by
// process ID and through /proc, so they need Linux, and some kill workers on purpose. Other tests
// cover loading and converting fonts and the warnings about characters no font has. Where log text
// matters, stderr is captured around the call.
const fs::path kScript = OLVANE_TYPST_WORKER_SCRIPT;
const fs::path kResources = OLVANE_BUILD_RESOURCE_DIR;
const fs::path kFixtures = fs::path(OLVANE_FIXTURES_DIR) / "pdf";

// Wraps Typst markup as a job without pictures; tests that need pictures fill in TypstSource
// themselves.
TypstSource source(std::string main) { return TypstSource{std::move(main), {}}; }

// A billion loop turns keep the compiler busy far past any test's limit.
const char* kEndless = "#let x = 0\n#for i in range(1000000000) { x += i }\n#x\n";


TEST(TypstWorker, CompilesASourceAndStaysAliveForTheNextJob) {
    TypstWorker worker(kScript);
    auto first = worker.run(source("Hello, world"), {}, 60s);
    ASSERT_TRUE(first.ok()) << first.error();
    // first.ok() only means that the worker replied; first->ok means that the source compiled.
    // Both are checked, as a compile error arrives in a successful reply.
    EXPECT_TRUE(first->ok) << first->error;
    EXPECT_EQ(first->pdf.substr(0, 5), "%PDF-");
    EXPECT_EQ(first->pages, 1);
    const pid_t pid = worker.pid();
    EXPECT_GT(pid, 0);

    auto second = worker.run(source("One\n#pagebreak()\nTwo"), {}, 60s);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->pages, 2);
    // The same process ID proves that the second job went to the running worker and not to a new
    // one.
    EXPECT_EQ(worker.pid(), pid);
}

TEST(TypstWorker, AnswersTheDiagnosticsOfABrokenSource) {
    TypstWorker worker(kScript);
    auto reply = worker.run(source("#let x = (\n"), {}, 60s);
    // A broken source is still an answered job: the outer result is good, and the reply carries
    // the stage, the message and no PDF bytes.
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->stage, "compile");
    EXPECT_NE(reply->error.find("unclosed delimiter"), std::string::npos) << reply->error;
    EXPECT_TRUE(reply->pdf.empty());

    // Goes to the same worker, which must still work after a failed job. An unknown font is only a
    // warning: the text is set in another face and the reply stays ok.
    auto warned = worker.run(source("#text(font: \"No Such Family\")[x]"), {}, 60s);
    ASSERT_TRUE(warned.ok()) << warned.error();
    EXPECT_TRUE(warned->ok);
    ASSERT_EQ(warned->warnings.size(), 1u);
    // The compiler reports family names in lower case, so the expected text differs from the name
    // in the source.
    EXPECT_NE(warned->warnings[0].find("unknown font family: no such family"), std::string::npos);
}

TEST(TypstWorker, IsKilledAtTheTimeLimitAndStartedAgain) {
    TypstWorker worker(kScript);
    // A finished job first, so that a worker is running and its process ID can be compared later.
    ASSERT_TRUE(worker.run(source("warm up"), {}, 60s).ok());
    const pid_t first = worker.pid();

    const auto start = std::chrono::steady_clock::now();
    auto hung = worker.run(source(kEndless), {}, 1500ms);
    ASSERT_FALSE(hung.ok());
    // The message gives whole seconds: the limit of 1500 ms is reported as 2 s.
    EXPECT_NE(hung.error().find("did not finish within 2 s and was stopped"), std::string::npos) << hung.error();
    // A generous bound for slow machines; it only has to show that the call did not wait for the
    // endless loop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(worker.pid(), -1);
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists, so a
    // failure here means that the worker was not just killed but also reaped.
    EXPECT_NE(::kill(first, 0), 0) << "the hung worker still runs";

    auto next = worker.run(source("after the restart"), {}, 60s);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next->ok);
    EXPECT_GT(worker.pid(), 0);
    EXPECT_NE(worker.pid(), first);
}

// The compiler's empty root folders of the workers, in the temporary folder.
std::vector<fs::path> worker_folders(const fs::path& tmp) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("olvane-typst-", 0) == 0) out.push_back(entry.path());
    return out;
}

// Waits until the child `pid` has ended: a zombie whose threads are all
// gone, so that its client can reap it.
bool wait_until_dead(pid_t pid) {
    // Gives up after 2000 rounds of 5 ms, about ten seconds. kill(pid, 0) would not do here, since
    // it also succeeds for a zombie.
    for (int i = 0; i < 2000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        bool zombie = false, one_thread = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
            // The count starts after the eight characters of "Threads:", and atoi() skips the
            // blank before it. The main thread can be a zombie while others are still ending, and
            // until they are gone the parent cannot reap the process.
            if (line.rfind("Threads:", 0) == 0) one_thread = std::atoi(line.c_str() + 8) <= 1;
        }
        // A status file that cannot be opened means that the process has already been reaped,
        // which counts as dead too.
        if (!status.is_open() || (zombie && one_thread)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(TypstWorker, LeavesNoFolderBehindWhenStoppedKilledOrDead) {
    TempDir tmp;
    // The workers' folders go to a temporary folder of this test alone.
    struct TmpdirFor {
        // Holds a copy of the old value, as setenv() may invalidate the pointer from getenv().
        // Empty means that TMPDIR was not set, in which case the destructor removes it instead of
        // setting it to an empty string.
        std::optional<std::string> kept;
        explicit TmpdirFor(const fs::path& dir) {
            if (const char* old = std::getenv("TMPDIR")) kept = old;
            setenv("TMPDIR", dir.c_str(), 1);
        }
        ~TmpdirFor() {
            if (kept) setenv("TMPDIR", kept->c_str(), 1);
            else unsetenv("TMPDIR");
        }
    } tmpdir(tmp.path());
    {
        // The inner block ends the worker's life before the last check, while the guard declared
        // outside still keeps TMPDIR redirected.
        TypstWorker worker(kScript);
        ASSERT_TRUE(worker.run(source("first"), {}, 60s).ok());
        EXPECT_EQ(worker_folders(tmp.path()).size(), 1u);

        // Killed at the time limit, busy in the compiler.
        EXPECT_FALSE(worker.run(source(kEndless), {}, 1500ms).ok());
        // Checked right after the failed run, so the client itself has to remove the folder by the
        // time it returns: a process killed in the middle of its work cannot clean up.
        EXPECT_TRUE(worker_folders(tmp.path()).empty());

        // Died between jobs: its folder goes when the next job replaces it.
        ASSERT_TRUE(worker.run(source("again"), {}, 60s).ok());
        const pid_t dead = worker.pid();
        ASSERT_EQ(::kill(dead, SIGKILL), 0);
        // kill() returns before the process has ended. Without the wait the next job could still
        // meet the old worker alive.
        ASSERT_TRUE(wait_until_dead(dead));
        auto replaced = worker.run(source("replaced"), {}, 60s);
        ASSERT_TRUE(replaced.ok()) << replaced.error();
        // One folder, not two: the dead worker's is gone and its replacement's is there.
        EXPECT_EQ(worker_folders(tmp.path()).size(), 1u);
    }
    // Stopped with the client: SIGTERM, and the folder goes either way.
    EXPECT_TRUE(worker_folders(tmp.path()).empty());
}

TEST(TypstWorker, ReplacesAWorkerThatDiedBetweenJobs) {
    TypstWorker worker(kScript);
    ASSERT_TRUE(worker.run(source("first"), {}, 60s).ok());
    const pid_t first = worker.pid();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(wait_until_dead(first));

    // The caller sees nothing of the death between the jobs: the run succeeds at the first try,
    // and only the new process ID gives the replacement away.
    auto reply = worker.run(source("second"), {}, 60s);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(reply->ok);
    EXPECT_NE(worker.pid(), first);
}

TEST(TypstWorker, AMissingScriptIsAClearError) {
    // Constructing the client with a bad path does not fail; the error comes from run() and names
    // the path.
    TypstWorker worker("/nonexistent/typst-worker/worker.js");
    auto reply = worker.run(source("x"), {}, 10s);
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("the Typst worker is missing ('/nonexistent/typst-worker/worker.js')"),
              std::string::npos)
        << reply.error();
}

TEST(TypstWorkerPool, TwoJobsAtOnceEachGetTheirOwnResult) {
    TypstWorkerPool pool(kScript, 2);
    // Enough pages that the two jobs overlap in time.
    auto book = [](const std::string& word) {
        std::string main;
        // Forty page breaks make 41 pages, and the last one holds only the word and "end". That
        // page identifies which job a PDF belongs to.
        for (int i = 0; i < 40; ++i) main += word + " page\n#pagebreak()\n";
        return main + word + " end";
    };
    // std::launch::async forces a thread for each job. With the default policy a job could be put
    // off until get(), and the two would run one after the other.
    auto a = std::async(std::launch::async, [&] { return pool.run(source(book("Alpha")), {}, 120s); });
    auto b = std::async(std::launch::async, [&] { return pool.run(source(book("Bravo")), {}, 120s); });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra.ok()) << ra.error();
    ASSERT_TRUE(rb.ok()) << rb.error();
    EXPECT_EQ(ra->pages, 41);
    EXPECT_EQ(rb->pages, 41);

    TempDir dir;
    write_file(dir.path() / "a.pdf", ra->pdf);
    write_file(dir.path() / "b.pdf", rb->pdf);
    // The last page of each file must carry its own job's word; a reply handed to the wrong caller
    // would show the other one.
    const std::string ta = olvane::testing::pdf_page_text(dir.path() / "a.pdf", 41);
    const std::string tb = olvane::testing::pdf_page_text(dir.path() / "b.pdf", 41);
    EXPECT_NE(ta.find("Alpha end"), std::string::npos) << ta;
    EXPECT_EQ(ta.find("Bravo"), std::string::npos) << ta;
    EXPECT_NE(tb.find("Bravo end"), std::string::npos) << tb;
}

// The worker processes this test process has started.
std::vector<pid_t> worker_processes() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries whose names are all digits; the others hold system
        // information.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        // The command name stands in parentheses and may itself contain spaces or a ")", so the
        // last one marks its end. In "4711 (node) S 4200", skipping that ")" and the space leaves
        // "S 4200": the state and the parent's process ID.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // A zombie still has its entry and its parent but runs no more, so it is not counted as a
        // worker.
        if (parent != ::getpid() || state == 'Z') continue;
        // The test process can have other children, such as the PDF tools; the script's name in
        // the arguments tells the workers apart.
        if (read_file(entry.path() / "cmdline").find(kScript.filename().string()) == std::string::npos) continue;
        out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

TEST(TypstWorkerPool, AHungJobDoesNotBlockTheOtherWorker) {
    TypstWorkerPool pool(kScript, 2);
    // No time limit that could run out while a busy machine starts the other
    // worker: the hung job ends when its worker is killed below.
    auto hung = std::async(std::launch::async, [&] { return pool.run(source(kEndless), {}, 24h); });
    // Its worker runs: the quick job needs the other one.
    while (worker_processes().empty()) std::this_thread::sleep_for(20ms);
    // If this job were queued behind the endless one, the call would not come back, so returning
    // at all is the main proof.
    auto quick = pool.run(source("quick"), {}, 24h);
    ASSERT_TRUE(quick.ok()) << quick.error();
    EXPECT_TRUE(quick->ok);
    // Waiting for zero seconds only asks for the state: timeout means that the endless job is
    // still running after the quick one has finished.
    EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout) << "the quick job waited for the hung one";
    EXPECT_EQ(worker_processes().size(), 2u);
    // Ends the endless job by taking its worker away. Without this, get() below would block for as
    // long as the 24-hour limit allows.
    for (const pid_t pid : worker_processes()) ::kill(pid, SIGKILL);
    // The outer result fails, because the worker died without giving a reply.
    EXPECT_FALSE(hung.get().ok());
}

// --- compile_typst_pdf -----------------------------------------------------

PdfCompileOptions options(std::chrono::milliseconds timeout = 120s) {
    PdfCompileOptions o;
    o.timeout = timeout;
    o.worker_script = kScript;
    return o;
}

// Lists everything in the folder but the expected file, so that a partial or temporary file left
// beside the output is noticed.
std::vector<std::string> leftovers(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    return names;
}

TEST(CompileTypstPdf, WritesThePdfToTheOutputPath) {
    TempDir dir;
    const fs::path out = dir.path() / "book.pdf";
    // An existing file at the target has to be replaced, not refused or appended to.
    write_file(out, "old contents");
    auto status = compile_typst_pdf(source("#set page(width: 5.5in, height: 8.5in)\nHello"), kResources, out, options());
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(read_file(out).substr(0, 5), "%PDF-");
    EXPECT_NE(olvane::testing::pdf_info(out).find("396 x 612 pts"), std::string::npos);
    EXPECT_TRUE(leftovers(dir.path(), "book.pdf").empty());
}

TEST(CompileTypstPdf, FailuresCarryTheirStageAndLeaveTheOldFile) {
    TempDir dir;
    const fs::path out = dir.path() / "book.pdf";
    write_file(out, "old contents");

    // Only the start of the message is compared, as the compiler may add hints or positions after
    // it.
    struct Case {
        const char* what;
        TypstSource src;
        std::string expected_prefix;
    };
    // Three kinds of failure share one prefix: errors in the source, reads outside the compiler's
    // root folder, and pictures refused for their bytes or name. The last case uses a valid PNG,
    // so the folder in its name is the only thing wrong with it.
    const std::vector<Case> cases = {
        {"syntax error", source("#let x = (\n"), "[pdf/typst-compile] Typst compilation failed: unclosed delimiter"},
        {"unknown function", source("#nosuchthing()"), "[pdf/typst-compile] Typst compilation failed: unknown variable"},
        {"file of the disk", source("#read(\"/etc/passwd\")"),
         "[pdf/typst-compile] Typst compilation failed: file not found"},
        {"escaping the root", source("#read(\"../../../../etc/passwd\")"),
         "[pdf/typst-compile] Typst compilation failed: failed to load file (access denied)"},
        {"picture that is not one", TypstSource{"#image(\"img_1.png\")", {{"img_1.png", "GIF? no, text"}}},
         "[pdf/typst-compile] Typst compilation failed: image 'img_1.png' is not a PNG, JPEG, GIF, WebP or SVG picture"},
        {"SVG named as PNG", TypstSource{"#image(\"img_1.png\")", {{"img_1.png", read_file(kFixtures / "square.svg")}}},
         "[pdf/typst-compile] Typst compilation failed: image 'img_1.png' holds svg data; its name must end in \".svg\""},
        {"image name with a folder", TypstSource{"#image(\"a/img_1.png\")", {{"a/img_1.png", read_file(kFixtures / "red.png")}}},
         "[pdf/typst-compile] Typst compilation failed: bad image file name 'a/img_1.png'"},
    };
    for (const auto& c : cases) {
        auto status = compile_typst_pdf(c.src, kResources, out, options());
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error().substr(0, c.expected_prefix.size()), c.expected_prefix) << c.what << ": " << status.error();
        // The file is compared after every case, so a failure that damaged it is reported under
        // the case that caused it.
        EXPECT_EQ(read_file(out), "old contents") << c.what;
        EXPECT_TRUE(leftovers(dir.path(), "book.pdf").empty()) << c.what;
    }
}

TEST(CompileTypstPdf, AnOutputFolderThatDoesNotExistIsAWriteError) {
    TempDir dir;
    const fs::path out = dir.path() / "missing" / "book.pdf";
    auto status = compile_typst_pdf(source("Hello"), kResources, out, options());
    ASSERT_FALSE(status.ok());
    // The whole message is compared, including the system's own wording for a missing folder. The
    // stage is pdf/write: the compilation itself had nothing to complain about.
    EXPECT_EQ(status.error(), "[pdf/write] Cannot write PDF to '" + out.string() + "': No such file or directory");
}

TEST(CompileTypstPdf, AHungCompilationFailsWithinTheLimit) {
    TempDir dir;
    const fs::path out = dir.path() / "book.pdf";
    auto status = compile_typst_pdf(source(kEndless), kResources, out, options(1s));
    ASSERT_FALSE(status.ok());
    // The worker's message is passed on behind the stage prefix; a limit of exactly 1 s is shown
    // as 1 s.
    EXPECT_EQ(status.error(),
              "[pdf/typst-compile] Typst compilation failed: the Typst worker did not finish within 1 s and was stopped");
    // There was no file before the call, so even an empty one would be a leftover of the failed
    // export.
    EXPECT_FALSE(fs::exists(out));
    // The next export gets a fresh worker.
    ASSERT_TRUE(compile_typst_pdf(source("fine"), kResources, out, options()).ok());
}

TEST(CompileTypstPdf, EmbedsEveryPictureTypeUnderItsOwnName) {
    TempDir dir;
    const fs::path out = dir.path() / "pictures.pdf";
    TypstSource src;
    src.main = "#set page(width: 4in, height: 6in)\n";
    // Pairs the name used in the source with the fixture that supplies the bytes. The extension
    // has to match the bytes, as a picture under the wrong one is refused.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"img_1.png", "red.png"}, {"img_2.jpg", "red.jpg"}, {"img_3.gif", "pixel.gif"},
        {"img_4.webp", "pixel.webp"}, {"img_5.svg", "square.svg"}};
    for (const auto& [name, fixture] : files) {
        // The same name goes into the picture list and into the markup; that is how the compiler
        // finds the bytes.
        src.images.push_back({name, read_file(kFixtures / fixture)});
        src.main += "#image(\"" + name + "\", width: 1in)\n";
    }
    auto status = compile_typst_pdf(src, kResources, out, options());
    ASSERT_TRUE(status.ok()) << status.error();

    // Four raster pictures become image objects; the SVG is drawn as vectors.
    const auto list = olvane::testing::run_tool({"pdfimages", "-list", out.string()});
    ASSERT_TRUE(list.has_value());
    int images = 0;
    // Looks at the four characters after each line break. pdfimages right-aligns the page number
    // in them, so "   1" is a picture on page 1, while the title row and the dashes do not match.
    for (std::size_t at = 0; (at = list->find("\n", at)) != std::string::npos; ++at)
        if (list->compare(at + 1, 4, "   1") == 0) ++images;
    // At least four, not exactly: pdfimages also lists a transparency mask as a row of its own.
    EXPECT_GE(images, 4) << *list;

    // A look at the page for whoever checks the run.
    const fs::path png = olvane::testing::test_artifacts_dir() / "pdf-pictures";
    EXPECT_TRUE(olvane::testing::run_tool({"pdftoppm", "-r", "60", "-png", "-singlefile", out.string(), png.string()})
                    .has_value());
}

TEST(CompileTypstPdf, SniffsPictureTypes) {
    // The type comes from the bytes alone. An SVG is still recognised behind a byte order mark,
    // blanks and an XML declaration, while HTML, empty input and a PNG signature cut off after
    // three bytes give no type.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {read_file(kFixtures / "red.png"), "png"},
        {read_file(kFixtures / "red.jpg"), "jpg"},
        {read_file(kFixtures / "pixel.gif"), "gif"},
        {read_file(kFixtures / "pixel.webp"), "webp"},
        {read_file(kFixtures / "square.svg"), "svg"},
        {"\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<svg/>", "svg"},
        {"<html><body>not a picture</body></html>", std::nullopt},
        {"RIFF\x10\0\0\0WAVEfmt ", std::nullopt},
        {"", std::nullopt},
        {"\x89PN", std::nullopt},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(sniff_image_extension(bytes), expected) << bytes.substr(0, 12);
}

TEST(CompileTypstPdf, LogsTheCompilerWarnings) {
    TempDir dir;
    ::testing::internal::CaptureStderr();
    auto status = compile_typst_pdf(source("#set text(font: \"Nope Sans\")\nHello"), kResources, dir.path() / "a.pdf",
                                    options());
    // Fetched before the ASSERT, which may leave the test: fetching the text also ends the
    // capture, and one left open would disturb the next test that starts its own.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_NE(err.find("[olvane/pdf] Typst warning: unknown font family: nope sans"), std::string::npos) << err;
}

// --- fonts -----------------------------------------------------------------

bool is_sfnt(const std::string& b) {
    return b.size() >= 4 && (b.compare(0, 4, std::string("\0\1\0\0", 4)) == 0 || b.compare(0, 4, "OTTO") == 0 ||
                             b.compare(0, 4, "true") == 0);
}

TEST(BundledFonts, LoadsFontFilesByExtensionOnly) {
    TempDir dir;
    const fs::path fonts = dir.path() / "fonts";
    fs::create_directories(fonts);
    const std::string ttf = read_file(kResources / "fonts" / "Cardo104s.ttf");
    const std::string otf = read_file(kResources / "fonts" / "Inter-Regular.otf");
    ASSERT_FALSE(ttf.empty());
    ASSERT_FALSE(otf.empty());
    // The capital extension shows that case does not matter. Three of the five files are fonts;
    // the text file and the one without an extension are passed over without a log line.
    write_file(fonts / "CARDO.TTF", ttf);
    write_file(fonts / "lora.woff2", read_file(kFixtures / "Lora-Regular.woff2"));
    write_file(fonts / "inter.otf", otf);
    write_file(fonts / "notes.txt", "not a font");
    write_file(fonts / "LICENSE", "no extension");

    ::testing::internal::CaptureStderr();
    auto list = load_bundled_font_bytes(dir.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(list.size(), 3u);
    // Counts the fonts without relying on their order. The TTF and the OTF must come back byte for
    // byte; the third is the WOFF2, which has to be an sfnt by then and so differs from its file.
    int plain = 0;
    for (const auto& font : list) {
        EXPECT_TRUE(is_sfnt(font));
        if (font == ttf || font == otf) ++plain;
    }
    EXPECT_EQ(plain, 2);
}

TEST(BundledFonts, MissingAndBrokenFoldersAndFiles) {
    ::testing::internal::CaptureStderr();
    // No resource folder, or one that does not exist, is an ordinary case: an empty list and
    // nothing in the log.
    EXPECT_TRUE(load_bundled_font_bytes(std::nullopt).empty());
    EXPECT_TRUE(load_bundled_font_bytes(fs::path("/nonexistent/resources")).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    TempDir dir;
    // A folder with a font's extension: it passes the check by name but cannot be read as a file,
    // so it must be skipped with a message.
    fs::create_directories(dir.path() / "fonts" / "folder.ttf");
    write_file(dir.path() / "fonts" / "broken.woff2", "wOF2 but nothing else");
    write_file(dir.path() / "fonts" / "ok.otf", read_file(kResources / "fonts" / "Inter-Regular.otf"));
    ::testing::internal::CaptureStderr();
    auto list = load_bundled_font_bytes(dir.path());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One bad entry must not cost the others: the intact font is still loaded.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_NE(err.find("[olvane/fonts] Skipping '" + (dir.path() / "fonts" / "folder.ttf").string() + "': "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[olvane/fonts] Skipping '" + (dir.path() / "fonts" / "broken.woff2").string() +
                       "': damaged WOFF2 file"),
              std::string::npos)
        << err;

    // A fonts entry that is a file, not a folder, cannot be listed.
    TempDir flat;
    write_file(flat.path() / "fonts", "a file");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(load_bundled_font_bytes(flat.path()).empty());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[olvane/fonts] Cannot read fonts dir '"),
              std::string::npos);
}

// Typst ignores WOFF files: they must reach it decoded, or the PDF comes out
// in a fallback font while the export reports success.
TEST(BundledFonts, WoffAndWoff2FontsSetTheText) {
    // Each case has the file, the family name used in the source, and the name to look for in the
    // PDF, where the spaces are gone.
    const std::vector<std::array<std::string, 3>> cases = {
        {"CrimsonPro-Regular.woff", "Crimson Pro", "CrimsonPro"},
        {"Lora-Regular.woff2", "Lora", "Lora"},
    };
    for (const auto& [file, family, postscript] : cases) {
        TempDir dir;
        write_file(dir.path() / "fonts" / file, read_file(kFixtures / file));
        const fs::path out = dir.path() / "a.pdf";
        ::testing::internal::CaptureStderr();
        // The test's own folder serves as the resource folder, so the font under test is the only
        // one shipped with this job.
        auto status = compile_typst_pdf(source("#set text(font: \"" + family + "\")\nSet in " + family), dir.path(),
                                        out, options());
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(status.ok()) << status.error();
        // Success alone proves little, since an unknown family is only a warning. The log must be
        // free of it, and the PDF must name the font.
        EXPECT_EQ(err.find("unknown font family"), std::string::npos) << file << ": " << err;
        const std::string fonts = olvane::testing::pdf_fonts(out);
        EXPECT_NE(fonts.find(postscript), std::string::npos) << fonts;
    }
}

TEST(BundledFonts, DamagedWoffIsAnError) {
    std::string woff = read_file(kFixtures / "CrimsonPro-Regular.woff");
    // Makes sure that the cut below really shortens the file; resize() on a smaller one would pad
    // it with zeros.
    ASSERT_GT(woff.size(), 200u);
    woff.resize(200);
    EXPECT_FALSE(font_to_sfnt(woff).ok());
    // Bytes that are not in a WOFF format pass through unchanged, with no check that they are a
    // font at all.
    EXPECT_EQ(*font_to_sfnt("plain bytes"), "plain bytes");
}

// Every family the layouts and the book settings offer ships in the build's
// resource folder under the name Typst knows it by.
TEST(BundledFonts, EveryOfferedFamilyIsFoundByTypst) {
    const std::vector<std::string> families = {
        "Cardo", "Comic Neue", "Crimson Pro", "EB Garamond", "Fredoka", "Inter", "JetBrains Mono",
        "Libre Baskerville", "Libre Caslon Text", "Lora", "Montserrat", "Oswald", "Playfair Display", "Raleway",
        "Roboto"};
    std::string main;
    // Sets each family in regular, bold and italic, so its name is looked up for all three in a
    // single compilation.
    for (const auto& f : families) main += "#text(font: \"" + f + "\")[" + f + " *bold* _italic_]\n\n";
    TempDir dir;
    const fs::path out = dir.path() / "families.pdf";
    ::testing::internal::CaptureStderr();
    auto status = compile_typst_pdf(source(main), kResources, out, options());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(err.find("unknown font family"), std::string::npos) << err;
    const std::string fonts = olvane::testing::pdf_fonts(out);
    // The same fifteen families under the names used in the PDF, without spaces. A family added to
    // the list above needs its entry here too, or only its warning would be checked.
    for (const std::string ps : {"Cardo", "ComicNeue", "CrimsonPro", "EBGaramond", "Fredoka", "Inter", "JetBrainsMono",
                                 "LibreBaskerville", "LibreCaslonText", "Lora", "Montserrat", "Oswald",
                                 "PlayfairDisplay", "Raleway", "Roboto"})
        EXPECT_NE(fonts.find(ps), std::string::npos) << ps << "\n" << fonts;
    EXPECT_EQ(fonts.find(" no "), std::string::npos) << "a font is not embedded:\n" << fonts;
}

// Characters no shipped font has are named with their section for the
// export log; what some shipped font covers (CJK among it) is not.
TEST(BundledFonts, CharactersNoShippedFontHasAreNamedWithTheirSection) {
    // The first and last chapters must cause no warning: Chinese, Greek and Cyrillic text has a
    // font, and the no-break space and soft hyphen are not reported. The middle one has two
    // characters without a font, one of them twice, and a zero-width joiner.
    const auto book = testing::book_of({
        testing::node("chapter", "\u7b2c\u4e00\u7ae0", "body", {}, "<p>\u96e8\u591c \u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u041a\u0438\u0435\u0432</p>"),
        testing::node("chapter", "Runes", "body", {}, "<p>A \U00010000 and \U00013000\u200d and \U00010000 again.</p>"),
        testing::node("chapter", "Plain", "body", {}, "<p>Caf\u00e9 \u2013 \u201cquoted\u201d\u00a0text\u00ad.</p>"),
    });
    const auto warnings = uncovered_text_warnings(book, kResources);
    // One warning for the whole section, not one per character. U+10000 is named once although it
    // occurs twice, and the joiner U+200D is left out.
    ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? "" : warnings.front());
    EXPECT_EQ(warnings.front(), "Section \"Runes\": no shipped font has U+10000 (\U00010000), U+13000 (\U00013000); "
                                "the PDF shows them as empty boxes");
    // A section exported on its own, and its title counts too.
    const auto section = testing::section_book("\U00013000", {{"type", "doc"}, {"content", nlohmann::json::array()}});
    EXPECT_EQ(uncovered_text_warnings(section, kResources),
              std::vector<std::string>{"Section \"\U00013000\": no shipped font has U+13000 (\U00013000); the PDF shows it as empty boxes"});
    EXPECT_TRUE(uncovered_text_warnings(book, std::nullopt).empty()) << "without shipped fonts nothing is known";
}

// A worker left idle ends by itself, giving its memory back; the next job
// starts another.
TEST(TypstWorker, AnIdleWorkerEndsByItselfAndTheNextJobStartsAnother) {
    // The second argument is the idle time, cut to 300 ms so that the test need not wait for the
    // normal one.
    TypstWorker worker(kScript, 300ms);
    ASSERT_TRUE(worker.run(source("first"), {}, 60s).ok());
    const pid_t first = worker.pid();
    ASSERT_GT(first, 0);
    // Ended: the process is gone (a zombie until reaped counts as gone).
    auto ended = [&] {
        std::ifstream status("/proc/" + std::to_string(first) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
        return true;
    };
    // Looks every 100 ms, at most 600 times, so it waits up to a minute but goes on as soon as the
    // worker has ended.
    for (int i = 0; i < 600 && !ended(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ended()) << "the idle worker still runs";
    // The client must notice on its own that its worker has left and start another, with no error
    // reaching the caller.
    auto second = worker.run(source("second"), {}, 60s);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->ok) << second->error;
    EXPECT_NE(worker.pid(), first);
}

}  // namespace
}  // namespace olvane::convert
