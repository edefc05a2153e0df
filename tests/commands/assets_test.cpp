/*
 * Runs the read_file_as_base64 and save_asset commands on real files and checks answers and
 * refusals. Tests put files below the data folder of a TestCore or in a separate temporary folder,
 * then call commands by name: ok gives the answer, err the error text. Which files may be read
 * depends on state kept in the app, since record_pick marks a path as the user's choice, so the
 * order of refused call, pick and allowed call matters. save_asset keeps to the same reading rule,
 * and one test repeats the pick over HTTP against a harness process.
 */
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
    // The lengths cover each remainder of a division by three: three bytes need no padding, two
    // need one sign, and one byte or the sixteen of the last case need two. The case of raw bytes
    // brings in both + and /. Its explicit length of 3 keeps the zero byte, which a string built
    // from a plain literal would lose.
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
    // The two links point in opposite directions: escape.png lies inside by name but leads out,
    // into-data.png lies outside but leads in. Together they show that the target decides, not the
    // path as given.
    fs::create_symlink(secret, data / "books" / "b" / "escape.png");
    fs::create_symlink(inside, outside.path() / "into-data.png");
    fs::create_directories(data / "assets" / "dir");
    fs::create_directories(data / "assets" / "b");
    {
        // Sparse: one byte beyond the limit without writing 50 MiB.
        std::ofstream big(data / "assets" / "b" / "big.bin", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(commands::assets::kMaxReadBytes));
        big.put('x');
    }
    // Nothing writes to this pipe, so an ordinary blocking open for reading would wait without
    // end. The command has to refuse it by its type.
    ASSERT_EQ(::mkfifo((data / "assets" / "b" / "pipe").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        const char* error;
    };
    // The directory and the pipe lie below assets, so they get past the check of the place and
    // fail on their type, while the data folder itself already fails on its place. The last case
    // spells the outside file with "..": with data at /tmp/x and the secret at /tmp/y/secret.txt
    // it asks for /tmp/x/../y/secret.txt.
    for (const auto& c : {Case{secret, "is neither a stored cover or image nor a file chosen in a file dialog"},
                          Case{data / "books" / "b" / "escape.png", "is neither a stored cover"},
                          Case{data / "assets" / "dir", "is not a regular file"},
                          Case{data, "is neither a stored cover"},
                          Case{data / "assets" / "b" / "pipe", "is not a regular file"},
                          Case{data / "assets" / "b" / "big.bin", "is larger than 50 MiB"},
                          Case{data / "missing.png", "No such file or directory"},
                          Case{data / ".." / fs::relative(secret, data.parent_path()), "is neither a stored cover"}}) {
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
    // The table above had this same link refused; the pick of its target is what changed.
    EXPECT_EQ(read64(t, data / "books" / "b" / "escape.png"), "c2VjcmV0");
    // The size limit holds for picked files too.
    t.app().record_pick(data / "assets" / "b" / "big.bin");
    EXPECT_THAT(t.err("read_file_as_base64", {{"path", (data / "assets" / "b" / "big.bin").string()}}),
                HasSubstr("larger than 50 MiB"));
}

// The page once could read any file of the data folder: the database and
// its log, with the app-lock hash and salt that get_setting refuses, and the
// logs. Only stored covers and images are readable there now, and the
// store's own files stay closed even when picked or reached through a link.
TEST(ReadFileAsBase64, TheStoreItsSideFilesAndTheLogsAreNeverHandedOut) {
    testing::TestCore t;
    const auto data = t.data_dir();
    // Saving a setting makes the database write, so that its -wal file exists. The assertion below
    // keeps that case from being skipped in the loop.
    t.ok("save_setting", {{"key", "probe"}, {"value", "x"}});
    ASSERT_TRUE(fs::exists(data / "olvane-ink.db-wal"));
    write_file(data / "olvane-ink.db-journal", "journal");
    write_file(data / "logs" / "app_errors.log", "log line");
    write_file(data / "exports" / "book.pdf", "export");
    fs::create_directories(data / "books" / "b");
    // By its place and name this link looks like a stored cover, so only following it shows that
    // it leads to the database.
    fs::create_symlink(data / "olvane-ink.db", data / "books" / "b" / "cover-front-1.png");
    for (const fs::path& p : {data / "olvane-ink.db", data / "olvane-ink.db-wal", data / "olvane-ink.db-shm",
                              data / "olvane-ink.db-journal", data / "logs" / "app_errors.log", data / "exports" / "book.pdf",
                              data / "books" / "b" / "cover-front-1.png"}) {
        // A missing file is refused with the same opening words, so testing it would pass without
        // proving anything.
        if (!fs::exists(p)) continue;
        EXPECT_THAT(t.err("read_file_as_base64", {{"path", p.string()}}), StartsWith("Cannot read file: ")) << p;
        // Each path is tried before and after its pick. Picks stay recorded from one round to the
        // next, so when the link's turn comes, the database it points to has been picked as well
        // and must still be refused.
        t.app().record_pick(p);
        if (p.filename() != "book.pdf") {
            EXPECT_THAT(t.err("read_file_as_base64", {{"path", p.string()}}), StartsWith("Cannot read file: ")) << p;
        }
    }
    // A picked export is the user's own choice.
    EXPECT_EQ(read64(t, data / "exports" / "book.pdf"), "ZXhwb3J0");
    const auto cover = write_file(data / "books" / "b" / "cover-back-1.png", "ok");
    const auto image = write_file(data / "assets" / "b" / "i.png", "ok");
    EXPECT_EQ(read64(t, cover), "b2s=");
    EXPECT_EQ(read64(t, image), "b2s=");
}

TEST(ReadFileAsBase64, ThroughTheHarnessAPickMakesAFileReadable) {
    testing::TempDir data;
    testing::TempDir outside;
    const auto picked = write_file(outside.path() / "picked.png", "ok");
    // The app runs in a process of its own here, so the test cannot call record_pick and posts the
    // pick to /test/pick instead.
    testing::HarnessProcess h(data.path());
    // Until the start-up has read the app lock, only the lock screen's commands answer.
    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(50)));
    const Json body = {{"path", picked.string()}};
    auto refused = h.ipc("read_file_as_base64", body.dump());
    EXPECT_EQ(refused["ok"], false);
    EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("is neither a stored cover"));
    httplib::Client client("127.0.0.1", h.port());
    auto pick = client.Post("/test/pick", body.dump(), "application/json");
    ASSERT_TRUE(pick && pick->status == 200);
    EXPECT_EQ(h.ipc("read_file_as_base64", body.dump()), (Json{{"ok", true}, {"value", "b2s="}}));
    EXPECT_EQ(h.terminate(), 0);
}

