/*
 * Drives the lore item commands through TestCore, with `ok` for calls that must succeed and `err`
 * for the text of those that must fail. A test first creates a book, since items need one, then
 * upserts parents before their children, and reads the result back with get_lore_items. Refusals
 * are followed by another read where it matters that nothing was written. Direct SQL through the
 * pool is used only for states the commands would not produce, such as fixed timestamps or a loop
 * of parents.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", id}, {"author", "A"}, {"now", "n"}, {"coverColor", "#fff"}});
}

// `parent` is Json so that a test can pass either an id or nullptr for a top-level item.
// `position` is 64 bits wide so that values outside the 32-bit range can reach the command.
Json item(const std::string& id, const std::string& book, Json parent, std::int64_t position, const std::string& title = "T") {
    return {{"id", id},          {"bookId", book},       {"parentId", parent}, {"title", title},
            {"loreType", "character"}, {"content", "c " + id}, {"position", position}};
}

std::vector<std::string> ids(testing::TestCore& t, const std::string& book) {
    std::vector<std::string> out;
    for (const auto& i : t.ok("get_lore_items", {{"bookId", book}})) out.push_back(i["id"]);
    return out;
}

TEST(Lore, ItemsComeBackFlatInPositionOrder) {
    testing::TestCore t;
    make_book(t, "b");
    // The items go in with positions 5, 1, 3, 0, so neither insertion order nor the tree could
    // give the expected result: 0, 1, 3, 5 is hero, city, street, folder.
    t.ok("upsert_lore_item", item("folder", "b", nullptr, 5, "Places"));
    t.ok("upsert_lore_item", item("city", "b", "folder", 1));
    t.ok("upsert_lore_item", item("street", "b", "city", 3));
    t.ok("upsert_lore_item", item("hero", "b", nullptr, 0));
    EXPECT_THAT(ids(t, "b"), ElementsAre("hero", "city", "street", "folder"));
    // Index 3 is the folder, because its position 5 is the highest of the four.
    Json folder = t.ok("get_lore_items", {{"bookId", "b"}})[3];
    std::vector<std::string> keys;
    for (auto it = folder.begin(); it != folder.end(); ++it) keys.push_back(it.key());
    // The order of the keys is checked too, and it is not alphabetical: `id` comes before
    // `book_id`.
    EXPECT_THAT(keys, ElementsAre("id", "book_id", "parent_id", "title", "lore_type", "content", "position", "created_at",
                                  "updated_at"));
    EXPECT_EQ(folder["parent_id"], nullptr);
    EXPECT_EQ(folder["lore_type"], "character");
    EXPECT_EQ(folder["title"], "Places");
    EXPECT_THAT(folder["created_at"].get<std::string>(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_TRUE(t.ok("get_lore_items", {{"bookId", "nobody"}}).empty());
}

TEST(Lore, UpsertKeepsBookAndCreationTimeAndRenewsUpdatedAt) {
    testing::TestCore t;
    make_book(t, "b");
    make_book(t, "other");
    t.ok("upsert_lore_item", item("x", "b", nullptr, 999));
    // Marker values make a kept or renewed timestamp visible at once. Real ones count whole
    // seconds, so two quick upserts could look the same.
    ASSERT_TRUE(t.pool().exec("UPDATE lore_items SET created_at = 'made', updated_at = 'then' WHERE id = 'x'").ok());
    // The second upsert of the same id takes the update path. Empty strings are values to store
    // here, not a sign to keep the old title or content.
    t.ok("upsert_lore_item", {{"id", "x"}, {"bookId", "b"}, {"parentId", nullptr}, {"title", ""}, {"loreType", "place"},
                              {"content", ""}, {"position", 2}});
    Json x = t.ok("get_lore_items", {{"bookId", "b"}})[0];
    EXPECT_EQ(x["book_id"], "b");
    EXPECT_EQ(x["created_at"], "made");
    EXPECT_NE(x["updated_at"], "then");
    EXPECT_EQ(x["title"], "");
    EXPECT_EQ(x["lore_type"], "place");
    EXPECT_EQ(x["position"], 2);
    EXPECT_TRUE(t.ok("get_lore_items", {{"bookId", "other"}}).empty());
}

TEST(Lore, UpsertRefusesUnknownParentsAndBooks) {
    testing::TestCore t;
    make_book(t, "b");
    // An unknown parent surfaces as a foreign key failure, while an unknown book gets a message of
    // its own. The position 2147483648 is one past the 32-bit maximum and is already refused as an
    // argument.
    EXPECT_THAT(t.err("upsert_lore_item", item("x", "b", "nobody", 0)), HasSubstr("FOREIGN KEY"));
    EXPECT_EQ(t.err("upsert_lore_item", item("y", "nobook", nullptr, 0)), "Book not found: nobook");
    EXPECT_THAT(t.err("upsert_lore_item", item("z", "b", nullptr, 2147483648LL)), HasSubstr("invalid args `position`"));
    EXPECT_TRUE(ids(t, "b").empty());
}

TEST(Lore, UpsertRefusesAnotherBooksEntryAndParentsThatMakeALoop) {
    testing::TestCore t;
    make_book(t, "b1");
    make_book(t, "b2");
    t.ok("upsert_lore_item", item("hero", "b1", nullptr, 0, "Hero"));
    t.ok("upsert_lore_item", item("child", "b1", "hero", 1));
    t.ok("upsert_lore_item", item("grandchild", "b1", "child", 2));
    t.ok("upsert_lore_item", item("town", "b2", nullptr, 0));
    struct Case {
        Json args;
        std::string error;
    };
    // The first two cases differ in the parent: `town` is a valid parent in b2, yet `hero` is
    // still refused because it already lives in b1. The loop cases cover the item itself, its
    // child and its grandchild. In the last one `new` does not exist yet, and naming itself as
    // parent must still give the loop message, not a foreign key failure.
    const Case cases[] = {
        {item("hero", "b2", nullptr, 5, "Overwritten"), "Lore item belongs to another book"},
        {item("hero", "b2", "town", 5, "Overwritten"), "Lore item belongs to another book"},
        {item("new", "b2", "hero", 1), "Lore item parent belongs to another book"},
        {item("town", "b2", "child", 1), "Lore item parent belongs to another book"},
        {item("hero", "b1", "hero", 0), "A lore item cannot be placed under itself or one of its descendants"},
        {item("hero", "b1", "child", 0), "A lore item cannot be placed under itself or one of its descendants"},
        {item("hero", "b1", "grandchild", 0), "A lore item cannot be placed under itself or one of its descendants"},
        {item("new", "b1", "new", 0), "A lore item cannot be placed under itself or one of its descendants"},
    };
    // Whole lists are kept, so a refused call that altered any returned field of any item in
    // either book would show.
    const Json before_b1 = t.ok("get_lore_items", {{"bookId", "b1"}});
    const Json before_b2 = t.ok("get_lore_items", {{"bookId", "b2"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(t.err("upsert_lore_item", c.args), c.error);
    }
    EXPECT_EQ(t.ok("get_lore_items", {{"bookId", "b1"}}), before_b1);
    EXPECT_EQ(t.ok("get_lore_items", {{"bookId", "b2"}}), before_b2);
    // Moving an entry under a sibling's branch of its own book still works.
    t.ok("upsert_lore_item", item("grandchild", "b1", "hero", 2));
    // This works only after the move above. With `grandchild` directly under `hero`, the chain
    // becomes hero, grandchild, child; in the first tree `child` was the parent of `grandchild`,
    // and the same call would close a loop.
    t.ok("upsert_lore_item", item("child", "b1", "grandchild", 1));
}

TEST(Lore, DeletingAnEntryTakesEverythingBelowIt) {
    testing::TestCore t;
    make_book(t, "b");
    t.ok("upsert_lore_item", item("folder", "b", nullptr, 0));
    t.ok("upsert_lore_item", item("a", "b", "folder", 1));
    t.ok("upsert_lore_item", item("a1", "b", "a", 2));
    t.ok("upsert_lore_item", item("b1", "b", "folder", 3));
    t.ok("upsert_lore_item", item("leaf", "b", nullptr, 4));
    t.ok("upsert_lore_item", item("leaf_sibling", "b", nullptr, 5));
    // Removing a childless item must leave its neighbours alone, including one whose id begins
    // with the same text.
    EXPECT_EQ(t.ok("delete_lore_item", {{"id", "leaf"}}), nullptr);
    EXPECT_THAT(ids(t, "b"), ElementsAre("folder", "a", "a1", "b1", "leaf_sibling"));
    // Two levels go with the folder: `a` and `b1` directly, `a1` through `a`.
    t.ok("delete_lore_item", {{"id", "folder"}});
    EXPECT_THAT(ids(t, "b"), ElementsAre("leaf_sibling"));
    EXPECT_EQ(t.err("delete_lore_item", {{"id", "nobody"}}), "Lore item not found: nobody");
}

TEST(Lore, ALoopOfParentLinksIsDeletedAndEnds) {
    testing::TestCore t;
    make_book(t, "b");
    t.ok("upsert_lore_item", item("a", "b", nullptr, 0));
    t.ok("upsert_lore_item", item("b", "b", "a", 1));
    t.ok("upsert_lore_item", item("c", "b", "b", 2));
    // The commands refuse to close a loop; an older store may hold one.
    ASSERT_TRUE(t.pool().exec("UPDATE lore_items SET parent_id = 'c' WHERE id = 'a'").ok());  // a → c → b → a
    // `keep` stands outside the loop, so it shows that the delete takes no more than the linked
    // items.
    t.ok("upsert_lore_item", item("keep", "b", nullptr, 3));
    // From `b` the links downward lead to `c`, then `a`, then back to `b`. The delete has to end
    // there and remove all three.
    EXPECT_EQ(t.ok("delete_lore_item", {{"id", "b"}}), nullptr);
    EXPECT_THAT(ids(t, "b"), ElementsAre("keep"));
}

TEST(Lore, PositionsAreStoredOrTheWholeListIsRefused) {
    testing::TestCore t;
    make_book(t, "b");
    t.ok("upsert_lore_item", item("x", "b", nullptr, 0));
    t.ok("upsert_lore_item", item("y", "b", nullptr, 1));
    // The values come back in ascending order, not by id: once x holds 2147483647 and y holds 0,
    // the result is 0, 2147483647.
    auto positions = [&] {
        std::vector<std::int64_t> out;
        for (const auto& i : t.ok("get_lore_items", {{"bookId", "b"}})) out.push_back(i["position"]);
        return out;
    };
    EXPECT_EQ(t.ok("update_lore_positions", {{"positions", Json::array()}}), nullptr);
    // An entry may be an object with `id` and `position`, where further keys are ignored, or a
    // pair of id and position. Both forms can share one list.
    t.ok("update_lore_positions",
         {{"positions", Json::parse(R"([{"id":"x","position":2147483647,"extra":1},["y",0]])")}});
    EXPECT_THAT(positions(), ElementsAre(0, 2147483647LL));
    // An id that names nothing refuses the whole list.
    EXPECT_EQ(t.err("update_lore_positions", {{"positions", Json::parse(R"([["x",1],{"id":"nobody","position":1}])")}}),
              "Lore item not found: nobody");
    // The valid pair for x came first in the refused list. Had it been applied, x would now hold
    // 1.
    EXPECT_THAT(positions(), ElementsAre(0, 2147483647LL));
    // Positions count places from 0, as the tree's do: a negative one refuses the whole list.
    for (const char* bad : {R"([["x",1],["y",-1]])", R"([["x",-2147483648]])"}) {
        // The bad entry is the last one in both lists, so its second element is the number the
        // message must quote. Even -2147483648 fits in 32 bits, so it passes as an argument and
        // fails on the range.
        const std::string position = Json::parse(bad).back()[1].dump();
        EXPECT_EQ(t.err("update_lore_positions", {{"positions", Json::parse(bad)}}),
                  "Invalid position: " + position + ", expected 0 to 2147483647")
            << bad;
    }
    // The same limit holds for an upsert, whether it would change an existing item or add one.
    EXPECT_EQ(t.err("upsert_lore_item", item("y", "b", nullptr, -1)), "Invalid position: -1, expected 0 to 2147483647");
    EXPECT_EQ(t.err("upsert_lore_item", item("new", "b", nullptr, -1)), "Invalid position: -1, expected 0 to 2147483647");
    EXPECT_THAT(positions(), ElementsAre(0, 2147483647LL));

    // These fail earlier, while the arguments are read, hence the different message. They cover
    // numbers just outside 32 bits, a fraction, missing or wrongly typed fields, a pair that is
    // too short, and values that are not lists or entries at all.
    for (const char* bad : {R"([{"id":"x","position":1},{"id":"y","position":2147483648}])",
                            R"([{"id":"x","position":1},["y",-2147483649]])", R"([{"id":"x","position":1.5}])",
                            R"([{"id":"x"}])", R"([{"position":1}])", R"([{"id":7,"position":1}])", R"([["x"]])",
                            R"([{"id":"x","position":"1"}])", R"("x")", R"([3])"}) {
        EXPECT_THAT(t.err("update_lore_positions", {{"positions", Json::parse(bad)}}),
                    HasSubstr("invalid args `positions` for command `update_lore_positions`"))
            << bad;
    }
    EXPECT_THAT(t.err("update_lore_positions", Json::object()), HasSubstr("missing required key positions"));
    EXPECT_THAT(positions(), ElementsAre(0, 2147483647LL));
}

TEST(Lore, CommandsNeedTheDatabase) {
    // Built with false, the core has no database. Even an empty position list, which otherwise
    // succeeds, must report that.
    testing::TestCore t(false);
    EXPECT_EQ(t.err("get_lore_items", {{"bookId", "b"}}), "database not initialized");
    EXPECT_EQ(t.err("upsert_lore_item", item("x", "b", nullptr, 0)), "database not initialized");
    EXPECT_EQ(t.err("delete_lore_item", {{"id", "x"}}), "database not initialized");
    EXPECT_EQ(t.err("update_lore_positions", {{"positions", Json::array()}}), "database not initialized");
}

}  // namespace
}  // namespace olvane
