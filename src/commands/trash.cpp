#include "commands/trash.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "commands/book_gate.h"
#include "commands/db_delete.h"
#include "doc/front_matter.h"

namespace olvane::commands::trash {

using olvane::db::Conn;
using olvane::db::Pool;
using olvane::db::Row;

namespace {

// Tops of trashed subtrees: trashed, with no parent or a live one.
constexpr const char* kIsTop =
    "(n.parent_id IS NULL OR EXISTS (SELECT 1 FROM nodes p WHERE p.id = n.parent_id AND p.deleted_at IS NULL))";

Result<TrashNode> read_trash_node(const Row& row) {
    TrashNode n;
    olvane::db::FieldReader take;
    take(row.text("id"), n.id);
    take(row.text("node_type"), n.node_type);
    take(row.text("title"), n.title);
    take(row.opt_text("book_id"), n.book_id);
    take(row.opt_text("parent_id"), n.parent_id);
    take(row.text("deleted_at"), n.deleted_at);
    if (take.error) return *take.error;
    return n;
}

Result<TrashedBook> read_trashed_book(const Row& row) {
    TrashedBook b;
    olvane::db::FieldReader take;
    take(row.text("id"), b.id);
    take(row.text("title"), b.title);
    take(row.text("author"), b.author);
    take(row.opt_text("cover_color"), b.cover_color);
    take(row.text("deleted_at"), b.deleted_at);
    if (take.error) return *take.error;
    return b;
}

Result<std::vector<std::string>> ids_of(const Result<std::vector<Row>>& rows) {
    if (!rows) return rows.failure();
    return olvane::db::map_rows<std::string>(*rows, [](const Row& r) { return r.text("id"); });
}

// The node, then its trashed descendants reachable through trashed nodes,
// level by level; the visited set keeps a loop of parent links finite.
Result<std::vector<std::string>> collect_trashed_subtree(Conn& pool, const std::string& id,
                                                         std::unordered_set<std::string>& seen) {
    std::vector<std::string> ids{id};
    seen.insert(id);
    for (size_t i = 0; i < ids.size(); ++i) {
        auto children = ids_of(pool.query("SELECT id FROM nodes WHERE parent_id = ? AND deleted_at IS NOT NULL", {ids[i]}));
        if (!children) return children.failure();
        for (auto& child : *children)
            if (seen.insert(child).second) ids.push_back(std::move(child));
    }
    return ids;
}

// The trashed ancestors of a node, nearest first: restoring them with it
// makes the node reachable from the book's top level again.
Result<std::vector<std::string>> trashed_ancestors(Conn& pool, const std::string& id, std::unordered_set<std::string>& seen) {
    std::vector<std::string> out;
    auto row = pool.query_one("SELECT parent_id FROM nodes WHERE id = ?", {id});
    if (!row) return row.failure();
    if (!*row) return out;
    auto parent = (*row)->opt_text("parent_id");
    if (!parent) return parent.failure();
    std::optional<std::string> at = std::move(*parent);
    while (at && seen.insert(*at).second) {
        auto up = pool.query_one("SELECT parent_id, deleted_at FROM nodes WHERE id = ?", {*at});
        if (!up) return up.failure();
        if (!*up) break;
        auto stamp = (*up)->opt_text("deleted_at");
        if (!stamp) return stamp.failure();
        if (*stamp) out.push_back(*at);
        auto next = (*up)->opt_text("parent_id");
        if (!next) return next.failure();
        at = std::move(*next);
    }
    return out;
}

// A book holds at most one front-matter page of each kind: restoring a page
// whose kind came back meanwhile (added again after the first went to the
// trash) would leave two. Answers the refusal, or nothing when the restore
// may go ahead. `restoring` are the nodes this restore brings back.
Result<std::optional<std::string>> duplicate_front_matter(Conn& conn, const std::vector<std::string>& restoring) {
    const std::unordered_set<std::string> coming(restoring.begin(), restoring.end());
    for (const auto& id : restoring) {
        auto row = conn.query_one("SELECT title, book_id, zone, subtype FROM nodes WHERE id = ?", {id});
        if (!row) return row.failure();
        if (!*row) continue;
        auto zone = (*row)->opt_text("zone");
        if (!zone) return zone.failure();
        auto subtype = (*row)->opt_text("subtype");
        if (!subtype) return subtype.failure();
        if (!*zone || **zone != "front_matter" || !*subtype || !doc::front_matter_kind(**subtype)) continue;
        auto title = (*row)->opt_text("title");
        if (!title) return title.failure();
        auto book = (*row)->opt_text("book_id");
        if (!book) return book.failure();
        auto live = conn.query(
            "SELECT id, title FROM nodes WHERE book_id IS ? AND zone = 'front_matter' AND subtype = ? "
            "AND deleted_at IS NULL AND id <> ?",
            {*book, **subtype, id});
        if (!live) return live.failure();
        for (const auto& other : *live) {
            auto other_id = other.text("id");
            if (!other_id) return other_id.failure();
            if (coming.count(*other_id)) continue;
            auto other_title = other.opt_text("title");
            if (!other_title) return other_title.failure();
            return std::optional<std::string>("Cannot restore \"" + title->value_or("") +
                                              "\": this book already has a front-matter page of this kind (\"" +
                                              other_title->value_or("") +
                                              "\"). Move that page to the trash first, then restore this one.");
        }
    }
    return std::optional<std::string>();
}

using Met = PurgePlan::Met;

// The top, then the nodes below it reached through trashed nodes, level by
// level. UNION drops a row met again, so a stored loop of parent links ends.
constexpr const char* kSubtreeBelow =
    "WITH RECURSIVE sub(id, parent_id, trashed) AS ("
    "SELECT id, parent_id, deleted_at IS NOT NULL FROM nodes WHERE id = ? "
    "UNION SELECT n.id, n.parent_id, n.deleted_at IS NOT NULL FROM nodes n JOIN sub ON n.parent_id = sub.id "
    "WHERE sub.trashed) "
    "SELECT id, parent_id, trashed FROM sub";

Result<std::vector<Met>> read_subtree(Conn& conn, const std::string& top) {
    auto rows = conn.query(kSubtreeBelow, {top});
    if (!rows) return rows.failure();
    return olvane::db::map_rows<Met>(*rows, [](const Row& row) -> Result<Met> {
        auto id = row.text("id");
        if (!id) return id.failure();
        auto parent = row.opt_text("parent_id");
        if (!parent) return parent.failure();
        auto trashed = row.i64("trashed");
        if (!trashed) return trashed.failure();
        return Met{std::move(*id), parent->value_or(""), *trashed != 0};
    });
}

// Counts commits made by other connections to the database file.
Result<std::int64_t> data_version(Conn& conn) {
    auto row = conn.query_one("PRAGMA data_version");
    if (!row) return row.failure();
    if (!*row) return fail("PRAGMA data_version answered no row");
    auto v = (*row)->i64("data_version");
    if (!v) return v.failure();
    return *v;
}

// The trashed nodes that go, children before parents: all of them but the
// ones above a live node, which keep it in the tree.
std::vector<std::string> removable(const std::vector<Met>& met, const std::string& top) {
    std::unordered_map<std::string_view, size_t> at;
    for (size_t i = 0; i < met.size(); ++i) at.emplace(met[i].id, i);
    std::vector<bool> keep(met.size(), false);
    for (const auto& live : met) {
        if (live.trashed || live.id == top) continue;
        // Every node met but the top was reached through its parent, so the
        // walk up ends at the top.
        for (auto up = at.find(live.parent); up != at.end() && !keep[up->second];) {
            keep[up->second] = true;
            if (met[up->second].id == top) break;
            up = at.find(met[up->second].parent);
        }
    }
    std::vector<std::string> out;
    for (size_t i = met.size(); i-- > 0;)
        if (met[i].trashed && !keep[i]) out.push_back(met[i].id);
    return out;
}

// Removes the nodes and their texts, many to a statement: one statement per
// node held the write lock long enough to keep a save waiting.
Status remove_nodes(Conn& conn, const std::vector<std::string>& ids) {
    constexpr size_t kPerStatement = 500;
    for (const char* head : {"DELETE FROM contents WHERE node_id IN (", "DELETE FROM nodes WHERE id IN ("}) {
        for (size_t from = 0; from < ids.size(); from += kPerStatement) {
            const size_t to = std::min(ids.size(), from + kPerStatement);
            std::string sql = head;
            olvane::db::Params params;
            params.reserve(to - from);
            for (size_t k = from; k < to; ++k) {
                sql += k == from ? "?" : ", ?";
                params.emplace_back(ids[k]);
            }
            sql += ")";
            if (auto r = conn.exec(sql, params); !r) return r.failure();
        }
    }
    return {};
}

// One top's share of a purge, inside the purge's write transaction: adds
// the nodes that go to `gone` and answers whether the top itself goes.
// `stale` says that something was committed since `planned` was read.
Result<bool> purge_step(Conn& conn, const std::string& top, const std::vector<Met>& planned, bool stale, PurgeOf purpose,
                        const std::string& before, std::vector<std::string>& gone) {
    auto head = conn.query_one("SELECT deleted_at FROM nodes WHERE id = ?", {top});
    if (!head) return head.failure();
    if (!*head) {
        if (purpose == PurgeOf::Request) return fail(db::node_not_found(top));
        return false;
    }
    auto stamp = (*head)->opt_text("deleted_at");
    if (!stamp) return stamp.failure();
    if (!*stamp) {
        if (purpose == PurgeOf::Request) return fail("Node is not in the trash: " + top);
        return false;
    }
    // Restored or stamped again since it was selected.
    if (purpose == PurgeOf::Cutoff && !(**stamp < before)) return false;
    // A commit since the plan may have restored, moved or added a node
    // below: then the subtree is read again, under the write lock.
    const std::vector<Met>* met = &planned;
    std::vector<Met> fresh;
    if (stale) {
        auto again = read_subtree(conn, top);
        if (!again) return again.failure();
        fresh = std::move(*again);
        met = &fresh;
    }
    const auto ids = removable(*met, top);
    gone.insert(gone.end(), ids.begin(), ids.end());
    return std::find(ids.begin(), ids.end(), top) != ids.end();
}

// Removes the trashed subtrees under `tops` older than `before`, all in one
// write transaction: a kill or a failure leaves every one of them or none.
// The subtrees are read first, in one read transaction, so the write lock
// is held for the deletes only. Answers how many tops were removed.
Result<std::int64_t> purge_all(Pool& pool, const std::vector<std::string>& tops, const std::string& before) {
    if (tops.empty()) return std::int64_t{0};
    auto lease = pool.acquire();
    std::vector<std::vector<Met>> planned;
    planned.reserve(tops.size());
    std::int64_t version = 0;
    {
        if (auto begun = lease->exec("BEGIN"); !begun) return begun.failure();
        Status read;
        for (const auto& top : tops) {
            auto met = read_subtree(*lease, top);
            if (!met) {
                read = met.failure();
                break;
            }
            planned.push_back(std::move(*met));
        }
        auto v = read ? data_version(*lease) : Result<std::int64_t>(0);
        auto ended = lease->exec("ROLLBACK");
        if (!read) return read.failure();
        if (!v) return v.failure();
        if (!ended) return ended.failure();
        version = *v;
    }
    return lease->transaction<std::int64_t>([&](Conn& conn) -> Result<std::int64_t> {
        if (auto r = conn.exec("PRAGMA defer_foreign_keys = ON"); !r) return r.failure();
        auto now = data_version(conn);
        if (!now) return now.failure();
        std::vector<std::string> gone;
        std::int64_t removed = 0;
        for (std::size_t i = 0; i < tops.size(); ++i) {
            auto top_goes = purge_step(conn, tops[i], planned[i], *now != version, PurgeOf::Cutoff, before, gone);
            if (!top_goes) return top_goes.failure();
            if (*top_goes) ++removed;
        }
        // Subtrees of distinct tops are apart; a node met twice is removed once.
        std::unordered_set<std::string> seen;
        std::vector<std::string> once;
        once.reserve(gone.size());
        for (auto& id : gone)
            if (seen.insert(id).second) once.push_back(std::move(id));
        if (auto r = remove_nodes(conn, once); !r) return r.failure();
        return removed;
    });
}

}  // namespace

void to_json(Json& j, const TrashNode& n) {
    RecordWriter(j, 6)
        .add("id", n.id)
        .add("node_type", n.node_type)
        .add("title", n.title)
        .add("book_id", n.book_id)
        .add("parent_id", n.parent_id)
        .add("deleted_at", n.deleted_at);
}

void to_json(Json& j, const TrashedBook& b) {
    RecordWriter(j, 5)
        .add("id", b.id)
        .add("title", b.title)
        .add("author", b.author)
        .add("cover_color", b.cover_color)
        .add("deleted_at", b.deleted_at);
}

Result<PurgePlan> plan_purge(Pool& pool, const std::string& top) {
    auto lease = pool.acquire();
    // One read transaction: the version belongs to the snapshot the subtree
    // was read from.
    if (auto begun = lease->exec("BEGIN"); !begun) return begun.failure();
    auto met = read_subtree(*lease, top);
    auto version = met ? data_version(*lease) : Result<std::int64_t>(0);
    auto ended = lease->exec("ROLLBACK");
    if (!met) return met.failure();
    if (!version) return version.failure();
    if (!ended) return ended.failure();
    return PurgePlan{std::move(lease), top, std::move(*met), *version};
}

Result<bool> apply_purge(PurgePlan& plan, PurgeOf purpose, const std::string& before) {
    return plan.conn->transaction<bool>([&](Conn& conn) -> Result<bool> {
        if (auto r = conn.exec("PRAGMA defer_foreign_keys = ON"); !r) return r.failure();
        auto version = data_version(conn);
        if (!version) return version.failure();
        std::vector<std::string> gone;
        auto top_goes = purge_step(conn, plan.top, plan.met, *version != plan.data_version, purpose, before, gone);
        if (!top_goes) return top_goes.failure();
        if (auto r = remove_nodes(conn, gone); !r) return r.failure();
        return *top_goes;
    });
}

Result<std::vector<std::string>> restore_node(AppState& state, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // One transaction: a restore applied half way would leave trashed nodes
    // between live ones, and a delete running meanwhile must see all or none.
    return (*pool)->transaction<std::vector<std::string>>([&](Conn& conn) -> Result<std::vector<std::string>> {
        auto found = conn.query_one("SELECT 1 AS found FROM nodes WHERE id = ?", {id});
        if (!found) return found.failure();
        if (!*found) return fail(db::node_not_found(id));
        std::unordered_set<std::string> seen;
        auto ids = collect_trashed_subtree(conn, id, seen);
        if (!ids) return ids.failure();
        auto ancestors = trashed_ancestors(conn, id, seen);
        if (!ancestors) return ancestors.failure();
        ids->insert(ids->end(), ancestors->begin(), ancestors->end());
        auto refused = duplicate_front_matter(conn, *ids);
        if (!refused) return refused.failure();
        if (*refused) return fail(**refused);
        for (const auto& node : *ids) {
            if (auto r = conn.exec("UPDATE nodes SET deleted_at = NULL WHERE id = ?", {node}); !r) return r.failure();
            if (auto r = conn.exec("UPDATE contents SET deleted_at = NULL WHERE node_id = ?", {node}); !r)
                return r.failure();
        }
        return ids;
    });
}

Status permanent_delete_node(AppState& state, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto plan = plan_purge(**pool, id);
    if (!plan) return plan.failure();
    auto done = apply_purge(*plan, PurgeOf::Request);
    if (!done) return done.failure();
    return {};
}

Result<std::vector<TrashNode>> get_trash(AppState& state, const std::string& book_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto rows = (*pool)->query(std::string("SELECT n.id, n.type AS node_type, n.title, n.book_id, n.parent_id, n.deleted_at "
                                           "FROM nodes n WHERE n.book_id = ? AND n.deleted_at IS NOT NULL AND ") +
                                   kIsTop + " ORDER BY n.deleted_at DESC",
                               {book_id});
    if (!rows) return rows.failure();
    return olvane::db::map_rows<TrashNode>(*rows, read_trash_node);
}

Result<std::int64_t> empty_old_trash(AppState& state, const std::string& book_id, const std::string& before) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto book = (*pool)->query_one("SELECT 1 AS found FROM books WHERE id = ?", {book_id});
    if (!book) return book.failure();
    if (!*book) return fail(db::book_not_found(book_id));
    auto tops = ids_of((*pool)->query(
        std::string("SELECT n.id FROM nodes n WHERE n.book_id = ? AND n.deleted_at IS NOT NULL AND n.deleted_at < ? AND ") +
            kIsTop,
        {book_id, before}));
    if (!tops) return tops.failure();
    return purge_all(**pool, *tops, before);
}

