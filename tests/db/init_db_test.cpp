/*
 * Opens stores in temporary folders and checks what opening leaves behind: tables, seed rows,
 * indexes and the bookkeeping rows of the migrations. A store is opened either through the
 * start-up task, which retries and reports on standard error, by constructing a core that opens it
 * at once, or by calling init_db again on a running app. Tests that damage a store do it through
 * one core in an inner block, so that core is gone before the next one opens the same folder.
 * Small helpers turn columns and table contents into plain values, so that whole states can be
 * compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "db/init_db.h"
#include "db/migrations.h"
#include "startup.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::vector<std::string> columns(db::Pool& pool, const std::string& table) {
    std::vector<std::string> out;
    auto rows = pool.query("PRAGMA table_info(" + table + ")");
    EXPECT_TRUE(rows.ok());
    for (auto& row : *rows) out.push_back(*row.text("name"));
    return out;
}

// Every row of every user table, as text, for before/after comparisons.
std::map<std::string, std::vector<std::string>> dump(db::Pool& pool, bool with_bookkeeping) {
    std::map<std::string, std::vector<std::string>> out;
    auto tables = pool.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    for (auto& t : *tables) {
        auto name = *t.text("name");
        // Opening a store again rewrites some bookkeeping rows, so the restart test leaves that
        // table out and looks at it separately.
        if (!with_bookkeeping && name == db::kMigrationsTable) continue;
        // Sorting by the first column keeps the result from depending on the order in which SQLite
        // happens to read the rows.
        auto rows = pool.query("SELECT * FROM " + name + " ORDER BY 1");
        for (auto& row : *rows) {
            std::string line;
            for (auto& v : row.values()) {
                // Each value is followed by a bar, so a row of 'k', 5 and an empty text becomes
                // "k|5||". A blob shows only as a marker, and a value of another kind adds just
                // its bar.
                if (auto s = std::get_if<std::string>(&v)) line += *s;
                else if (auto i = std::get_if<std::int64_t>(&v)) line += std::to_string(*i);
                else if (std::get_if<db::Blob>(&v)) line += "<blob>";
                line += "|";
            }
            // The map entry comes into being with the first row, so a table without rows has no
            // entry at all. A table that gains its first row or loses its last one therefore still
            // changes the result.
            out[name].push_back(line);
        }
    }
    return out;
}

// Runs the start-up task and waits for its end, capturing standard error.
struct StartUp {
    // The value the task handed to its callback: true once the store is open, false after the last
    // attempt has failed.
    bool ready = false;
    std::string stderr_text;
};
StartUp run_startup(testing::TestCore& t) {
    ::testing::internal::CaptureStderr();
    // The callback refers to this local promise, which holds because the function does not return
    // before the answer has come. A second answer would make set_value throw, so the helper also
    // relies on being answered once.
    std::promise<bool> done;
    db_init_task(t.core().runtime(), t.app(), t.core().state(), [&](bool ok) { done.set_value(ok); });
    StartUp s;
    s.ready = done.get_future().get();
    // Read only after the wait, so the lines of all attempts are in it. This call also ends the
    // capture; GoogleTest allows one capture of the stream at a time, so each start must be
    // matched by it.
    s.stderr_text = ::testing::internal::GetCapturedStderr();
    return s;
}

TEST(InitDb, FreshFolderFailsOnceAtTheDemoBookThenBuildsTheWholeSchema) {
    testing::TempDir dir;
    // Neither "nested" nor "data" exists beforehand. With false the core leaves the store
    // unopened, so that run_startup makes the first attempt.
    testing::TestCore t(dir.path() / "nested" / "data", false);
    auto start = run_startup(t);
    ASSERT_TRUE(start.ready);
    // MatchesRegex must match the whole text, and [^\n]* cannot cross a line end. So exactly one
    // failure line was written, and the attempt after it succeeded without a word.
    EXPECT_THAT(start.stderr_text, ::testing::MatchesRegex("DB init attempt 1 failed: [^\n]*migration 3[^\n]*book_id[^\n]*\n"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "nested" / "data" / "olvane-ink.db"));
    auto& pool = t.pool();

    // ElementsAre wants the full list in this order, so a migration that adds, drops or moves a
    // column must be followed by a change here.
    EXPECT_THAT(columns(pool, "books"),
                ElementsAre("id", "title", "author", "created_at", "updated_at", "word_goal", "cover_color", "master_context",
                            "daily_word_goal", "settings_json", "cover_front_path", "cover_back_path", "blurb", "author_bio",
                            "spine_color", "last_active_node_id", "last_cursor_offset", "last_opened_at", "lock_hash",
                            "lock_salt", "book_type", "deleted_at", "language"));
    EXPECT_THAT(columns(pool, "nodes"), ElementsAre("id", "type", "title", "parent_id", "position", "collapsed", "word_goal",
                                                    "created_at", "updated_at", "book_id", "deleted_at", "zone", "subtype"));
    EXPECT_THAT(columns(pool, "contents"), ElementsAre("node_id", "content", "word_count", "updated_at", "deleted_at"));
    EXPECT_THAT(columns(pool, "settings"), ElementsAre("key", "value"));
    EXPECT_THAT(columns(pool, "daily_progress"), ElementsAre("date", "word_count"));
    EXPECT_THAT(columns(pool, "sessions"), ElementsAre("id", "created_at", "title", "node_id"));
    EXPECT_THAT(columns(pool, "messages"),
                ElementsAre("id", "session_id", "role", "model", "mode", "content", "node_id", "created_at"));
    EXPECT_THAT(columns(pool, "backup_log"), ElementsAre("id", "book_id", "file_path", "trigger", "created_at", "size_bytes"));
    EXPECT_THAT(columns(pool, "lore_items"), ElementsAre("id", "book_id", "parent_id", "title", "type", "content", "position",
                                                         "created_at", "updated_at"));
    EXPECT_THAT(columns(pool, "sessions_log"),
                ElementsAre("id", "book_id", "started_at", "ended_at", "duration_secs", "words_start", "words_end",
                            "words_written", "pomodoros", "created_at", "updated_at"));
    auto index = pool.query_one("SELECT sql FROM sqlite_master WHERE name = 'idx_nodes_deleted'");
    ASSERT_TRUE(index.ok() && index->has_value());

    auto settings = pool.query("SELECT key, value FROM settings ORDER BY key");
    std::map<std::string, std::string> kv;
    for (auto& row : *settings) kv[*row.text("key")] = *row.text("value");
    // Comparing the whole map catches a missing key, an extra key and a changed default alike. A
    // new setting with a seeded row has to be added here.
    EXPECT_EQ(kv, (std::map<std::string, std::string>{
                      {"master_context", ""}, {"encrypted", "0"}, {"active_node", ""}, {"pandoc_path", ""},
                      {"git_repo_path", ""}, {"analytics_enabled", "0"}, {"last_opened_book", ""}, {"auto_resume", "1"},
                      {"claude_model", ""}, {"gemini_model", ""}, {"openai_model", ""},
                      {"ollama_url", "http://localhost:11434"}, {"ollama_model", ""}, {"app_lock_hash", ""},
                      {"app_lock_salt", ""}, {"pomodoro_work_duration", "25"}, {"pomodoro_break_duration", "5"},
                      {"pomodoro_long_break", "15"}, {"pomodoro_auto_start_break", "1"},
                      {"pomodoro_sound_notification", "1"}, {"pomodoro_system_notification", "1"}}));

    auto book = pool.query_one("SELECT title, author, cover_color, language, book_type, settings_json FROM books WHERE id = 'demo_book'");
    ASSERT_TRUE(book.ok() && book->has_value());
    EXPECT_EQ(*(*book)->text("title"), "Getting Started with Olvane Ink");
    EXPECT_EQ(*(*book)->text("cover_color"), "#5c8fb8");
    EXPECT_EQ(*(*book)->text("language"), "en");
    EXPECT_EQ(*(*book)->text("book_type"), "novel");
    auto words = pool.query("SELECT word_count FROM contents ORDER BY node_id");
    std::vector<std::int64_t> counts;
    for (auto& row : *words) counts.push_back(*row.i64("word_count"));
    // In the order of the node ids. A change to the demo texts that alters their length changes
    // these numbers.
    EXPECT_THAT(counts, ElementsAre(60, 55, 62));
    // Seven body nodes against three rows of text above: not each node of the book has a row in
    // contents.
    auto zones = pool.query_one("SELECT COUNT(*) AS n FROM nodes WHERE book_id = 'demo_book' AND zone = 'body'");
    EXPECT_EQ(*(*zones)->i64("n"), 7);

    auto kept = pool.query(std::string("SELECT version, description, success, checksum FROM ") + db::kMigrationsTable + " ORDER BY version");
    // Fatal, because the loop and the two checks after it index up to row 12.
    ASSERT_EQ(kept->size(), 13u);
    const auto& migrations = db::embedded_migrations();
    for (size_t i = 0; i < 13; ++i) {
        // Row i belongs to version i + 1, and embedded_migrations() must be in the same order for
        // the checksum comparison to pair up. The failed first attempt must leave no trace here:
        // there are no gaps and no row marked unsuccessful.
        const auto& row = (*kept)[i];
        EXPECT_EQ(*row.i64("version"), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(*row.i64("success"), 1);
        auto digest = (*row.blob("checksum"))->bytes;
        EXPECT_EQ(digest.size(), 48u);
        // The stored digest is the one computed from the migration's SQL, so editing the text of a
        // migration changes its checksum. For a version whose checksum is compared, stores that
        // already applied it then fail to open, as the test with version 7 shows.
        EXPECT_EQ(digest, db::migration_checksum(migrations[i].sql));
    }
    EXPECT_EQ(*(*kept)[0].text("description"), "initial schema");
    EXPECT_EQ(*(*kept)[8].text("description"), "analytics opt in");
}

TEST(InitDb, RestartChangesOnlyTheBookkeepingOfVersionsTenAndTwelve) {
    testing::TestCore first;
    auto& pool = first.pool();
    // The seeded value is '1'. Changing it and removing the demo book shows whether a second
    // opening puts seed data back.
    ASSERT_TRUE(pool.exec("UPDATE settings SET value = '0' WHERE key = 'auto_resume'").ok());
    // Foreign keys are on, so rows go before the rows they refer to: contents, then sections,
    // chapters, the remaining nodes and at last the book.
    ASSERT_TRUE(pool.exec("DELETE FROM contents WHERE node_id LIKE 'demo_%'").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM nodes WHERE book_id = 'demo_book' AND type = 'section'").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM nodes WHERE book_id = 'demo_book' AND type = 'chapter'").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM nodes WHERE book_id = 'demo_book'").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM books WHERE id = 'demo_book'").ok());
    // Mark every bookkeeping row so a rewrite shows.
    ASSERT_TRUE(pool.exec(std::string("UPDATE ") + db::kMigrationsTable + " SET installed_on = '2000-01-01 00:00:00'").ok());
    auto before = dump(pool, false);
    auto kept = pool.query(std::string("SELECT version, installed_on FROM ") + db::kMigrationsTable + " ORDER BY version");

    // Opens the store a second time for the same app, while the first pool is still there. The
    // checks read through the pool this call returns.
    auto again = db::init_db(first.app());
    ASSERT_TRUE(again.ok()) << again.error();
    // Equal dumps mean that the demo book did not come back and no setting was reset.
    EXPECT_EQ(dump(**again, false), before);
    auto after = (*again)->query(std::string("SELECT version, installed_on FROM ") + db::kMigrationsTable + " ORDER BY version");
    ASSERT_EQ(after->size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        auto version = *(*after)[i].i64("version");
        bool rewritten = *(*after)[i].text("installed_on") != "2000-01-01 00:00:00";
        // Both directions are tested: version 10 must have lost the mark, while version 7, for
        // instance, must still carry it.
        EXPECT_EQ(rewritten, version == 10 || version == 12) << "version " << version;
    }
    (void)kept;
    auto resume = (*again)->query_one("SELECT value FROM settings WHERE key = 'auto_resume'");
    EXPECT_EQ(*(*resume)->text("value"), "0");
}

TEST(InitDb, ChecksumOfVersionsTenAndTwelveIsNeverCompared) {
    testing::TestCore t;
    // A single zero byte cannot equal a 48-byte digest, so the opening succeeds only if these two
    // rows are not held against it. The same change to version 7 makes the next test fail to open
    // its store.
    ASSERT_TRUE(t.pool().exec(std::string("UPDATE ") + db::kMigrationsTable + " SET checksum = x'00' WHERE version IN (10, 12)").ok());
    auto again = db::init_db(t.app());
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST(InitDb, TamperedChecksumFailsThreeTimesAndLeavesTheAppWithoutDatabase) {
    testing::TempDir dir;
    {
        // This core applies all migrations, so the later start-up finds version 7 recorded and has
        // a checksum to compare.
        testing::TestCore setup(dir.path(), true);
        ASSERT_TRUE(setup.pool().exec(std::string("UPDATE ") + db::kMigrationsTable + " SET checksum = x'00' WHERE version = 7").ok());
    }
    testing::TestCore t(dir.path(), false);
    auto start = run_startup(t);
    EXPECT_FALSE(start.ready);
    // The whole text must match: three attempts, each stopped at migration 7, and then the closing
    // line. Retrying does not help here, unlike with the fresh folder, since the stored checksum
    // stays the same.
    EXPECT_THAT(start.stderr_text,
                ::testing::MatchesRegex("DB init attempt 1 failed: [^\n]*migration 7[^\n]*\n"
                                        "DB init attempt 2 failed: [^\n]*migration 7[^\n]*\n"
                                        "DB init attempt 3 failed: [^\n]*migration 7[^\n]*\n"
                                        "DB init failed after 3 attempts\n"));
    EXPECT_EQ(t.ok("is_db_ready"), false);
    for (const char* command : {"get_books", "get_setting", "save_setting", "get_book", "create_book", "touch_book"}) {
        // One object with the keys needed by all six commands. Keys a command does not know are
        // ignored, so decoding passes and the error comes from the absent database, not from a
        // missing argument.
        Json args = {{"id", "x"}, {"key", "k"}, {"value", "v"}, {"title", "t"}, {"author", "a"}, {"now", "n"}, {"coverColor", "c"}};
        EXPECT_EQ(t.err(command, args), "database not initialized") << command;
    }
    // The cursor is kept in the core's state, so this command answers normally even without a
    // database.
    EXPECT_EQ(t.ok("update_cursor_state", {{"bookId", "b"}, {"nodeId", "n"}, {"offset", 3}}), nullptr);
    EXPECT_EQ(t.core().state().cursor().offset, 3u);
}

TEST(InitDb, MissingColumnsAreAddedWithTheirDefaultsBeforeMigrating) {
    testing::TempDir dir;
    {
        testing::TestCore setup(dir.path(), true);
        auto& pool = setup.pool();
        ASSERT_TRUE(pool.exec("ALTER TABLE books DROP COLUMN deleted_at").ok());
        ASSERT_TRUE(pool.exec("ALTER TABLE books DROP COLUMN blurb").ok());
        // Inserted while both columns are gone, so the row has no value of its own for them. What
        // is read after the reopening can only come from the definitions of the columns added
        // back.
        ASSERT_TRUE(pool.exec("INSERT INTO books (id, title, author, created_at, updated_at) VALUES ('old', 'Old', '', 't', 't')").ok());
    }
    testing::TestCore t(dir.path(), true);
    auto row = t.pool().query_one("SELECT deleted_at, blurb FROM books WHERE id = 'old'");
    ASSERT_TRUE(row.ok() && row->has_value());
    // The two defaults differ: deleted_at comes back as null, blurb as an empty text.
    EXPECT_EQ(*(*row)->opt_text("deleted_at"), std::nullopt);
    EXPECT_EQ(*(*row)->opt_text("blurb"), std::optional<std::string>(""));
    auto book = t.ok("get_book", {{"id", "old"}});
    EXPECT_EQ(book["blurb"], "");
    // The language column was not dropped; the insert left it out, so this is the table's own
    // default.
    EXPECT_EQ(book["language"], "en");
}

// Without these indexes every child lookup of the tree walks scanned the
// whole table, and deletions, copies and purges of a large book held the
// write lock for seconds. They are made at every open, also for a store
// that lost them, and the tree queries use them.
TEST(InitDb, TreeIndexesAreMadeAtEveryOpenAndUsed) {
    testing::TempDir dir;
    {
        testing::TestCore setup(dir.path(), true);
        // The store already has its bookkeeping rows for all migrations when the indexes go, so
        // bringing them back cannot depend on a migration running again.
        ASSERT_TRUE(setup.pool().exec("DROP INDEX idx_nodes_parent_id").ok());
        ASSERT_TRUE(setup.pool().exec("DROP INDEX idx_nodes_book_id").ok());
        ASSERT_TRUE(setup.pool().exec("DROP INDEX idx_contents_word_count").ok());
    }
    testing::TestCore t(dir.path(), true);
    auto& pool = t.pool();
    for (auto [name, table] : {std::pair{"idx_nodes_parent_id", "nodes"}, std::pair{"idx_nodes_book_id", "nodes"},
                               std::pair{"idx_contents_word_count", "contents"}}) {
        auto index = pool.query_one("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?", {name});
        ASSERT_TRUE(index.ok() && index->has_value()) << name;
        EXPECT_EQ(*(*index)->text("tbl_name"), table);
    }
    // Joins the steps of SQLite's plan, which name the index a step uses. One value is bound, so
    // the statement must have exactly one placeholder; which value it is does not matter, since
    // the statement is only planned.
    auto plan = [&](const std::string& sql) {
        std::string out;
        auto rows = pool.query("EXPLAIN QUERY PLAN " + sql, {"x"});
        EXPECT_TRUE(rows.ok());
        if (!rows) return out;
        for (const auto& row : *rows) out += *row.text("detail") + ";";
        return out;
    };
    EXPECT_THAT(plan("SELECT id FROM nodes WHERE parent_id = ?"), HasSubstr("idx_nodes_parent_id"));
    EXPECT_THAT(plan("SELECT id FROM nodes WHERE book_id = ?"), HasSubstr("idx_nodes_book_id"));
    // The bookkeeping rows stay thirteen.
    auto kept = pool.query(std::string("SELECT version FROM ") + db::kMigrationsTable);
    // The indexes are made without a migration version of their own, so the count is the same as
    // for a fresh store.
    EXPECT_EQ(kept->size(), 13u);
}

TEST(InitDb, DeletingABookCascadesToLoreAndWritingSessions) {
    testing::TestCore t;
    auto& pool = t.pool();
    ASSERT_TRUE(pool.exec("INSERT INTO lore_items (id, book_id, title, type) VALUES ('l1', 'demo_book', 'Hero', 'character')").ok());
    // The second item hangs under the first, so the cascade also has to cope with a parent and its
    // child going together.
    ASSERT_TRUE(pool.exec("INSERT INTO lore_items (id, book_id, parent_id, title, type) VALUES ('l2', 'demo_book', 'l1', 'Sword', 'item')").ok());
    ASSERT_TRUE(pool.exec("INSERT INTO sessions_log (id, book_id, started_at, created_at, updated_at) VALUES ('s1', 'demo_book', 'a', 'b', 'c')").ok());
    // Foreign keys are on: the book's nodes must go first.
    EXPECT_FALSE(pool.exec("DELETE FROM nodes WHERE id = 'demo_ch_1'").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM contents").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM nodes WHERE type = 'section'").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM nodes WHERE type = 'chapter'").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM nodes").ok());
    ASSERT_TRUE(pool.exec("DELETE FROM books WHERE id = 'demo_book'").ok());
    // The test deletes nothing from these two tables itself, so only the cascade from the book can
    // have emptied them.
    EXPECT_EQ(*(*pool.query_one("SELECT COUNT(*) AS n FROM lore_items"))->i64("n"), 0);
    EXPECT_EQ(*(*pool.query_one("SELECT COUNT(*) AS n FROM sessions_log"))->i64("n"), 0);
    auto mode = pool.query_one("PRAGMA journal_mode");
    EXPECT_EQ(*(*mode)->text("journal_mode"), "wal");
}

}  // namespace
}  // namespace olvane
