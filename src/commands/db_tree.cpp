/*
 * Keeps the tree of a book's parts, chapters and sections: lists it and adds, renames, reorders,
 * moves, converts and copies its nodes. Each registered command reads its arguments and calls one
 * function, which takes the pool from the state; work that changes several rows runs in one
 * transaction. Moving and converting share a path: read the node, check the new parent, write the
 * node's row, then renumber the siblings it left and joined. Copying plans the subtree in a read
 * transaction first and writes it in a second one. Positions order the live siblings under one
 * parent, or the parentless nodes of one book.
 */
#include "commands/db_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "db/row_view.h"
#include "doc/front_matter.h"
#include "utils/logger.h"
#include "utils/random.h"
#include "utils/text.h"
#include "utils/time.h"

namespace olvane::commands::db {

using olvane::db::Conn;
using olvane::db::Param;

namespace {

//! The access layer's text for a row that had to exist and did not.
constexpr const char* kNoRows = "no rows returned by a query that expected to return at least one row";

// The limit of the stored integer, far above what check_position lets in. Shifting tests against
// this one, because a row may be pushed past the page's limit one step at a time.
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();
constexpr const char* kPositionOverflow =
    "Invalid position: the siblings cannot make room beyond the largest position";

//! The largest position the page holds exactly (it reads numbers as doubles).
constexpr std::int64_t kMaxPagePosition = (std::int64_t{1} << 53) - 1;

//! A node placed at the largest position could never get a sibling before it;
//! positions count places among siblings, from 0, as far as the page can count.
Status check_position(std::int64_t position) {
    // Tested first, so that the largest integer gets the message about making room and not that of
    // the range check.
    if (position == kMaxPosition) return fail(kPositionOverflow);
    return check_position_range(position, kMaxPagePosition);
}

// A column that cannot be read gives the fallback and no failure. Code that has to tell bad data
// from empty text must read the column itself, as read_node_out does.
std::string text_or(const Row& row, const char* column, std::string fallback = {}) {
    auto v = row.text(column);
    return v ? std::move(*v) : std::move(fallback);
}

// NULL and an unreadable column both come out as nothing. For `parent_id` this means that a
// damaged link reads as a node at the top level.
std::optional<std::string> opt_text_or_null(const Row& row, const char* column) {
    auto v = row.opt_text(column);
    return v ? std::move(*v) : std::nullopt;
}

// `take` keeps an error while the remaining columns are read, so a single test after the last one
// is enough. Nothing of `n` is returned once a column has failed.
Result<NodeOut> read_node_out(const Row& row) {
    NodeOut n;
    olvane::db::FieldReader take;
    std::int64_t collapsed = 0;
    take(row.text("id"), n.id);
    take(row.text("type"), n.type);
    take(row.text("title"), n.title);
    take(row.opt_text("parent_id"), n.parent_id);
    take(row.i64("position"), n.position);
    take(row.i64("collapsed"), collapsed);
    take(row.opt_i64("word_goal"), n.word_goal);
    take(row.text("created_at"), n.created_at);
    take(row.text("updated_at"), n.updated_at);
    take(row.opt_text("book_id"), n.book_id);
    take(row.i64("word_count"), n.word_count);
    take(row.text("zone"), n.zone);
    take(row.opt_text("subtype"), n.subtype);
    if (take.error) return *take.error;
    // The flag is stored as an integer; any value but 0 counts as collapsed.
    n.collapsed = collapsed != 0;
    return n;
}

//! The type and book of a node, live or not.
struct NodeKind {
    std::string type;
    std::string book_id;
};

// Trashed nodes are found too. A missing row is reported with the kNoRows text, which
// convert_and_move_node compares against to give its own message, while move_node passes it on
// unchanged.
Result<NodeKind> read_kind(Conn& conn, const std::string& id) {
    auto row = conn.query_one("SELECT type, book_id FROM nodes WHERE id = ?", {id});
    if (!row) return row.failure();
    if (!*row) return fail(kNoRows);
    return NodeKind{text_or(**row, "type"), text_or(**row, "book_id")};
}

//! Refuses a new parent that would cut the node off from its book's tree:
//! the node itself, one of its descendants, or a node of another book.
Status check_new_parent(Conn& conn, const std::string& id, const NodeKind& node, const std::string& parent_id,
                        const NodeKind& parent) {
    // The walk below looks at the ancestors of the new parent and not at the parent itself, so the
    // node as its own parent has to be caught here.
    if (parent_id == id) return fail("Invalid move: a node cannot be placed inside itself");
    if (parent.book_id != node.book_id) return fail("Invalid move: the new parent belongs to another book");
    // Walk up from the new parent; the visited set ends a stored loop of parent links.
    std::unordered_set<std::string> seen{parent_id};
    std::optional<std::string> at = parent_id;
    // Moving A under C, where C lies in B and B lies in A: the walk goes from C to B to A, meets
    // `id` and refuses. It ends without objection at a node that has no parent or whose row is
    // missing.
    while (at) {
        auto row = conn.query_one("SELECT parent_id FROM nodes WHERE id = ?", {*at});
        if (!row) return row.failure();
        if (!*row) break;
        at = opt_text_or_null(**row, "parent_id");
        if (!at) break;
        if (*at == id) return fail("Invalid move: a node cannot be placed inside one of its own descendants");
        // A loop that does not contain the moved node ends the walk and is no reason to refuse the
        // move.
        if (!seen.insert(*at).second) break;
    }
    return {};
}

//! Moves the live siblings at `from` and beyond (beyond only, when
//! `after`) one place down. A sibling already at the largest position would
//! leave the integer range (SQLite would store a REAL that no read accepts
//! again), so that shift is refused before anything is written.
Status shift_siblings(Conn& conn, const std::optional<std::string>& parent, const std::string& book_id,
                      const std::string& except_id, std::int64_t from, bool after) {
    // With siblings at 0, 1 and 2 and `from` 1, the plain form gives 0, 2, 3 and leaves place 1
    // free. With `after` it gives 0, 1, 3, which frees the place behind the one at 1.
    const std::string cmp = after ? ">" : ">=";
    // One condition and one parameter list serve both statements, so the check looks at exactly
    // the rows that the update will shift. Parentless nodes need the book as well, since the top
    // levels of all books share a NULL parent.
    const std::string where =
        (parent ? std::string("parent_id = ?") : std::string("parent_id IS NULL AND book_id = ?")) +
        " AND id != ? AND position " + cmp + " ? AND deleted_at IS NULL";
    const olvane::db::Params params{parent ? *parent : book_id, except_id, from};
    auto top = conn.query_one("SELECT MAX(position) AS top FROM nodes WHERE " + where, params);
    if (!top) return top.failure();
    if (*top) {
        auto value = (**top).raw("top");
        if (!value) return value.failure();
        // Over no rows MAX is NULL, which is neither integer nor double, so an empty set of
        // siblings passes and the update changes nothing.
        if (auto i = std::get_if<std::int64_t>(*value); i && *i == kMaxPosition) return fail(kPositionOverflow);
        // A REAL among the positions compares as a number, so it shows up as the top when it is
        // the largest; adding 1 would keep it a REAL.
        if (std::holds_alternative<double>(**value)) return fail(kPositionOverflow);
    }
    auto shifted = conn.exec("UPDATE nodes SET position = position + 1 WHERE " + where, params);
    if (!shifted) return shifted.failure();
    return {};
}

// A missing row and a node at the top level both answer nothing; the callers have already made
// sure through read_kind that the node exists. It must run before the update that overwrites
// `parent_id`.
Result<std::optional<std::string>> read_parent(Conn& conn, const std::string& id) {
    auto row = conn.query_one("SELECT parent_id FROM nodes WHERE id = ?", {id});
    if (!row) return row.failure();
    if (!*row) return std::optional<std::string>();
    return opt_text_or_null(**row, "parent_id");
}

//! Closes up the siblings the node left (when the parent changed) and makes
//! room at `new_position` among the ones it joined.
Status renumber_siblings(Conn& conn, const std::string& id, const std::optional<std::string>& old_parent,
                         const std::optional<std::string>& new_parent, std::int64_t new_position,
                         const std::string& book_id) {
    // Siblings left behind are numbered anew from 0 in their old order: those at 0, 2 and 5 become
    // 0, 1 and 2. Within one parent this is skipped and a gap stays: with A at 0, B at 1 and C at
    // 2, moving A to 2 shifts C to 3, giving B 1, A 2, C 3. The order is right though no node is
    // at 0.
    if (old_parent != new_parent) {
        auto rows = old_parent
                        ? conn.query("SELECT id FROM nodes WHERE parent_id = ? AND id != ? AND deleted_at IS NULL "
                                     "ORDER BY position",
                                     {*old_parent, id})
                        : conn.query("SELECT id FROM nodes WHERE parent_id IS NULL AND book_id = ? AND id != ? "
                                     "AND deleted_at IS NULL ORDER BY position",
                                     {book_id, id});
        if (!rows) return rows.failure();
        std::int64_t position = 0;
        for (const auto& row : *rows) {
            auto sibling = row.text("id");
            if (!sibling) return sibling.failure();
            if (auto r = conn.exec("UPDATE nodes SET position = ? WHERE id = ?", {position++, *sibling}); !r)
                return r.failure();
        }
    }
    // The node already holds `new_position` by now, so its id is passed as the exception; without
    // it the node would be pushed on together with its new siblings.
    return shift_siblings(conn, new_parent, book_id, id, new_position, false);
}

}  // namespace

// get_nodes_json writes the same thirteen fields by hand; a field added here has to be added there
// too.
void to_json(Json& j, const NodeOut& n) {
    RecordWriter(j, 13)
        .add("id", n.id)
        .add("type", n.type)
        .add("title", n.title)
        .add("parent_id", n.parent_id)
        .add("position", n.position)
        .add("collapsed", n.collapsed)
        .add("word_goal", n.word_goal)
        .add("created_at", n.created_at)
        .add("updated_at", n.updated_at)
        .add("book_id", n.book_id)
        .add("word_count", n.word_count)
        .add("zone", n.zone)
        .add("subtype", n.subtype);
}

// Any 64-bit integer is let through at this stage; set_node_positions applies the narrower limits
// of check_position to each entry.
std::vector<PositionUpdate> read_node_positions(Args& a, const char* key) {
    return read_id_positions(a, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                             "i64");
}

namespace {

// get_nodes_json reads these columns by number, from 0 for the id to 12 for the subtype, so a
// column put in between shifts every number after it. A node without a text row counts 0 words,
// and a NULL zone reads as 'body'.
constexpr const char* kNodesSelect =
    "SELECT n.id, n.type, n.title, n.parent_id, n.position, n.collapsed, n.word_goal, n.created_at, n.updated_at, "
    "n.book_id, COALESCE(c.word_count, 0) AS word_count, COALESCE(n.zone, 'body') AS zone, n.subtype "
    "FROM nodes n LEFT JOIN contents c ON c.node_id = n.id WHERE n.book_id = ? AND n.deleted_at IS NULL "
    "ORDER BY n.position";

}  // namespace

Result<std::vector<NodeOut>> get_nodes(AppState& state, const std::string& book_id) {
    // Set before the pool is asked for, so the book becomes the current one even when loading it
    // fails.
    state.set_current_book_id(book_id);
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto rows = (*pool)->query(kNodesSelect, {book_id});
    if (!rows) return rows.failure();
    return olvane::db::map_rows<NodeOut>(*rows, read_node_out);
}

Result<Json> get_nodes_json(AppState& state, const std::string& book_id) {
    state.set_current_book_id(book_id);
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // The page reloads the whole list after every change and a book can
    // have thousands of nodes: the records are written straight from the
    // statement's columns, with no copy in between.
    Json list = Json::array();
    // Refers to the array inside `list`, so records appended here are already part of what is
    // returned.
    auto& items = list.get_ref<Json::array_t&>();
    // The columns arrive as views into memory that SQLite may reuse at the next step, so each text
    // is copied into a string that the JSON owns.
    auto text = [](std::string_view v) { return std::string(v); };
    auto opt_text = [](const std::optional<std::string_view>& v) {
        return v ? Json(std::string(*v)) : Json(nullptr);
    };
    // The lease has to outlive the whole read, since the rows are handled while the statement is
    // still running.
    auto lease = (*pool)->acquire();
    auto read = olvane::db::each_row(*lease, kNodesSelect, {book_id}, [&](const olvane::db::RowView& row) -> Status {
        auto id = row.text(0);
        auto type = row.text(1);
        auto title = row.text(2);
        auto parent_id = row.opt_text(3);
        auto position = row.i64(4);
        auto collapsed = row.i64(5);
        auto word_goal = row.opt_i64(6);
        auto created_at = row.text(7);
        auto updated_at = row.text(8);
        auto node_book = row.opt_text(9);
        auto word_count = row.i64(10);
        auto zone = row.text(11);
        auto subtype = row.opt_text(12);
        // The first column that cannot be read, in select order, as a record read reports it.
        std::optional<Error> bad;
        auto check = [&](const auto& r) {
            if (!bad && !r) bad = r.failure();
        };
        // The comma operator runs the checks from left to right, which is what makes the first bad
        // column in select order the one reported.
        check(id), check(type), check(title), check(parent_id), check(position), check(collapsed), check(word_goal);
        check(created_at), check(updated_at), check(node_book), check(word_count), check(zone), check(subtype);
        if (bad) return *bad;
        // The record is appended after all columns have passed, so a bad row leaves no half-filled
        // entry. The reference is used within this one call; the next append may move the records.
        Json& j = items.emplace_back();
        RecordWriter(j, 13)
            .add("id", text(*id))
            .add("type", text(*type))
            .add("title", text(*title))
            .add("parent_id", opt_text(*parent_id))
            .add("position", *position)
            .add("collapsed", *collapsed != 0)
            .add("word_goal", *word_goal ? Json(**word_goal) : Json(nullptr))
            .add("created_at", text(*created_at))
            .add("updated_at", text(*updated_at))
            .add("book_id", opt_text(*node_book))
            .add("word_count", *word_count)
            .add("zone", text(*zone))
            .add("subtype", opt_text(*subtype));
        return {};
    });
    if (!read) return read.failure();
    return list;
}

Status add_node(AppState& state, const AppHandle& app, const std::string& id, const std::string& node_type,
                const std::string& title, const std::optional<std::string>& parent_id, std::int64_t position,
                const std::string& book_id, const std::string& now, const std::optional<std::string>& subtype) {
    // These two checks need no store, so they come before the pool is asked for.
    if (auto ok = check_position(position); !ok) return ok;
    if (parent_id && *parent_id == id) return fail("Invalid parent: a node cannot be its own parent");
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto added = (*pool)->transaction<void>([&](Conn& conn) -> Status {
        // Looked up inside the transaction, so the answer still holds when the node is inserted,
        // and a missing book gets a message of its own.
        auto book = conn.query_one("SELECT 1 AS found FROM books WHERE id = ?", {book_id});
        if (!book) return book.failure();
        if (!*book) return fail(book_not_found(book_id));
        if (parent_id) {
            // A parent that does not exist is refused by the foreign key below.
            auto parent = conn.query_one("SELECT type, book_id FROM nodes WHERE id = ?", {*parent_id});
            if (!parent) return parent.failure();
            if (*parent && text_or(**parent, "book_id") != book_id)
                return fail("Invalid parent: the parent belongs to another book");
            // A section holds text, not nodes, and a part sits at the top
            // level: the shapes that moving refuses are not made here either.
            if (*parent && (text_or(**parent, "type") == "section" || node_type == "part"))
                return fail(fmt::format("Invalid hierarchy: a {} cannot be placed here", node_type));
        }
        // The position is stored as given and no sibling is shifted, so a new node may share its
        // place with another until the list is reordered. The zone is not set here; if it is NULL,
        // the listing shows it as 'body'.
        auto inserted = conn.exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, "
            "book_id, subtype) VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?)",
            {id, node_type, title, parent_id, position, now, now, book_id, subtype});
        if (!inserted) {
            // A failed insert is logged as well as returned; the refusals above are returned
            // without a log entry.
            utils::log_app_error(app, "add_node", inserted.error());
            return inserted.failure();
        }
        return {};
    });
    return added;
}

