// Every write command under a simulated disk fault at each of its
// statements in turn: the call is answered with an error, nothing is half
// written (rows and the files of the data folder are as before), and the
// same call succeeds once the disk is healthy again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/fault.h"
#include "db/init_db.h"
#include "db/sqlite.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Lies before the "2001" that the purge cases pass as their cut-off, so every row stamped with it
// counts as old trash.
constexpr const char* kOld = "2000-01-01T00:00:00+00:00";

// A data folder with a book "b" of every kind of row the write commands
// touch, built once and copied for every run.
class Template {
public:
    // Builds the folder on the first call and hands out the same one ever after. Callers copy it
    // and must not write into it, since a change would carry over into each later run.
    static const fs::path& folder() {
        static Template instance;
        return instance.dir_.path();
    }

private:
    // The folder member exists before this body runs, although it is declared last, so build() can
    // already write into it.
    Template() { build(dir_.path()); }

    // The assertion leaves only this helper: build() goes on with its next statement, and the
    // failure is charged to whichever test asked for the template first.
    static void exec(testing::TestCore& t, const std::string& sql, const db::Params& params = {}) {
        auto r = t.pool().exec(sql, params);
        ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
    }

    // The core is local, so it is gone before folder() returns and the first copy is taken. Paths
    // are stored relative to the folder here; CopiedFolder makes them absolute.
    static void build(const fs::path& dir) {
        testing::TestCore t(dir, true);
        t.ok("create_book", {{"id", "b"}, {"title", "Novel"}, {"author", "Ada"}, {"now", "2026-01-01T00:00:00.000Z"},
                             {"coverColor", "#abc"}});
        t.ok("create_book", {{"id", "old"}, {"title", "Old"}, {"author", "Ada"}, {"now", "2026-01-01T00:00:00.000Z"},
                             {"coverColor", "#abc"}});
        t.ok("create_book", {{"id", "old2"}, {"title", "Older"}, {"author", "Ada"}, {"now", "2026-01-01T00:00:00.000Z"},
                             {"coverColor", "#abc"}});
        // Two of each kind of old trash, so that a purge stopped half way would show.
        exec(t, "UPDATE books SET deleted_at = ? WHERE id IN ('old', 'old2')", {kOld});
        // Columns are id, type, parent, position and deletion time. Parents stand before their
        // children, so each parent_id names a row that is already there. Old trash comes in two
        // shapes: the chapter "tc" with its section "ts", and the parentless section "tf".
        const char* nodes[][5] = {
            {"p", "part", nullptr, "0", nullptr},    {"c", "chapter", "p", "0", nullptr},
            {"c2", "chapter", "p", "1", nullptr},    {"s1", "section", "c", "0", nullptr},
            {"s2", "section", "c", "1", nullptr},    {"tc", "chapter", "p", "2", kOld},
            {"ts", "section", "tc", "0", kOld},      {"os", "section", nullptr, "0", nullptr},
            {"tf", "section", nullptr, "3", kOld},
        };
        for (const auto& n : nodes) {
            // The conversion to std::string matters: comparing the bare pointer with a literal
            // would compare addresses, not text. Only "os" goes to the trashed book "old", which
            // gives that book a node and text of its own.
            const std::string book = std::string(n[0]) == "os" ? "old" : "b";
            // Null pointers are turned into SQL NULL before a string could be made of them. The
            // row for "c2" becomes title "T c2", parent "p", position 1, book "b" and no deletion
            // time.
            exec(t,
                 "INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, deleted_at) "
                 "VALUES (?, ?, ?, ?, ?, 't', 't', ?, ?)",
                 {n[0], n[1], std::string("T ") + n[0], n[2] ? db::Param(n[2]) : db::Param(nullptr),
                  static_cast<std::int64_t>(std::stoi(n[3])), book, n[4] ? db::Param(n[4]) : db::Param(nullptr)});
        }
        exec(t, "INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('s1', '<p>one two</p>', 2, 't')");
        // Text under a trashed section, so that restoring "ts" or deleting its chapter "tc" for
        // good has a contents row to deal with as well as the nodes.
        exec(t, "INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) VALUES ('ts', 'gone', 1, 't', ?)",
             {kOld});
        exec(t, "INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('os', 'old text', 2, 't')");
        exec(t, "INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) VALUES ('tf', 'loose', 1, 't', ?)",
             {kOld});
        exec(t, "INSERT INTO lore_items (id, book_id, title, type, position) VALUES ('l1', 'b', 'Hero', 'character', 0)");
        // Nested under "l1", so deleting "l1" meets an entry with a child, and the upsert case
        // that passes a null parent really moves this one.
        exec(t, "INSERT INTO lore_items (id, book_id, parent_id, title, type, position) "
                "VALUES ('l2', 'b', 'l1', 'Sword', 'item', 1)");
        // The same date that the save_content case sends as "today", so that command meets a day
        // which already has a count.
        exec(t, "INSERT INTO daily_progress (date, word_count) VALUES ('2026-05-10', 40)");
        // A chat tied to "s1", with one message, so that commands removing the section or its book
        // run with such rows present.
        exec(t, "INSERT INTO sessions (id, created_at, node_id) VALUES ('chat', 't', 's1')");
        exec(t, "INSERT INTO messages (id, session_id, role, content, created_at) VALUES ('m', 'chat', 'user', 'hi', 't')");
        // Thirty automatic backups, so the next one prunes; the files lie in
        // the folder that every copy has under its own name.
        for (int i = 0; i < 30; ++i) {
            // For i = 7 this gives auto-07.md, id "bk07" and a creation time ending in 00:00:07.
            // Thirty stays below sixty, so each number is also a valid second, and the times rise
            // with the ids.
            const std::string rel = fmt::format("backups/b/2000-01-01/auto-{:02}.md", i);
            write_file(dir / rel, "old backup");
            exec(t, "INSERT INTO backup_log (id, book_id, file_path, trigger, created_at, size_bytes) VALUES (?, 'b', ?, 'auto', ?, 10)",
                 {fmt::format("bk{:02}", i), rel, fmt::format("2000-01-01T00:00:{:02}+00:00", i)});
        }
        // The file and the row naming it go together; clear_cover_image and the cases that remove
        // or copy the book start from a cover that exists on disk.
        write_file(dir / "books" / "b" / "cover-front-1.png", "front");
        exec(t, "UPDATE books SET cover_front_path = 'books/b/cover-front-1.png' WHERE id = 'b'");
        // Source picture for the save_cover_image and save_asset cases, which first record it as
        // picked in their prepare step.
        write_file(dir / "incoming" / "c.png", testing::read_file(std::string(OLVANE_FIXTURES_DIR) + "/pdf/red.png"));
        // The headings repeat the titles given to the nodes above, "T " plus the id, so the
        // restored text refers to sections that book "b" has.
        write_file(dir / "incoming" / "restore.md", "#### T s1\n\nrestored words\n\n#### T s2\n\nmore\n");
    }