Status empty_all_old_trash(AppState& state, const std::string& before) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // A locked book's trashed sections wait for its password like the rest of it.
    auto closed = book_gate::closed_books(state, **pool);
    if (!closed) return closed.failure();
    auto rows = (*pool)->query(
        std::string("SELECT n.id, n.book_id FROM nodes n WHERE n.deleted_at IS NOT NULL AND n.deleted_at < ? AND ") + kIsTop,
        {before});
    if (!rows) return rows.failure();
    std::vector<std::string> tops;
    for (const auto& row : *rows) {
        auto book = row.opt_text("book_id");
        if (!book) return book.failure();
        if (*book && closed->count(**book)) continue;
        auto id = row.text("id");
        if (!id) return id.failure();
        tops.push_back(std::move(*id));
    }
    auto purged = purge_all(**pool, tops, before);
    if (!purged) return purged.failure();
    return {};
}

Result<std::vector<TrashedBook>> get_trashed_books(AppState& state) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto rows = (*pool)->query(
        "SELECT id, title, author, cover_color, deleted_at FROM books WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC");
    if (!rows) return rows.failure();
    return olvane::db::map_rows<TrashedBook>(*rows, read_trashed_book);
}

Status restore_book(AppState& state, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto updated = (*pool)->exec("UPDATE books SET deleted_at = NULL WHERE id = ?", {id});
    if (!updated) return updated.failure();
    if (*updated == 0) return fail(db::book_not_found(id));
    return {};
}