// Makes a section without a parent in the zone 'front_matter'. It therefore belongs to the same
// group of siblings as the book's parts: shift_siblings does not look at the zone, so making room
// at the top level moves these pages too.
Status add_front_matter_node(AppState& state, const std::string& id, const std::string& book_id,
                             const std::string& subtype, const std::string& title, std::int64_t position,
                             const std::string& now) {
    if (auto ok = check_position(position); !ok) return ok;
    // Writers and the panel know the twelve kinds; a page of another kind
    // would stand in front of the book as no page of any of them.
    if (!doc::front_matter_kind(subtype)) return fail("Unknown front matter kind: " + utils::lossy_utf8(subtype));
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    return (*pool)->transaction<void>([&](Conn& conn) -> Status {
        auto book = conn.query_one("SELECT 1 AS found FROM books WHERE id = ?", {book_id});
        if (!book) return book.failure();
        if (!*book) return fail("Book not found: " + utils::lossy_utf8(book_id));
        // A kind may repeat: the interface offers each kind once.
        auto inserted = conn.exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, "
            "book_id, zone, subtype) VALUES (?, 'section', ?, NULL, ?, 0, 0, ?, ?, ?, 'front_matter', ?)",
            {id, title, position, now, now, book_id, subtype});
        if (!inserted) return inserted.failure();
        return {};
    });
}

