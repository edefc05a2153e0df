/*
 * Checks the order that sort_nodes_hierarchically gives to a flat list of nodes, which it
 * rearranges in place. The tests build rows with node, sort them and compare the ids in sequence.
 * Beyond the ordinary tree of zones, parents and positions they feed it broken data, such as
 * missing parents, rings and repeated ids, where each row must still come out once. A long chain
 * checks that depth does not exhaust the stack.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc/book.h"
#include "utils/node_order.h"

namespace olvane {
namespace {

using doc::NodeRow;

// The type follows from whether there is a parent, and title and content are built from the id, so
// a test can tell whether a record moved as a whole.
NodeRow node(std::string id, std::optional<std::string> parent, std::int64_t position,
                   std::string zone = "body") {
    NodeRow n;
    n.id = id;
    n.type = parent ? "section" : "chapter";
    n.title = "Title " + id;
    n.zone = std::move(zone);
    n.position = position;
    n.parent_id = std::move(parent);
    n.content = "<p>" + id + "</p>";
    return n;
}

std::vector<std::string> ids(const std::vector<NodeRow>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
}

struct OrderCase {
    const char* name;
    std::vector<NodeRow> input;
    std::vector<std::string> expected;
};

TEST(NodeOrder, CanonicalOrderCases) {
    // Roots go by zone first: front matter, body, back matter, then unknown zones, compared with
    // case. Within a zone position decides, and equal positions keep their input order. Each node
    // is followed by its children before its next sibling: ch1 at 1 brings s1 and s2, and only
    // then comes ch2 at 2 with s3. A child follows its parent whatever its own zone says. Rows
    // that no root leads to, such as an orphan or a ring, come last in input order, and their
    // positions do not matter.
    const std::vector<OrderCase> cases = {
        {"empty list", {}, {}},
        {"flat body by position", {node("c", {}, 3), node("a", {}, 1), node("b", {}, 2)}, {"a", "b", "c"}},
        {"equal positions keep input order", {node("x", {}, 1), node("y", {}, 1), node("z", {}, 0)}, {"z", "x", "y"}},
        {"negative before zero", {node("zero", {}, 0), node("neg", {}, -5)}, {"neg", "zero"}},
        {"zones in fixed order",
         {node("back", {}, 0, "back_matter"), node("body", {}, 0), node("front", {}, 9, "front_matter")},
         {"front", "body", "back"}},
        {"depth first with sibling order",
         {node("s2", "ch1", 2), node("ch2", {}, 2), node("s1", "ch1", 1), node("ch1", {}, 1), node("s3", "ch2", 0)},
         {"ch1", "s1", "s2", "ch2", "s3"}},
        {"child zone ignored under a parent",
         {node("part", {}, 0), node("ch", "part", 0, "front_matter"), node("front", {}, 0, "front_matter")},
         {"front", "part", "ch"}},
        {"unknown zone and case variants come last with their children",
         {node("odd", {}, 0, "Body"), node("oddchild", "odd", 0), node("b", {}, 5), node("weird", {}, 1, "appendix")},
         {"b", "odd", "oddchild", "weird"}},
        {"orphan after back matter",
         {node("orphan", "missing", 0), node("back", {}, 0, "back_matter"), node("a", {}, 0)},
         {"a", "back", "orphan"}},
        {"self parent and ring are leftovers in input order",
         {node("self", "self", 0), node("r1", "r2", 0), node("a", {}, 0), node("r2", "r1", 1)},
         {"a", "self", "r1", "r2"}},
        {"already canonical stays",
         {node("f", {}, 0, "front_matter"), node("c", {}, 0), node("s", "c", 0), node("e", {}, 0, "back_matter")},
         {"f", "c", "s", "e"}},
    };
    for (const auto& c : cases) {
        // The sort changes its argument, so each case works on a copy of the constant table.
        auto list = c.input;
        utils::sort_nodes_hierarchically(list);
        EXPECT_EQ(ids(list), c.expected) << c.name;
    }
}

TEST(NodeOrder, CopiesWholeRecords) {
    // The child stands before its parent, so the sort has to move both records. The subtype is set
    // by hand because node leaves it alone.
    std::vector<NodeRow> list{node("s", "c", 0), node("c", {}, 0)};
    list[0].subtype = "page_break";
    utils::sort_nodes_hierarchically(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, "s");
    EXPECT_EQ(list[1].type, "section");
    EXPECT_EQ(list[1].title, "Title s");
    EXPECT_EQ(list[1].subtype, "page_break");
    EXPECT_EQ(list[1].parent_id, "c");
    EXPECT_EQ(list[1].content, "<p>s</p>");
}

TEST(NodeOrder, RepeatedIdUnderItselfDoesNotLoop) {
    // A duplicated id whose copy names the original as parent would make a
    // naive walk descend forever.
    std::vector<NodeRow> list{node("a", {}, 0), node("a", "a", 0), node("b", "a", 1)};
    // Two rows share the id "a" and "b" names it as parent, yet the result has three rows: "b"
    // must be placed once, not once under each "a".
    utils::sort_nodes_hierarchically(list);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "a", "b"}));
}

TEST(NodeOrder, DeepChainDoesNotOverflow) {
    std::vector<NodeRow> list;
    list.push_back(node("n0", {}, 0));
    // Each node is the only child of the one before, so the tree is 50000 levels deep. A sort that
    // called itself for each level could run out of stack.
    for (int i = 1; i < 50000; ++i) list.push_back(node("n" + std::to_string(i), "n" + std::to_string(i - 1), 0));
    // Reversed, the deepest node comes first and the root last, so the input is the exact opposite
    // of the expected order.
    std::reverse(list.begin(), list.end());
    utils::sort_nodes_hierarchically(list);
    ASSERT_EQ(list.size(), 50000u);
    EXPECT_EQ(list.front().id, "n0");
    EXPECT_EQ(list.back().id, "n49999");
}

}  // namespace
}  // namespace olvane
