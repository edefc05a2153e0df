/*
 * Drives the node tree commands against a test store and checks both the reply and the rows left
 * behind. A test creates its books through create_book, plants nodes with plain SQL at exact
 * positions, sends a command through ok() or err(), and reads rows back through the small lookup
 * helpers. Planting rows directly allows states the commands themselves refuse, such as loops of
 * parents or positions at the top of the range. Each test builds its own TestCore, so nothing
 * carries over between tests, but inside a test later steps rely on the tree earlier ones left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>

#include "commands/db_tree.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The reply of move_node when either the moved id or the new parent id names no row. It is
// compared as a whole, so a change of wording breaks MoveEnforcesTheHierarchy.
constexpr const char* kNoRows = "no rows returned by a query that expected to return at least one row";

// Goes through the real command, because add_node and add_front_matter_node refuse a book id
// without a books row. insert() below has no such need, but its rows should still belong to a book
// made here when a command is to work on them.
void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", "Book " + id}, {"author", "A"}, {"now", "t"}, {"coverColor", "#000"}});
}

// Writes the row past the commands, so no sibling is shifted and no hierarchy, book or range check
// runs: the position is stored exactly as given, even if a sibling already has it. Insert parents
// before children, since parent_id is a foreign key. Both timestamps are 't0', which lets a test
// see whether a command touched updated_at. The title is "T " plus the id, and the duplicate tests
// find their copies by it.
void insert(testing::TestCore& t, const std::string& id, const std::string& type, const std::optional<std::string>& parent,
            std::int64_t position, const std::string& book = "B", bool trashed = false) {
    // A trashed row differs from a live one only in a non-null deleted_at; the text "gone" is just
    // a marker.
    auto r = t.pool().exec(
        "INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, 't0', 't0', ?, ?)",
        {id, type, "T " + id, parent, position, book, trashed ? std::optional<std::string>("gone") : std::nullopt});
    // A failing ASSERT here ends only this helper. The calling test is marked as failed but runs
    // on, so the mismatches that follow it may be mere consequences.
    ASSERT_TRUE(r.ok()) << r.error();
}

// The word count is stored as passed and need not fit the text, so a test can tell a count read
// from the row from one computed anew. The node must exist first.
void put_text(testing::TestCore& t, const std::string& node, const std::string& text, std::int64_t words) {
    auto r = t.pool().exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, 't0')",
                           {node, text, words});
    ASSERT_TRUE(r.ok()) << r.error();
}

// Answers -999 for a failed query as well as for a missing row. No test stores that value, so a
// lost row shows up as a plain mismatch and not as a crash.
std::int64_t position_of(testing::TestCore& t, const std::string& id) {
    auto row = t.pool().query_one("SELECT position FROM nodes WHERE id = ?", {id});
    return row.ok() && *row ? *(*row)->i64("position") : -999;
}

// Turns a column of either type into text, so that one comparison style serves them all: position
// 4 reads as "4", NULL as "<null>", and a missing row as "<no row>". The column name is spliced
// into the SQL because a name cannot be bound as a parameter; pass literals only.
std::string column(testing::TestCore& t, const std::string& id, const std::string& col) {
    auto row = t.pool().query_one("SELECT COALESCE(" + col + ", '<null>') AS v FROM nodes WHERE id = ?", {id});
    if (!row.ok() || !*row) return "<no row>";
    auto v = (*row)->raw("v");
    if (auto s = std::get_if<std::string>(*v)) return *s;
    if (auto i = std::get_if<std::int64_t>(*v)) return std::to_string(*i);
    // Reached by a value that is neither text nor integer, such as a REAL.
    return "?";
}

// Collects several positions so that one comparison covers a whole sibling group and a failure
// prints the complete order. The map sorts by id, so the order of the arguments does not matter.
std::map<std::string, std::int64_t> positions(testing::TestCore& t, std::initializer_list<const char*> ids) {
    std::map<std::string, std::int64_t> out;
    for (auto id : ids) out[id] = position_of(t, id);
    return out;
}

// A log file that does not exist cannot be opened, and reading the failed stream yields an empty
// string. "Nothing was logged" and "no file yet" therefore look the same.
std::string log_text(testing::TestCore& t) {
    std::ifstream in(t.data_dir() / "logs" / "app_errors.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- reading and single-node edits ----

TEST(Tree, GetNodesRecordsTheOpenBookAndReadsTheTree) {
    testing::TestCore t;
    make_book(t, "B");
    // The id "empty" has no books row. Reading it is no error: the result is an empty array, and
    // the id still becomes the current book.
    EXPECT_EQ(t.ok("get_nodes", {{"bookId", "empty"}}), Json::array());
    EXPECT_EQ(t.core().state().current_book_id(), "empty");

    insert(t, "ch", "chapter", std::nullopt, 0);
    insert(t, "s1", "section", "ch", 1);
    insert(t, "gone", "section", "ch", 2, "B", true);
    insert(t, "orphan", "section", "gone", 3);
    // The text has one word but the row says 7. The reply below must show 7, which proves that the
    // stored count is reported.
    put_text(t, "s1", "<p>hi</p>", 7);
    // A value other than 0 and 1, to show that any non-zero number is delivered as the boolean
    // true.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET collapsed = 2 WHERE id = 'ch'").ok());

    Json nodes = t.ok("get_nodes", {{"bookId", "B"}});
    EXPECT_EQ(t.core().state().current_book_id(), "B");
    // Four nodes were planted and one is trashed, which leaves ch, s1 and orphan.
    ASSERT_EQ(nodes.size(), 3u);
    // Comparing the dumped text pins the order of the keys and the JSON types along with the
    // values. The chapter has no contents row, and its word count comes out as 0, not null.
    EXPECT_EQ(nodes[0].dump(),
              R"({"id":"ch","type":"chapter","title":"T ch","parent_id":null,"position":0,"collapsed":true,"word_goal":0,)"
              R"("created_at":"t0","updated_at":"t0","book_id":"B","word_count":0,"zone":"body","subtype":null})");
    EXPECT_EQ(nodes[1]["id"], "s1");
    EXPECT_EQ(nodes[1]["word_count"], 7);
    EXPECT_EQ(nodes[1]["collapsed"], false);
    EXPECT_EQ(nodes[2]["id"], "orphan");  // a live node under a trashed parent stays

    // Passing false gives a core without an open database. The book id is recorded before the
    // database is needed, so "X" stays set although the call fails.
    testing::TestCore closed(false);
    EXPECT_EQ(closed.err("get_nodes", {{"bookId", "X"}}), "database not initialized");
    EXPECT_EQ(closed.core().state().current_book_id(), "X");
    // Without a book id the call is refused before anything happens.
    EXPECT_EQ(closed.err("get_nodes", Json::object()),
              "invalid args `bookId` for command `get_nodes`: command get_nodes missing required key bookId");
    EXPECT_EQ(closed.core().state().current_book_id(), "X");
}

TEST(Tree, AddNodeStoresWhatItIsGivenAndLogsFailures) {
    testing::TestCore t;
    make_book(t, "B");
    make_book(t, "Other");
    insert(t, "foreign", "chapter", std::nullopt, 0, "Other");
    // Separates two ways of having no parent: a null Json sends parentId as null, while a
    // discarded one leaves the key out. Both must give a top-level node.
    auto add = [](const char* id, const char* type, Json parent) {
        Json a = {{"id", id}, {"nodeType", type}, {"title", id}, {"position", 4}, {"bookId", "B"}, {"now", "n1"}};
        if (!parent.is_discarded()) a["parentId"] = parent;
        return a;
    };
    EXPECT_EQ(t.ok("add_node", add("a", "chapter", nullptr)), nullptr);
    EXPECT_EQ(t.ok("add_node", add("b", "chapter", Json(Json::value_t::discarded))), nullptr);
    EXPECT_EQ(t.ok("add_node", add("c", "section", "a")), nullptr);
    EXPECT_EQ(column(t, "a", "parent_id"), "<null>");
    EXPECT_EQ(column(t, "b", "parent_id"), "<null>");
    EXPECT_EQ(column(t, "c", "parent_id"), "a");
    EXPECT_EQ(column(t, "a", "zone"), "body");
    EXPECT_EQ(column(t, "a", "created_at"), "n1");
    // "b" was added later at the same level with the same position 4, yet "a" still stands at 4.
    // add_node stores the position it is given and does not push siblings aside.
    EXPECT_EQ(column(t, "a", "position"), "4");

    // These three refusals come from the table's own constraints, and the database's message
    // reaches the caller: an unknown type breaks the CHECK, a used id the primary key, and a
    // missing parent the foreign key.
    auto bad_type = t.err("add_node", add("d", "volume", nullptr));
    EXPECT_THAT(bad_type, HasSubstr("CHECK constraint failed"));
    auto taken = t.err("add_node", add("a", "chapter", nullptr));
    EXPECT_THAT(taken, HasSubstr("UNIQUE constraint failed: nodes.id"));
    auto no_parent = t.err("add_node", add("e", "section", "nowhere"));
    EXPECT_THAT(no_parent, HasSubstr("FOREIGN KEY constraint failed"));
    // Read after the failures, since the string is a snapshot of the file. An entry carries the
    // command name in brackets and then the same message the caller received.
    const auto log = log_text(t);
    EXPECT_THAT(log, HasSubstr("[add_node] " + bad_type));
    EXPECT_THAT(log, HasSubstr("[add_node] " + taken));

    // A book id without a books row is refused, although book_id has no foreign key.
    Json loose = add("f", "part", nullptr);
    loose["bookId"] = "no-such-book";
    EXPECT_EQ(t.err("add_node", loose), "Book not found: no-such-book");
    EXPECT_EQ(column(t, "f", "id"), "<no row>");
}

TEST(Tree, FrontMatterRenameSubtypeAndCollapse) {
    testing::TestCore t;
    make_book(t, "B");
    // The argument object is reused for the second page with only id and subtype changed, so both
    // pages ask for position 4 in the same book, and both are accepted.
    Json fm = {{"id", "fm1"}, {"bookId", "B"}, {"subtype", "dedication"}, {"title", "Dedication"}, {"position", 4}, {"now", "n"}};
    EXPECT_EQ(t.ok("add_front_matter_node", fm), nullptr);
    fm["id"] = "fm2";
    fm["subtype"] = "epigraph";
    EXPECT_EQ(t.ok("add_front_matter_node", fm), nullptr);
    // Neither zone nor type was among the arguments; the command sets front_matter and section
    // itself.
    EXPECT_EQ(column(t, "fm2", "zone"), "front_matter");
    EXPECT_EQ(column(t, "fm2", "type"), "section");
    EXPECT_EQ(column(t, "fm2", "subtype"), "epigraph");

    EXPECT_EQ(t.ok("rename_node", {{"id", "fm1"}, {"title", "For Ada"}, {"now", "n2"}}), nullptr);
    EXPECT_EQ(column(t, "fm1", "title"), "For Ada");
    EXPECT_EQ(column(t, "fm1", "updated_at"), "n2");
    // Successful commands write nothing to the error log.
    EXPECT_EQ(log_text(t), "");

    EXPECT_EQ(t.ok("update_node_subtype", {{"id", "fm1"}, {"subtype", nullptr}}), nullptr);
    EXPECT_EQ(column(t, "fm1", "subtype"), "<null>");
    // update_node_subtype is given no "now", so the command stamps the row from the clock, in UTC
    // with an explicit +00:00 offset. The pattern must match the whole string.
    EXPECT_THAT(column(t, "fm1", "updated_at"), ::testing::MatchesRegex("20[0-9-]+T[0-9:.]+\\+00:00"));

    EXPECT_EQ(t.ok("set_collapsed", {{"id", "fm2"}, {"collapsed", true}}), nullptr);
    EXPECT_EQ(column(t, "fm2", "collapsed"), "1");
    // Folding leaves updated_at alone: it still holds the "n" from the creation of the page.
    EXPECT_EQ(column(t, "fm2", "updated_at"), "n");
    // The number 1 is not taken for true, although the column stores the flag as 1. The argument
    // must be a JSON boolean.
    EXPECT_THAT(t.err("set_collapsed", {{"id", "fm2"}, {"collapsed", 1}}), HasSubstr("invalid args `collapsed`"));
}

TEST(Tree, EditsOfNothingAndFrontMatterPagesOfNoBookAreRefused) {
    testing::TestCore t;
    make_book(t, "B");
    make_book(t, "Other");
    t.ok("add_front_matter_node",
         {{"id", "fm1"}, {"bookId", "B"}, {"subtype", "dedication"}, {"title", "Dedication"}, {"position", 4}, {"now", "n"}});
    insert(t, "gone", "section", std::nullopt, 0, "B", true);
    // insert() has no parameters for zone and subtype, so they are set afterwards. Book B now
    // holds a live dedication and a trashed epigraph, the two pages the last checks of this test
    // rely on.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'front_matter', subtype = 'epigraph' WHERE id = 'gone'").ok());
    auto page = [](const std::string& id, const std::string& book, const std::string& subtype) {
        return Json{{"id", id}, {"bookId", book}, {"subtype", subtype}, {"title", "x"}, {"position", 1}, {"now", "n"}};
    };
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"rename_node", {{"id", "nobody"}, {"title", "x"}, {"now", "n3"}}, "Node not found: nobody"},
        {"set_collapsed", {{"id", "nobody"}, {"collapsed", true}}, "Node not found: nobody"},
        {"add_front_matter_node", page("fm2", "nobook", "toc"), "Book not found: nobook"},
    };
    for (const auto& c : cases) {
        // Names the command and its arguments in a failure message, as the loop alone would not
        // tell which case broke.
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(t.err(c.command, c.args), c.error);
    }
    EXPECT_EQ(column(t, "fm2", "id"), "<no row>");
    // A trashed page of a kind and another book's page leave room for a new one.
    EXPECT_EQ(t.ok("add_front_matter_node", page("fm3", "B", "epigraph")), nullptr);
    // Book B already has a live dedication, but this page goes into "Other".
    EXPECT_EQ(t.ok("add_front_matter_node", page("fm4", "Other", "dedication")), nullptr);
}

TEST(Tree, SetNodePositions) {
    // An empty list succeeds even without a database, as there is nothing to write. One entry is
    // enough to need the database and get the error.
    testing::TestCore closed(false);
    EXPECT_EQ(closed.ok("set_node_positions", {{"positions", Json::array()}}), nullptr);
    EXPECT_EQ(closed.err("set_node_positions", {{"positions", {{{"id", "a"}, {"position", 1}}}}}), "database not initialized");

    testing::TestCore t;
    make_book(t, "B");
    // All four start at 9, a value the lists below never assign, so a node that was not written is
    // easy to recognise.
    for (auto id : {"a", "b", "c", "d"}) insert(t, id, "chapter", std::nullopt, 9);
    // An entry may be an object with id and position or a two-element array in that order, and one
    // list may mix both. The unknown key "extra" is ignored.
    EXPECT_EQ(t.ok("set_node_positions", {{"positions", Json::parse(R"([{"id":"a","position":0,"extra":1},["b",1]])")}}),
              nullptr);
    EXPECT_EQ(positions(t, {"a", "b"}), (std::map<std::string, std::int64_t>{{"a", 0}, {"b", 1}}));
    // An id that names nothing refuses the whole list.
    EXPECT_EQ(t.err("set_node_positions", {{"positions", Json::parse(R"([["a",7],{"id":"nobody","position":5}])")}}),
              "Node not found: nobody");
    // The entry for "a" was valid and came first, yet "a" is still 0 and not 7.
    EXPECT_EQ(positions(t, {"a", "b"}), (std::map<std::string, std::int64_t>{{"a", 0}, {"b", 1}}));

    struct Bad {
        const char* json;
        const char* reason;
    };
    // Where the list is an array, it starts with a valid entry that would move "c" to 2. The check
    // after the loop would notice if entries were applied while the rest was still being parsed.
    // The last case is no array at all.
    for (auto bad : {Bad{R"([{"id":"c","position":2},{"id":"d"}])", "missing field `position`"},
                     Bad{R"([{"id":"c","position":2},{"position":1}])", "missing field `id`"},
                     Bad{R"([{"id":"c","position":2},["d"]])", "invalid length 1"},
                     Bad{R"([{"id":"c","position":2},{"id":"d","position":1.5}])", "invalid type"},
                     Bad{R"([{"id":"c","position":2},7])", "invalid type"}, Bad{R"({"id":"c"})", "invalid type"}}) {
        auto e = t.err("set_node_positions", {{"positions", Json::parse(bad.json)}});
        EXPECT_THAT(e, HasSubstr("invalid args `positions` for command `set_node_positions`")) << bad.json;
        EXPECT_THAT(e, HasSubstr(bad.reason)) << bad.json;
    }
    EXPECT_EQ(position_of(t, "c"), 9);  // refused as a whole

    // The third statement fails: a reorder applied half way is no valid
    // order, so none of it stays written.
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER no_c BEFORE UPDATE OF position ON nodes WHEN NEW.id = 'c' "
                          "BEGIN SELECT RAISE(ABORT, 'c is pinned'); END")
                    .ok());
    // RAISE(ABORT) undoes only the statement that hit the trigger. The updates of "a" and "b" to
    // 10 and 11 have run by then, so finding them at 0 and 1 below proves that the whole list
    // shares one transaction.
    auto e = t.err("set_node_positions", {{"positions", Json::parse(R"([["a",10],["b",11],["c",12],["d",13]])")}});
    EXPECT_THAT(e, HasSubstr("c is pinned"));
    EXPECT_EQ(positions(t, {"a", "b", "c", "d"}),
              (std::map<std::string, std::int64_t>{{"a", 0}, {"b", 1}, {"c", 9}, {"d", 9}}));
    ASSERT_TRUE(t.pool().exec("DROP TRIGGER no_c").ok());
    // The same list passes once the trigger is gone, so it was the trigger alone that stopped it.
    EXPECT_EQ(t.ok("set_node_positions", {{"positions", Json::parse(R"([["a",10],["b",11],["c",12],["d",13]])")}}),
              nullptr);
    EXPECT_EQ(positions(t, {"a", "b", "c", "d"}),
              (std::map<std::string, std::int64_t>{{"a", 10}, {"b", 11}, {"c", 12}, {"d", 13}}));
}

// A node may not hang below itself or below a node of another book: either
// cuts it off from its book's tree.
TEST(Tree, AddNodeRefusesParentsThatCutItOff) {
    testing::TestCore t;
    make_book(t, "B");
    make_book(t, "Other");
    insert(t, "foreign", "chapter", std::nullopt, 0, "Other");
    insert(t, "ch", "chapter", std::nullopt, 0, "B");
    struct Case {
        const char* id;
        const char* parent;
        const char* error;
    };
    // The foreign key would stop neither case: SQLite accepts a new row that refers to itself, and
    // "foreign" does exist. Both need a check of their own before the insert.
    for (auto c : {Case{"self", "self", "Invalid parent: a node cannot be its own parent"},
                   Case{"far", "foreign", "Invalid parent: the parent belongs to another book"}}) {
        EXPECT_EQ(t.err("add_node", {{"id", c.id}, {"nodeType", "section"}, {"title", "x"}, {"parentId", c.parent},
                                     {"position", 0}, {"bookId", "B"}, {"now", "n"}}),
                  c.error)
            << c.id;
        EXPECT_EQ(column(t, c.id, "id"), "<no row>") << c.id;
    }
    // Only "ch" counts; "foreign" lives in the other book and the refused nodes were not written.
    EXPECT_EQ(t.ok("get_nodes", {{"bookId", "B"}}).size(), 1u);
}

// A position at the very top of the range once made the sibling shift
// overflow: SQLite stored a REAL and the book could no longer be read,
// backed up or copied. Such positions are refused and nothing is written.
TEST(Tree, PositionsWhoseShiftWouldOverflowAreRefused) {
    // 9223372036854775807, the largest value a SQLite INTEGER holds. Adding one to it in SQL gives
    // a REAL instead of an error.
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    const std::string refused = "Invalid position: the siblings cannot make room beyond the largest position";
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "p", "part", std::nullopt, 0);
    insert(t, "c1", "chapter", "p", 0);
    insert(t, "c2", "chapter", "p", 1);
    insert(t, "s", "section", "c1", 0);

    EXPECT_EQ(t.err("add_node", {{"id", "n"}, {"nodeType", "chapter"}, {"title", "x"}, {"parentId", "p"},
                                 {"position", top}, {"bookId", "B"}, {"now", "n"}}),
              refused);
    EXPECT_EQ(t.err("add_front_matter_node", {{"id", "f"}, {"bookId", "B"}, {"subtype", "toc"}, {"title", "x"},
                                              {"position", top}, {"now", "n"}}),
              refused);
    EXPECT_EQ(t.err("move_node", {{"id", "c1"}, {"newParentId", "p"}, {"newPosition", top}}), refused);
    EXPECT_EQ(t.err("convert_and_move_node",
                    {{"id", "s"}, {"newType", "chapter"}, {"newParentId", "p"}, {"newPosition", top}}),
              refused);
    // Here the position is set outright and nothing has to shift, but the top value is refused all
    // the same. Once stored, it would block later shifts, as the next cases show.
    EXPECT_EQ(t.err("set_node_positions", {{"positions", Json::parse(R"([["c1", 9223372036854775807]])")}}), refused);

    // A sibling that already sits at the top (an older store) refuses the
    // shift that would push it beyond, and the move is not applied.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET position = ? WHERE id = 'c2'", {top}).ok());
    // Moving c1 to 1 shifts the siblings from 1 upwards, and c2 would have to go one beyond the
    // top.
    EXPECT_EQ(t.err("move_node", {{"id", "c1"}, {"newParentId", "p"}, {"newPosition", 1}}), refused);
    // c1 stands at 0, so its copy would take 1, and that needs the same impossible shift of c2.
    EXPECT_EQ(t.err("duplicate_node", {{"id", "c1"}}), refused);
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET position = ? WHERE id = 'c1'", {top}).ok());
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET position = 0 WHERE id = 'c2'").ok());
    // Now the source itself is at the top, and the place right after it does not exist, even
    // though no sibling stands in the way.
    EXPECT_EQ(t.err("duplicate_node", {{"id", "c1"}}), refused);

    Json nodes = t.ok("get_nodes", {{"bookId", "B"}});
    // p, c1, c2 and s. The refused "n" and "f" are absent, and so is a copy of c1.
    EXPECT_EQ(nodes.size(), 4u);
    EXPECT_EQ(column(t, "s", "type"), "section");
    EXPECT_EQ(column(t, "c1", "position"), std::to_string(top));
    // Looks at the storage class of every position, since a REAL could still compare like a number
    // elsewhere.
    auto reals = t.pool().query_one("SELECT COUNT(*) AS n FROM nodes WHERE typeof(position) != 'integer'");
    EXPECT_EQ(*(*reals)->i64("n"), 0);
    t.ok("create_backup", {{"bookId", "B"}, {"triggeredBy", "manual"}});
}

// ---- moving and converting ----

TEST(Tree, MoveBetweenChaptersRenumbersBothSides) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "P", "part", std::nullopt, 0);
    insert(t, "A", "chapter", "P", 0);
    insert(t, "Bc", "chapter", "P", 1);
    insert(t, "a0", "section", "A", 0);
    insert(t, "a1", "section", "A", 1);
    insert(t, "a2", "section", "A", 2);
    insert(t, "b0", "section", "Bc", 0);
    insert(t, "b1", "section", "Bc", 1);
    // Trashed, and at the same position as b1, to show that renumbering passes over it.
    insert(t, "bt", "section", "Bc", 1, "B", true);
    // Two shifts happen. In "A" the gap closes, so a2 goes from 2 to 1. In "Bc" room is made from
    // position 1 on, so b1 goes from 1 to 2 and a1 takes 1. The trashed bt keeps its 1.
    EXPECT_EQ(t.ok("move_node", {{"id", "a1"}, {"newParentId", "Bc"}, {"newPosition", 1}}), nullptr);
    EXPECT_EQ(positions(t, {"a0", "a2", "b0", "a1", "b1", "bt"}),
              (std::map<std::string, std::int64_t>{{"a0", 0}, {"a2", 1}, {"b0", 0}, {"a1", 1}, {"b1", 2}, {"bt", 1}}));
    EXPECT_EQ(column(t, "a1", "parent_id"), "Bc");
    EXPECT_THAT(column(t, "a1", "updated_at"), HasSubstr("+00:00"));
}

TEST(Tree, MoveWithinOneParentLeavesTheGap) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "C", "chapter", std::nullopt, 0);
    for (int i = 0; i < 4; ++i) insert(t, "s" + std::to_string(i), "section", "C", i);
    // Within one parent only the making of room happens: the siblings from 2 upwards move, so s2
    // becomes 3 and s3 becomes 4, while s1 stays at 1. The place s0 left at 0 is not closed. Order
    // is kept, but positions need not be contiguous.
    EXPECT_EQ(t.ok("move_node", {{"id", "s0"}, {"newParentId", "C"}, {"newPosition", 2}}), nullptr);
    EXPECT_EQ(positions(t, {"s0", "s1", "s2", "s3"}),
              (std::map<std::string, std::int64_t>{{"s0", 2}, {"s1", 1}, {"s2", 3}, {"s3", 4}}));
}

TEST(Tree, MoveEnforcesTheHierarchy) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "P1", "part", std::nullopt, 0);
    insert(t, "P2", "part", std::nullopt, 1);
    insert(t, "C1", "chapter", "P1", 0);
    insert(t, "C2", "chapter", "P1", 1);
    insert(t, "S1", "section", "C1", 0);
    struct Case {
        const char* id;
        Json parent;
        const char* error;  // nullptr: succeeds
    };
    // The order of the rows matters, because they all run on one tree. The refusals come first and
    // change nothing; then C2 moves below P2, and S1 below C2.
    const Case cases[] = {
        {"C1", nullptr, "Invalid hierarchy: a chapter cannot be placed here"},
        {"P2", "P1", "Invalid hierarchy: a part cannot be placed here"},
        {"S1", "P1", "Invalid hierarchy: a section cannot be placed here"},
        {"C2", "C1", "Invalid hierarchy: a chapter cannot be placed here"},
        {"nobody", nullptr, kNoRows},
        {"S1", "nowhere", kNoRows},
        {"P2", nullptr, nullptr},
        {"C2", "P2", nullptr},
        {"S1", "C2", nullptr},
    };
    for (const auto& c : cases) {
        Json args = {{"id", c.id}, {"newParentId", c.parent}, {"newPosition", 0}};
        if (c.error) {
            // For "nobody" both reads give "<no row>", so the comparison also shows that a refused
            // move creates no node.
            const std::string before = column(t, c.id, "parent_id");
            EXPECT_EQ(t.err("move_node", args), c.error) << c.id;
            EXPECT_EQ(column(t, c.id, "parent_id"), before) << c.id;
        } else {
            EXPECT_EQ(t.ok("move_node", args), nullptr) << c.id;
            EXPECT_EQ(column(t, c.id, "parent_id"), c.parent.is_null() ? "<null>" : c.parent.get<std::string>());
        }
    }
}

TEST(Tree, MovesThatWouldCutANodeOffAreRefused) {
    testing::TestCore t;
    make_book(t, "B");
    make_book(t, "Other");
    insert(t, "P", "part", std::nullopt, 0);
    insert(t, "C", "chapter", "P", 0);
    insert(t, "S", "section", "C", 0);
    insert(t, "OP", "part", std::nullopt, 0, "Other");
    insert(t, "OC", "chapter", "OP", 0, "Other");
    // A stored loop of parents elsewhere in the book must not hang the check.
    insert(t, "L1", "chapter", std::nullopt, 5);
    insert(t, "L2", "chapter", "L1", 0);
    // The loop needs two steps, as each of the two nodes must exist before the other can name it
    // as its parent. Now L1 hangs below L2 and L2 below L1.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET parent_id = 'L2' WHERE id = 'L1'").ok());

    struct Case {
        const char* command;
        const char* id;
        const char* type;
        const char* parent;
        const char* error;
    };
    // S lies two levels below P, so the descendant check must look further than direct children.
    // The conversions of P and C use valid node types, so the placement is what gets refused.
    const Case cases[] = {
        {"move_node", "C", "", "OP", "Invalid move: the new parent belongs to another book"},
        {"move_node", "S", "", "OC", "Invalid move: the new parent belongs to another book"},
        {"convert_and_move_node", "P", "chapter", "C", "Invalid move: a node cannot be placed inside one of its own descendants"},
        {"convert_and_move_node", "P", "section", "S", "Invalid move: a node cannot be placed inside one of its own descendants"},
        {"convert_and_move_node", "C", "chapter", "C", "Invalid move: a node cannot be placed inside itself"},
        {"convert_and_move_node", "C", "chapter", "OP", "Invalid move: the new parent belongs to another book"},
    };
    for (const auto& c : cases) {
        Json args = {{"id", c.id}, {"newParentId", c.parent}, {"newPosition", 0}};
        // move_node takes no newType, so its rows have a blank type and the key is left out.
        if (*c.type) args["newType"] = c.type;
        EXPECT_EQ(t.err(c.command, args), c.error) << c.command << " " << c.id << " under " << c.parent;
    }
    // P, C and S must stand exactly as planted after the six refusals.
    EXPECT_EQ(column(t, "P", "type"), "part");
    EXPECT_EQ(column(t, "P", "parent_id"), "<null>");
    EXPECT_EQ(column(t, "C", "parent_id"), "P");
    EXPECT_EQ(column(t, "S", "parent_id"), "C");
    // Moving into the loop is allowed (the node is not part of it), and ends.
    EXPECT_EQ(t.ok("convert_and_move_node", {{"id", "S"}, {"newType", "section"}, {"newParentId", "L2"}, {"newPosition", 0}}),
              nullptr);
}

TEST(Tree, TopLevelRenumberingStaysInsideTheBook) {
    testing::TestCore t;
    make_book(t, "B");
    make_book(t, "Other");
    insert(t, "fm", "section", std::nullopt, 0);
    insert(t, "P", "part", std::nullopt, 1);
    insert(t, "C", "chapter", "P", 0);
    insert(t, "P2", "part", std::nullopt, 2);
    insert(t, "o0", "part", std::nullopt, 1, "Other");
    insert(t, "o1", "part", std::nullopt, 2, "Other");
    // Front matter shares the top level with the parts, so fm at 0 is a sibling in the numbering
    // below.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'front_matter' WHERE id = 'fm'").ok());
    // Promote: the chapter becomes a part right after its part.
    EXPECT_EQ(t.ok("convert_and_move_node", {{"id", "C"}, {"newType", "part"}, {"newParentId", nullptr}, {"newPosition", 1}}),
              nullptr);
    // C takes 1, which pushes P from 1 to 2 and P2 from 2 to 3; fm lies before the gap and stays.
    // The parts of "Other" also have a null parent and positions from 1 on, so the shift has to be
    // limited by book as well as by parent.
    EXPECT_EQ(positions(t, {"fm", "C", "P", "P2", "o0", "o1"}),
              (std::map<std::string, std::int64_t>{{"fm", 0}, {"C", 1}, {"P", 2}, {"P2", 3}, {"o0", 1}, {"o1", 2}}));

    // Demote a top-level chapter of a book without parts: closes up only this book's top level.
    testing::TestCore u;
    make_book(u, "B");
    make_book(u, "Other");
    insert(u, "c0", "chapter", std::nullopt, 0);
    insert(u, "c1", "chapter", std::nullopt, 1);
    insert(u, "c2", "chapter", std::nullopt, 2);
    insert(u, "o5", "chapter", std::nullopt, 5, "Other");
    EXPECT_EQ(u.ok("convert_and_move_node", {{"id", "c0"}, {"newType", "section"}, {"newParentId", "c1"}, {"newPosition", 0}}),
              nullptr);
    // c0 leaves the top level, so c1 falls from 1 to 0 and c2 from 2 to 1, while c0 takes 0 below
    // c1. o5 would have become 4 if the closing up had ignored the book.
    EXPECT_EQ(positions(u, {"c1", "c2", "c0", "o5"}),
              (std::map<std::string, std::int64_t>{{"c1", 0}, {"c2", 1}, {"c0", 0}, {"o5", 5}}));
}

TEST(Tree, ConvertRules) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "P", "part", std::nullopt, 0);
    insert(t, "C", "chapter", "P", 0);
    insert(t, "Cs", "section", "C", 3);
    insert(t, "Cs2", "section", "C", 7);
    insert(t, "Ctrash", "section", "C", 8, "B", true);
    insert(t, "Lonely", "chapter", "P", 1);
    insert(t, "Lt", "section", "Lonely", 0, "B", true);
    insert(t, "S", "section", "C", 9);

    // C has live sections, which could not stay below a section.
    EXPECT_EQ(t.err("convert_and_move_node", {{"id", "C"}, {"newType", "section"}, {"newParentId", "Lonely"}, {"newPosition", 0}}),
              "Cannot convert: this chapter has sections. Move or delete them first.");
    // Lonely has a section too, but a trashed one, and that does not stand in the way. Joining C
    // at 0 shifts its live sections: Cs goes from 3 to 4 and Cs2 from 7 to 8.
    EXPECT_EQ(t.ok("convert_and_move_node", {{"id", "Lonely"}, {"newType", "section"}, {"newParentId", "C"}, {"newPosition", 0}}),
              nullptr);
    EXPECT_EQ(column(t, "Lonely", "type"), "section");

    // A type outside the three is refused in plain words, and nothing changes.
    for (const char* type : {"volume", "Part", ""}) {
        // Type names are matched exactly: "Part" with a capital is refused just like an unknown
        // word.
        EXPECT_EQ(t.err("convert_and_move_node", {{"id", "C"}, {"newType", type}, {"newParentId", nullptr}, {"newPosition", 0}}),
                  std::string("Cannot convert: \"") + type + "\" is no node type. Choose part, chapter or section.");
        EXPECT_EQ(column(t, "C", "type"), "chapter");
        EXPECT_EQ(column(t, "C", "parent_id"), "P");
    }

    // Mended: a failing node update rolls back the conversion of the sections.
    auto missing = t.err("convert_and_move_node", {{"id", "C"}, {"newType", "part"}, {"newParentId", "nowhere"}, {"newPosition", 0}});
    // The message comes from the write itself. move_node, given the same missing parent, already
    // fails when it looks the parent up and replies with kNoRows.
    EXPECT_THAT(missing, HasSubstr("FOREIGN KEY constraint failed"));
    EXPECT_EQ(column(t, "Cs", "type"), "section");

    // When a chapter becomes a part, its live sections become chapters so that the hierarchy still
    // holds. The trashed Ctrash keeps its type.
    EXPECT_EQ(t.ok("convert_and_move_node", {{"id", "C"}, {"newType", "part"}, {"newParentId", nullptr}, {"newPosition", 1}}),
              nullptr);
    EXPECT_EQ(column(t, "C", "type"), "part");
    EXPECT_EQ(column(t, "Cs", "type"), "chapter");
    EXPECT_EQ(column(t, "Cs2", "type"), "chapter");
    EXPECT_EQ(column(t, "Ctrash", "type"), "section");
    // Positions as they were after "Lonely" joined at 0 (3 and 7 made room).
    EXPECT_EQ(positions(t, {"Cs", "Cs2"}), (std::map<std::string, std::int64_t>{{"Cs", 4}, {"Cs2", 8}}));
    // Neither the shift nor the change of type that came with the parent's conversion counts as an
    // edit of the child.
    EXPECT_EQ(column(t, "Cs", "updated_at"), "t0");

    // Books without parts: a section becomes a top-level chapter.
    EXPECT_EQ(t.ok("convert_and_move_node", {{"id", "Lonely"}, {"newType", "chapter"}, {"newParentId", nullptr}, {"newPosition", 0}}),
              nullptr);
    EXPECT_EQ(column(t, "Lonely", "parent_id"), "<null>");
    // The sections of the converted chapter became chapters, "S" among them.
    EXPECT_EQ(column(t, "S", "type"), "chapter");
    // A trashed parent is accepted by both commands.
    insert(t, "Ctr", "chapter", "P", 5, "B", true);
    // Cs is a chapter by now, so a section fits below it.
    insert(t, "X", "section", "Cs", 0);
    EXPECT_EQ(t.ok("move_node", {{"id", "X"}, {"newParentId", "Ctr"}, {"newPosition", 0}}), nullptr);
    EXPECT_EQ(t.ok("convert_and_move_node", {{"id", "X"}, {"newType", "section"}, {"newParentId", "Ctr"}, {"newPosition", 1}}),
              nullptr);
}

// ---- duplicating ----

TEST(Tree, DuplicateSectionSitsRightAfterItsSource) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "C", "chapter", std::nullopt, 0);
    insert(t, "s0", "section", "C", 0);
    insert(t, "s1", "section", "C", 1);
    insert(t, "s2", "section", "C", 2);
    put_text(t, "s1", "<p>words here</p>", 2);
    // Gives the source values that differ from a fresh node, so the checks below can tell copied
    // fields from reset ones: subtype and word goal are carried over, while the copy starts
    // unfolded.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET collapsed = 1, subtype = 'x', word_goal = 50 WHERE id = 's1'").ok());
    EXPECT_EQ(t.ok("duplicate_node", {{"id", "s1"}}), nullptr);
    // The copy's id is random, so it is found by its title, the source's title with " Copy" added.
    // The LEFT JOIN keeps the node in the result even if its text was not copied.
    auto copy = t.pool().query_one(
        "SELECT n.id, n.position, n.collapsed, n.subtype, n.word_goal, n.created_at, n.updated_at, n.zone, n.book_id, "
        "c.content, c.word_count, c.updated_at AS text_at FROM nodes n LEFT JOIN contents c ON c.node_id = n.id "
        "WHERE n.title = 'T s1 Copy'");
    ASSERT_TRUE(copy.ok() && *copy);
    const auto& r = **copy;
    // The form of a random version 4 UUID: the third group starts with 4 and the fourth with 8, 9,
    // a or b.
    EXPECT_THAT(*r.text("id"), ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    // The source stands at 1, so the copy takes 2 and s2 moves from 2 to 3.
    EXPECT_EQ(*r.i64("position"), 2);
    EXPECT_EQ(*r.i64("collapsed"), 0);
    EXPECT_EQ(*r.text("subtype"), "x");
    EXPECT_EQ(*r.i64("word_goal"), 50);
    EXPECT_EQ(*r.text("content"), "<p>words here</p>");
    EXPECT_EQ(*r.i64("word_count"), 2);
    EXPECT_EQ(*r.text("created_at"), *r.text("updated_at"));
    // The node and its text row carry the same timestamp.
    EXPECT_EQ(*r.text("created_at"), *r.text("text_at"));
    EXPECT_EQ(*r.text("book_id"), "B");
    EXPECT_EQ(positions(t, {"s0", "s1", "s2"}), (std::map<std::string, std::int64_t>{{"s0", 0}, {"s1", 1}, {"s2", 3}}));
}

TEST(Tree, DuplicatePartCopiesItsLiveSubtreeOnly) {
    testing::TestCore t;
    make_book(t, "B");
    make_book(t, "Other");
    insert(t, "P", "part", std::nullopt, 0);
    insert(t, "P2", "part", std::nullopt, 1);
    insert(t, "o1", "part", std::nullopt, 1, "Other");
    insert(t, "C1", "chapter", "P", 0);
    insert(t, "C2", "chapter", "P", 1);
    insert(t, "Ct", "chapter", "P", 2, "B", true);
    // Live itself, but reachable only through the trashed Ct. It must not be copied, because its
    // parent has no copy.
    insert(t, "under_trash", "section", "Ct", 0);
    insert(t, "s1", "section", "C1", 0);
    insert(t, "s2", "section", "C1", 1);
    insert(t, "s3", "section", "C2", 0);
    put_text(t, "s1", "one", 1);
    put_text(t, "s3", "three", 1);
    put_text(t, "s2", "trashed text", 2);
    // Trashes the text but not the node, so s2 is to be copied without content.
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET deleted_at = 'x' WHERE node_id = 's2'").ok());

    EXPECT_EQ(t.ok("duplicate_node", {{"id", "P"}}), nullptr);
    // The copy of P takes 1 and pushes P2 to 2. o1 has the same position and also no parent, but
    // belongs to the other book and stays.
    EXPECT_EQ(positions(t, {"P", "P2", "o1"}), (std::map<std::string, std::int64_t>{{"P", 0}, {"P2", 2}, {"o1", 1}}));

    // Walks down from the copied root along parent_id, so it finds only nodes that hang below the
    // new part. A copied child still tied to its old parent would be missing from the result.
    auto rows = t.pool().query(
        "WITH RECURSIVE sub(id, depth) AS (SELECT id, 0 FROM nodes WHERE title = 'T P Copy' "
        "UNION ALL SELECT n.id, depth + 1 FROM nodes n JOIN sub ON n.parent_id = sub.id) "
        "SELECT n.title, n.position, n.created_at, c.content FROM sub JOIN nodes n ON n.id = sub.id "
        "LEFT JOIN contents c ON c.node_id = n.id ORDER BY n.title");
    ASSERT_TRUE(rows.ok());
    std::vector<std::string> got;
    std::set<std::string> times;
    for (const auto& row : *rows) {
        // Builds one string per node, as in "T s1@0:one", with "-" where there is no text. Only
        // the root gets " Copy" in its title and a new position; the nodes below keep theirs.
        got.push_back(*row.text("title") + "@" + std::to_string(*row.i64("position")) + ":" +
                      row.opt_text("content")->value_or("-"));
        times.insert(*row.text("created_at"));
    }
    EXPECT_THAT(got, ElementsAre("T C1@0:-", "T C2@1:-", "T P Copy@1:-", "T s1@0:one", "T s2@1:-", "T s3@0:three"));
    // A single distinct value means that the whole subtree was stamped with one reading of the
    // clock.
    EXPECT_EQ(times.size(), 1u);
}

TEST(Tree, DuplicateKeepsTheZoneAndSubtypeOfEveryCopiedNode) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "F", "chapter", std::nullopt, 0);
    insert(t, "f1", "section", "F", 0);
    insert(t, "f2", "section", "F", 1);
    // The children get the values too, since a copy that kept them only on the root would
    // otherwise go unnoticed.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'front', subtype = 'dedication' WHERE id IN ('F', 'f1', 'f2')").ok());

    EXPECT_EQ(t.ok("duplicate_node", {{"id", "F"}}), nullptr);
    // Leaving out the three originals leaves the copies. COALESCE makes a lost value readable as
    // "<null>" in the comparison.
    auto rows = t.pool().query(
        "SELECT n.title, COALESCE(n.zone, '<null>') AS zone, COALESCE(n.subtype, '<null>') AS subtype FROM nodes n "
        "WHERE n.book_id = 'B' AND n.id NOT IN ('F', 'f1', 'f2') ORDER BY n.title");
    ASSERT_TRUE(rows.ok());
    std::vector<std::string> got;
    for (const auto& row : *rows) got.push_back(*row.text("title") + ":" + *row.text("zone") + ":" + *row.text("subtype"));
    EXPECT_THAT(got, ElementsAre("T F Copy:front:dedication", "T f1:front:dedication", "T f2:front:dedication"));
}

TEST(Tree, DuplicateFailuresLeaveNoTrace) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "C", "chapter", std::nullopt, 0);
    insert(t, "C2", "chapter", std::nullopt, 1);
    insert(t, "s1", "section", "C", 0);
    insert(t, "s2", "section", "C", 1);
    insert(t, "s3", "section", "C", 2);
    insert(t, "gone", "section", "C", 3, "B", true);

    // A trashed node gets the same answer as an id that never existed.
    EXPECT_EQ(t.err("duplicate_node", {{"id", "gone"}}), "Node not found");
    EXPECT_EQ(t.err("duplicate_node", {{"id", "nobody"}}), "Node not found");

    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER no_third BEFORE INSERT ON nodes WHEN NEW.title = 'T s3' "
                          "BEGIN SELECT RAISE(ABORT, 'third copy refused'); END")
                    .ok());
    // Counts trashed rows too, so a leftover copy shows up whatever its state.
    auto count = [&] { return *(*t.pool().query_one("SELECT COUNT(*) AS n FROM nodes"))->i64("n"); };
    const auto before = count();
    // The trigger matches the copy of s3 by its title, which a copied child keeps. The failure
    // thus strikes inside the subtree. An unchanged row count and C2 still at 1 show that the
    // copies and the shift of the siblings are undone together.
    EXPECT_THAT(t.err("duplicate_node", {{"id", "C"}}), HasSubstr("third copy refused"));
    EXPECT_EQ(count(), before);
    EXPECT_EQ(position_of(t, "C2"), 1);
}

TEST(Tree, DuplicateOfAStoredLoopEnds) {
    testing::TestCore t;
    make_book(t, "B");
    insert(t, "A", "chapter", std::nullopt, 0);
    insert(t, "Bn", "section", "A", 0);
    // A now hangs below Bn, and Bn below A. A walk from A to its children comes back to A and
    // would go on for ever without a guard.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET parent_id = 'Bn' WHERE id = 'A'").ok());
    EXPECT_EQ(t.ok("duplicate_node", {{"id", "A"}}), nullptr);
    auto rows = t.pool().query("SELECT title FROM nodes WHERE book_id = 'B' AND id NOT IN ('A', 'Bn') ORDER BY title");
    ASSERT_TRUE(rows.ok());
    // Each node of the loop is copied once, and meeting A again as a child of Bn adds no third
    // row.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(*(*rows)[0].text("title"), "T A Copy");
    EXPECT_EQ(*(*rows)[1].text("title"), "T Bn");
}

}  // namespace
}  // namespace olvane