Status rename_node(AppState& state, const AppHandle& app, const std::string& id, const std::string& title,
                   const std::string& now) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // The condition tests the id alone, so a trashed node can be renamed as well.
    auto updated = (*pool)->exec("UPDATE nodes SET title = ?, updated_at = ? WHERE id = ?", {title, now, id});
    if (!updated) {
        utils::log_app_error(app, "rename_node", updated.error());
        return updated.failure();
    }
    // SQLite counts the rows that matched, not those whose value differed: setting the title a
    // node already has is a success, and 0 means that there is no such id.
    if (*updated == 0) return fail(node_not_found(id));
    return {};
}

// Passing nothing stores NULL and so takes the subtype away. The time comes from the clock here,
// while rename_node is given it by its caller.
Status update_node_subtype(AppState& state, const std::string& id, const std::optional<std::string>& subtype) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto updated = (*pool)->exec("UPDATE nodes SET subtype = ?, updated_at = ? WHERE id = ?",
                                 {subtype, utils::utc_now_rfc3339(), id});
    if (!updated) return updated.failure();
    if (*updated == 0) return fail(node_not_found(id));
    return {};
}

Status set_collapsed(AppState& state, const std::string& id, bool collapsed) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // `updated_at` is left alone, so folding a node does not make it look edited. Reordering
    // through set_node_positions leaves it alone as well.
    auto updated = (*pool)->exec("UPDATE nodes SET collapsed = ? WHERE id = ?", {collapsed ? 1 : 0, id});
    if (!updated) return updated.failure();
    if (*updated == 0) return fail(node_not_found(id));
    return {};
}