    testing::TempDir dir_;
};

// Every row of every table and every file of the data folder besides the
// store itself and the logs, as text.
std::map<std::string, std::string> state_of(testing::TestCore& t) {
    // Keys start with "table " or "file ", so a table and a file of the same name can't collide,
    // and two states compare with plain map equality.
    std::map<std::string, std::string> out;
    // Asking the schema for the tables means that a newly added table is compared without any
    // change here.
    auto tables = t.pool().query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    EXPECT_TRUE(tables.ok());
    for (const auto& table : *tables) {
        const std::string name = *table.text("name");
        auto rows = t.pool().query("SELECT * FROM \"" + name + "\"");
        EXPECT_TRUE(rows.ok()) << name;
        std::vector<std::string> lines;
        for (const auto& row : *rows) {
            std::string line;
            for (const auto& v : row.values()) {
                // Each kind of value is written differently, so a change of type shows too: text
                // '3' is quoted, the integer 3 is bare and a real ends in "r". A row of 's1', 3
                // and NULL becomes 's1'|3|NULL|. A blob is noted as present, without its bytes.
                if (auto s = std::get_if<std::string>(&v)) line += "'" + *s + "'";
                else if (auto i = std::get_if<std::int64_t>(&v)) line += std::to_string(*i);
                else if (auto d = std::get_if<double>(&v)) line += fmt::format("{}r", *d);
                else if (std::get_if<db::Blob>(&v)) line += "<blob>";
                else line += "NULL";
                line += "|";
            }
            lines.push_back(std::move(line));
        }
        // A SELECT without ORDER BY promises no order, so sorting keeps equal contents equal.
        // Duplicate rows stay, and their number still counts.
        std::sort(lines.begin(), lines.end());
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        // An empty table keeps its key with empty text, so a table that vanishes differs from one
        // that was emptied.
        out["table " + name] = all;
    }
    const fs::path root = t.data_dir();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // A prefix test, so it also skips the side files SQLite names by adding to the store's own
        // name, such as "-wal" and "-shm". Their bytes may change without any row changing.
        if (rel.rfind(db::kDatabaseFile, 0) == 0 || rel.rfind("logs", 0) == 0) continue;
        // Folders get an entry as well, so an empty one left behind by a failed command is
        // noticed.
        out["file " + rel] = it->is_directory() ? "<folder>" : testing::read_file(it->path());
    }
    return out;
}

