/*
 * Checks the file helpers against a real file system: capped reads, replacement through a
 * temporary file, creation of new files, private folders and file locks. Each test works in a
 * temporary folder of its own, sets up files with put and reads them back with get, apart from the
 * helpers under test. Failures are compared by errno or its text where the helper reports one. The
 * lock test also starts and forks processes, and there the order of closing, locking and killing
 * is what gives the checks their meaning.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <set>

#include "support/test_app.h"
#include "utils/file_io.h"
#include "utils/naming.h"
#include "utils/process.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using Kind = utils::FileError::Kind;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next line of a test runs.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A missing file also reads as an empty string, so a check for empty content would not prove that
// the file exists.
std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileIo, ReadsRegularFilesUpToTheCapAndNamesWhyOthersFail) {
    testing::TempDir dir;
    put(dir.path() / "small", "abcdef");
    fs::create_symlink(dir.path() / "small", dir.path() / "link");
    // An ordinary blocking open for reading would wait on this pipe for a writer that never comes,
    // so a wrong order of checks shows up as a hang.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::uint64_t cap;
        utils::Links links;
        std::optional<Kind> failure;
        int code;
    };
    // The cap is inclusive: the six bytes of "small" pass with 6 and fail with 5. The code is an
    // errno where there is one to report and 0 otherwise, so the folder gives EISDIR while the
    // pipe and the device give 0. In rows without a failure the code is not compared.
    const Case cases[] = {
        {dir.path() / "small", 6, utils::Links::follow, std::nullopt, 0},
        {dir.path() / "link", 6, utils::Links::follow, std::nullopt, 0},
        {dir.path() / "small", 5, utils::Links::follow, Kind::too_large, 0},
        {dir.path() / "link", 6, utils::Links::refuse, Kind::open, ELOOP},
        {dir.path() / "missing", 6, utils::Links::follow, Kind::open, ENOENT},
        {dir.path(), 6, utils::Links::follow, Kind::not_regular, EISDIR},
        {dir.path() / "fifo", 6, utils::Links::follow, Kind::not_regular, 0},
        {"/dev/zero", 6, utils::Links::follow, Kind::not_regular, 0},
    };
    for (const auto& c : cases) {
        auto read = utils::read_regular_file(c.path, c.cap, c.links);
        // The assertions below would stop the test on a successful read, so rows that expect
        // success end here.
        if (!c.failure) {
            ASSERT_TRUE(read) << c.path;
            EXPECT_EQ(*read, "abcdef");
            continue;
        }
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().kind, *c.failure) << c.path;
        EXPECT_EQ(read.error().code, c.code) << c.path;
    }
}

TEST(FileIo, ReplaceFileSwapsTheWholeContentAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "book.md";
    put(target, "old");
    // The first round replaces "old" and the second replaces "synced", so both modes are tried on
    // a target that already has content.
    for (bool sync : {true, false}) {
        utils::ReplaceOptions options;
        options.temp_path = [&] { return dir.path() / ".book.md.part"; };
        options.sync = sync;
        ASSERT_TRUE(utils::replace_file(target, sync ? "synced" : "unsynced", options).ok());
        EXPECT_EQ(get(target), sync ? "synced" : "unsynced");
    }
    // A taken temporary name is asked for again; a folder at the target fails and keeps nothing.
    put(dir.path() / ".taken", "theirs");
    int asked = 0;
    utils::ReplaceOptions options;
    // The first call offers the name that exists and later calls offer a free one. A count of two
    // shows that the helper asked once more, and the check of ".taken" shows that it did not write
    // over the other file.
    options.temp_path = [&] { return dir.path() / (++asked == 1 ? ".taken" : ".free"); };
    ASSERT_TRUE(utils::replace_file(target, "new", options).ok());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(get(target), "new");
    EXPECT_EQ(get(dir.path() / ".taken"), "theirs");
    fs::create_directory(dir.path() / "folder");
    options.temp_path = [&] { return dir.path() / ".folder.part"; };
    auto into_folder = utils::replace_file(dir.path() / "folder", "x", options);
    ASSERT_FALSE(into_folder.ok());
    // A file cannot be renamed over a folder, and the system reports that as EISDIR.
    EXPECT_EQ(into_folder.error(), utils::errno_text(EISDIR));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    // None of .book.md.part, .free and .folder.part may be left, whether the replacement succeeded
    // or failed.
    EXPECT_EQ(names, (std::set<std::string>{"book.md", ".taken", "folder"}));
}

// A name at the file system's limit still gets a temporary name beside it
// that the system accepts.
TEST(FileIo, WriteFileReplacingFitsTheTemporaryNameOfALongName) {
    testing::TempDir dir;
    // The extension takes five bytes, so the whole name is exactly kMaxNameBytes long. A temporary
    // name made by adding a suffix to it would be too long for the system.
    const fs::path target = dir.path() / (std::string(utils::kMaxNameBytes - 5, 'n') + ".epub");
    put(target, "old");
    ASSERT_TRUE(utils::write_file_replacing(target, "new").ok());
    EXPECT_EQ(get(target), "new");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{target.filename().string()}));
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(utils::write_file_replacing(dir.path() / "folder", "x").error(), utils::errno_text(EISDIR));
}

TEST(FileIo, CreateNewFileNeverOpensWhatExists) {
    testing::TempDir dir;
    put(dir.path() / "there", "kept");
    // The link points at a name that does not exist. An open that followed it would create
    // "elsewhere", which the check two lines after the refusal rules out.
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "dangling");
    EXPECT_FALSE(utils::create_new_file(dir.path() / "there", 0600).ok());
    EXPECT_FALSE(utils::create_new_file(dir.path() / "dangling", 0600).ok());
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    auto made = utils::create_new_file(dir.path() / "new", 0600);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(utils::write_all(made->get(), "written").ok());
    // Closing by hand makes the result of the close visible, and the object must no longer count
    // as valid afterwards.
    ASSERT_TRUE(made->close().ok());
    EXPECT_FALSE(made->valid());
    EXPECT_EQ(get(dir.path() / "new"), "written");
    EXPECT_EQ(get(dir.path() / "there"), "kept");
}

TEST(FileIo, PrivateDirsAreMadeForTheOwnerOnly) {
    testing::TempDir dir;
    ASSERT_TRUE(utils::make_private_dirs(dir.path() / "a" / "b").ok());
    // Both levels are new and both must be 0700; checking only the last one would miss a parent
    // left open to others. The mask drops bits beyond the nine permission bits.
    for (const auto& p : {dir.path() / "a", dir.path() / "a" / "b"})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
    put(dir.path() / "file", "");
    // A path that exists but is no folder is an error, not a folder already made.
    EXPECT_FALSE(utils::make_private_dirs(dir.path() / "file").ok());
}

// The lock is exclusive between opens, even in one process; it ends with its
// descriptor, is not passed to a program the holder starts, and ends with a
// holder killed outright (SIGKILL), leaving only the empty file behind.
TEST(FileIo, AFileLockIsExclusiveAndEndsWithItsDescriptorOrItsProcess) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "folder.lock";
    // The result has two layers: an error means the attempt itself failed, while success with an
    // empty optional means that someone else holds the lock.
    auto first = utils::try_lock_file(path);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->has_value());
    auto second = utils::try_lock_file(path);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second->has_value()) << "a second open took a held lock";

    utils::SpawnOptions started;
    // The program must still be running when the lock is tried again. If it had inherited the
    // descriptor, its copy would keep the lock after the reset below.
    started.argv = {"sleep", "30"};
    auto child = utils::spawn(started);
    ASSERT_TRUE(child.ok()) << child.error();
    (*first)->reset();
    // This attempt comes before the kill, since the child's death would also free an inherited
    // descriptor and hide the fault. Its result is asserted only after the child is gone, so that
    // a failed assertion does not leave the program running.
    auto after_close = utils::try_lock_file(path);
    ::kill(child->pid, SIGKILL);
    utils::wait_for_exit(child->pid);
    ASSERT_TRUE(after_close.ok()) << after_close.error();
    EXPECT_TRUE(after_close->has_value()) << "the lock outlived its descriptor in a started program";
    (*after_close)->reset();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child never leaves this block: the endless pause keeps "held" from being destroyed,
        // so only the kill can end the lock, and the child never runs the rest of the test.
        auto held = utils::try_lock_file(path);
        const char ok = held.ok() && held->has_value() ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // The byte tells the parent that the child has tried the lock. The parent closed its own write
    // end first, so a child that died early gives end of file here and not an endless wait.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y');
    auto while_held = utils::try_lock_file(path);
    ASSERT_TRUE(while_held.ok()) << while_held.error();
    EXPECT_FALSE(while_held->has_value()) << "another process's lock was taken";
    ::kill(holder, SIGKILL);
    // A death by signal is reported as 128 plus its number, here 137. The wait also makes sure
    // that the process has ended before the lock is tried again.
    EXPECT_EQ(utils::wait_for_exit(holder), 128 + SIGKILL);
    auto after_kill = utils::try_lock_file(path);
    ASSERT_TRUE(after_kill.ok()) << after_kill.error();
    EXPECT_TRUE(after_kill->has_value()) << "a killed holder left the lock held";
    EXPECT_EQ(fs::file_size(path), 0u);

    // A missing parent folder is an error, unlike a held lock, which is a success without a value.
    EXPECT_FALSE(utils::try_lock_file(dir.path() / "missing" / "folder.lock").ok());
}

}  // namespace
}  // namespace olvane
