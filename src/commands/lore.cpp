/*
 * Stores a book's lore entries as a tree held together by parent links, and answers the page's
 * requests to list, save, delete and reorder them. Requests are decoded first, positions to be
 * written are checked before the database is touched, and each write then runs in one transaction.
 * Saving keeps two rules that the other functions build on: an entry shares its book with its
 * parent, and no entry is its own ancestor. Walks along the links still remember the ids they have
 * met, so they end even if stored rows already form a loop.
 */
#include "commands/lore.h"

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

#include "commands/position_list.h"
#include "utils/text.h"

namespace olvane::commands::lore {

using olvane::db::Row;

namespace {

// The refusals of upsert_lore_item, for an id or a parent held by another book and for a move that
// would close a loop.
constexpr const char kOtherBooksItem[] = "Lore item belongs to another book";
constexpr const char kOtherBooksParent[] = "Lore item parent belongs to another book";
constexpr const char kParentInsideItem[] = "A lore item cannot be placed under itself or one of its descendants";

// The id comes from the caller and may hold broken UTF-8, so it is made printable before it enters
// a message.
std::string lore_not_found(const std::string& id) { return "Lore item not found: " + utils::lossy_utf8(id); }

// Entries order their siblings from 0, as the nodes of the tree do.
Status check_lore_position(std::int64_t position) {
    return check_position_range(position, std::numeric_limits<std::int32_t>::max());
}

// Expects the column names of the query in get_lore_items, including the alias lore_type for the
// column type. A query without that alias would not fit this reader.
Result<LoreItem> read_lore_item(const Row& row) {
    LoreItem item;
    olvane::db::FieldReader take;
    take(row.text("id"), item.id);
    take(row.text("book_id"), item.book_id);
    take(row.opt_text("parent_id"), item.parent_id);
    take(row.text("title"), item.title);
    take(row.text("lore_type"), item.lore_type);
    take(row.text("content"), item.content);
    std::int64_t position = 0;
    take(row.i64("position"), position);
    take(row.opt_text("created_at"), item.created_at);
    take(row.opt_text("updated_at"), item.updated_at);
    // Asked once after all the fields, so nothing taken from the row is used before its reading is
    // known to have worked. The message below relies on this for the id.
    if (take.error) return *take.error;
    // SQLite integers have 64 bits. A stored 2147483648 is reported here, where a bare cast would
    // turn it into -2147483648 and move the entry to the front.
    if (position < std::numeric_limits<std::int32_t>::min() || position > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("lore item {}: position {} is outside the 32-bit range", item.id, position));
    item.position = static_cast<std::int32_t>(position);
    return item;
}

}  // namespace

// The 9 matches the number of fields added below; change both together.
void to_json(Json& j, const LoreItem& item) {
    RecordWriter(j, 9)
        .add("id", item.id)
        .add("book_id", item.book_id)
        .add("parent_id", item.parent_id)
        .add("title", item.title)
        .add("lore_type", item.lore_type)
        .add("content", item.content)
        .add("position", item.position)
        .add("created_at", item.created_at)
        .add("updated_at", item.updated_at);
}

// Decoding accepts the full signed 32-bit range, negative numbers included. Whether a position may
// be stored is decided later, by update_lore_positions. The caller must ask the arguments for
// errors before using the list.
std::vector<PositionUpdate> read_lore_positions(Args& a, const char* key) {
    std::vector<PositionUpdate> out;
    for (auto& entry : read_id_positions(a, key, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max(), "i32"))
        out.push_back({std::move(entry.id), static_cast<std::int32_t>(entry.position)});
    return out;
}

// Returns a flat list of the whole book, and parent_id is what rebuilds the tree. Positions count
// within one parent, so the order holds among siblings while entries of different parents are
// mixed: two parents' first children, both at 0, come side by side. An unknown book gives an empty
// list, not an error.
Result<std::vector<LoreItem>> get_lore_items(AppState& state, const std::string& book_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto rows = (*pool)->query(
        "SELECT id, book_id, parent_id, title, type AS lore_type, content, position, created_at, updated_at FROM lore_items "
        "WHERE book_id = ? ORDER BY position ASC",
        {book_id});
    if (!rows) return rows.failure();
    return olvane::db::map_rows<LoreItem>(*rows, read_lore_item);
}

// Creates the entry when its id is new and otherwise rewrites it. The checks run in the same
// transaction as the write, so what they found still holds when the row is stored.
Status upsert_lore_item(AppState& state, const std::string& id, const std::string& book_id,
                        const std::optional<std::string>& parent_id, const std::string& title, const std::string& lore_type,
                        const std::string& content, std::int32_t position) {
    if (auto ok = check_lore_position(position); !ok) return ok;
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    return (*pool)->transaction<void>([&](olvane::db::Conn& conn) -> Status {
        auto book = conn.query_one("SELECT 1 AS found FROM books WHERE id = ?", {book_id});
        if (!book) return book.failure();
        // The query succeeding and the book existing are separate questions: the outer result
        // carries a database error, the inner optional is empty when no row matched.
        if (!*book) return fail("Book not found: " + utils::lossy_utf8(book_id));
        // An id of another book's entry would overwrite that entry.
        auto owner = conn.query_one("SELECT book_id FROM lore_items WHERE id = ?", {id});
        if (!owner) return owner.failure();
        // No row means the id is new and there is no owner to compare.
        if (*owner) {
            auto owner_book = (**owner).text("book_id");
            if (!owner_book) return owner_book.failure();
            if (*owner_book != book_id) return fail(kOtherBooksItem);
        }
        // An entry without a parent sits at the top of the tree and can close no loop, so both
        // parent checks are skipped.
        if (parent_id) {
            auto parent = conn.query_one("SELECT book_id FROM lore_items WHERE id = ?", {*parent_id});
            if (!parent) return parent.failure();
            if (*parent) {
                auto parent_book = (**parent).text("book_id");
                if (!parent_book) return parent_book.failure();
                if (*parent_book != book_id) return fail(kOtherBooksParent);
            }
            // Walk up from the parent: meeting the entry itself would make a loop.
            std::unordered_set<std::string> seen;
            // With A above B above C, placing A under C visits C, then B, then A, and is refused.
            // An entry named as its own parent is refused on the first step. The walk ends at a
            // top-level entry, at an id with no row, or at an id already seen.
            for (std::optional<std::string> at = parent_id; at && seen.insert(*at).second;) {
                if (*at == id) return fail(kParentInsideItem);
                auto up = conn.query_one("SELECT parent_id FROM lore_items WHERE id = ?", {*at});
                if (!up) return up.failure();
                if (!*up) break;
                auto next = (**up).opt_text("parent_id");
                if (!next) return next.failure();
                at = std::move(*next);
            }
        }
        // The entry keeps its book and its creation time on every later edit.
        auto done = conn.exec(
            "INSERT INTO lore_items (id, book_id, parent_id, title, type, content, position, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
            "ON CONFLICT(id) DO UPDATE SET parent_id = excluded.parent_id, title = excluded.title, type = excluded.type, "
            "content = excluded.content, position = excluded.position, updated_at = CURRENT_TIMESTAMP",
            {id, book_id, parent_id, title, lore_type, content, position});
        if (!done) return done.failure();
        return {};
    });
}

// Collects the entry and its descendants first and deletes afterwards, since the links needed to
// find the lower levels vanish with the rows.
Status delete_lore_item(AppState& state, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // One transaction: an entry is removed with all of its descendants or
    // not at all.
    return (*pool)->transaction<void>([&](olvane::db::Conn& conn) -> Status {
        // Breadth first; the visited set keeps a loop of parent links finite
        // and each entry in the list once.
        auto found = conn.query_one("SELECT 1 AS found FROM lore_items WHERE id = ?", {id});
        if (!found) return found.failure();
        if (!*found) return fail(lore_not_found(id));
        std::vector<std::string> ids{id};
        std::unordered_set<std::string> seen{id};
        // The list grows while it is walked, so the loop uses an index and asks for the size each
        // time; iterators would not survive the push_back.
        for (size_t i = 0; i < ids.size(); ++i) {
            auto rows = conn.query("SELECT id FROM lore_items WHERE parent_id = ?", {ids[i]});
            if (!rows) return rows.failure();
            for (const auto& row : *rows) {
                auto child = row.text("id");
                if (child && seen.insert(*child).second) ids.push_back(std::move(*child));
            }
        }
        // Runs backwards so that children go before their parents. If A holds B and C, and B holds
        // D, the list is A, B, C, D and the deletions run D, C, B, A. The test lowers the unsigned
        // index after comparing it, so entry 0 is still handled and the loop then stops.
        for (size_t i = ids.size(); i-- > 0;) {
            if (auto r = conn.exec("DELETE FROM lore_items WHERE id = ?", {ids[i]}); !r) return r.failure();
        }
        return {};
    });
}

// All positions are checked before the first update, so one bad value refuses the list without
// opening a transaction. An empty list succeeds and changes nothing. If an id appears twice, its
// later position stays.
Status update_lore_positions(AppState& state, const std::vector<PositionUpdate>& positions) {
    for (const auto& p : positions)
        if (auto ok = check_lore_position(p.position); !ok) return ok;
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // A reorder applied half way is no valid order: all or nothing.
    return (*pool)->transaction<void>([&](olvane::db::Conn& conn) -> Status {
        for (const auto& p : positions) {
            auto updated = conn.exec("UPDATE lore_items SET position = ? WHERE id = ?", {p.position, p.id});
            if (!updated) return updated.failure();
            // The count covers rows matched, not rows whose value differs, so setting a position
            // an entry already has still counts as 1. Zero therefore means the id does not exist,
            // and the updates made before it are undone.
            if (*updated == 0) return fail(lore_not_found(p.id));
        }
        return {};
    });
}

void register_lore_commands(Dispatcher& d) {
    d.add("get_lore_items", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        return json_result(get_lore_items(c.state, book_id));
    });
    d.add("upsert_lore_item", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto book_id = a.text("bookId");
        // The parent is the one argument read as optional; without it the entry is saved at the
        // top level.
        auto parent_id = a.opt_text("parentId");
        auto title = a.text("title");
        auto lore_type = a.text("loreType");
        auto content = a.text("content");
        auto position = a.i32("position");
        // One check after all the reads covers every argument, so nothing is written when any of
        // them is missing or of the wrong type.
        if (!a.ok()) return a.failure();
        return json_result(upsert_lore_item(c.state, id, book_id, parent_id, title, lore_type, content, position));
    });
    d.add("delete_lore_item", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        return json_result(delete_lore_item(c.state, id));
    });
    d.add("update_lore_positions", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto positions = read_lore_positions(a, "positions");
        if (!a.ok()) return a.failure();
        return json_result(update_lore_positions(c.state, positions));
    });
}

}  // namespace olvane::commands::lore