// save_asset refuses a book that is not stored, so tests that expect a copy call this first.
void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", "T"}, {"author", "A"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#fff"}});
}

//! A file the user picked in an open dialog.
fs::path picked(testing::TestCore& t, const fs::path& path, const std::string& bytes) {
    write_file(path, bytes);
    t.app().record_pick(path);
    return path;
}

TEST(SaveAsset, StoresACopyUnderANewNameWithTheSourceExtension) {
    testing::TestCore t;
    make_book(t, "book-1");
    const auto data = t.data_dir();
    struct Case {
        const char* name;
        const char* ext;
    };
    // The extension starts at the last dot, so "a.b.webp" gives ".webp", and its case is kept. A
    // name without a dot, or with just a leading one, falls back to ".png", as does an extension
    // that is not valid UTF-8. A closing dot counts as the whole extension.
    for (auto c : {Case{"Photo.JPG", ".JPG"}, Case{"scan", ".png"}, Case{".hidden", ".png"}, Case{"a.b.webp", ".webp"},
                   Case{"dot.", "."}, Case{"bad.\xff", ".png"}}) {
        auto source = picked(t, data / "incoming" / c.name, std::string("bytes of ") + c.name);
        std::string stored = t.ok("save_asset", {{"bookId", "book-1"}, {"sourcePath", source.string()}});
        EXPECT_THAT(stored, StartsWith((data / "assets" / "book-1").string() + "/")) << c.name;
        // The name is a random UUID in lower case: the third group starts with 4, the fourth with
        // 8, 9, a or b. The backslash at the end of the pattern escapes the dot that each expected
        // extension begins with.
        EXPECT_THAT(fs::path(stored).filename().string(),
                    MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\" + std::string(c.ext)))
            << c.name;
        EXPECT_EQ(read_file(stored), std::string("bytes of ") + c.name);
    }
    // This source is still picked from the loop. Saving it twice must give two files, neither
    // replacing the other.
    auto source = data / "incoming" / "scan";
    std::string first = t.ok("save_asset", {{"bookId", "book-1"}, {"sourcePath", source.string()}});
    std::string second = t.ok("save_asset", {{"bookId", "book-1"}, {"sourcePath", source.string()}});
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

TEST(SaveAsset, RefusesOddBookIdsMissingSourcesAndFilesThePageMayNotRead) {
    testing::TestCore t;
    make_book(t, "b");
    testing::TempDir outside;
    const auto data = t.data_dir();
    const auto source = picked(t, data / "incoming" / "p.png", "png");
    // Joined to the assets folder, these ids would name the data folder, the assets folder itself,
    // a nested folder or data/escape, but never one folder directly below assets. The checks after
    // the loop show that nothing was created for them.
    for (const char* id : {"..", ".", "", "a/b", "../escape"}) {
        EXPECT_THAT(t.err("save_asset", {{"bookId", id}, {"sourcePath", source.string()}}), StartsWith("Invalid book id")) << id;
    }
    EXPECT_FALSE(fs::exists(data / "assets"));
    EXPECT_FALSE(fs::exists(data / "escape"));

    // The book's folder is made before the source is looked at, so it remains after this error.
    EXPECT_EQ(t.err("save_asset", {{"bookId", "b"}, {"sourcePath", (data / "none.png").string()}}), "Source file does not exist");
    EXPECT_TRUE(fs::is_directory(data / "assets" / "b"));

    // Stored copies are readable by the page, so nothing it may not read gets in.
    const auto secret = write_file(outside.path() / "secret.png", "secret");
    EXPECT_THAT(t.err("save_asset", {{"bookId", "b"}, {"sourcePath", secret.string()}}), HasSubstr("is neither a stored cover"));
    // The refused source left no partial copy behind in the folder made by the call before.
    EXPECT_TRUE(fs::is_empty(data / "assets" / "b"));
    t.app().record_pick(secret);
    std::string stored = t.ok("save_asset", {{"bookId", "b"}, {"sourcePath", secret.string()}});
    EXPECT_EQ(read_file(stored), "secret");
}

// An unknown book once got a stored copy that nothing would ever remove.
TEST(SaveAsset, AnUnknownBookIsRefusedBeforeAnyFileIsWritten) {
    testing::TestCore t;
    // The source exists and is picked, and "ghost" is a well-formed id, so the unknown book is the
    // one thing left to refuse.
    const auto source = picked(t, t.data_dir() / "incoming" / "p.png", "png");
    EXPECT_EQ(t.err("save_asset", {{"bookId", "ghost"}, {"sourcePath", source.string()}}), "Book not found: ghost");
    EXPECT_FALSE(fs::exists(t.data_dir() / "assets"));
}

}  // namespace
}  // namespace olvane