// The name is separate from the command because GoogleTest needs unique test names, while
// create_backup and upsert_lore_item each appear twice. The arguments are a function of the folder
// because some hold absolute paths, which differ for every copy.
struct Case {
    std::string name;
    std::string command;
    std::function<Json(const fs::path&)> args;
    //! Run after the copy is opened, before the state is taken.
    std::function<void(testing::TestCore&)> prepare = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    // Wraps fixed arguments for the cases that don't depend on the folder; the JSON is captured by
    // copy, so each run gets the same values.
    auto same = [](Json j) { return [j](const fs::path&) { return j; }; };
    const Json tree_save = {{"nodeId", "s1"}, {"content", "<p>a b c</p>"}, {"wordCount", 3}, {"now", "n"}, {"today", "2026-05-10"}};
    // A new case must change a row or a file in the prepared folder, or the healthy run fails.
    // Names may hold only letters, digits and underscores, as they become part of the test name.
    return {
        {"create_book", "create_book", same({{"id", "nb"}, {"title", "New"}, {"author", "A"}, {"now", "n"}, {"coverColor", "#000"}})},
        {"save_book_settings", "save_book_settings",
         same({{"id", "b"}, {"title", "T2"}, {"author", "A2"}, {"wordGoal", 5}, {"dailyWordGoal", 6}, {"settingsJson", "{\"a\":1}"},
               {"language", "de"}})},
        {"update_master_context", "update_master_context", same({{"id", "b"}, {"context", "ctx"}})},
        {"touch_book", "touch_book", same({{"id", "b"}, {"now", "n2"}})},
        {"save_setting", "save_setting", same({{"key", "k"}, {"value", "v"}})},
        {"persist_cursor_state", "persist_cursor_state", same(Json::object()),
         [](testing::TestCore& t) { t.ok("update_cursor_state", {{"bookId", "b"}, {"nodeId", "s1"}, {"offset", 3}}); }},
        {"add_node", "add_node",
         same({{"id", "n1"}, {"nodeType", "section"}, {"title", "N"}, {"parentId", "c"}, {"position", 0}, {"bookId", "b"}, {"now", "n"}})},
        {"add_front_matter_node", "add_front_matter_node",
         same({{"id", "f1"}, {"bookId", "b"}, {"subtype", "toc"}, {"title", "TOC"}, {"position", 0}, {"now", "n"}})},
        {"rename_node", "rename_node", same({{"id", "s1"}, {"title", "R"}, {"now", "n"}})},
        {"update_node_subtype", "update_node_subtype", same({{"id", "s1"}, {"subtype", "x"}})},
        {"set_collapsed", "set_collapsed", same({{"id", "c"}, {"collapsed", true}})},
        {"confirm_import", "confirm_import",
         same({{"preview",
                {{"file_path", "/in/novel.md"}, {"title", "Imported"}, {"part_count", 0}, {"chapter_count", 1},
                 {"section_count", 1}, {"word_count", 2},
                 {"structure",
                  Json::array({{{"level", "chapter"}, {"title", "One"}, {"content", "<p>First</p>"}, {"word_count", 1},
                                {"children", Json::array({{{"level", "section"}, {"title", "Scene"},
                                                           {"content", "<p>Second</p>"}, {"word_count", 1},
                                                           {"children", Json::array()}}})}}})}}},
               {"title", "Imported"},
               {"author", "Ada"}})},
        {"set_node_positions", "set_node_positions", same({{"positions", Json::parse(R"([["s1",1],["s2",0]])")}})},
        {"move_node", "move_node", same({{"id", "s2"}, {"newParentId", "c2"}, {"newPosition", 0}})},
        {"convert_and_move_node", "convert_and_move_node",
         same({{"id", "s2"}, {"newType", "chapter"}, {"newParentId", "p"}, {"newPosition", 0}})},
        {"duplicate_node", "duplicate_node", same({{"id", "c"}})},
        {"save_content", "save_content", same(tree_save)},
        {"clear_section_content", "clear_section_content", same({{"nodeId", "s1"}})},
        {"log_writing_session", "log_writing_session",
         same({{"bookId", "b"}, {"startedAt", "s"}, {"endedAt", "e"}, {"durationSecs", 60}, {"wordsStart", 1}, {"wordsEnd", 2},
               {"wordsWritten", 1}, {"pomodoros", 1}})},
        {"delete_book", "delete_book", same({{"id", "b"}})},
        {"delete_book_permanent", "delete_book_permanent", same({{"id", "b"}, {"confirmedTitle", "Novel"}})},
        {"duplicate_book", "duplicate_book", same({{"id", "b"}, {"newId", "b2"}, {"now", "n"}})},
        {"delete_node", "delete_node", same({{"id", "c"}})},
        {"restore_node", "restore_node", same({{"id", "ts"}})},
        {"permanent_delete_node", "permanent_delete_node", same({{"id", "tc"}})},
        {"empty_old_trash", "empty_old_trash", same({{"bookId", "b"}, {"before", "2001"}})},
        {"empty_all_old_trash", "empty_all_old_trash", same({{"before", "2001"}})},
        {"restore_book", "restore_book", same({{"id", "old"}})},
        {"empty_old_book_trash", "empty_old_book_trash", same({{"before", "2001"}})},
        {"upsert_lore_item", "upsert_lore_item",
         same({{"id", "l3"}, {"bookId", "b"}, {"parentId", "l1"}, {"title", "X"}, {"loreType", "character"}, {"content", "c"},
               {"position", 2}})},
        {"upsert_lore_item_moves_an_entry", "upsert_lore_item",
         same({{"id", "l2"}, {"bookId", "b"}, {"parentId", nullptr}, {"title", "Blade"}, {"loreType", "item"},
               {"content", "sharp"}, {"position", 0}})},
        {"delete_lore_item", "delete_lore_item", same({{"id", "l1"}})},
        {"update_lore_positions", "update_lore_positions", same({{"positions", Json::parse(R"([["l1",1],["l2",0]])")}})},
        {"save_cover_image", "save_cover_image",
         [](const fs::path& d) { return Json{{"bookId", "b"}, {"side", "front"}, {"path", (d / "incoming" / "c.png").string()}}; },
         [](testing::TestCore& t) { t.app().record_pick(t.data_dir() / "incoming" / "c.png"); }},
        {"clear_cover_image", "clear_cover_image", same({{"bookId", "b"}, {"side", "front"}})},
        {"save_cover_text", "save_cover_text", same({{"bookId", "b"}, {"blurb", "x"}, {"authorBio", "y"}, {"spineColor", "#fff"}})},
        {"save_asset", "save_asset",
         [](const fs::path& d) { return Json{{"bookId", "b"}, {"sourcePath", (d / "incoming" / "c.png").string()}}; },
         [](testing::TestCore& t) { t.app().record_pick(t.data_dir() / "incoming" / "c.png"); }},
        {"create_backup_manual", "create_backup", same({{"bookId", "b"}, {"triggeredBy", "manual"}})},
        {"create_backup_auto_prunes", "create_backup", same({{"bookId", "b"}, {"triggeredBy", "auto"}})},
        {"restore_from_backup", "restore_from_backup",
         [](const fs::path& d) { return Json{{"backupPath", (d / "incoming" / "restore.md").string()}, {"bookId", "b"}}; }},
        {"create_book_from_template", "create_book_from_template",
         same({{"bookId", "tb"}, {"title", "T"}, {"author", "A"}, {"now", "n"}, {"coverColor", "#000"},
               {"templateId", "novel_three_act"}})},
        {"seed_demo_book", "seed_demo_book", same(Json::object()),
         [](testing::TestCore& t) {
             // Without the guide the migrations seeded, the command writes a new one.
             for (const char* sql : {"DELETE FROM contents WHERE node_id IN (SELECT id FROM nodes WHERE book_id = 'demo_book')",
                                     "DELETE FROM nodes WHERE book_id = 'demo_book'", "DELETE FROM books WHERE id = 'demo_book'"})
                 EXPECT_TRUE(t.pool().exec(sql).ok()) << sql;
         }},
        {"set_app_password", "set_app_password", same({{"password", "secret"}})},
        {"set_book_password", "set_book_password", same({{"bookId", "b"}, {"password", "secret"}})},
        {"create_journal_book", "create_journal_book",
         same({{"id", "j"}, {"title", "J"}, {"author", "A"}, {"now", "2026-05-10T10:00:00.000Z"}, {"coverColor", "#000"},
               {"password", nullptr}})},
        {"ensure_journal_today", "ensure_journal_today", same({{"bookId", "j"}, {"now", "2026-05-11T10:00:00.000Z"}}),
         [](testing::TestCore& t) {
             // The journal is made on 10 May and the command is called for 11 May, so it has a new
             // day to write.
             t.ok("create_journal_book", {{"id", "j"}, {"title", "J"}, {"author", "A"}, {"now", "2026-05-10T10:00:00.000Z"},
                                          {"coverColor", "#000"}, {"password", nullptr}});
         }},
        {"set_analytics_enabled", "set_analytics_enabled", same({{"enabled", true}}),
         [](testing::TestCore& t) {
             // Starts from "0" whether or not the row exists; were it already on, enabling it
             // could leave the state as it was.
             EXPECT_TRUE(t.pool().exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('analytics_enabled', '0')").ok());
         }},
    };
}

//! A copy of the template folder, opened, prepared, with its state taken.
struct CopiedFolder {
    // Declared before the core, and so destroyed after it: the store is let go before its folder
    // goes away.
    testing::TempDir dir;
    std::unique_ptr<testing::TestCore> core;
    std::map<std::string, std::string> before;