Status set_node_positions(AppState& state, const std::vector<PositionUpdate>& positions) {
    if (positions.empty()) return {};
    // Every position is checked before the transaction starts, so a bad one late in the list costs
    // no writes.
    for (const auto& p : positions)
        if (auto ok = check_position(p.position); !ok) return ok;
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // A reorder applied half way is no valid order either: all or nothing.
    return (*pool)->transaction<void>([&](Conn& conn) -> Status {
        for (const auto& p : positions) {
            auto updated = conn.exec("UPDATE nodes SET position = ? WHERE id = ?", {p.position, p.id});
            if (!updated) return updated.failure();
            // One unknown id fails the whole list and undoes the updates made before it. If an id
            // is listed twice, its last position stands.
            if (*updated == 0) return fail(node_not_found(p.id));
        }
        return {};
    });
}

// Accepts three shapes: a part at the top level, a chapter in a part and a section in a chapter.
// The node's own row is written first, and the siblings are renumbered around it afterwards.
Status move_node(AppState& state, const std::string& id, const std::optional<std::string>& new_parent_id,
                 std::int64_t new_position) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    if (auto ok = check_position(new_position); !ok) return ok;
    // One transaction, so that a failure half way never leaves siblings
    // renumbered around a node that did not move.
    return (*pool)->transaction<void>([&](Conn& conn) -> Status {
        auto node = read_kind(conn, id);
        if (!node) return node.failure();
        // Reads the type through a reference to `node`, so it may be called only after the failure
        // test above.
        const auto refused = [&] { return fail(fmt::format("Invalid hierarchy: a {} cannot be placed here", node->type)); };
        if (!new_parent_id) {
            // A front matter page is a section without a parent, so it is refused here; its place
            // can be changed through set_node_positions.
            if (node->type != "part") return refused();
        } else {
            auto parent = read_kind(conn, *new_parent_id);
            if (!parent) return parent.failure();
            const bool valid = (node->type == "chapter" && parent->type == "part") ||
                               (node->type == "section" && parent->type == "chapter");
            if (!valid) return refused();
            // The shapes already differ in type, which keeps a node out of itself. What this adds
            // is the test for another book and for a stored tree where the new parent hangs below
            // the node.
            if (auto ok = check_new_parent(conn, id, *node, *new_parent_id, *parent); !ok) return ok;
        }
        // Read before the update below replaces the link; afterwards the old siblings could no
        // longer be found from this node.
        const auto old_parent = read_parent(conn, id);
        if (!old_parent) return old_parent.failure();
        auto updated = conn.exec("UPDATE nodes SET parent_id = ?, position = ?, updated_at = ? WHERE id = ?",
                                 {new_parent_id, new_position, utils::utc_now_rfc3339(), id});
        if (!updated) return updated.failure();
        return renumber_siblings(conn, id, *old_parent, new_parent_id, new_position, node->book_id);
    });
}

