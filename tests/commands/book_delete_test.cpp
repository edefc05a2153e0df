/*
 * Tests three book commands, delete_book, delete_book_permanent and duplicate_book, against a real
 * store and data folder. Each case builds its own TestCore, seeds rows with raw SQL and files on
 * disk, runs a command through ok or err, and then checks its reply, the row counts and the
 * folders left behind. Most rows are inserted directly rather than through commands, which lets
 * the tests set up trashed nodes, parent loops and odd ids. Seeding order matters, because foreign
 * keys are enforced on nodes: a parent has to exist before a child names it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <optional>

#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Opt = std::optional<std::string>;

// Goes through create_book, unlike the other helpers, so the row is built by the command itself.
// The author, time and colour are fixed; only id and title vary, and the title is what
// delete_book_permanent later has to be given.
void make_book(testing::TestCore& t, const std::string& id, const std::string& title) {
    t.ok("create_book", {{"id", id}, {"title", title}, {"author", "Ada"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#abc"}});
}

// ASSERT_TRUE returns only from this helper, not from the calling test. After a failed statement
// the test is marked failed but keeps running on incomplete data, so the first reported failure is
// the one to read.
void exec(testing::TestCore& t, const std::string& sql, const db::Params& params = {}) {
    auto r = t.pool().exec(sql, params);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

// The title is "T " plus the id, which gives each node a predictable, distinct key in tree_of.
// Both timestamps are the literal 'old', so a copy that kept them instead of stamping its own time
// would show up in the comparison.
void node(testing::TestCore& t, const std::string& id, const char* type, Opt parent, const std::string& book,
          std::int64_t position = 0, Opt deleted_at = std::nullopt) {
    exec(t,
         "INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, deleted_at) "
         "VALUES (?, ?, ?, ?, ?, 'old', 'old', ?, ?)",
         {id, type, "T " + id, parent, position, book, deleted_at});
}

// The content is derived from the node id: text(t, "s1", 42) stores "text of s1" with 42 words.
// The node should be inserted first, since the row refers to it.
void text(testing::TestCore& t, const std::string& node_id, std::int64_t words, Opt deleted_at = std::nullopt) {
    exec(t, "INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) VALUES (?, ?, ?, 'old', ?)",
         {node_id, "text of " + node_id, words, deleted_at});
}

// The SQL must return one row with an integer column named n, hence the "AS n" in each query. A
// failed query or a missing row gives -1, which no test expects, so the comparison in the caller
// fails too.
std::int64_t count(testing::TestCore& t, const std::string& sql, const db::Params& params = {}) {
    auto row = t.pool().query_one(sql, params);
    EXPECT_TRUE(row.ok() && *row) << sql;
    return row.ok() && *row ? *(*row)->i64("n") : -1;
}

using testing::read_file;
using testing::write_file;

// Everything that belongs to book "b": live and trashed nodes and texts, a
// chat session with a message, backups, lore, a writing session, folders.
void fill_book(testing::TestCore& t) {
    // Nodes go in from part to chapter to section because each names the one before it as parent.
    make_book(t, "b", "Novel");
    node(t, "p", "part", std::nullopt, "b");
    node(t, "c", "chapter", "p", "b");
    node(t, "s", "section", "c", "b");
    // A node trashed earlier, with a trashed text below, so that permanent deletion has to reach
    // rows a query for live ones would skip.
    node(t, "gone", "section", "c", "b", 1, "2026-01-02T00:00:00+00:00");
    text(t, "s", 10);
    text(t, "gone", 5, "2026-01-02T00:00:00+00:00");
    exec(t, "INSERT INTO sessions (id, created_at, node_id) VALUES ('chat', 't', 's')");
    exec(t, "INSERT INTO messages (id, session_id, role, content, created_at) VALUES ('m', 'chat', 'user', 'hi', 't')");
    // The logged path is the same file that is written at the end of this helper, so the row and
    // the file on disk agree.
    exec(t, "INSERT INTO backup_log (id, book_id, file_path, trigger, created_at) VALUES ('bk', 'b', ?, 'auto', 't')",
         {(t.data_dir() / "backups" / "b" / "2026-01-01" / "one.md").string()});
    exec(t, "INSERT INTO lore_items (id, book_id, title, type) VALUES ('l', 'b', 'Hero', 'character')");
    exec(t, "INSERT INTO sessions_log (id, book_id, started_at, created_at, updated_at) VALUES ('w', 'b', 't', 't', 't')");
    exec(t, "INSERT INTO daily_progress (date, word_count) VALUES ('2026-01-01', 10)");
    // These two settings and the daily_progress row mention or concern the book but are left out
    // of rows_of_b, because permanent deletion is expected to keep them.
    exec(t, "INSERT OR REPLACE INTO settings (key, value) VALUES ('save_counter_b', '7'), ('last_opened_book', 'b')");
    write_file(t.data_dir() / "books" / "b" / "cover-front.png", "img");
    write_file(t.data_dir() / "backups" / "b" / "2026-01-01" / "one.md", "# Novel");
}

// Returns 12 right after fill_book: 1 book, 4 nodes, 2 texts, 1 chat session, 1 message, 1 backup
// entry, 1 lore item and 1 writing session. Chat sessions and messages are counted over the whole
// table, so a test that adds chats to another book would change the sum. A new row in fill_book
// that is counted here means changing the expected 12 as well.
std::int64_t rows_of_b(testing::TestCore& t) {
    return count(t,
                 "SELECT (SELECT COUNT(*) FROM books WHERE id = 'b') + (SELECT COUNT(*) FROM nodes WHERE book_id = 'b') + "
                 "(SELECT COUNT(*) FROM contents WHERE node_id IN ('p', 'c', 's', 'gone')) + "
                 "(SELECT COUNT(*) FROM sessions) + (SELECT COUNT(*) FROM messages) + "
                 "(SELECT COUNT(*) FROM backup_log WHERE book_id = 'b') + (SELECT COUNT(*) FROM lore_items WHERE book_id = 'b') "
                 "+ (SELECT COUNT(*) FROM sessions_log WHERE book_id = 'b') AS n");
}

TEST(BookDelete, TrashingStampsOnlyTheBookRow) {
    testing::TestCore t;
    fill_book(t);
    EXPECT_EQ(t.ok("delete_book", {{"id", "b"}}), nullptr);
    // A trashed book can still be fetched by id.
    EXPECT_THAT(t.ok("get_book", {{"id", "b"}}).dump(), HasSubstr("Novel"));
    // The pattern requires a stamp ending in an explicit UTC offset, the same form as the trashed
    // rows of fill_book, rather than one ending in Z.
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM books WHERE id = 'b' AND deleted_at LIKE '%+00:00'"), 1);
    // Three of the four nodes are live: p, c and s. The fourth was trashed beforehand, so a count
    // of 3 shows that trashing the book did not cascade to its nodes.
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = 'b' AND deleted_at IS NULL"), 3);
    EXPECT_EQ(t.err("delete_book", {{"id", "nobody"}}), "Book not found: nobody");
}

TEST(BookDelete, PermanentDeletionWantsTheExactTitle) {
    testing::TestCore t;
    fill_book(t);
    // Differences in case, a leading or trailing space and an empty title are each refused, so the
    // comparison neither trims nor folds case.
    for (const char* typed : {"novel", "Novel ", " Novel", "NOVEL", ""}) {
        EXPECT_EQ(t.err("delete_book_permanent", {{"id", "b"}, {"confirmedTitle", typed}}),
                  "Confirmed title does not match book title")
            << typed;
    }
    EXPECT_EQ(rows_of_b(t), 12);
    // The permanent command reports an unknown id without repeating it, while delete_book appends
    // the id to its message.
    EXPECT_EQ(t.err("delete_book_permanent", {{"id", "nobody"}, {"confirmedTitle", "Novel"}}), "Book not found");
}

TEST(BookDelete, PermanentDeletionRemovesEveryRowAndFolderOfTheBook) {
    testing::TestCore t;
    fill_book(t);
    // A second book with its own node, text and cover acts as the control: a delete lacking its
    // book filter would take these too.
    make_book(t, "keep", "Keep");
    node(t, "k", "section", std::nullopt, "keep");
    text(t, "k", 1);
    write_file(t.data_dir() / "books" / "keep" / "cover-front.png", "img");
    // A live book goes as well as a trashed one.
    EXPECT_EQ(t.ok("delete_book_permanent", {{"id", "b"}, {"confirmedTitle", "Novel"}}), nullptr);
    EXPECT_EQ(rows_of_b(t), 0);
    EXPECT_FALSE(fs::exists(t.data_dir() / "books" / "b"));
    EXPECT_FALSE(fs::exists(t.data_dir() / "backups" / "b"));
    EXPECT_TRUE(fs::exists(t.data_dir() / "books" / "keep" / "cover-front.png"));
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM contents WHERE node_id = 'k'"), 1);
    // Daily progress is not tied to a book, so the words written that day still count after the
    // book is gone.
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM daily_progress"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM settings WHERE key IN ('save_counter_b', 'last_opened_book')"), 2);

    // No folders at all is no failure.
    make_book(t, "bare", "Bare");
    EXPECT_EQ(t.ok("delete_book_permanent", {{"id", "bare"}, {"confirmedTitle", "Bare"}}), nullptr);
}

TEST(BookDelete, AFailingRemovalChangesNothing) {
    testing::TestCore t;
    fill_book(t);
    make_book(t, "other", "Other");
    // A node of another book under this book's chapter: deleting the nodes
    // breaks a foreign key after the texts and chats were already removed.
    node(t, "foreign", "section", "c", "other");
    EXPECT_THAT(t.err("delete_book_permanent", {{"id", "b"}, {"confirmedTitle", "Novel"}}), HasSubstr("FOREIGN KEY"));
    EXPECT_EQ(rows_of_b(t), 12);
    // Files cannot be rolled back like rows, so they must still be there when the database part
    // fails. Removing folders before the rows were surely gone would break this.
    EXPECT_TRUE(fs::exists(t.data_dir() / "books" / "b" / "cover-front.png"));
    EXPECT_TRUE(fs::exists(t.data_dir() / "backups" / "b" / "2026-01-01" / "one.md"));
}

// Books whose ids clean to one folder name ("a:b" and "a-b") share a
// backup folder; deleting one once removed the other's backups with it.
TEST(BookDelete, PermanentDeletionRemovesOnlyTheBooksOwnBackups) {
    testing::TestCore t;
    make_book(t, "a:b", "Colon");
    make_book(t, "a-b", "Dash");
    const std::string colon = t.ok("create_backup", {{"bookId", "a:b"}, {"triggeredBy", "manual"}});
    const std::string dash = t.ok("create_backup", {{"bookId", "a-b"}, {"triggeredBy", "manual"}});
    // The rest of the test means nothing unless both backups share a folder, so this is an
    // assertion that stops the test.
    ASSERT_EQ(fs::path(colon).parent_path(), fs::path(dash).parent_path());
    // A file that no backup entry mentions. It must survive, which rules out removing the shared
    // folder as a whole.
    const fs::path stray = write_file(fs::path(dash).parent_path() / "notes.txt", "mine");

    EXPECT_EQ(t.ok("delete_book_permanent", {{"id", "a-b"}, {"confirmedTitle", "Dash"}}), nullptr);
    EXPECT_FALSE(fs::exists(dash));
    EXPECT_TRUE(fs::exists(colon));
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_EQ(t.ok("get_backup_list", {{"bookId", "a:b"}}).size(), 1u);

    // The stray file has to go first, otherwise the day folder would not be empty after the last
    // backup is removed and would rightly stay.
    fs::remove(stray);
    EXPECT_EQ(t.ok("delete_book_permanent", {{"id", "a:b"}, {"confirmedTitle", "Colon"}}), nullptr);
    EXPECT_FALSE(fs::exists(colon));
    // Emptied, the day folder and the book's backup folder go too.
    EXPECT_FALSE(fs::exists(fs::path(colon).parent_path().parent_path()));
    EXPECT_TRUE(fs::is_directory(t.data_dir() / "backups"));
}

TEST(BookDelete, IdsThatAreNoFolderNameTouchNoFolder) {
    // Joined to a base folder, these ids lead somewhere other than a direct child: ".." from books
    // gives the data folder itself, and "a/b" a nested folder. The sentinels sit where a careless
    // recursive removal would hit them, and a new TestCore for each id keeps the cases apart.
    for (const char* id : {"..", ".", "", "a/b", "../books"}) {
        testing::TestCore t;
        // Such ids are refused now; a store written before holds them still.
        exec(t, "INSERT INTO books (id, title, author, created_at, updated_at) VALUES (?, 'Odd', '', 't', 't')", {id});
        write_file(t.data_dir() / "books" / "sentinel", "x");
        write_file(t.data_dir() / "backups" / "sentinel", "x");
        write_file(t.data_dir() / "books" / "a" / "b" / "sentinel", "x");
        // The rows are still deleted and the command succeeds; only the folder step is skipped.
        EXPECT_EQ(t.ok("delete_book_permanent", {{"id", id}, {"confirmedTitle", "Odd"}}), nullptr) << id;
        EXPECT_EQ(t.ok("get_book", {{"id", id}}), nullptr) << id;
        EXPECT_TRUE(fs::exists(t.data_dir() / "books" / "sentinel")) << id;
        EXPECT_TRUE(fs::exists(t.data_dir() / "backups" / "sentinel")) << id;
        EXPECT_TRUE(fs::exists(t.data_dir() / "books" / "a" / "b" / "sentinel")) << id;
    }
}

// The copy's tree as (title, type, parent title, position, collapsed, goal, zone, subtype, text).
std::map<std::string, std::string> tree_of(testing::TestCore& t, const std::string& book) {
    // The self-join turns parent ids into parent titles, because a copy gets new node ids that a
    // test cannot predict. Both joins are LEFT so that root nodes and nodes without text still
    // appear. Trashed nodes are not filtered out, so one copied by mistake would be seen.
    auto rows = t.pool().query(
        "SELECT n.title, n.type, p.title AS parent, n.position, n.collapsed, n.word_goal, n.zone, n.subtype, n.created_at, "
        "c.content, c.word_count, c.updated_at AS text_at FROM nodes n LEFT JOIN nodes p ON p.id = n.parent_id "
        "LEFT JOIN contents c ON c.node_id = n.id WHERE n.book_id = ?",
        {book});
    EXPECT_TRUE(rows.ok());
    std::map<std::string, std::string> out;
    for (const auto& r : *rows) {
        // Reads a column as text first and falls back to an integer when that is refused, so one
        // helper serves both kinds. NULL is printed as "NULL" in either case, which keeps it apart
        // from 0: a word goal of NULL and one of 0 must stay different in the copy.
        auto opt = [&](const char* col) {
            auto v = r.opt_text(col);
            if (v.ok()) return v->value_or("NULL");
            auto i = r.opt_i64(col);
            return i->has_value() ? std::to_string(**i) : "NULL";
        };
        // Nodes are keyed by title, so two with the same title would collapse into one entry.
        out[*r.text("title")] = fmt::format("{} under {} at {} folded {} goal {} {} {} made {} text {} {} {}", opt("type"),
                                            opt("parent"), opt("position"), opt("collapsed"), opt("word_goal"), opt("zone"),
                                            opt("subtype"), opt("created_at"), opt("content"), opt("word_count"), opt("text_at"));
    }
    return out;
}

TEST(BookDuplicate, CopiesTheLiveBookWithItsTreeTextsLoreAndCovers) {
    testing::TestCore t;
    make_book(t, "src", "Novel");
    write_file(t.data_dir() / "books" / "src" / "front.PNG", "front-bytes");
    // Sets the fields to be copied alongside those to be reset: trash stamp, last active node,
    // cursor and last opening. The front cover exists on disk, while the back cover path names a
    // file that was never written.
    exec(t,
         "UPDATE books SET word_goal = 90000, daily_word_goal = 500, master_context = 'mc', settings_json = '{\"a\":1}', "
         "blurb = 'bl', author_bio = 'bio', spine_color = '#111', language = 'de', book_type = 'journal', lock_hash = 'h', "
         "lock_salt = 's', last_active_node_id = 'x', last_cursor_offset = 9, last_opened_at = 'then', "
         "deleted_at = '2026-02-02', cover_front_path = ?, cover_back_path = ? WHERE id = 'src'",
         {(t.data_dir() / "books" / "src" / "front.PNG").string(), (t.data_dir() / "missing.jpg").string()});
    // A section placed under a chapter created after it.
    node(t, "s1", "section", std::nullopt, "src", 3);
    node(t, "p", "part", std::nullopt, "src", 0);
    node(t, "c", "chapter", "p", "src", 1);
    // "s1" was inserted without a parent because "c" did not exist yet. Its row is therefore older
    // than its parent's, so a copy that inserts nodes in row order would meet the child first.
    exec(t, "UPDATE nodes SET parent_id = 'c', collapsed = 1, word_goal = NULL, subtype = 'x' WHERE id = 's1'");
    // Three cases of trash: a trashed node is not copied, a live node with a trashed text is
    // copied without the text, and a live node under a trashed parent is copied to the top level
    // with its position kept.
    node(t, "trashed", "section", "c", "src", 4, "2026-01-05");
    node(t, "s_trashed_text", "section", "c", "src", 5);
    node(t, "orphan", "section", "trashed", "src", 6);
    exec(t, "UPDATE nodes SET zone = 'front_matter' WHERE id = 'p'");
    text(t, "s1", 42);
    text(t, "trashed", 7, "2026-01-05");
    text(t, "s_trashed_text", 8, "2026-01-05");
    // The chain is Knife under Hero under Folder, but Knife has the lowest position, -1. Copying
    // in position order would reach it before its parents.
    exec(t,
         "INSERT INTO lore_items (id, book_id, parent_id, title, type, content, position, created_at, updated_at) VALUES "
         "('f', 'src', NULL, 'Folder', 'folder', '', 2, 'a', 'b'), ('h', 'src', 'f', 'Hero', 'character', 'brave', 5, 'a', 'b'), "
         "('k', 'src', 'h', 'Knife', 'item', 'sharp', -1, 'a', 'b')");

    const std::string now = "2026-03-03T03:03:03.333Z";
    // The source is locked: its password was given in this process.
    t.core().state().mark_book_unlocked("src");
    Json copy = t.ok("duplicate_book", {{"id", "src"}, {"newId", "dup"}, {"now", now}});
    EXPECT_EQ(copy["id"], "dup");
    EXPECT_EQ(copy["title"], "Novel (Copy)");
    EXPECT_EQ(copy["created_at"], now);
    EXPECT_EQ(copy["updated_at"], now);
    // The copy keeps the lock hash and salt, so it is locked by the same password as its source.
    EXPECT_EQ(copy["is_locked"], true);
    // The file is renamed to cover-front but keeps its extension as written, capitals included.
    const fs::path front = t.data_dir() / "books" / "dup" / "cover-front.PNG";
    EXPECT_EQ(copy["cover_front_path"], front.string());
    EXPECT_EQ(read_file(front), "front-bytes");
    // A cover whose file is missing becomes null in the copy instead of failing the whole command.
    EXPECT_EQ(copy["cover_back_path"], nullptr);
    Json source = t.ok("get_book", {{"id", "src"}});
    for (const char* field : {"author", "word_goal", "daily_word_goal", "cover_color", "master_context", "settings_json", "blurb",
                              "author_bio", "spine_color", "language", "book_type"})
        EXPECT_EQ(copy[field], source[field]) << field;
    EXPECT_EQ(count(t,
                    "SELECT COUNT(*) AS n FROM books WHERE id = 'dup' AND lock_hash = 'h' AND lock_salt = 's' AND deleted_at IS "
                    "NULL AND last_active_node_id IS NULL AND last_opened_at IS NULL AND last_cursor_offset = 0"),
              1);

    auto copied = tree_of(t, "dup");
    const std::string made = "made " + now + " text ";
    EXPECT_EQ(copied, (std::map<std::string, std::string>{
                          {"T p", "part under NULL at 0 folded 0 goal 0 front_matter NULL " + made + "NULL NULL NULL"},
                          {"T c", "chapter under T p at 1 folded 0 goal 0 body NULL " + made + "NULL NULL NULL"},
                          {"T s1", "section under T c at 3 folded 1 goal NULL body x " + made + "text of s1 42 " + now},
                          {"T s_trashed_text", "section under T c at 5 folded 0 goal 0 body NULL " + made + "NULL NULL NULL"},
                          {"T orphan", "section under NULL at 6 folded 0 goal 0 body NULL " + made + "NULL NULL NULL"},
                      }));

    auto lore = t.pool().query(
        "SELECT l.title, p.title AS parent, l.type, l.content, l.position, l.created_at, l.updated_at FROM lore_items l "
        "LEFT JOIN lore_items p ON p.id = l.parent_id WHERE l.book_id = 'dup' ORDER BY l.position");
    ASSERT_TRUE(lore.ok());
    std::vector<std::string> items;
    for (const auto& r : *lore)
        items.push_back(fmt::format("{}<{}:{}:{}:{}:{}:{}", *r.text("title"), r.opt_text("parent")->value_or("-"), *r.text("type"),
                                    *r.text("content"), *r.i64("position"), *r.text("created_at"), *r.text("updated_at")));
    // Sorted by position the order is -1, 2, 5. "<-" marks an item without a parent, and the two
    // colons after "folder" enclose its empty content.
    EXPECT_THAT(items, ::testing::ElementsAre("Knife<Hero:item:sharp:-1:" + now + ":" + now,
                                              "Folder<-:folder::2:" + now + ":" + now,
                                              "Hero<Folder:character:brave:5:" + now + ":" + now));

    // The suffix is added again rather than numbered. "dup" carries a lock too, yet this test
    // never marks it unlocked and still expects the second copy to succeed.
    EXPECT_EQ(t.ok("duplicate_book", {{"id", "dup"}, {"newId", "dup2"}, {"now", now}})["title"], "Novel (Copy) (Copy)");
}

TEST(BookDuplicate, WithoutCoversNoFolderIsMade) {
    testing::TestCore t;
    make_book(t, "src", "Plain");
    EXPECT_EQ(t.ok("duplicate_book", {{"id", "src"}, {"newId", "dup"}, {"now", "n"}})["cover_front_path"], nullptr);
    EXPECT_FALSE(fs::exists(t.data_dir() / "books" / "dup"));
    EXPECT_EQ(t.err("duplicate_book", {{"id", "nobody"}, {"newId", "dup3"}, {"now", "n"}}), "Book not found");
}

TEST(BookDuplicate, LoopsOfParentLinksAreCopiedWhole) {
    testing::TestCore t;
    make_book(t, "src", "Loops");
    node(t, "x", "chapter", std::nullopt, "src");
    node(t, "y", "section", "x", "src");
    // Closes the loop, x under y under x, which needs an update because neither node could be
    // inserted with a parent that did not exist yet. A copy that starts from root nodes would find
    // none here and lose both.
    exec(t, "UPDATE nodes SET parent_id = 'y' WHERE id = 'x'");
    exec(t, "INSERT INTO lore_items (id, book_id, title, type) VALUES ('a', 'src', 'A', 't'), ('b', 'src', 'B', 't')");
    exec(t, "UPDATE lore_items SET parent_id = 'b' WHERE id = 'a'");
    exec(t, "UPDATE lore_items SET parent_id = 'a' WHERE id = 'b'");
    t.ok("duplicate_book", {{"id", "src"}, {"newId", "dup"}, {"now", "n"}});
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = 'dup'"), 2);
    // The loop is cut at one node, which becomes a root, while the other keeps a parent. The test
    // does not fix which of the two it is.
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = 'dup' AND parent_id IS NULL"), 1);
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM lore_items WHERE book_id = 'dup'"), 2);
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM lore_items WHERE book_id = 'dup' AND parent_id IS NULL"), 1);
}

TEST(BookDuplicate, RefusesANewIdThatIsNoFolderName) {
    testing::TestCore t;
    make_book(t, "src", "Novel");
    // The source has a real cover, so a copy that got as far as files would have something to
    // write under the refused id.
    write_file(t.data_dir() / "books" / "src" / "front.png", "front");
    exec(t, "UPDATE books SET cover_front_path = ? WHERE id = 'src'", {(t.data_dir() / "books" / "src" / "front.png").string()});
    const auto books = count(t, "SELECT COUNT(*) AS n FROM books");
    for (const char* id : {"..", ".", "", "a/b", "../../escape", "/tmp/abs"}) {
        EXPECT_EQ(t.err("duplicate_book", {{"id", "src"}, {"newId", id}, {"now", "n"}}), std::string("Invalid book id: ") + id);
    }
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM books"), books);
    EXPECT_FALSE(fs::exists(t.data_dir() / "escape"));
    EXPECT_FALSE(fs::exists(t.data_dir() / "books" / "a"));
}

TEST(BookDuplicate, AFailedCopyLeavesNoBookAndNoFiles) {
    testing::TestCore t;
    make_book(t, "src", "Novel");
    make_book(t, "taken", "Taken");
    write_file(t.data_dir() / "books" / "src" / "front.png", "new");
    // This is the very name a copied front cover would get, so overwriting it would turn
    // "precious" into "new".
    write_file(t.data_dir() / "books" / "taken" / "cover-front.png", "precious");
    exec(t, "UPDATE books SET cover_front_path = ? WHERE id = 'src'", {(t.data_dir() / "books" / "src" / "front.png").string()});
    // One node and one lore item give the rollback rows to undo; without them the zero counts at
    // the end would prove nothing.
    node(t, "s", "section", std::nullopt, "src");
    exec(t, "INSERT INTO lore_items (id, book_id, title, type) VALUES ('l', 'src', 'Hero', 't')");

    // An id in use fails before any file of that book is touched.
    EXPECT_EQ(t.err("duplicate_book", {{"id", "src"}, {"newId", "taken"}, {"now", "n"}}), "A book with this id already exists: taken");
    EXPECT_EQ(read_file(t.data_dir() / "books" / "taken" / "cover-front.png"), "precious");
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = 'taken'"), 0);

    // The last statement of the copy failing rolls it all back and removes the copied cover.
    exec(t, "CREATE TRIGGER refuse_cover BEFORE UPDATE OF cover_front_path ON books WHEN NEW.id = 'dup' "
            "BEGIN SELECT RAISE(ABORT, 'cover refused'); END");
    EXPECT_THAT(t.err("duplicate_book", {{"id", "src"}, {"newId", "dup"}, {"now", "n"}}), HasSubstr("cover refused"));
    EXPECT_EQ(t.ok("get_book", {{"id", "dup"}}), nullptr);
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM nodes WHERE book_id = 'dup'"), 0);
    EXPECT_EQ(count(t, "SELECT COUNT(*) AS n FROM lore_items WHERE book_id = 'dup'"), 0);
    EXPECT_FALSE(fs::exists(t.data_dir() / "books" / "dup"));
}

}  // namespace
}  // namespace olvane
