#include "commands/db_cursor.h"

namespace olvane::commands::db {

void to_json(Json& j, const LastOpenedInfo& info) {
    RecordWriter(j, 5)
        .add("book_id", info.book_id)
        .add("book_title", info.book_title)
        .add("node_id", info.node_id)
        .add("node_title", info.node_title)
        .add("cursor_offset", info.cursor_offset);
}

void update_cursor_state(AppState& state, const std::string& book_id, const std::string& node_id, std::uint64_t offset) {
    state.set_cursor(CursorState{book_id, node_id, offset});
}

namespace {

// Both writes in one commit, or neither: a book row naming one place and the
// last-opened setting another would resume the wrong book. A cursor that
// names no node of its book is not stored at all: the caret reports of the
// page are taken as they come, and only real places are remembered.
Status persist_cursor(Pool& pool, const std::string& book_id, const std::string& node_id, std::uint64_t offset) {
    return pool.transaction<void>([&](olvane::db::Conn& conn) -> Status {
        auto place = conn.query_one("SELECT 1 AS found FROM nodes WHERE id = ? AND book_id = ?", {node_id, book_id});
        if (!place) return place.failure();
        if (!*place) return {};
        // The column is a signed integer; offsets beyond its range wrap,
        // which no editor position reaches.
        auto updated = conn.exec(
            "UPDATE books SET last_active_node_id = ?, last_cursor_offset = ?, last_opened_at = datetime('now') WHERE id = ?",
            {node_id, static_cast<std::int64_t>(offset), book_id});
        if (!updated) return updated.failure();
        auto remembered = conn.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('last_opened_book', ?)", {book_id});
        if (!remembered) return remembered.failure();
        return {};
    });
}

}  // namespace

void do_persist_cursor(std::shared_ptr<Pool> pool, const std::string& book_id, const std::string& node_id,
                       std::uint64_t offset) {
    if (!pool) return;
    // At shutdown there is nobody left to tell.
    (void)persist_cursor(*pool, book_id, node_id, offset);
}

Status persist_cursor_state(AppState& state) {
    const CursorState cursor = state.cursor();
    if (!cursor.book_id || !cursor.node_id) return {};
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // A locked book's row changes only once its password was given.
    if (!state.book_unlocked(*cursor.book_id)) {
        auto locked = (*pool)->query_one(
            "SELECT 1 AS found FROM books WHERE id = ? AND typeof(lock_hash) = 'text' AND lock_hash != ''", {*cursor.book_id});
        if (!locked) return locked.failure();
        if (*locked) return {};
    }
    return persist_cursor(**pool, *cursor.book_id, *cursor.node_id, cursor.offset);
}

Result<std::optional<LastOpenedInfo>> get_last_opened_book(AppState& state) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one(
        "SELECT b.id AS book_id, b.title AS book_title, COALESCE(n.id, '') AS node_id, "
        "COALESCE(n.title, '') AS node_title, COALESCE(b.last_cursor_offset, 0) AS cursor_offset, "
        "typeof(b.lock_hash) = 'text' AND b.lock_hash != '' AS locked "
        "FROM settings s JOIN books b ON b.id = s.value "
        "LEFT JOIN nodes n ON n.id = b.last_active_node_id AND n.deleted_at IS NULL "
        "WHERE s.key = 'last_opened_book' AND s.value != ''");
    if (!row) return row.failure();
    if (!*row) return std::optional<LastOpenedInfo>();
    const Row& r = **row;
    auto text = [&](const char* column) {
        auto v = r.text(column);
        return v ? std::move(*v) : std::string();
    };
    LastOpenedInfo info;
    info.book_id = text("book_id");
    info.book_title = text("book_title");
    info.node_id = text("node_id");
    info.node_title = text("node_title");
    // A locked book's section titles wait for its password; the place itself may be resumed.
    auto locked = r.i64("locked");
    if ((!locked || *locked != 0) && !state.book_unlocked(info.book_id)) info.node_title.clear();
    auto offset = r.i64("cursor_offset");
    info.cursor_offset = offset ? *offset : 0;
    return std::optional<LastOpenedInfo>(std::move(info));
}

void register_cursor_commands(Dispatcher& d) {
    d.add("update_cursor_state", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto node_id = a.text("nodeId");
        auto offset = a.u64("offset");
        if (!a.ok()) return a.failure();
        update_cursor_state(c.state, book_id, node_id, offset);
        return Json(nullptr);
    }, allowed_while_locked);  // memory only: it reads and writes no book
    d.add("persist_cursor_state", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(persist_cursor_state(c.state));
    });
    d.add("get_last_opened_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(get_last_opened_book(c.state));
    });
}

}  // namespace olvane::commands::db
