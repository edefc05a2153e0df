// Backup then restore as a property over generated books: in both layouts
// (the folder one with the same blocks, marks and text as the model read),
// after the edits a writer makes (renames, new sections, moves, changed
// texts), every text the backup held comes back into its node and every other
// node keeps its text; into a copy of the book (other ids), every text comes
// back by title.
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

// The book's nodes and texts replaced by `nodes` (the same ids and more), as
// the writer's edits leave them.
void store_edits(testing::TestCore& t, const std::string& book, const std::vector<fuzz::GeneratedNode>& nodes) {
    auto lease = t.pool().acquire();
    ASSERT_TRUE(lease->exec("PRAGMA foreign_keys = OFF").ok());
    ASSERT_TRUE(lease->exec("DELETE FROM contents WHERE node_id IN (SELECT id FROM nodes WHERE book_id = ?)", {book}).ok());
    ASSERT_TRUE(lease->exec("DELETE FROM nodes WHERE book_id = ?", {book}).ok());
    for (const auto& n : nodes) {
        std::optional<std::string> parent;
        if (n.parent) parent = book + "-" + *n.parent;
        ASSERT_TRUE(lease
                        ->exec("INSERT INTO nodes (id, type, title, parent_id, position, zone, subtype, created_at, "
                               "updated_at, book_id) VALUES (?, ?, ?, ?, ?, ?, ?, 't', 't', ?)",
                               {book + "-" + n.id, n.type, n.title, parent, n.position, n.zone, n.subtype, book})
                        .ok());
        if (n.content) {
            ASSERT_TRUE(lease
                            ->exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, 't')",
                                   {book + "-" + n.id, *n.content})
                            .ok());
        }
    }
    ASSERT_TRUE(lease->exec("PRAGMA foreign_keys = ON").ok());
}

std::map<std::string, std::string> stored_texts(testing::TestCore& t, const std::string& book) {
    std::map<std::string, std::string> out;
    auto rows = t.pool().query(
        "SELECT c.node_id, c.content FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = ?", {book});
    for (const auto& r : *rows) out[*r.text("node_id")] = *r.text("content");
    return out;
}

// The text a node held by the backup has after the restore; none when blank.
std::optional<std::string> restored_text(const fuzz::GeneratedNode& n, bool folder) {
    auto expected = fuzz::expected_text(n.content);
    // A folder file holds the text's document: text that reads as none (HTML of no
    // element the model knows) has nothing to bring back.
    if (folder && expected && utils::is_blank(fuzz::folder_markdown(*expected))) expected.reset();
    return expected;
}

void expect_restored(const std::map<std::string, std::string>& now, const std::string& id,
                     const std::optional<std::string>& expected, bool folder) {
    auto it = now.find(id);
    if (!expected) {
        EXPECT_EQ(it, now.end()) << id << " holds " << it->second;
        return;
    }
    ASSERT_NE(it, now.end()) << id << " lost its text: " << *expected;
    // A folder file is read back from Markdown: the same blocks, marks and text (and so the same words).
    if (folder) {
        EXPECT_EQ(fuzz::model_outline(it->second), fuzz::model_outline(*expected)) << id << "\nstored: " << *expected
                                                                                 << "\nrestored: " << it->second;
        EXPECT_EQ(fuzz::model_words(it->second), fuzz::model_words(*expected)) << id;
    }
    else EXPECT_EQ(it->second, *expected) << id;
}

class BackupRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(BackupRoundTrip, EveryTextComesBackAndNoOtherTextChanges) {
    const bool folder = GetParam();
    testing::TestCore t;
    testing::TempDir custom;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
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
        auto edited = nodes;
        fuzz::edit_book(draw, edited, 6);
        store_edits(t, book, edited);

        // A folder holds files of sections and of parts and chapters with a text; with
        // none, the restore matches nothing and changes nothing.
        const bool files = std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return fuzz::backup_holds(n, folder); });
        {
            SCOPED_TRACE("the book, edited");
            const auto before = stored_texts(t, book);
            auto answer = t.call("restore_from_backup", {{"backupPath", *backup}, {"bookId", book}});
            if (!files) {
                ASSERT_FALSE(answer.ok());
                EXPECT_THAT(answer.error(), ::testing::HasSubstr("No file of the backup matches a section of the book"));
                EXPECT_EQ(stored_texts(t, book), before);
            } else {
                ASSERT_TRUE(answer.ok()) << answer.error();
                EXPECT_EQ((*answer)["missing"], Json::array());
                const auto now = stored_texts(t, book);
                std::map<std::string, const fuzz::GeneratedNode*> held;
                for (const auto& n : nodes)
                    if (fuzz::backup_holds(n, folder)) held[n.id] = &n;
                for (const auto& n : edited) {
                    const std::string id = book + "-" + n.id;
                    auto it = held.find(n.id);
                    if (it != held.end()) {
                        expect_restored(now, id, restored_text(*it->second, folder), folder);
                    } else {
                        // Not in the backup: the text stays exactly as the writer left it.
                        auto was = before.find(id);
                        auto is = now.find(id);
                        EXPECT_EQ(is == now.end() ? std::nullopt : std::optional(is->second),
                                  was == before.end() ? std::nullopt : std::optional(was->second))
                            << n.id;
                    }
                }
            }
        }
        {
            SCOPED_TRACE("a copy of the book");
            auto answer = t.call("restore_from_backup", {{"backupPath", *backup}, {"bookId", copy}});
            if (!files) {
                ASSERT_FALSE(answer.ok());
                continue;
            }
            ASSERT_TRUE(answer.ok()) << answer.error();
            const auto now = stored_texts(t, copy);
            for (const auto& n : nodes) {
                const std::string id = copy + "-" + n.id;
                if (fuzz::backup_holds(n, folder)) expect_restored(now, id, restored_text(n, folder), folder);
                else EXPECT_EQ(now.at(id), "<p>old text</p>") << n.id;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BackupRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Folder" : "SingleFile"; });

}  // namespace
}  // namespace olvane
