// Backup then restore as a property over generated books: in both layouts,
// into the book backed up and into a copy of it, every text comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "commands/backup.h"
#include "fuzz/backup_property.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using commands::backup::do_create_backup;

// The generated nodes stored as book `book`, node ids prefixed with it.
void store(testing::TestCore& t, const std::string& book, const std::vector<fuzz::GeneratedNode>& nodes,
           bool with_texts) {
    std::vector<testing::StoredNode> rows;
    for (const auto& n : nodes) {
        std::optional<std::string> parent;
        if (n.parent) parent = book + "-" + *n.parent;
        rows.push_back({book + "-" + n.id, n.type, n.title, parent, n.position,
                        with_texts ? n.content : std::optional<std::string>("<p>old text</p>")});
    }
    testing::add_stored_book(t, book, "Book " + book, "Ada", rows);
    for (const auto& n : nodes)
        ASSERT_TRUE(t.pool()
                        .exec("UPDATE nodes SET zone = ?, subtype = ? WHERE id = ?",
                              {n.zone, n.subtype, book + "-" + n.id})
                        .ok());
}

std::map<std::string, std::string> stored_texts(testing::TestCore& t, const std::string& book) {
    std::map<std::string, std::string> out;
    auto rows = t.pool().query(
        "SELECT c.node_id, c.content FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = ?", {book});
    for (const auto& r : *rows) out[*r.text("node_id")] = *r.text("content");
    return out;
}

class BackupRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(BackupRoundTrip, EveryTextComesBackIntoTheBookAndIntoACopy) {
    const bool folder = GetParam();
    testing::TestCore t;
    testing::TempDir custom;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        fuzz::Draw draw([&] { return static_cast<std::uint32_t>(random()); });
        const auto nodes = fuzz::generate_book(draw, 14);
        const std::string book = "b" + std::to_string(seed), copy = "c" + std::to_string(seed);
        store(t, book, nodes, true);
        store(t, copy, nodes, false);

        t.ok("save_setting", {{"key", "backup_folder"}, {"value", folder ? custom.path().string() : ""}});
        auto backup = do_create_backup(t.app(), t.core().state().pool(), book, "manual");
        ASSERT_TRUE(backup.ok()) << backup.error();
        t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
        ASSERT_TRUE(t.pool()
                        .exec("UPDATE contents SET content = '<p>changed</p>' WHERE node_id IN "
                              "(SELECT id FROM nodes WHERE book_id = ?)",
                              {book})
                        .ok());

        for (const std::string& target : {book, copy}) {
            SCOPED_TRACE(target);
            // A folder holds files of sections and of parts and chapters with a text; with
            // none, the restore matches nothing and changes nothing.
            const bool files = !folder || std::any_of(nodes.begin(), nodes.end(), [](const auto& n) {
                return n.type == "section" || fuzz::expected_text(n.content);
            });
            auto answer = t.call("restore_from_backup", {{"backupPath", *backup}, {"bookId", target}});
            if (!files) {
                ASSERT_FALSE(answer.ok());
                EXPECT_THAT(answer.error(), ::testing::HasSubstr("No section of the book matches the backup"));
                continue;
            }
            ASSERT_TRUE(answer.ok()) << answer.error();
            const auto now = stored_texts(t, target);
            for (const auto& n : nodes) {
                const std::string id = target + "-" + n.id;
                auto expected = fuzz::expected_text(n.content);
                // A folder file holds the text's document: text that reads as none (HTML of no
                // element the model knows) has nothing to bring back.
                if (folder && expected && utils::is_blank(fuzz::folder_markdown(*expected))) expected.reset();
                auto it = now.find(id);
                if (!expected) {
                    EXPECT_EQ(it, now.end()) << n.id << " holds " << it->second;
                    continue;
                }
                ASSERT_NE(it, now.end()) << n.id << " lost its text: " << *expected;
                if (folder)
                    EXPECT_EQ(fuzz::blanks_as_one(fuzz::folder_markdown(it->second)),
                              fuzz::blanks_as_one(fuzz::folder_markdown(*expected)))
                        << n.id;
                else
                    EXPECT_EQ(it->second, *expected) << n.id;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BackupRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Folder" : "SingleFile"; });

}  // namespace
}  // namespace olvane
