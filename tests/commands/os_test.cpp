/*
 * Checks how the folder of a path is worked out and handed to the desktop's opener. The first
 * tests pass a callback as the opener, which records the folder or fails, so no desktop is needed.
 * The SystemOpener tests run the commands themselves with PATH pointing at a small script named
 * xdg-open. That script writes its arguments to a file, and the test polls for the file before it
 * compares them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "commands/os.h"
#include "support/test_app.h"

namespace olvane::commands::os {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct FakeOpener {
    std::vector<std::string> opened;
    // The returned callback keeps a pointer to this object, so the FakeOpener has to outlive every
    // use of it.
    Opener get() {
        return [this](const std::string& target) -> Status {
            opened.push_back(target);
            return {};
        };
    }
};

TEST(ContainingFolder, Table) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/data/exports/book-2030-01-01.pdf", "/data/exports"},
        {"/data/logs/export_errors.log", "/data/logs"},
        {"/data/exports", "/data"},
        {"/data/exports/", "/data"},
        {"/data/exports/.", "/data"},
        {"/data//exports", "/data"},
        {"/file.txt", "/"},
        {"relative/dir/file.md", "relative/dir"},
        {"file.md", ""},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"///", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(containing_folder(in), out) << in;
}

TEST(OpenFolders, ContainingFolderIsHandedToTheOpener) {
    FakeOpener fake;
    EXPECT_TRUE(open_containing_folder("/data/exports/book.pdf", fake.get()));
    EXPECT_TRUE(open_containing_folder("book.pdf", fake.get()));
    auto none = open_containing_folder("", fake.get());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No parent directory");
    // Three calls were made but only two folders arrive: the path without a parent is refused
    // before the opener is called.
    EXPECT_THAT(fake.opened, ElementsAre("/data/exports", ""));
}

TEST(OpenFolders, ExportFolderIsCreatedAndOpened) {
    testing::TempDir dir;
    harness::HarnessApp app(dir.path(), {});
    FakeOpener fake;
    ASSERT_TRUE(open_export_folder(app, fake.get()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "exports"));
    EXPECT_THAT(fake.opened, ElementsAre((dir.path() / "exports").string()));
}

TEST(OpenFolders, OpenerErrorIsAnswered) {
    auto r = open_containing_folder("/a/b", [](const std::string&) -> Status { return fail("cannot start xdg-open"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot start xdg-open");
}

// The commands start the desktop opener found on PATH: put a stand-in there
// that writes down the arguments it was given.
class SystemOpener : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // getenv answers null for an unset variable, and a std::string must not be built from
        // null.
        saved_path_ = path ? path : "";
        bin_ = dir_.path() / "bin";
        std::filesystem::create_directories(bin_);
        std::ofstream script(bin_ / "xdg-open");
        // The script prints the argument count and then each argument, every one followed by a
        // bar, so one argument /tmp gives "1|/tmp|". It writes to args.tmp and renames it, so a
        // reader never finds a half-written args file.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                  "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n";
        // The script must be flushed and closed before it is run: Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
        // The system directories stay on PATH because the script itself calls dirname and mv.
        setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

    std::string wait_for_args() {
        // Polls up to 500 times, 10 ms apart, so about five seconds. If the file never appears,
        // the stream below does not open and the caller compares against no text.
        for (int i = 0; i < 500 && !std::filesystem::exists(bin_ / "args"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(bin_ / "args");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    testing::TempDir dir_;
    std::filesystem::path bin_;
    std::string saved_path_;
};

TEST_F(SystemOpener, OpenContainingFolderPassesOneArgumentAsIs) {
    testing::TestCore t(false);
    // Shell characters stay part of the one argument.
    EXPECT_EQ(t.ok("open_containing_folder", {{"path", "/tmp/it's $(x) & y/book.pdf"}}), Json(nullptr));
    EXPECT_EQ(wait_for_args(), "1|/tmp/it's $(x) & y|");
}

TEST_F(SystemOpener, OpenExportFolderCommand) {
    testing::TestCore t(false);
    EXPECT_EQ(t.ok("open_export_folder"), Json(nullptr));
    EXPECT_EQ(wait_for_args(), "1|" + (t.data_dir() / "exports").string() + "|");
    EXPECT_TRUE(std::filesystem::is_directory(t.data_dir() / "exports"));
}

TEST_F(SystemOpener, MissingOpenerIsAnError) {
    // This directory is never created, so the search for xdg-open finds nothing. TearDown puts the
    // real PATH back.
    setenv("PATH", (dir_.path() / "empty").c_str(), 1);
    testing::TestCore t(false);
    EXPECT_THAT(t.err("open_containing_folder", {{"path", "/tmp/x"}}), HasSubstr("No such file or directory"));
    EXPECT_EQ(t.err("open_containing_folder", {{"path", ""}}), "No parent directory");
    EXPECT_THAT(t.err("open_containing_folder", Json::object()), HasSubstr("missing required key path"));
}

}  // namespace
}  // namespace olvane::commands::os
