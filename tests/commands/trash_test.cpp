#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>

#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Opt = std::optional<std::string>;

void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", id}, {"author", "A"}, {"now", "2026-01-01T00:00:00.000Z"}, {"coverColor", "#fff"}});
}

void node(testing::TestCore& t, const std::string& id, const char* type, Opt parent, const std::string& book,
          Opt deleted_at = std::nullopt, std::int64_t position = 0) {
    auto r = t.pool().exec(
        "INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, 't', 't', ?, ?)",
        {id, type, "T " + id, parent, position, book, deleted_at});
    ASSERT_TRUE(r.ok()) << r.error();
}

void text(testing::TestCore& t, const std::string& node_id, Opt deleted_at = std::nullopt) {
    auto r = t.pool().exec("INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) VALUES (?, ?, 3, 't', ?)",
                           {node_id, "text of " + node_id, deleted_at});
    ASSERT_TRUE(r.ok()) << r.error();
}

// deleted_at of a node, "live" when NULL, "gone" when the row is missing.
std::string state_of(testing::TestCore& t, const char* table, const char* key, const std::string& id) {
    auto row = t.pool().query_one(std::string("SELECT deleted_at FROM ") + table + " WHERE " + key + " = ?", {id});
    EXPECT_TRUE(row.ok());
    if (!*row) return "gone";
    auto stamp = (*row)->opt_text("deleted_at");
    return *stamp ? **stamp : "live";
}
std::string node_state(testing::TestCore& t, const std::string& id) { return state_of(t, "nodes", "id", id); }
std::string text_state(testing::TestCore& t, const std::string& id) { return state_of(t, "contents", "node_id", id); }

std::vector<std::string> strings(const Json& list) { return list.get<std::vector<std::string>>(); }

std::vector<std::string> trash_ids(testing::TestCore& t, const std::string& book) {
    std::vector<std::string> out;
    for (const auto& n : t.ok("get_trash", {{"bookId", book}})) out.push_back(n["id"]);
    return out;
}

TEST(Trash, DeletingAPartStampsItsWholeLiveSubtreeOnce) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "p", "part", std::nullopt, "b");
    for (const char* c : {"c1", "c2"}) {
        node(t, c, "chapter", "p", "b");
        for (int i = 1; i <= 3; ++i) node(t, std::string(c) + "s" + std::to_string(i), "section", c, "b");
    }
    text(t, "c1s1");
    text(t, "c2s3");
    Json ids = t.ok("delete_node", {{"id", "p"}});
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids[0], "p");
    EXPECT_THAT(std::vector<std::string>(ids.begin() + 1, ids.begin() + 3), UnorderedElementsAre("c1", "c2"));
    EXPECT_THAT(std::vector<std::string>(ids.begin() + 3, ids.end()),
                UnorderedElementsAre("c1s1", "c1s2", "c1s3", "c2s1", "c2s2", "c2s3"));
    const std::string stamp = node_state(t, "p");
    EXPECT_THAT(stamp, ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?\+00:00)"));
    for (const auto& id : ids) EXPECT_EQ(node_state(t, id), stamp) << id;
    EXPECT_EQ(text_state(t, "c1s1"), stamp);
    EXPECT_EQ(text_state(t, "c2s3"), stamp);
    EXPECT_THAT(trash_ids(t, "b"), ElementsAre("p"));
    // An id that names nothing is no error.
    EXPECT_THAT(strings(t.ok("delete_node", {{"id", "nobody"}})), ElementsAre("nobody"));
}

TEST(Trash, AnEarlierTrashedChildKeepsItsStampAndComesBackWithItsParent) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "c", "chapter", std::nullopt, "b");
    node(t, "s1", "section", "c", "b");
    node(t, "s2", "section", "c", "b", "2026-01-01T00:00:00+00:00");
    node(t, "s3", "section", "c", "b");
    text(t, "s2", "2026-01-01T00:00:00+00:00");
    EXPECT_THAT(strings(t.ok("delete_node", {{"id", "c"}})), UnorderedElementsAre("c", "s1", "s3"));
    EXPECT_EQ(node_state(t, "s2"), "2026-01-01T00:00:00+00:00");
    EXPECT_THAT(trash_ids(t, "b"), ElementsAre("c"));

    Json restored = t.ok("restore_node", {{"id", "c"}});
    EXPECT_EQ(restored[0], "c");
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

    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "s"}})), ElementsAre("s", "c", "p"));
    for (const char* id : {"p", "c", "s"}) EXPECT_EQ(node_state(t, id), "live") << id;
    EXPECT_EQ(text_state(t, "s"), "live");
    // Only the path to the node comes back; its trashed relatives are the
    // trash's own tops now.
    EXPECT_NE(node_state(t, "sibling"), "live");
    EXPECT_NE(node_state(t, "other"), "live");
    EXPECT_THAT(trash_ids(t, "b"), UnorderedElementsAre("sibling", "other"));
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "nobody"}})), ElementsAre("nobody"));
}