// Changes a node's type and place in one step. Everything that can refuse the request is tested
// before the first write, except a missing parent, which the update itself brings to light.
Status convert_and_move_node(AppState& state, const std::string& id, const std::string& new_type,
                             const std::optional<std::string>& new_parent_id, std::int64_t new_position) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    if (auto ok = check_position(new_position); !ok) return ok;
    // One transaction: a chapter turned into a part converts its sections
    // first, and a later failure must not leave them converted.
    return (*pool)->transaction<void>([&](Conn& conn) -> Status {
        auto node = read_kind(conn, id);
        // The message text tells a missing node from a failure of the store, and only the missing
        // node gets the clearer wording.
        if (!node) return node.error() == kNoRows ? fail(node_not_found(id)) : node.failure();
        if (new_type != "part" && new_type != "chapter" && new_type != "section")
            return fail(fmt::format("Cannot convert: \"{}\" is no node type. Choose part, chapter or section.",
                                    utils::lossy_utf8(new_type)));
        // A section holds no nodes, so live children would be left under a parent that cannot
        // carry them. Children in the trash are not counted and do not block the change.
        if (node->type == "chapter" && new_type == "section") {
            auto row = conn.query_one("SELECT COUNT(*) AS n FROM nodes WHERE parent_id = ? AND deleted_at IS NULL", {id});
            if (!row) return row.failure();
            auto count = *row ? (**row).i64("n") : Result<std::int64_t>(0);
            if (!count) return count.failure();
            if (*count > 0) return fail("Cannot convert: this chapter has sections. Move or delete them first.");
        }
        if (new_parent_id) {
            // A parent that does not exist is refused by the foreign key below.
            auto parent_row = conn.query_one("SELECT type, book_id FROM nodes WHERE id = ?", {*new_parent_id});
            if (!parent_row) return parent_row.failure();
            if (*parent_row) {
                NodeKind parent{text_or(**parent_row, "type"), text_or(**parent_row, "book_id")};
                if (auto ok = check_new_parent(conn, id, *node, *new_parent_id, parent); !ok) return ok;
            }
        }
        // The children step up with their parent: a chapter with sections S1 and S2 becomes a part
        // with chapters S1 and S2. Just their type changes, so links, positions and texts stay as
        // they are, and sections in the trash keep their type. `node` still holds the type from
        // before the change.
        if (node->type == "chapter" && new_type == "part") {
            auto converted = conn.exec(
                "UPDATE nodes SET type = 'chapter' WHERE parent_id = ? AND type = 'section' AND deleted_at IS NULL", {id});
            if (!converted) return converted.failure();
        }
        const auto old_parent = read_parent(conn, id);
        if (!old_parent) return old_parent.failure();
        auto updated = conn.exec("UPDATE nodes SET type = ?, parent_id = ?, position = ?, updated_at = ? WHERE id = ?",
                                 {new_type, new_parent_id, new_position, utils::utc_now_rfc3339(), id});
        if (!updated) return updated.failure();
        // Comes after the node's row is written, as in move_node; it closes the gap under the old
        // parent and makes room under the new one.
        return renumber_siblings(conn, id, *old_parent, new_parent_id, new_position, node->book_id);
    });
}