Result<std::int64_t> empty_old_book_trash(AppState& state, AppHandle& app, const std::string& before) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto ids = ids_of((*pool)->query("SELECT id FROM books WHERE deleted_at IS NOT NULL AND deleted_at < ?", {before}));
    if (!ids) return ids.failure();
    // Deleting a locked book for good needs its password.
    auto closed = book_gate::closed_books(state, **pool);
    if (!closed) return closed.failure();
    std::erase_if(*ids, [&](const std::string& id) { return closed->count(id) != 0; });
    return db::purge_trashed_books(app, **pool, *ids, before);
}

void register_trash_commands(Dispatcher& d) {
    d.add("restore_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        return json_result(restore_node(c.state, id));
    });
    d.add("permanent_delete_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        return json_result(permanent_delete_node(c.state, id));
    });
    d.add("get_trash", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        return json_result(get_trash(c.state, book_id));
    });
    d.add("empty_old_trash", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto before = a.text("before");
        if (!a.ok()) return a.failure();
        return json_result(empty_old_trash(c.state, book_id, before));
    });
    d.add("get_trashed_books", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(get_trashed_books(c.state));
    });
    d.add("restore_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        return json_result(restore_book(c.state, id));
    });
    d.add("empty_old_book_trash", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto before = a.text("before");
        if (!a.ok()) return a.failure();
        return json_result(empty_old_book_trash(c.state, c.app, before));
    });
    d.add("empty_all_old_trash", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto before = a.text("before");
        if (!a.ok()) return a.failure();
        return json_result(empty_all_old_trash(c.state, before));
    });
}

}  // namespace olvane::commands::trash
