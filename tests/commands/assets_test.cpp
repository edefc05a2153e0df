#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/assets.h"
#include "support/harness_process.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

using testing::read_file;
using testing::write_file;

std::string read64(testing::TestCore& t, const fs::path& p) { return t.ok("read_file_as_base64", {{"path", p.string()}}); }

TEST(ReadFileAsBase64, EncodesWithStandardPadding) {
    testing::TestCore t;
    struct Case {
        std::string bytes, base64;
    };
    for (const auto& c : {Case{"", ""}, Case{"a", "YQ=="}, Case{"ab", "YWI="}, Case{"abc", "YWJj"},
                          Case{std::string("\xfb\xff\x00", 3), "+/8A"}, Case{"any carnal pleas", "YW55IGNhcm5hbCBwbGVhcw=="}}) {
        auto p = write_file(t.data_dir() / "books" / "b" / "f.bin", c.bytes);
        EXPECT_EQ(read64(t, p), c.base64) << c.base64;
    }
}

TEST(ReadFileAsBase64, ReadsOnlyRegularFilesBelowTheDataFolderOrPickedByTheUser) {
    testing::TestCore t;
    testing::TempDir outside;
    const auto data = t.data_dir();
    const auto secret = write_file(outside.path() / "secret.txt", "secret");
    const auto inside = write_file(data / "books" / "b" / "in.png", "in");
    fs::create_symlink(secret, data / "books" / "b" / "escape.png");
    fs::create_symlink(inside, outside.path() / "into-data.png");
    fs::create_directories(data / "assets" / "dir");
    {
        // Sparse: one byte beyond the limit without writing 50 MiB.
        std::ofstream big(data / "big.bin", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(commands::assets::kMaxReadBytes));
        big.put('x');
    }
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        const char* error;
    };
    for (const auto& c : {Case{secret, "is outside the data folder and was not chosen in a file dialog"},
                          Case{data / "books" / "b" / "escape.png", "is outside the data folder"},
                          Case{data / "assets" / "dir", "is not a regular file"},
                          Case{data, "is outside the data folder"},
                          Case{data / "pipe", "is not a regular file"},
                          Case{data / "big.bin", "is larger than 50 MiB"},
                          Case{data / "missing.png", "No such file or directory"},
                          Case{data / ".." / fs::relative(secret, data.parent_path()), "is outside the data folder"}}) {
        auto error = t.err("read_file_as_base64", {{"path", c.path.string()}});
        EXPECT_THAT(error, StartsWith("Cannot read file: ")) << c.path;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.path;
    }

    // A link from outside into the data folder reads the file it names.
    EXPECT_EQ(read64(t, outside.path() / "into-data.png"), "aW4=");
    // A file the user picked is readable wherever it lies, and so is the
    // target of a link the user picked.
    t.app().record_pick(secret);
    EXPECT_EQ(read64(t, secret), "c2VjcmV0");
    EXPECT_EQ(read64(t, data / "books" / "b" / "escape.png"), "c2VjcmV0");
    // The size limit holds for picked files too.
    t.app().record_pick(data / "big.bin");
    EXPECT_THAT(t.err("read_file_as_base64", {{"path", (data / "big.bin").string()}}), HasSubstr("larger than 50 MiB"));
}

TEST(ReadFileAsBase64, ThroughTheHarnessAPickMakesAFileReadable) {
    testing::TempDir data;
    testing::TempDir outside;
    const auto picked = write_file(outside.path() / "picked.png", "ok");
    testing::HarnessProcess h(data.path());
    const Json body = {{"path", picked.string()}};
    auto refused = h.ipc("read_file_as_base64", body.dump());
    EXPECT_EQ(refused["ok"], false);
    EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("outside the data folder"));
    httplib::Client client("127.0.0.1", h.port());
    auto pick = client.Post("/test/pick", body.dump(), "application/json");
    ASSERT_TRUE(pick && pick->status == 200);
    EXPECT_EQ(h.ipc("read_file_as_base64", body.dump()), (Json{{"ok", true}, {"value", "b2s="}}));
    EXPECT_EQ(h.terminate(), 0);
}

TEST(SaveAsset, StoresACopyUnderANewNameWithTheSourceExtension) {
    testing::TestCore t;
    const auto data = t.data_dir();
    struct Case {
        const char* name;
        const char* ext;
    };
    for (auto c : {Case{"Photo.JPG", ".JPG"}, Case{"scan", ".png"}, Case{".hidden", ".png"}, Case{"a.b.webp", ".webp"},
                   Case{"dot.", "."}, Case{"bad.\xff", ".png"}}) {
        auto source = write_file(data / "incoming" / c.name, std::string("bytes of ") + c.name);
        std::string stored = t.ok("save_asset", {{"bookId", "book-1"}, {"sourcePath", source.string()}});
        EXPECT_THAT(stored, StartsWith((data / "assets" / "book-1").string() + "/")) << c.name;
        EXPECT_THAT(fs::path(stored).filename().string(),
                    MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\" + std::string(c.ext)))
            << c.name;
        EXPECT_EQ(read_file(stored), std::string("bytes of ") + c.name);
    }
    auto source = data / "incoming" / "scan";
    std::string first = t.ok("save_asset", {{"bookId", "book-1"}, {"sourcePath", source.string()}});
    std::string second = t.ok("save_asset", {{"bookId", "book-1"}, {"sourcePath", source.string()}});
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

TEST(SaveAsset, RefusesOddBookIdsMissingSourcesAndFilesThePageMayNotRead) {
    testing::TestCore t;
    testing::TempDir outside;
    const auto data = t.data_dir();
    const auto source = write_file(data / "incoming" / "p.png", "png");
    for (const char* id : {"..", ".", "", "a/b", "../escape"}) {
        EXPECT_THAT(t.err("save_asset", {{"bookId", id}, {"sourcePath", source.string()}}), StartsWith("Invalid book id")) << id;
    }
    EXPECT_FALSE(fs::exists(data / "assets"));
    EXPECT_FALSE(fs::exists(data / "escape"));

    EXPECT_EQ(t.err("save_asset", {{"bookId", "b"}, {"sourcePath", (data / "none.png").string()}}), "Source file does not exist");
    EXPECT_TRUE(fs::is_directory(data / "assets" / "b"));

    // Stored copies are readable by the page, so nothing it may not read gets in.
    const auto secret = write_file(outside.path() / "secret.png", "secret");
    EXPECT_THAT(t.err("save_asset", {{"bookId", "b"}, {"sourcePath", secret.string()}}), HasSubstr("outside the data folder"));
    EXPECT_TRUE(fs::is_empty(data / "assets" / "b"));
    t.app().record_pick(secret);
    std::string stored = t.ok("save_asset", {{"bookId", "b"}, {"sourcePath", secret.string()}});
    EXPECT_EQ(read_file(stored), "secret");
}

}  // namespace
}  // namespace olvane