namespace {

//! One node of a planned copy, in insertion order (parents first).
struct PlannedCopy {
    std::string new_id, copy_parent, type, title, zone;
    std::int64_t position = 0;
    std::optional<std::string> subtype;
    // A null pointer stands for SQL NULL, which a source without a goal, or with an unreadable
    // one, passes on to its copy.
    Param word_goal = nullptr;
    // Nothing means that the source has no text row and the copy gets none either; an empty string
    // still makes a row. `words` is used together with a content and ignored without one.
    std::optional<std::string> content;
    std::int64_t words = 0;
};

//! Reads the live subtree below `source_root` as rows to insert under
//! `copy_root`, depth first, a child's subtree before its next sibling.
Result<std::vector<PlannedCopy>> plan_subtree_copy(Conn& conn, const std::string& source_root, const std::string& copy_root) {
    struct Level {
        std::vector<std::pair<std::string, PlannedCopy>> children;  // source id, planned copy
        // Index of the child to visit next; the level is finished once it equals the number of
        // children.
        std::size_t next = 0;
    };
    // The visited set keeps a stored loop of parent links from being copied
    // over and over; the explicit stack keeps deep trees off the call stack.
    std::unordered_set<std::string> seen{source_root, copy_root};
    std::vector<PlannedCopy> out;
    std::vector<Level> stack;
    auto load = [&](const std::string& source, const std::string& copy) -> Status {
        // The text's own deletion mark is tested in the join and not in the WHERE, so a node whose
        // text is in the trash is still copied, just without the text.
        auto rows = conn.query(
            "SELECT n.id, n.type, n.title, n.position, n.zone, n.subtype, n.word_goal, c.node_id AS text_of, c.content, "
            "c.word_count FROM nodes n LEFT JOIN contents c ON c.node_id = n.id AND c.deleted_at IS NULL "
            "WHERE n.parent_id = ? AND n.deleted_at IS NULL ORDER BY n.position",
            {source});
        if (!rows) return rows.failure();
        Level level;
        for (const auto& row : *rows) {
            std::string child = text_or(row, "id");
            // A child met before is dropped together with everything below it, including a link
            // that leads back to the source root.
            if (!seen.insert(child).second) continue;
            PlannedCopy c;
            c.new_id = utils::uuid_v4();
            seen.insert(c.new_id);
            c.copy_parent = copy;
            c.type = text_or(row, "type");
            c.title = text_or(row, "title");
            auto position = row.i64("position");
            // An unreadable position, zone or word count falls back to 0, 'body' or 0, so that one
            // damaged field does not stop the copy.
            c.position = position ? *position : 0;
            auto zone = row.opt_text("zone");
            c.zone = zone && *zone ? **zone : "body";
            c.subtype = opt_text_or_null(row, "subtype");
            auto goal = row.opt_i64("word_goal");
            if (goal) c.word_goal = Param(*goal);
            // The joined id is present exactly when a text row was found, which an empty or NULL
            // content could not tell.
            if (opt_text_or_null(row, "text_of")) {
                c.content = text_or(row, "content");
                auto words = row.i64("word_count");
                c.words = words ? *words : 0;
            }
            level.children.emplace_back(std::move(child), std::move(c));
        }
        // A leaf pushes an empty level too; the loop pops it on its next round.
        stack.push_back(std::move(level));
        return {};
    };
    if (auto r = load(source_root, copy_root); !r) return r.failure();
    // For a part with chapters C1, holding S1 and S2, and C2, the plan reads C1, S1, S2, C2. A
    // parent thus stands before its children, and insert_planned can write the list from front to
    // back without naming a parent not yet stored.
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        auto& [source, copy] = top.children[top.next++];
        // Both ids are copied out because `load` pushes onto `stack`, which may move its levels
        // and leave `top`, `source` and `copy` dangling. The new id must also be taken before the
        // record is moved into `out`.
        const std::string source_id = source;
        const std::string copy_id = copy.new_id;
        out.push_back(std::move(copy));
        if (auto r = load(source_id, copy_id); !r) return r.failure();
    }
    return out;
}