    // The order matters: copy, open, make the paths absolute, prepare, and only then take the
    // state, so that none of the set-up is mistaken for the command's work.
    explicit CopiedFolder(const Case& c) {
        fs::copy(Template::folder(), dir.path(), fs::copy_options::recursive);
        core = std::make_unique<testing::TestCore>(dir.path(), true);
        // The stored paths name files of this copy.
        const std::string prefix = dir.path().string() + "/";
        // Turns backups/b/2000-01-01/auto-07.md into the same path below this copy. Without it,
        // pruning would look for files relative to the working directory.
        EXPECT_TRUE(core->pool().exec("UPDATE backup_log SET file_path = ? || file_path", {prefix}).ok());
        EXPECT_TRUE(core->pool().exec("UPDATE books SET cover_front_path = ? || cover_front_path WHERE id = 'b'", {prefix}).ok());
        if (c.prepare) c.prepare(*core);
        before = state_of(*core);
    }
};

class FaultInjection : public ::testing::TestWithParam<Case> {
protected:
    // Runs even when the body ends early through a failed assertion or an exception, so an armed
    // fault can't reach the next test.
    void TearDown() override { db::fault::disarm(); }
};

// A healthy run first counts the command's statements; then each number up to that count gets a
// fresh copy, in which exactly that statement is made to fail.
TEST_P(FaultInjection, EveryStatementFailsCleanlyAndTheNextCallSucceeds) {
    const Case& c = GetParam();
    std::int64_t statements = 0;
    {
        CopiedFolder run(c);
        // Counting starts after the copy is prepared and is read before state_of() queries the
        // store, so only the command's own statements are counted.
        db::fault::count_only();
        auto healthy = run.core->call(c.command, c.args(run.dir.path()));
        statements = db::fault::counted();
        db::fault::disarm();
        ASSERT_TRUE(healthy.ok()) << healthy.error();
        // With a command that writes nothing, the comparisons below would hold without proving
        // anything.
        ASSERT_NE(state_of(*run.core), run.before) << "the command changed nothing";
    }
    // A count of zero would skip the loop and let the test pass without a single fault.
    ASSERT_GT(statements, 0);
    for (std::int64_t nth = 1; nth <= statements; ++nth) {
        SCOPED_TRACE(fmt::format("{}: statement {} of {}", c.name, nth, statements));
        CopiedFolder run(c);
        // Odd statements meet a full disk, even ones an I/O error: with four statements, 1 and 3
        // get SQLITE_FULL, 2 and 4 get SQLITE_IOERR.
        db::fault::arm(nth, nth % 2 ? SQLITE_FULL : SQLITE_IOERR);
        auto faulted = run.core->call(c.command, c.args(run.dir.path()));
        // Read before disarming, and disarmed before state_of() and the repeated call, which need
        // a healthy disk.
        const bool fired = db::fault::fired();
        db::fault::disarm();
        if (!fired) continue;  // this run took a shorter way
        ASSERT_FALSE(faulted.ok()) << "answered " << to_wire(*faulted);
        EXPECT_THAT(faulted.error(), ::testing::AnyOf(::testing::HasSubstr("disk is full"), ::testing::HasSubstr("disk I/O error")));
        const auto after = state_of(*run.core);
        // Finds what was lost or altered. These checks don't stop the test, so one run reports
        // every difference.
        for (const auto& [key, value] : run.before) {
            auto it = after.find(key);
            if (it == after.end()) {
                ADD_FAILURE() << key << " is gone";
            } else {
                EXPECT_EQ(it->second, value) << key;
            }
        }
        // The other direction: rows added to a known table already show above, but a new file,
        // folder or table has no key in the earlier state.
        for (const auto& [key, value] : after) {
            if (!run.before.count(key)) ADD_FAILURE() << key << " was left behind";
        }
        // Repeated on the same copy with the same arguments, ids included, so leftovers that would
        // clash with a second attempt come to light, as would a connection stuck in an unfinished
        // transaction.
        auto again = run.core->call(c.command, c.args(run.dir.path()));
        EXPECT_TRUE(again.ok()) << again.error();
    }
}

INSTANTIATE_TEST_SUITE_P(WriteCommands, FaultInjection, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace olvane
