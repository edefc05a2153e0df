// The backup of a fixed book, byte for byte in both layouts (golden files
// under tests/fixtures/backup/golden; OLVANE_UPDATE_GOLDEN=1 rewrites them),
// and backups of that book as this and earlier versions wrote them, each of
// which must keep restoring as it does: the single files give back every
// stored text exactly, the folders every section's blocks, marks and text as
// far as the files hold them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/backup_tree.h"
#include "backup/section_text.h"
#include "backup/fixed_book.h"
#include "doc/book.h"
#include "fuzz/backup_property.h"
#include "support/files.h"
#include "support/golden.h"
#include "support/test_app.h"
#include "utils/white_space.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;

const backup::BackupHeader kHeader{"The Fixed Book", "Ada", "2026-12-20T10:00:00+01:00", "manual"};

std::vector<doc::NodeRow> fixed_rows() {
    std::vector<doc::NodeRow> rows;
    for (const auto& n : testing::fixed_book()) {
        doc::NodeRow& r = rows.emplace_back();
        r.id = n.id;
        r.type = n.type;
        r.title = n.title;
        r.zone = n.zone;
        r.subtype = n.subtype;
        r.position = n.position;
        r.parent_id = n.parent;
        r.content = n.content;
    }
    return rows;
}

TEST(BackupGolden, SingleFileOfTheFixedBook) {
    const std::string file =
        backup::write_backup_file(backup::backup_book(backup::backup_order(fixed_rows()), false), kHeader);
    testing::expect_golden(file, "backup/golden/single.md");
}

TEST(BackupGolden, FolderTreeAndManifestOfTheFixedBook) {
    testing::TempDir dir;
    const fs::path book = dir.path() / "The Fixed Book";
    auto written = backup::write_backup_folder(backup::backup_order(fixed_rows()), book);
    ASSERT_TRUE(written.ok()) << written.error();
    testing::expect_golden_tree(book, "backup/golden/folder/The Fixed Book");
}

// The fixed book in a store, every text since changed, so that a restore
// has to write each one back.
void add_changed_book(testing::TestCore& t) {
    std::vector<testing::StoredNode> nodes;
    for (const auto& n : testing::fixed_book())
        nodes.push_back({n.id, n.type, n.title, n.parent, n.position, std::string("<p>changed</p>")});
    testing::add_stored_book(t, "b", "The Fixed Book", "Ada", nodes);
}

std::map<std::string, std::string> stored_texts(testing::TestCore& t) {
    std::map<std::string, std::string> out;
    auto rows = t.pool().query("SELECT node_id, content FROM contents");
    for (const auto& r : *rows) out[*r.text("node_id")] = *r.text("content");
    return out;
}

struct Fixture {
    const char* what;
    const char* path;  // below tests/fixtures/backup
    bool folder;
    //! The writer kept every section's blocks, marks and text in its files.
    bool exact;
    //! The file holds the texts whose lines need the guard (written with it).
    bool guarded_texts = true;
};

const Fixture kFixtures[] = {
    {"single file of today", "golden/single.md", false, true},
    {"folder of today", "golden/folder/The Fixed Book", true, true},
    {"single file with ids", "earlier/with-ids/single.md", false, true},
    {"folder with a manifest, <u> and <ol type>", "earlier/with-ids/folder/The Fixed Book", true, true},
    {"single file with the line guard, without ids", "earlier/guarded/single.md", false, true},
    {"folder without a manifest", "earlier/guarded/folder/The Fixed Book", true, false},
    {"single file without the line guard or ids", "earlier/unguarded/single.md", false, true, false},
    {"folder without a manifest, page breaks as \\pagebreak", "earlier/unguarded/folder/The Fixed Book", true, false, false},
};

class EarlierBackups : public ::testing::TestWithParam<Fixture> {};

TEST_P(EarlierBackups, RestoreAsTheyDid) {
    const Fixture& f = GetParam();
    testing::TestCore t;
    add_changed_book(t);
    // A copy, so that nothing the restore does can touch the checked-in files.
    testing::TempDir dir;
    const fs::path source = testing::golden_path(std::string("backup/") + f.path);
    const fs::path copy = dir.path() / source.filename();
    fs::copy(source, copy, fs::copy_options::recursive);

    const Json answer = t.ok("restore_from_backup", {{"backupPath", copy.string()}, {"bookId", "b"}});
    EXPECT_EQ(answer["missing"], Json::array()) << f.what;
    const auto now = stored_texts(t);
    std::string restored_outlines;
    std::int64_t held = 0;
    for (const auto& n : testing::fixed_book()) {
        SCOPED_TRACE(std::string(f.what) + ": " + n.id);
        auto it = now.find(n.id);
        const std::optional<std::string> expected =
            n.content ? std::optional<std::string>(std::string(utils::trim_white_space(*n.content))) : std::nullopt;
        const bool in_backup = (f.guarded_texts || !n.needs_line_guard) && (!f.folder || std::string_view(n.type) == "section" || expected);
        if (!in_backup) {
            ASSERT_NE(it, now.end());
            EXPECT_EQ(it->second, "<p>changed</p>");
            continue;
        }
        if (std::string_view(n.type) == "section" || expected) ++held;
        if (!expected) {
            EXPECT_EQ(it, now.end()) << (it == now.end() ? "" : it->second);
            continue;
        }
        ASSERT_NE(it, now.end());
        if (!f.folder) {
            EXPECT_EQ(it->second, *expected);
            continue;
        }
        EXPECT_EQ(fuzz::model_words(it->second), fuzz::model_words(*expected));
        if (f.exact) {
            EXPECT_EQ(fuzz::model_outline(it->second), fuzz::model_outline(*expected)) << it->second;
        }
        restored_outlines += std::string("# ") + n.id + "\n" + fuzz::model_outline(it->second);
    }
    EXPECT_EQ(answer["restored"], held) << f.what;
    // What an earlier folder restores to is kept, so that a change to the
    // reader that restores it otherwise shows.
    if (f.folder && !f.exact)
        testing::expect_golden(restored_outlines, std::string("backup/") + fs::path(f.path).parent_path().parent_path().string() +
                                                      "/folder-restored.txt");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EarlierBackups, ::testing::ValuesIn(kFixtures));

}  // namespace
}  // namespace olvane