//! Inserts the planned rows many to a statement: the write lock is held
//! for the inserts only, not for a statement per node.
Status insert_planned(Conn& conn, const std::vector<PlannedCopy>& plan, const std::string& now, const std::string& book_id) {
    // A full batch binds 64 x 11 = 704 values for the nodes and at most 64 x 4 = 256 for the
    // texts, both below 999, SQLite's long-standing default limit for one statement. A larger
    // batch or more columns must keep to the limit in use. A plan of 150 rows goes in as 64, 64
    // and 22.
    constexpr std::size_t kRowsPerStatement = 64;
    for (std::size_t from = 0; from < plan.size(); from += kRowsPerStatement) {
        const std::size_t to = std::min(plan.size(), from + kRowsPerStatement);
        std::string nodes_sql =
            "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, "
            "book_id, zone, subtype) VALUES ";
        std::string texts_sql = "INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ";
        olvane::db::Params node_params, text_params;
        bool any_text = false;
        for (std::size_t k = from; k < to; ++k) {
            const PlannedCopy& c = plan[k];
            // The literal 0 is the collapsed flag, so copies start out unfolded whatever the
            // source was. The eleven placeholders around it must match the values pushed below in
            // number and order.
            nodes_sql += k == from ? "(?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)";
            for (Param p : {Param(c.new_id), Param(c.type), Param(c.title), Param(c.copy_parent), Param(c.position),
                            c.word_goal, Param(now), Param(now), Param(book_id), Param(c.zone), Param(c.subtype)})
                node_params.push_back(std::move(p));
            if (!c.content) continue;
            // The comma depends on `any_text` and not on `k`, because the first node with a text
            // need not be the first of its batch.
            texts_sql += any_text ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
            any_text = true;
            for (Param p : {Param(c.new_id), Param(*c.content), Param(c.words), Param(now)}) text_params.push_back(std::move(p));
        }
        // Nodes go in before their texts, which refer to them by id. Without any text the second
        // statement would end in a bare VALUES, so it is skipped.
        if (auto r = conn.exec(nodes_sql, node_params); !r) return r.failure();
        if (any_text)
            if (auto r = conn.exec(texts_sql, text_params); !r) return r.failure();
    }
    return {};
}

}  // namespace