TEST(Trash, ListsTopsOnlyNewestFirst) {
    testing::TestCore t;
    make_book(t, "b");
    make_book(t, "other");
    node(t, "live", "chapter", std::nullopt, "b");
    node(t, "root", "chapter", std::nullopt, "b", "2026-02-01T00:00:00+00:00");
    node(t, "under_root", "section", "root", "b", "2026-03-01T00:00:00+00:00");
    node(t, "under_live", "section", "live", "b", "2026-04-01T00:00:00+00:00");
    node(t, "elsewhere", "chapter", std::nullopt, "other", "2026-05-01T00:00:00+00:00");
    Json list = t.ok("get_trash", {{"bookId", "b"}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].dump(), R"({"id":"under_live","node_type":"section","title":"T under_live","book_id":"b",)"
                              R"("parent_id":"live","deleted_at":"2026-04-01T00:00:00+00:00"})");
    EXPECT_EQ(list[1]["id"], "root");
    EXPECT_EQ(list[1]["parent_id"], nullptr);
    EXPECT_TRUE(t.ok("get_trash", {{"bookId", "nobody"}}).empty());
}

TEST(Trash, PurgeCutOffIsComparedAsText) {
    struct Case {
        const char* before;
        std::int64_t removed;
    };
    const char* stamp = "2026-05-01T10:00:00.123456+00:00";
    for (auto c : {Case{"2026-05-01T10:00:01.000Z", 1}, Case{"2026-05-01T09:59:59.999Z", 0}, Case{"", 0},
                   Case{"2026-05-01T10:00:00.123Z", 1}, Case{"2027-01-01T00:00:00.000Z", 1}}) {
        testing::TestCore t;
        make_book(t, "b");
        node(t, "s", "section", std::nullopt, "b", stamp);
        text(t, "s", stamp);
        EXPECT_EQ(t.ok("empty_old_trash", {{"bookId", "b"}, {"before", c.before}}), c.removed) << c.before;
        EXPECT_EQ(node_state(t, "s"), c.removed ? "gone" : stamp) << c.before;
        EXPECT_EQ(text_state(t, "s"), c.removed ? "gone" : stamp) << c.before;
    }
}

TEST(Trash, PurgeGoesByTheStampOfTheTopAndStaysInItsBook) {
    testing::TestCore t;
    make_book(t, "b");
    make_book(t, "other");
    node(t, "p", "part", std::nullopt, "b", "2026-06-28T00:00:00+00:00");
    node(t, "c", "chapter", "p", "b", "2026-05-20T00:00:00+00:00");
    node(t, "s", "section", "c", "b", "2026-06-28T00:00:00+00:00");
    text(t, "s", "2026-06-28T00:00:00+00:00");
    node(t, "x", "chapter", std::nullopt, "other", "2026-01-01T00:00:00+00:00");
    const char* thirty_days = "2026-06-01T00:00:00.000Z";
    EXPECT_EQ(t.ok("empty_old_trash", {{"bookId", "b"}, {"before", thirty_days}}), 0);
    EXPECT_EQ(node_state(t, "c"), "2026-05-20T00:00:00+00:00");

    EXPECT_EQ(t.ok("empty_old_trash", {{"bookId", "b"}, {"before", "2026-07-01T00:00:00.000Z"}}), 1);
    for (const char* id : {"p", "c", "s"}) EXPECT_EQ(node_state(t, id), "gone") << id;
    EXPECT_EQ(text_state(t, "s"), "gone");
    EXPECT_EQ(node_state(t, "x"), "2026-01-01T00:00:00+00:00");

    EXPECT_EQ(t.ok("empty_all_old_trash", {{"before", "2026-07-01T00:00:00.000Z"}}), nullptr);
    EXPECT_EQ(node_state(t, "x"), "gone");
}

TEST(Trash, PurgesNeverRemoveALiveNodeOrItsText) {
    const char* old = "2026-01-01T00:00:00+00:00";
    // Each way of purging, on the same tree: a trashed chapter holding a
    // trashed section and a live one (a child added under it later).
    struct Case {
        const char* how;
        std::function<void(testing::TestCore&)> purge;
    };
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
        node(t, "alive", "section", "c", "b");
        text(t, "dead", old);
        text(t, "alive");
        c.purge(t);
        EXPECT_EQ(node_state(t, "alive"), "live") << c.how;
        EXPECT_EQ(text_state(t, "alive"), "live") << c.how;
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
    EXPECT_THAT(t.err("permanent_delete_node", {{"id", "c"}}), HasSubstr("not in the trash"));
    EXPECT_EQ(node_state(t, "c"), "live");
    EXPECT_EQ(node_state(t, "s"), "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(t.ok("permanent_delete_node", {{"id", "s"}}), nullptr);
    EXPECT_EQ(node_state(t, "s"), "gone");
    EXPECT_EQ(t.ok("permanent_delete_node", {{"id", "nobody"}}), nullptr);
}

TEST(Trash, AStoredLoopOfParentLinksNeitherHangsNorSurvivesDeletion) {
    testing::TestCore t;
    make_book(t, "b");
    node(t, "x", "chapter", std::nullopt, "b");
    node(t, "y", "chapter", "x", "b");
    node(t, "z", "section", "y", "b");
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET parent_id = 'y' WHERE id = 'x'").ok());
    text(t, "z");
    EXPECT_THAT(strings(t.ok("delete_node", {{"id", "x"}})), ElementsAre("x", "y", "z"));
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "y"}})), UnorderedElementsAre("x", "y", "z"));
    t.ok("delete_node", {{"id", "x"}});
    EXPECT_EQ(t.ok("permanent_delete_node", {{"id", "x"}}), nullptr);
    for (const char* id : {"x", "y", "z"}) EXPECT_EQ(node_state(t, id), "gone") << id;
    EXPECT_EQ(text_state(t, "z"), "gone");
}

