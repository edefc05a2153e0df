/*
 * Exercises the cursor commands, which remember where the writer left off. A place reported with
 * update_cursor_state is held until persist_cursor_state stores it, and get_last_opened_book then
 * answers from the database. The tests read the stored result both through that command and
 * straight from the settings and books tables. do_persist_cursor is also called directly with a
 * pool, which needs no earlier update.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/db_cursor.h"
#include "support/test_app.h"

namespace olvane {
namespace {

Json cursor(const std::string& book, const std::string& node, std::uint64_t offset) {
    return {{"bookId", book}, {"nodeId", node}, {"offset", offset}};
}

std::string setting(testing::TestCore& t, const std::string& key) {
    auto row = t.pool().query_one("SELECT value FROM settings WHERE key = ?", {key});
    return row.ok() && *row ? *(*row)->text("value") : std::string("<none>");
}

void make_book(testing::TestCore& t, const std::string& id, const std::string& title) {
    t.ok("create_book", {{"id", id}, {"title", title}, {"author", "A"}, {"now", "t"}, {"coverColor", "#000"}});
}

// TestCore(false) leaves the database unopened. The order of calls matters: the first persist has
// nothing to store and succeeds, while the same call after an update needs the database and fails.
TEST(Cursor, PersistWithoutCursorWritesNothingEvenBeforeTheDatabase) {
    testing::TestCore closed(false);
    EXPECT_EQ(closed.ok("persist_cursor_state"), nullptr);
    EXPECT_EQ(closed.ok("update_cursor_state", cursor("b", "n", 1)), nullptr);
    EXPECT_EQ(closed.err("persist_cursor_state"), "database not initialized");
    EXPECT_EQ(closed.err("get_last_opened_book"), "database not initialized");

    testing::TestCore t;
    EXPECT_EQ(t.ok("persist_cursor_state"), nullptr);
    EXPECT_EQ(setting(t, "last_opened_book"), "");
    EXPECT_EQ(t.ok("get_last_opened_book"), nullptr);
}

TEST(Cursor, PersistedPositionIsAnsweredAndSurvivesTrashingTheNode) {
    testing::TestCore t;
    make_book(t, "B", "Book B");
    // The rows go in by SQL so that the ids are known: section N lies in chapter ch of book B.
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) VALUES "
                          "('ch', 'chapter', 'Ch', NULL, 0, 't', 't', 'B'), ('N', 'section', 'Scene', 'ch', 0, 't', 't', 'B')")
                    .ok());
    t.ok("update_cursor_state", cursor("B", "N", 120));
    EXPECT_EQ(t.ok("persist_cursor_state"), nullptr);

    Json info = t.ok("get_last_opened_book");
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(info.dump(), R"({"book_id":"B","book_title":"Book B","node_id":"N","node_title":"Scene","cursor_offset":120})");
    auto opened = t.pool().query_one("SELECT last_opened_at FROM books WHERE id = 'B'");
    ASSERT_TRUE(opened.ok() && *opened);
    // The time is stored with a space between date and clock, as in "2026-01-01 09:30:00", not in
    // the ISO form with a T.
    EXPECT_THAT(*(*opened)->text("last_opened_at"), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}"));

    // Trashing the node takes its id and title out of the answer, but the book and the offset 120
    // stay.
    t.ok("delete_node", {{"id", "N"}});
    info = t.ok("get_last_opened_book");
    EXPECT_EQ(info.dump(), R"({"book_id":"B","book_title":"Book B","node_id":"","node_title":"","cursor_offset":120})");

    // A trashed book is still where the writer left off.
    t.ok("delete_book", {{"id", "B"}});
    EXPECT_EQ(t.ok("get_last_opened_book")["book_id"], "B");
}

// A failed ASSERT in this helper leaves only the helper; the calling test runs on.
void add_section(testing::TestCore& t, const std::string& id, const std::string& book) {
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                          "VALUES (?, 'section', 'Scene', NULL, 0, 't', 't', ?)",
                          {id, book})
                    .ok());
}

// The caret reports are taken as they come (the page ignores their
// failures), but only a place that is a node of its book is stored.
TEST(Cursor, ACursorThatNamesNoNodeOfItsBookIsNotStored) {
    struct Case {
        const char* book;
        const char* node;
    };
    // Each case breaks the pair in its own way: "elsewhere" is a real node but of book O, and "s"
    // is a real node named under an unknown book.
    for (auto c : {Case{"nobody", "n"}, Case{"", ""}, Case{"B", "nothing"}, Case{"B", "elsewhere"}, Case{"nobody", "s"}}) {
        // A fresh core for each case keeps one case's stored state out of the next.
        testing::TestCore t;
        make_book(t, "B", "Book B");
        make_book(t, "O", "Other");
        add_section(t, "s", "B");
        add_section(t, "elsewhere", "O");
        EXPECT_EQ(t.ok("update_cursor_state", cursor(c.book, c.node, 5)), nullptr);
        EXPECT_EQ(t.ok("persist_cursor_state"), nullptr);
        EXPECT_EQ(setting(t, "last_opened_book"), "") << c.book << " " << c.node;
        EXPECT_EQ(t.ok("get_last_opened_book"), nullptr) << c.book;
        // Counts over both books, so a position written to the wrong one would show too.
        auto row = t.pool().query_one("SELECT COUNT(*) AS n FROM books WHERE last_active_node_id IS NOT NULL");
        EXPECT_EQ(*(*row)->i64("n"), 0);
        // At shutdown, the same.
        commands::db::do_persist_cursor(t.core().state().pool(), c.book, c.node, 5);
        EXPECT_EQ(setting(t, "last_opened_book"), "") << c.book << " " << c.node;
    }
}

TEST(Cursor, OnlyTheLastUpdateIsPersisted) {
    testing::TestCore t;
    make_book(t, "B1", "One");
    make_book(t, "B2", "Two");
    add_section(t, "x", "B1");
    add_section(t, "y", "B2");
    t.ok("update_cursor_state", cursor("B1", "x", 1));
    t.ok("update_cursor_state", cursor("B2", "y", 2));
    t.ok("persist_cursor_state");
    auto row = t.pool().query_one("SELECT last_active_node_id AS n FROM books WHERE id = 'B1'");
    // B1 was reported first but replaced before the persist, so its column is still NULL, which
    // opt_text gives as nullopt.
    EXPECT_EQ(*(*row)->opt_text("n"), std::nullopt);
    row = t.pool().query_one("SELECT last_active_node_id AS n, last_cursor_offset AS o FROM books WHERE id = 'B2'");
    EXPECT_EQ(*(*row)->text("n"), "y");
    EXPECT_EQ(*(*row)->i64("o"), 2);
    EXPECT_EQ(setting(t, "last_opened_book"), "B2");
    EXPECT_EQ(t.ok("get_last_opened_book")["node_id"], "y");
}

TEST(Cursor, DirectPersistToleratesAMissingPool) {
    // Returning without a crash is the whole check here.
    commands::db::do_persist_cursor(nullptr, "b", "n", 1);
    testing::TestCore t;
    make_book(t, "B", "Book");
    add_section(t, "n", "B");
    commands::db::do_persist_cursor(t.core().state().pool(), "B", "n", 42);
    EXPECT_EQ(t.ok("get_last_opened_book")["cursor_offset"], 42);
}

}  // namespace
}  // namespace olvane
