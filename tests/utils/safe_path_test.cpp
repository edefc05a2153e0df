// The one check of written targets: what inside the application data folder
// an export or a custom-folder backup may write, through links and "..".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/test_app.h"
#include "utils/safe_path.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using utils::TargetUse;

// The rule looks at where a target really ends up, not at how its path is spelled. Each target is
// therefore tried directly, through ".." and through links into and out of the data folder.
TEST(CheckTargetPath, OnlyTheOwnedFoldersOfTheDataFolderPass) {
    testing::TempDir tmp;
    const fs::path data = tmp.path() / "data";
    const fs::path outside = tmp.path() / "elsewhere";
    fs::create_directories(data / "exports");
    fs::create_directories(data / "books" / "b1");
    fs::create_directories(data / "backups");
    fs::create_directories(outside);
    testing::write_file(data / "olvane-ink.db", "db");
    // These two links lead from outside into the data folder, one to the database itself and one
    // to the whole folder, so a path that starts outside may still be refused.
    fs::create_symlink(data / "olvane-ink.db", outside / "db-link");
    fs::create_symlink(data, outside / "data-link");
    // This link stands in the exports folder, where files may be written, but leads to the books,
    // so a check of the path's beginning alone would let it pass.
    fs::create_symlink(data / "books", data / "exports" / "books-link");
    // The link's target does not exist yet, so a test for existence that follows links sees
    // nothing here. Writing through it would still create a file beside the database.
    fs::create_symlink(data / "olvane-ink.db-wal", data / "exports" / "dangling-wal");
    // The opposite direction is allowed: the path runs through the exports folder but ends outside
    // the data folder.
    fs::create_symlink(outside, data / "exports" / "out-link");

    struct Case {
        fs::path target;
        TargetUse use;
        bool allowed;
    };
    // An export may go outside the data folder or below "exports", even into subfolders that do
    // not exist yet, but not onto "exports" itself. A backup may go outside or to "backups", and
    // no other folder of the data folder tried here is open to it. "assets" and "logs" are never
    // created in this test, so their refusal cannot rest on their being there.
    const Case cases[] = {
        {outside / "book.md", TargetUse::Export, true},
        {data / "exports" / "book.md", TargetUse::Export, true},
        {data / "exports" / "sub" / "new" / "book.pdf", TargetUse::Export, true},
        {data / "exports" / "out-link" / "book.md", TargetUse::Export, true},
        {data / "olvane-ink.db", TargetUse::Export, false},
        {data / "olvane-ink.db-wal", TargetUse::Export, false},
        {data / "olvane-ink.db-shm", TargetUse::Export, false},
        {data / "olvane-ink.db-journal", TargetUse::Export, false},
        {data / "books" / "b1" / "x.md", TargetUse::Export, false},
        {data / "assets" / "x.png", TargetUse::Export, false},
        {data / "backups" / "x.md", TargetUse::Export, false},
        {data / "logs", TargetUse::Export, false},
        {data / "export.log", TargetUse::Export, false},
        {data, TargetUse::Export, false},
        {data / "exports", TargetUse::Export, false},
        {data / "exports" / ".." / "olvane-ink.db", TargetUse::Export, false},
        {outside / ".." / "data" / "olvane-ink.db", TargetUse::Export, false},
        {outside / "db-link", TargetUse::Export, false},
        {outside / "data-link" / "olvane-ink.db", TargetUse::Export, false},
        {data / "exports" / "books-link" / "b1" / "x.md", TargetUse::Export, false},
        {data / "exports" / "dangling-wal", TargetUse::Export, false},
        {data / "backups", TargetUse::Backup, true},
        {outside, TargetUse::Backup, true},
        {data, TargetUse::Backup, false},
        {data / "books", TargetUse::Backup, false},
        {data / "exports", TargetUse::Backup, false},
        {outside / "data-link" / "assets", TargetUse::Backup, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        auto r = utils::check_target_path(data, c.target, c.use);
        EXPECT_EQ(r.ok(), c.allowed);
        // error() is read only from a result that failed; if a target is wrongly accepted, the
        // check above reports it and this one is skipped.
        if (!c.allowed && !r.ok()) {
            // The message repeats the path as the caller gave it, not the place that its links
            // lead to.
            EXPECT_EQ(r.error(), "Cannot export into the application data folder: " + c.target.string());
        }
    }
}

TEST(CheckOutputPath, RefusesNulAndRelativePaths) {
    struct Case {
        std::string path;
        std::string error;  //!< empty: accepted
    };
    // The length is given because a plain literal would stop at the NUL and become an accepted
    // path: 15 characters, the NUL and ".md" make 19. An empty path counts as relative.
    const Case cases[] = {
        {"/tmp/report.txt", ""},
        {std::string("/tmp/report.txt\0.md", 19), "Output path must not contain a NUL character"},
        {"report.md", "Output path must be absolute"},
        {"./out/report.md", "Output path must be absolute"},
        {"", "Output path must be absolute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = utils::check_output_path(c.path);
        // Success is turned into an empty string, so one comparison covers both outcomes and also
        // fails when a bad path is accepted.
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error);
    }
}

}  // namespace
}  // namespace olvane