TEST(Trash, BooksGoToTheTrashComeBackAndArePurgedByTheirStamp) {
    testing::TestCore t;
    for (const char* b : {"old", "young", "live"}) make_book(t, b);
    ASSERT_TRUE(t.pool().exec("UPDATE books SET cover_color = NULL WHERE id = 'old'").ok());
    t.ok("delete_book", {{"id", "young"}});
    ASSERT_TRUE(t.pool().exec("UPDATE books SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = 'old'").ok());
    node(t, "n", "section", std::nullopt, "old");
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

    EXPECT_EQ(t.ok("empty_old_book_trash", {{"before", "2026-02-01T00:00:00.000Z"}}), 1);
    EXPECT_EQ(t.ok("get_book", {{"id", "old"}}), nullptr);
    EXPECT_EQ(node_state(t, "n"), "gone");
    EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "books" / "old"));
    EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "backups" / "old"));
    EXPECT_NE(t.ok("get_book", {{"id", "young"}}), nullptr);

    EXPECT_EQ(t.ok("restore_book", {{"id", "young"}}), nullptr);
    EXPECT_EQ(t.ok("get_book", {{"id", "young"}})["id"], "young");
    EXPECT_TRUE(t.ok("get_trashed_books").empty());
    EXPECT_EQ(t.ok("restore_book", {{"id", "live"}}), nullptr);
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
    ASSERT_TRUE(t.pool().exec("UPDATE books SET deleted_at = '2026-01-01' WHERE id IN ('stuck', 'free')").ok());
    EXPECT_EQ(t.ok("empty_old_book_trash", {{"before", "2026-02-01"}}), 1);
    EXPECT_EQ(t.ok("get_book", {{"id", "free"}}), nullptr);
    EXPECT_EQ(t.ok("get_book", {{"id", "stuck"}})["id"], "stuck");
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

    ASSERT_TRUE(t.pool().exec("DROP TRIGGER pinned").ok());
    EXPECT_EQ(t.ok("delete_node", {{"id", "p"}}).size(), 5u);
    const auto trashed = states();
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER pinned BEFORE UPDATE OF deleted_at ON nodes WHEN OLD.id = 's3' "
                          "BEGIN SELECT RAISE(ABORT, 's3 is pinned'); END")
                    .ok());
    EXPECT_THAT(t.err("restore_node", {{"id", "p"}}), HasSubstr("s3 is pinned"));
    EXPECT_EQ(states(), trashed);
    ASSERT_TRUE(t.pool().exec("DROP TRIGGER pinned").ok());
    EXPECT_EQ(t.ok("restore_node", {{"id", "p"}}).size(), 5u);
    EXPECT_EQ(states(), live);
}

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
    EXPECT_THAT(t.err("restore_node", {{"id", "d1"}}),
                HasSubstr("Cannot restore \"Dedication\": this book already has a front-matter page of this kind (\"For Anna\")"));
    EXPECT_NE(node_state(t, "d1"), "live");
    EXPECT_THAT(trash_ids(t, "b"), ElementsAre("d1"));

    // Once the newer page is in the trash too, the older one comes back.
    t.ok("delete_node", {{"id", "d2"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "d1"}})), ElementsAre("d1"));
    EXPECT_EQ(node_state(t, "d1"), "live");
    EXPECT_THAT(t.err("restore_node", {{"id", "d2"}}), HasSubstr("already has a front-matter page"));

    // Other books, other kinds, body sections and kinds the panel does not know are not limited.
    front_page(t, "o1", "other", "dedication", "Dedication");
    front_page(t, "e1", "b", "epigraph", "Epigraph");
    t.ok("delete_node", {{"id", "e1"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "e1"}})), ElementsAre("e1"));
    front_page(t, "x1", "b", "chapter_note", "Note");
    front_page(t, "x2", "b", "chapter_note", "Note");
    t.ok("delete_node", {{"id", "x1"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "x1"}})), ElementsAre("x1"));
    node(t, "s1", "section", std::nullopt, "b");
    node(t, "s2", "section", std::nullopt, "b");
    t.ok("delete_node", {{"id", "s1"}});
    EXPECT_THAT(strings(t.ok("restore_node", {{"id", "s1"}})), ElementsAre("s1"));
}

TEST(Trash, CommandsNeedTheDatabase) {
    testing::TestCore t(false);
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