Status duplicate_node(AppState& state, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Made before the plan, because the planned children of the root name this id as their parent.
    const std::string new_id = utils::uuid_v4();
    // The subtree is read first, in a read transaction of its own: one
    // consistent view, and no write lock held while thousands of rows are
    // read, so a save sent meanwhile is not kept waiting.
    std::vector<PlannedCopy> plan;
    {
        // The inner block gives the connection back before the transaction below asks for one.
        auto lease = (*pool)->acquire();
        if (auto begun = lease->exec("BEGIN"); !begun) return begun.failure();
        auto planned = plan_subtree_copy(*lease, id, new_id);
        // Runs before either result is tested, so a failed plan does not leave the transaction
        // open on a connection that others will use. Nothing was written, so rolling back loses
        // nothing.
        auto ended = lease->exec("ROLLBACK");
        if (!planned) return planned.failure();
        if (!ended) return ended.failure();
        plan = std::move(*planned);
    }
    return (*pool)->transaction<void>([&](Conn& conn) -> Status {
        // The root is read again under the write transaction, since it may have been renamed,
        // moved or trashed after the plan was made. Its copy takes these current values, while the
        // nodes below are copied as they were planned. An id that is unknown or in the trash is
        // refused here.
        auto source = conn.query_one(
            "SELECT n.type, n.title, n.parent_id, n.position, n.book_id, n.zone, n.subtype, n.word_goal, "
            "c.node_id AS text_of, c.content, c.word_count FROM nodes n "
            "LEFT JOIN contents c ON c.node_id = n.id AND c.deleted_at IS NULL WHERE n.id = ? AND n.deleted_at IS NULL",
            {id});
        if (!source) return source.failure();
        if (!*source) return fail("Node not found");
        const Row& row = **source;
        const std::string type = text_or(row, "type");
        const std::string title = text_or(row, "title");
        const std::optional<std::string> parent_id = opt_text_or_null(row, "parent_id");
        auto position_read = row.i64("position");
        const std::int64_t position = position_read ? *position_read : 0;
        const std::string book_id = text_or(row, "book_id");
        auto zone_read = row.opt_text("zone");
        const std::string zone = zone_read && *zone_read ? **zone_read : "body";
        const std::optional<std::string> subtype = opt_text_or_null(row, "subtype");
        auto goal_read = row.opt_i64("word_goal");
        const Param word_goal = goal_read ? Param(*goal_read) : Param(nullptr);

        std::int64_t copy_position = 0;
        // Adding 1 to the largest integer is undefined in C++, so the builtin reports the overflow
        // instead of a plain sum being formed.
        if (__builtin_add_overflow(position, 1, &copy_position)) return fail(kPositionOverflow);
        // With A at 0, B at 1 and C at 2, duplicating B moves C to 3 and puts the copy at 2. The
        // shift comes before the insert, or the copy itself would be pushed on.
        if (auto shifted = shift_siblings(conn, parent_id, book_id, id, position, true); !shifted) return shifted;

        const std::string now = utils::utc_now_rfc3339();
        // The root alone gets " Copy" added to its title; the nodes below it keep theirs.
        auto inserted = conn.exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, "
            "book_id, zone, subtype) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)",
            {new_id, type, title + " Copy", parent_id, copy_position, word_goal, now, now, book_id, zone, subtype});
        if (!inserted) return inserted.failure();
        // The plan covers what lies below the root, so the root's own text is copied here.
        if (opt_text_or_null(row, "text_of")) {
            auto words = row.i64("word_count");
            auto copied = conn.exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, ?)",
                                    {new_id, text_or(row, "content"), words ? *words : 0, now});
            if (!copied) return copied.failure();
        }
        // Last, because the first planned rows hang under the root copy inserted above.
        return insert_planned(conn, plan, now, book_id);
    });
}

void register_tree_commands(Dispatcher& d) {
    // Goes to get_nodes_json, which builds the list without NodeOut records; get_nodes gives C++
    // callers the same rows as records.
    d.add("get_nodes", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        return get_nodes_json(c.state, book_id);
    });
    d.add("add_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto node_type = a.text("nodeType");
        auto title = a.text("title");
        // An absent parent is a valid argument and puts the node at the top level of its book.
        auto parent_id = a.opt_text("parentId");
        auto position = a.i64("position");
        auto book_id = a.text("bookId");
        auto now = a.text("now");
        auto subtype = a.opt_text("subtype");
        if (!a.ok()) return a.failure();
        // The app handle is passed along for the log; rename_node is the other command here that
        // takes it.
        return json_result(add_node(c.state, c.app, id, node_type, title, parent_id, position, book_id, now, subtype));
    });
    d.add("add_front_matter_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto book_id = a.text("bookId");
        auto subtype = a.text("subtype");
        auto title = a.text("title");
        auto position = a.i64("position");
        auto now = a.text("now");
        if (!a.ok()) return a.failure();
        return json_result(add_front_matter_node(c.state, id, book_id, subtype, title, position, now));
    });
    d.add("rename_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto title = a.text("title");
        auto now = a.text("now");
        if (!a.ok()) return a.failure();
        return json_result(rename_node(c.state, c.app, id, title, now));
    });
    d.add("update_node_subtype", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto subtype = a.opt_text("subtype");
        if (!a.ok()) return a.failure();
        return json_result(update_node_subtype(c.state, id, subtype));
    });
    d.add("set_collapsed", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto collapsed = a.boolean("collapsed");
        if (!a.ok()) return a.failure();
        return json_result(set_collapsed(c.state, id, collapsed));
    });
    d.add("set_node_positions", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        // Problems in the list are noted in `a`, so the test after it covers each entry as well as
        // the argument itself.
        auto positions = read_node_positions(a, "positions");
        if (!a.ok()) return a.failure();
        return json_result(set_node_positions(c.state, positions));
    });
    d.add("move_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto new_parent_id = a.opt_text("newParentId");
        auto new_position = a.i64("newPosition");
        if (!a.ok()) return a.failure();
        return json_result(move_node(c.state, id, new_parent_id, new_position));
    });
    d.add("convert_and_move_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto new_type = a.text("newType");
        // Nothing here means the top level, as in move_node, but convert_and_move_node takes it
        // for each of the three types.
        auto new_parent_id = a.opt_text("newParentId");
        auto new_position = a.i64("newPosition");
        if (!a.ok()) return a.failure();
        return json_result(convert_and_move_node(c.state, id, new_type, new_parent_id, new_position));
    });
    d.add("duplicate_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        // The answer carries no id for the copy, so the caller finds it by loading the nodes
        // again.
        return json_result(duplicate_node(c.state, id));
    });
}

}  // namespace olvane::commands::db
