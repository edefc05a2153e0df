/*
 * Checks how nodes and whole books move to the trash, come back, are listed and are removed for
 * good. Most tests build a small tree with direct SQL, which lets them choose stamps and states
 * freely, then run a command by name and read deleted_at back as a stamp, "live" or "gone". Nodes
 * and their texts carry separate stamps, so both tables are checked. Stamps and cut-offs are
 * texts, and their order as text decides what a purge takes. Some tests force an error part way
 * with a trigger, and one runs the planning and the applying of a purge separately, with another
 * write between them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "commands/trash.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Opt = std::optional<std::string>;

// The id doubles as the title, which the listing of trashed books shows again.
void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", id}, {"author", "A"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#fff"}});
}

// Inserts the row directly, so a test can give a node any stamp, even one that differs from its
// parent's. The parent must already exist for the foreign key. The 't' timestamps are fillers. An
// ASSERT that fails in here leaves only this helper, and the test goes on with a recorded failure.
void node(testing::TestCore& t, const std::string& id, const char* type, Opt parent, const std::string& book,
          Opt deleted_at = std::nullopt, std::int64_t position = 0) {
    auto r = t.pool().exec(
        "INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, 't', 't', ?, ?)",
        {id, type, "T " + id, parent, position, book, deleted_at});
    ASSERT_TRUE(r.ok()) << r.error();
}

// The stamp of a text is independent of its node's. A test that wants a trashed section with its
// text has to pass the same stamp to both helpers.
void text(testing::TestCore& t, const std::string& node_id, Opt deleted_at = std::nullopt) {
    auto r = t.pool().exec("INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) VALUES (?, ?, 3, 't', ?)",
                           {node_id, "text of " + node_id, deleted_at});
    ASSERT_TRUE(r.ok()) << r.error();
}

// deleted_at of a node, "live" when NULL, "gone" when the row is missing.
std::string state_of(testing::TestCore& t, const char* table, const char* key, const std::string& id) {
    // Table and column names cannot be bound as SQL parameters, so they are joined into the
    // statement. They come from the literals in the two wrappers below; the id is bound.
    auto row = t.pool().query_one(std::string("SELECT deleted_at FROM ") + table + " WHERE " + key + " = ?", {id});
    EXPECT_TRUE(row.ok());
    if (!*row) return "gone";
    auto stamp = (*row)->opt_text("deleted_at");
    // The first star unwraps the result of reading the column and the second the optional text,
    // which is empty for NULL.
    return *stamp ? **stamp : "live";
}
std::string node_state(testing::TestCore& t, const std::string& id) { return state_of(t, "nodes", "id", id); }
std::string text_state(testing::TestCore& t, const std::string& id) { return state_of(t, "contents", "node_id", id); }

std::vector<std::string> strings(const Json& list) { return list.get<std::vector<std::string>>(); }

// Keeps the order of the answer, so callers choose between an ordered and an unordered comparison.
std::vector<std::string> trash_ids(testing::TestCore& t, const std::string& book) {
    std::vector<std::string> out;
    for (const auto& n : t.ok("get_trash", {{"bookId", book}})) out.push_back(n["id"]);
    return out;
}

TEST(Trash, DeletingAPartStampsItsWholeLiveSubtreeOnce) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "p", "part", std::nullopt, "b");
    // Two chapters with three sections each, named c1s1 to c2s3. With the part this makes 1 + 2 +
    // 6 = 9 nodes.
    for (const char* c : {"c1", "c2"}) {
        node(t, c, "chapter", "p", "b");
        for (int i = 1; i <= 3; ++i) node(t, std::string(c) + "s" + std::to_string(i), "section", c, "b");
    }
    text(t, "c1s1");
    text(t, "c2s3");
    Json ids = t.ok("delete_node", {{"id", "p"}});
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids[0], "p");
    // The ids come level by level: the part, then the chapters, then the sections. The order
    // within one level is left open, hence the unordered comparisons on slices of the answer.
    EXPECT_THAT(std::vector<std::string>(ids.begin() + 1, ids.begin() + 3), UnorderedElementsAre("c1", "c2"));
    EXPECT_THAT(std::vector<std::string>(ids.begin() + 3, ids.end()),
                UnorderedElementsAre("c1s1", "c1s2", "c1s3", "c2s1", "c2s2", "c2s3"));
    const std::string stamp = node_state(t, "p");
    // An ISO date and time with the offset written as +00:00; fractions of a second are optional.
    // The purge tests build on this form, because cut-offs are compared with it character by
    // character.
    EXPECT_THAT(stamp, ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?\+00:00)"));
    // One stamp for the whole subtree marks it as a single deletion, and the texts checked below
    // carry it too.
    for (const auto& id : ids) EXPECT_EQ(node_state(t, id), stamp) << id;
    EXPECT_EQ(text_state(t, "c1s1"), stamp);
    EXPECT_EQ(text_state(t, "c2s3"), stamp);
    EXPECT_THAT(trash_ids(t, "b"), ElementsAre("p"));
    // An id that names nothing is an error.
    EXPECT_EQ(t.err("delete_node", {{"id", "nobody"}}), "Node not found: nobody");
}

TEST(Trash, AnEarlierTrashedChildKeepsItsStampAndComesBackWithItsParent) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "c", "chapter", std::nullopt, "b");
    node(t, "s1", "section", "c", "b");
    // Already in the trash, with a stamp of its own, before the chapter is deleted.
    node(t, "s2", "section", "c", "b", "2026-01-01T00:00:00+00:00");
    node(t, "s3", "section", "c", "b");
    text(t, "s2", "2026-01-01T00:00:00+00:00");
    // s2 is missing from the answer because the deletion touches live nodes only. Stamping it
    // again would lose the time of its own deletion.
    EXPECT_THAT(strings(t.ok("delete_node", {{"id", "c"}})), UnorderedElementsAre("c", "s1", "s3"));
    EXPECT_EQ(node_state(t, "s2"), "2026-01-01T00:00:00+00:00");
    EXPECT_THAT(trash_ids(t, "b"), ElementsAre("c"));

    Json restored = t.ok("restore_node", {{"id", "c"}});
    EXPECT_EQ(restored[0], "c");
    // Restoring takes everything below the node, whatever its stamp, so s2 comes back although it
    // was deleted separately.
    EXPECT_THAT(strings(restored), UnorderedElementsAre("c", "s1", "s2", "s3"));
    for (const char* id : {"c", "s1", "s2", "s3"}) EXPECT_EQ(node_state(t, id), "live") << id;
    EXPECT_EQ(text_state(t, "s2"), "live");
    EXPECT_TRUE(trash_ids(t, "b").empty());
}

TEST(Trash, RestoringADeepNodeBringsBackItsTrashedAncestorsOnly) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "p", "part", std::nullopt, "b");
    node(t, "c", "chapter", "p", "b");
    node(t, "s", "section", "c", "b");
    node(t, "sibling", "section", "c", "b");
    node(t, "other", "chapter", "p", "b");
    text(t, "s");
    t.ok("delete_node", {{"id", "p"}});

    // The answer starts with the node itself and climbs to the top. The ancestors have to come
    // back with it, as a live section under a trashed chapter would have no place in the book.
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "s"}})), ElementsAre("s", "c", "p"));
    for (const char* id : {"p", "c", "s"}) EXPECT_EQ(node_state(t, id), "live") << id;
    EXPECT_EQ(text_state(t, "s"), "live");
    // Only the path to the node comes back; its trashed relatives are the
    // trash's own tops now.
    EXPECT_NE(node_state(t, "sibling"), "live");
    EXPECT_NE(node_state(t, "other"), "live");
    EXPECT_THAT(trash_ids(t, "b"), UnorderedElementsAre("sibling", "other"));
    EXPECT_EQ(t.err("restore_node", {{"id", "nobody"}}), "Node not found: nobody");
}

TEST(Trash, ListsTopsOnlyNewestFirst) {
    testing::TestCore t;
    make_book(t, "b");
    make_book(t, "other");
    node(t, "live", "chapter", std::nullopt, "b");
    // Four trashed nodes, of which two are listed. "under_root" is left out because its parent is
    // trashed too, although its stamp is newer than the parent's. "under_live" counts as a top
    // because its parent is live, and "elsewhere" belongs to another book.
    node(t, "root", "chapter", std::nullopt, "b", "2026-02-01T00:00:00+00:00");
    node(t, "under_root", "section", "root", "b", "2026-03-01T00:00:00+00:00");
    node(t, "under_live", "section", "live", "b", "2026-04-01T00:00:00+00:00");
    node(t, "elsewhere", "chapter", std::nullopt, "other", "2026-05-01T00:00:00+00:00");
    Json list = t.ok("get_trash", {{"bookId", "b"}});
    ASSERT_EQ(list.size(), 2u);
    // Comparing the dumped text fixes the names and the order of the keys as well as the values.
    EXPECT_EQ(list[0].dump(), R"({"id":"under_live","node_type":"section","title":"T under_live","book_id":"b",)"
                              R"("parent_id":"live","deleted_at":"2026-04-01T00:00:00+00:00"})");
    EXPECT_EQ(list[1]["id"], "root");
    EXPECT_EQ(list[1]["parent_id"], nullptr);
    EXPECT_TRUE(t.ok("get_trash", {{"bookId", "nobody"}}).empty());
}

// The stamp has six digits of fraction and ends in +00:00, while the cut-offs have three digits
// and end in Z. Against "10:00:00.123Z" both texts agree up to ".123"; then '4' is compared with
// 'Z' and sorts first. The stamp therefore counts as older and the node is removed, although as a
// moment it is 456 microseconds later.
TEST(Trash, PurgeCutOffIsComparedAsText) {
    struct Case {
        const char* before;
        std::int64_t removed;
    };
    const char* stamp = "2026-05-01T10:00:00.123456+00:00";
    for (auto c : {Case{"2026-05-01T10:00:01.000Z", 1}, Case{"2026-05-01T09:59:59.999Z", 0}, Case{"", 0},
                   Case{"2026-05-01T10:00:00.123Z", 1}, Case{"2027-01-01T00:00:00.000Z", 1}}) {
        // A new database for each cut-off, since a purge that succeeds removes the node the next
        // case needs.
        testing::TestCore t;
        make_book(t, "b");
        node(t, "s", "section", std::nullopt, "b", stamp);
        text(t, "s", stamp);
        EXPECT_EQ(t.ok("empty_old_trash", {{"bookId", "b"}, {"before", c.before}}), c.removed) << c.before;
        // A node that is kept must still have its old stamp, so the purge may not touch it in
        // passing.
        EXPECT_EQ(node_state(t, "s"), c.removed ? "gone" : stamp) << c.before;
        EXPECT_EQ(text_state(t, "s"), c.removed ? "gone" : stamp) << c.before;
    }
}

TEST(Trash, PurgeGoesByTheStampOfTheTopAndStaysInItsBook) {
    testing::TestCore t;
    make_book(t, "b");
    make_book(t, "other");
    // The chapter in the middle has an older stamp than the part above it and the section below.
    // Only the part is a top, so its date decides for all three.
    node(t, "p", "part", std::nullopt, "b", "2026-06-28T00:00:00+00:00");
    node(t, "c", "chapter", "p", "b", "2026-05-20T00:00:00+00:00");
    node(t, "s", "section", "c", "b", "2026-06-28T00:00:00+00:00");
    text(t, "s", "2026-06-28T00:00:00+00:00");
    node(t, "x", "chapter", std::nullopt, "other", "2026-01-01T00:00:00+00:00");
    const char* thirty_days = "2026-06-01T00:00:00.000Z";
    // The chapter of 20 May lies before the cut-off of 1 June, but the part of 28 June does not,
    // so nothing goes. Removing the chapter alone would tear a hole in a tree that can still be
    // restored.
    EXPECT_EQ(t.ok("empty_old_trash", {{"bookId", "b"}, {"before", thirty_days}}), 0);
    EXPECT_EQ(node_state(t, "c"), "2026-05-20T00:00:00+00:00");

    // Three nodes disappear and the answer is 1: the tops are counted, not the nodes. The older
    // chapter in the other book stays, because this command is limited to one book.
    EXPECT_EQ(t.ok("empty_old_trash", {{"bookId", "b"}, {"before", "2026-07-01T00:00:00.000Z"}}), 1);
    for (const char* id : {"p", "c", "s"}) EXPECT_EQ(node_state(t, id), "gone") << id;
    EXPECT_EQ(text_state(t, "s"), "gone");
    EXPECT_EQ(node_state(t, "x"), "2026-01-01T00:00:00+00:00");

    // This command takes no book and answers null instead of a count. The node of the other book
    // goes now.
    EXPECT_EQ(t.ok("empty_all_old_trash", {{"before", "2026-07-01T00:00:00.000Z"}}), nullptr);
    EXPECT_EQ(node_state(t, "x"), "gone");
}

TEST(Trash, PurgesNeverRemoveALiveNodeOrItsText) {
    const char* old = "2026-01-01T00:00:00+00:00";
    // Each way of purging, on the same tree: a trashed chapter holding a
    // trashed section and a live one (a child added under it later).
    struct Case {
        const char* how;
        // Holds the command with its own arguments and its own expectation on the answer, so that
        // the checks after it are the same for each case.
        std::function<void(testing::TestCore&)> purge;
    };
    // "2027" is a complete cut-off, since it sorts after any text that starts with 2026. The first
    // case expects 0 although nodes are removed, because the top of the tree has to stay.
    const Case cases[] = {
        {"empty_old_trash",
         [](testing::TestCore& t) { EXPECT_EQ(t.ok("empty_old_trash", {{"bookId", "b"}, {"before", "2027"}}), 0); }},
        {"empty_all_old_trash", [](testing::TestCore& t) { t.ok("empty_all_old_trash", {{"before", "2027"}}); }},
        {"permanent_delete_node", [](testing::TestCore& t) { t.ok("permanent_delete_node", {{"id", "c"}}); }},
    };
    for (const auto& c : cases) {
        testing::TestCore t;
        make_book(t, "b");
        node(t, "c", "chapter", std::nullopt, "b", old);
        node(t, "dead", "section", "c", "b", old);
        node(t, "dead_child", "section", "dead", "b", old);
        // A live node under a trashed parent, put there by a direct insert.
        node(t, "alive", "section", "c", "b");
        text(t, "dead", old);
        text(t, "alive");
        c.purge(t);
        EXPECT_EQ(node_state(t, "alive"), "live") << c.how;
        EXPECT_EQ(text_state(t, "alive"), "live") << c.how;
        // The chapter keeps its stamp and remains in the trash. Removing it would take away the
        // parent that the live section points to, while the dead branch beside it can go
        // completely.
        EXPECT_EQ(node_state(t, "c"), old) << c.how << ": the live section's parent stays";
        EXPECT_EQ(node_state(t, "dead"), "gone") << c.how;
        EXPECT_EQ(node_state(t, "dead_child"), "gone") << c.how;
        EXPECT_EQ(text_state(t, "dead"), "gone") << c.how;
    }
}

TEST(Trash, PermanentDeletionRefusesALiveNode) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "c", "chapter", std::nullopt, "b");
    node(t, "s", "section", "c", "b", "2026-01-01T00:00:00+00:00");
    // The refusal must come before anything is removed: the trashed section below the chapter is
    // still there, with its stamp unchanged.
    EXPECT_THAT(t.err("permanent_delete_node", {{"id", "c"}}), HasSubstr("not in the trash"));
    EXPECT_EQ(node_state(t, "c"), "live");
    EXPECT_EQ(node_state(t, "s"), "2026-01-01T00:00:00+00:00");
    // The same section can be removed when it is named itself, although its parent is live.
    EXPECT_EQ(t.ok("permanent_delete_node", {{"id", "s"}}), nullptr);
    EXPECT_EQ(node_state(t, "s"), "gone");
    EXPECT_EQ(t.err("permanent_delete_node", {{"id", "nobody"}}), "Node not found: nobody");
}

TEST(Trash, AStoredLoopOfParentLinksNeitherHangsNorSurvivesDeletion) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "x", "chapter", std::nullopt, "b");
    node(t, "y", "chapter", "x", "b");
    node(t, "z", "section", "y", "b");
    // x and y are now each other's parent. The foreign key allows this because both rows exist,
    // and a walk up or down the links that does not remember where it has been would never end.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET parent_id = 'y' WHERE id = 'x'").ok());
    text(t, "z");
    // Each node is named once, although the links lead from y back to x.
    EXPECT_THAT(strings(t.ok("delete_node", {{"id", "x"}})), ElementsAre("x", "y", "z"));
    // From y the way down and the way up both reach x, which must still appear only once in the
    // answer.
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "y"}})), UnorderedElementsAre("x", "y", "z"));
    t.ok("delete_node", {{"id", "x"}});
    // Neither x nor y can be called the lowest node, so a deletion that works from the leaves
    // upwards needs a way to finish with nodes that refer to each other.
    EXPECT_EQ(t.ok("permanent_delete_node", {{"id", "x"}}), nullptr);
    for (const char* id : {"x", "y", "z"}) EXPECT_EQ(node_state(t, id), "gone") << id;
    EXPECT_EQ(text_state(t, "z"), "gone");
}

TEST(Trash, BooksGoToTheTrashComeBackAndArePurgedByTheirStamp) {
    testing::TestCore t;
    for (const char* b : {"old", "young", "live"}) make_book(t, b);
    // Gives the listing a NULL colour to show, which has to come out as null.
    ASSERT_TRUE(t.pool().exec("UPDATE books SET cover_color = NULL WHERE id = 'old'").ok());
    // The command stamps "young" itself, while "old" gets a fixed stamp by hand. That way the
    // cut-off of 2026-02-01 can take the one and leave the other.
    t.ok("delete_book", {{"id", "young"}});
    ASSERT_TRUE(t.pool().exec("UPDATE books SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = 'old'").ok());
    node(t, "n", "section", std::nullopt, "old");
    // A book also owns directories under "books" and "backups", named after its id. The purge has
    // to remove them together with the rows.
    std::filesystem::create_directories(t.data_dir() / "books" / "old");
    std::filesystem::create_directories(t.data_dir() / "backups" / "old");

    Json trashed = t.ok("get_trashed_books");
    ASSERT_EQ(trashed.size(), 2u);
    EXPECT_EQ(trashed[0]["id"], "young");
    EXPECT_EQ(trashed[1].dump(), R"({"id":"old","title":"old","author":"A","cover_color":null,)"
                                 R"("deleted_at":"2026-01-01T00:00:00+00:00"})");
    std::vector<std::string> live;
    for (const auto& b : t.ok("get_books")) live.push_back(b["id"]);
    EXPECT_THAT(live, ::testing::Not(::testing::Contains("young")));

    // Only "old" lies before the cut-off. Its node goes with it even though that node was never in
    // the trash itself.
    EXPECT_EQ(t.ok("empty_old_book_trash", {{"before", "2026-02-01T00:00:00.000Z"}}), 1);
    EXPECT_EQ(t.ok("get_book", {{"id", "old"}}), nullptr);
    EXPECT_EQ(node_state(t, "n"), "gone");
    EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "books" / "old"));
    EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "backups" / "old"));
    EXPECT_NE(t.ok("get_book", {{"id", "young"}}), nullptr);

    EXPECT_EQ(t.ok("restore_book", {{"id", "young"}}), nullptr);
    EXPECT_EQ(t.ok("get_book", {{"id", "young"}})["id"], "young");
    EXPECT_TRUE(t.ok("get_trashed_books").empty());
    // Restoring a book that is not in the trash is accepted and answers null as well.
    EXPECT_EQ(t.ok("restore_book", {{"id", "live"}}), nullptr);
    // "9999" sorts after any stamp that starts with an earlier year, so the 0 shows that the trash
    // is empty and that live books are not counted.
    EXPECT_EQ(t.ok("empty_old_book_trash", {{"before", "9999"}}), 0);
}

TEST(Trash, BookPurgeCountsOnlyWhatItRemoved) {
    testing::TestCore t;
    make_book(t, "stuck");
    make_book(t, "free");
    make_book(t, "neighbour");
    // A node of another book hangs under one of this book's nodes, so its
    // removal breaks a foreign key and must leave the whole book in place.
    node(t, "root", "chapter", std::nullopt, "stuck");
    node(t, "foreign", "section", "root", "neighbour");
    text(t, "root");
    // Both books are due by their stamp, so the answer of 1 below shows that a book whose removal
    // failed is not counted and does not keep the other from going.
    ASSERT_TRUE(t.pool().exec("UPDATE books SET deleted_at = '2026-01-01' WHERE id IN ('stuck', 'free')").ok());
    EXPECT_EQ(t.ok("empty_old_book_trash", {{"before", "2026-02-01"}}), 1);
    EXPECT_EQ(t.ok("get_book", {{"id", "free"}}), nullptr);
    EXPECT_EQ(t.ok("get_book", {{"id", "stuck"}})["id"], "stuck");
    // The text has no link to the other book and could have been deleted before the error came.
    // Finding it in place shows that the attempt was undone as a whole.
    EXPECT_EQ(text_state(t, "root"), "live");
}

// A failure (or a kill) half way through once left live nodes below
// trashed parents. Each deletion and restore is one transaction now.
TEST(Trash, AFailureHalfWayLeavesTheWholeSubtreeAsItWas) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "p", "part", std::nullopt, "b");
    node(t, "c", "chapter", "p", "b");
    for (const char* s : {"s1", "s2", "s3"}) {
        node(t, s, "section", "c", "b");
        text(t, s);
    }
    // Node and text states in one list, so a single comparison covers the tree. The part and the
    // chapter have no text, so in the live state their entries read "live/gone".
    auto states = [&] {
        std::vector<std::string> out;
        for (const char* id : {"p", "c", "s1", "s2", "s3"}) out.push_back(node_state(t, id) + "/" + text_state(t, id));
        return out;
    };
    const auto live = states();
    // The last section refuses its stamp, after the others got theirs.
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER pinned BEFORE UPDATE OF deleted_at ON nodes WHEN OLD.id = 's3' "
                          "BEGIN SELECT RAISE(ABORT, 's3 is pinned'); END")
                    .ok());
    EXPECT_THAT(t.err("delete_node", {{"id", "p"}}), HasSubstr("s3 is pinned"));
    EXPECT_EQ(states(), live);

    // With the trigger gone the same deletion succeeds and covers all five nodes. This provides
    // the trashed state from which the restore is tested in the same way.
    ASSERT_TRUE(t.pool().exec("DROP TRIGGER pinned").ok());
    EXPECT_EQ(t.ok("delete_node", {{"id", "p"}}).size(), 5u);
    const auto trashed = states();
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER pinned BEFORE UPDATE OF deleted_at ON nodes WHEN OLD.id = 's3' "
                          "BEGIN SELECT RAISE(ABORT, 's3 is pinned'); END")
                    .ok());
    // The restore clears the stamp and so runs into the same trigger. Everything must stay
    // trashed, including nodes that could have been restored before s3.
    EXPECT_THAT(t.err("restore_node", {{"id", "p"}}), HasSubstr("s3 is pinned"));
    EXPECT_EQ(states(), trashed);
    ASSERT_TRUE(t.pool().exec("DROP TRIGGER pinned").ok());
    EXPECT_EQ(t.ok("restore_node", {{"id", "p"}}).size(), 5u);
    EXPECT_EQ(states(), live);
}

// Uses the command instead of node(), because the rule under test depends on the kind of page and
// node() does not set one. The position is the same for all pages, since these tests do not look
// at it.
void front_page(testing::TestCore& t, const std::string& id, const std::string& book, const std::string& kind,
                const std::string& title) {
    t.ok("add_front_matter_node",
         {{"id", id}, {"bookId", book}, {"subtype", kind}, {"title", title}, {"position", 4}, {"now", "2026-01-01T00:00:00Z"}});
}

TEST(Trash, AFrontMatterPageIsNotRestoredNextToALivePageOfItsKind) {
    testing::TestCore t;
    make_book(t, "b");
    make_book(t, "other");
    front_page(t, "d1", "b", "dedication", "Dedication");
    t.ok("delete_node", {{"id", "d1"}});
    // The writer added the kind again while the first page lay in the trash.
    front_page(t, "d2", "b", "dedication", "For Anna");
    // The message names both pages by title, so the writer can tell which live page stands in the
    // way.
    EXPECT_THAT(t.err("restore_node", {{"id", "d1"}}),
                HasSubstr("Cannot restore \"Dedication\": this book already has a front-matter page of this kind (\"For Anna\")"));
    EXPECT_NE(node_state(t, "d1"), "live");
    EXPECT_THAT(trash_ids(t, "b"), ElementsAre("d1"));

    // Once the newer page is in the trash too, the older one comes back.
    t.ok("delete_node", {{"id", "d2"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "d1"}})), ElementsAre("d1"));
    EXPECT_EQ(node_state(t, "d1"), "live");
    // The rule works in both directions: with the older page live again, the newer one is refused.
    EXPECT_THAT(t.err("restore_node", {{"id", "d2"}}), HasSubstr("already has a front-matter page"));

    // Other books, other kinds, body sections and kinds the panel does not know are not limited.
    front_page(t, "o1", "other", "dedication", "Dedication");
    // While e1 goes and comes back, a live dedication exists in this book and another in the
    // second book. Neither is an epigraph, so neither stands in the way.
    front_page(t, "e1", "b", "epigraph", "Epigraph");
    t.ok("delete_node", {{"id", "e1"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "e1"}})), ElementsAre("e1"));
    // (add_front_matter_node takes known kinds only: an unknown one is stored as an older store holds it)
    for (const char* id : {"x1", "x2"}) {
        // Each page is given the unknown kind before the next one is added, so there are never two
        // "toc" pages at a time. Afterwards x2 stays live while x1 is restored, which a known kind
        // would not allow.
        front_page(t, id, "b", "toc", "Note");
        t.ok("update_node_subtype", {{"id", id}, {"subtype", "chapter_note"}});
    }
    t.ok("delete_node", {{"id", "x1"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "x1"}})), ElementsAre("x1"));
    // Body sections inserted directly, without a kind; having another section beside it does not
    // hinder the restore.
    node(t, "s1", "section", std::nullopt, "b");
    node(t, "s2", "section", std::nullopt, "b");
    t.ok("delete_node", {{"id", "s1"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "s1"}})), ElementsAre("s1"));
}

// Every row a query answers, one text a row, for comparing before and after.
std::vector<std::string> dump(testing::TestCore& t, const std::string& sql) {
    auto rows = t.pool().query(sql);
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> out;
    // An ASSERT cannot be used in a function that returns a value, and EXPECT only records the
    // failure. The rows must therefore not be touched after a failed query.
    if (!rows) return out;
    for (const auto& row : *rows) {
        std::string line;
        for (const auto& v : row.values()) {
            // Text, integers and NULL are compared by value; a value of another type prints as
            // "?".
            if (const auto* s = std::get_if<std::string>(&v)) line += *s;
            else if (const auto* i = std::get_if<std::int64_t>(&v)) line += std::to_string(*i);
            else if (std::holds_alternative<std::nullptr_t>(v)) line += "NULL";
            else line += "?";
            // The separator after each value keeps rows apart that would otherwise read alike,
            // such as "a", "bc" and "ab", "c".
            line += '|';
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Part "big": 12 chapters of 30 sections, the first section of each
// holding three more, every section with its text (409 nodes on four
// levels). Answers the ids, the part first.
std::vector<std::string> seed_big_part(testing::TestCore& t) {
    std::vector<std::string> ids{"big"};
    // One transaction around all inserts: 409 nodes and 396 texts. A failed insert is returned
    // from the callback as its status and shows up in the check at the end.
    auto done = t.pool().transaction<void>([&](db::Conn& conn) -> Status {
        // Records the id and writes the node, then its text if asked. The id is noted first, so
        // the list follows the order of the inserts, with parents before their children.
        auto add = [&](const std::string& id, const char* type, const std::optional<std::string>& parent, int position,
                       bool with_text) -> Status {
            ids.push_back(id);
            auto r = conn.exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                               "VALUES (?, ?, ?, ?, ?, 't', 't', 'b')",
                               {id, type, "T " + id, parent, position});
            if (!r) return r.failure();
            if (!with_text) return {};
            auto c = conn.exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 3, 't')",
                               {id, "text of " + id});
            if (!c) return c.failure();
            return {};
        };
        // The list is filled by add() from here on, so the entry it was created with has to go, or
        // "big" would be in it twice.
        ids.clear();
        if (auto r = add("big", "part", std::nullopt, 1, false); !r) return r;
        for (int c = 0; c < 12; ++c) {
            const std::string chapter = "big_c" + std::to_string(c);
            if (auto r = add(chapter, "chapter", std::string("big"), c, false); !r) return r;
            for (int s = 0; s < 30; ++s) {
                const std::string section = chapter + "_s" + std::to_string(s);
                if (auto r = add(section, "section", chapter, s, true); !r) return r;
                // The test on s sits in the loop condition, so only section 0 of each chapter gets
                // children, named like "big_c3_s0_n1". The count is 1 + 12 + 12 * 30 + 12 * 3 =
                // 409.
                for (int n = 0; s == 0 && n < 3; ++n)
                    if (auto r = add(section + "_n" + std::to_string(n), "section", section, n, true); !r) return r;
            }
        }
        return {};
    });
    EXPECT_TRUE(done.ok()) << done.error();
    return ids;
}

TEST(Trash, PermanentDeletionOfABigSubtreeRemovesAllOfItAndNothingElse) {
    struct Case {
        const char* what;
        std::optional<std::string> live;   // made live again under the trashed part
        std::set<std::string> kept;        // the subtree's nodes that stay
    };
    // In the second case one live section sits at the lowest level. Its section, chapter and part
    // must stay, as each is the parent of the next, so 4 nodes of 409 are kept.
    const Case cases[] = {
        {"the whole part", std::nullopt, {}},
        {"a live section four levels down", "big_c3_s0_n1", {"big", "big_c3", "big_c3_s0", "big_c3_s0_n1"}},
    };
    for (const auto& c : cases) {
        testing::TestCore t;
        make_book(t, "b");
        make_book(t, "other");
        // Nodes that the deletion must not touch: a live tree, a section in the trash of the same
        // book and one in the trash of another. The two trashed ones would go if the command took
        // more than the named subtree.
        node(t, "keep", "part", std::nullopt, "b");
        node(t, "keep_c", "chapter", "keep", "b");
        node(t, "keep_s", "section", "keep_c", "b");
        node(t, "old", "section", std::nullopt, "b", "2026-01-01T00:00:00+00:00");
        node(t, "elsewhere", "section", std::nullopt, "other", "2026-01-01T00:00:00+00:00");
        text(t, "keep_s");
        text(t, "old", "2026-01-01T00:00:00+00:00");
        text(t, "elsewhere", "2026-01-01T00:00:00+00:00");
        const auto ids = seed_big_part(t);
        ASSERT_EQ(ids.size(), 409u);
        // A chapter trashed on its own before the part goes with it.
        t.ok("delete_node", {{"id", "big_c5"}});
        t.ok("delete_node", {{"id", "big"}});
        if (c.live) {
            // Done with SQL because restore_node would bring the ancestors back too, and the part
            // would then no longer be in the trash.
            ASSERT_TRUE(t.pool().exec("UPDATE nodes SET deleted_at = NULL WHERE id = ?", {*c.live}).ok());
            ASSERT_TRUE(t.pool().exec("UPDATE contents SET deleted_at = NULL WHERE node_id = ?", {*c.live}).ok());
        }
        // All ids of the seeded part start with "big" and none of the others does, so the prefix
        // separates the subtree from the rest.
        const std::string rest_nodes = "SELECT * FROM nodes WHERE id NOT LIKE 'big%' ORDER BY id";
        const std::string rest_texts = "SELECT * FROM contents WHERE node_id NOT LIKE 'big%' ORDER BY node_id";
        const auto nodes_before = dump(t, rest_nodes);
        const auto texts_before = dump(t, rest_texts);
        const auto books_before = dump(t, "SELECT * FROM books ORDER BY id");
        // Makes sure that the comparison afterwards has something to compare: the five nodes
        // created above must be in the dump.
        ASSERT_GE(nodes_before.size(), 5u);

        EXPECT_EQ(t.ok("permanent_delete_node", {{"id", "big"}}), nullptr) << c.what;

        for (const auto& id : ids) {
            const bool stays = c.kept.count(id) > 0;
            EXPECT_EQ(node_state(t, id) != "gone", stays) << c.what << ": " << id;
            if (!stays) {
                EXPECT_EQ(text_state(t, id), "gone") << c.what << ": " << id;
            }
        }
        if (c.live) {
            EXPECT_EQ(node_state(t, *c.live), "live") << c.what;
            EXPECT_EQ(text_state(t, *c.live), "live") << c.what;
        }
        // Counts in the table itself, so a node left over that is not in the list of ids would be
        // noticed as well.
        auto left = t.pool().query_one("SELECT COUNT(*) AS n FROM nodes WHERE id LIKE 'big%'");
        ASSERT_TRUE(left.ok() && *left);
        EXPECT_EQ(*(**left).i64("n"), static_cast<std::int64_t>(c.kept.size())) << c.what;
        EXPECT_EQ(dump(t, rest_nodes), nodes_before) << c.what;
        EXPECT_EQ(dump(t, rest_texts), texts_before) << c.what;
        EXPECT_EQ(dump(t, "SELECT * FROM books ORDER BY id"), books_before) << c.what;
        // SQLite answers one row for each broken reference, so an empty answer means that no node
        // or text points to a row that was removed.
        auto broken = t.pool().query("PRAGMA foreign_key_check");
        ASSERT_TRUE(broken.ok());
        EXPECT_TRUE(broken->empty()) << c.what;
    }
}

// The subtree is read before the write transaction starts; whatever another
// writer commits in between must be seen by the write.
TEST(Trash, APurgeSeesWhatWasCommittedBetweenItsReadAndItsWrite) {
    const char* stamp = "2026-01-01T00:00:00+00:00";
    using commands::trash::PurgeOf;
    struct Case {
        const char* what;
        std::function<void(testing::TestCore&)> meanwhile;
        PurgeOf purpose;
        // Either whether the part was removed or the error to expect.
        Result<bool> answer;
        // Ids that must still exist afterwards. "late" appears here only where the added section
        // survives.
        std::set<std::string> kept;
    };
    // Turns a statement into a callback. The text is captured by value, because the argument is a
    // temporary that is gone when the callback runs.
    auto exec = [](const std::string& sql) {
        return [sql](testing::TestCore& t) { ASSERT_TRUE(t.pool().exec(sql).ok()) << sql; };
    };
    const std::set<std::string> all{"p", "c", "s1", "s2"};
    // Restoring s1 brings c and p back too, so the top is live: a cut-off purge then answers
    // false, while a request for a live part is an error. A live "late" holds its chapter and
    // part, but s1 and s2 still go. A section moved under q survives without holding anything
    // back. A new stamp of 2026-06-01 lies after the cut-off of 2026-02-01, so the whole part
    // stays.
    const Case cases[] = {
        {"nothing", [](testing::TestCore&) {}, PurgeOf::Request, true, {}},
        {"the part restored", [](testing::TestCore& t) { t.ok("restore_node", {{"id", "p"}}); }, PurgeOf::Request,
         fail("Node is not in the trash: p"), all},
        {"a section restored", [](testing::TestCore& t) { t.ok("restore_node", {{"id", "s1"}}); }, PurgeOf::Cutoff, false,
         all},
        {"a live section added", exec("INSERT INTO nodes (id, type, title, parent_id, created_at, updated_at, book_id) "
                                      "VALUES ('late', 'section', 'Late', 'c', 't', 't', 'b')"),
         PurgeOf::Request, false, {"p", "c", "late"}},
        {"a trashed section added", exec("INSERT INTO nodes (id, type, title, parent_id, created_at, updated_at, book_id, "
                                         "deleted_at) VALUES ('late', 'section', 'Late', 'c', 't', 't', 'b', 'x')"),
         PurgeOf::Request, true, {}},
        {"a section moved out", exec("UPDATE nodes SET parent_id = 'q' WHERE id = 's1'"), PurgeOf::Request, true, {"s1"}},
        {"the part stamped again", exec("UPDATE nodes SET deleted_at = '2026-06-01' WHERE id = 'p'"), PurgeOf::Cutoff,
         false, all},
    };
    for (const auto& c : cases) {
        testing::TestCore t;
        make_book(t, "b");
        node(t, "q", "part", std::nullopt, "b");
        node(t, "p", "part", std::nullopt, "b", stamp);
        node(t, "c", "chapter", "p", "b", stamp);
        node(t, "s1", "section", "c", "b", stamp);
        node(t, "s2", "section", "c", "b", stamp);
        text(t, "s1", stamp);
        text(t, "s2", stamp);

        auto plan = commands::trash::plan_purge(t.pool(), "p");
        ASSERT_TRUE(plan.ok()) << plan.error();
        // The plan has seen the four nodes p, c, s1 and s2. The change that follows is not in it,
        // so only a fresh look at the database while applying can notice it.
        ASSERT_EQ(plan->met.size(), 4u) << c.what;
        c.meanwhile(t);
        // The cut-off lies one month after the stamp the nodes were created with, so without a
        // change in between the part is due.
        auto answer = commands::trash::apply_purge(*plan, c.purpose, "2026-02-01");

        // Stops on a mismatch, so that below either both sides have a value or both have an error.
        ASSERT_EQ(answer.ok(), c.answer.ok()) << c.what << ": " << (answer.ok() ? "" : answer.error());
        if (answer.ok()) EXPECT_EQ(*answer, *c.answer) << c.what;
        else EXPECT_EQ(answer.error(), c.answer.error()) << c.what;
        // In the cases that add no "late" it never existed, reads as "gone" and is not in the kept
        // set, so one loop serves all cases.
        for (const char* id : {"p", "c", "s1", "s2", "late"}) {
            if (c.kept.count(id)) EXPECT_NE(node_state(t, id), "gone") << c.what << ": " << id;
            else EXPECT_EQ(node_state(t, id), "gone") << c.what << ": " << id;
        }
        // A text must share the fate of its section: neither a kept section without its text nor a
        // text left behind is allowed.
        for (const char* id : {"s1", "s2"})
            EXPECT_EQ(text_state(t, id) != "gone", c.kept.count(id) > 0) << c.what << ": " << id;
        EXPECT_EQ(node_state(t, "q"), "live") << c.what;
        auto broken = t.pool().query("PRAGMA foreign_key_check");
        ASSERT_TRUE(broken.ok());
        EXPECT_TRUE(broken->empty()) << c.what;
    }
}

TEST(Trash, CommandsNeedTheDatabase) {
    testing::TestCore t(false);
    // Each command gets the arguments it needs, so the expected error can come only from the
    // missing database and not from a missing argument.
    for (const auto& [name, args] : std::vector<std::pair<const char*, Json>>{
             {"delete_node", {{"id", "x"}}},
             {"restore_node", {{"id", "x"}}},
             {"permanent_delete_node", {{"id", "x"}}},
             {"get_trash", {{"bookId", "b"}}},
             {"empty_old_trash", {{"bookId", "b"}, {"before", "x"}}},
             {"empty_all_old_trash", {{"before", "x"}}},
             {"get_trashed_books", Json::object()},
             {"restore_book", {{"id", "x"}}},
             {"empty_old_book_trash", {{"before", "x"}}}}) {
        EXPECT_EQ(t.err(name, args), "database not initialized") << name;
    }
}

}  // namespace
}  // namespace olvane
