#include "commands/db_delete.h"

#include <deque>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "commands/export_naming.h"
#include "utils/logger.h"
#include "utils/random.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/time.h"

namespace olvane::commands::db {

namespace fs = std::filesystem;
using olvane::db::Conn;
using olvane::db::Param;
using olvane::db::Value;

namespace {

// The rows that belong to one book, in an order the foreign keys accept:
// texts before their nodes, messages before their sessions, the book last.
constexpr const char* kDeleteBookRows[] = {
    "DELETE FROM contents WHERE node_id IN (SELECT id FROM nodes WHERE book_id = ?)",
    "DELETE FROM messages WHERE session_id IN (SELECT id FROM sessions WHERE node_id IN (SELECT id FROM nodes WHERE "
    "book_id = ?))",
    "DELETE FROM sessions WHERE node_id IN (SELECT id FROM nodes WHERE book_id = ?)",
    "DELETE FROM nodes WHERE book_id = ?",
    "DELETE FROM backup_log WHERE book_id = ?",
    "DELETE FROM lore_items WHERE book_id = ?",
    "DELETE FROM books WHERE id = ?",
};

//! The files the book's own backup log names, read in the transaction that
//! removes its rows.
Result<std::vector<std::string>> backup_files_of(Conn& conn, const std::string& book_id) {
    auto rows = conn.query("SELECT file_path FROM backup_log WHERE book_id = ?", {book_id});
    if (!rows) return rows.failure();
    std::vector<std::string> out;
    for (const auto& row : *rows)
        if (auto path = row.text("file_path"); path && !path->empty()) out.push_back(std::move(*path));
    return out;
}

Status delete_book_rows(Conn& conn, const std::string& book_id, std::vector<std::string>& backup_files) {
    auto files = backup_files_of(conn, book_id);
    if (!files) return files.failure();
    backup_files = std::move(*files);
    for (const char* sql : kDeleteBookRows) {
        if (auto done = conn.exec(sql, {book_id}); !done) return done.failure();
    }
    // A file another row still names stays (only possible in a store
    // written before backup names were kept apart).
    std::vector<std::string> unnamed;
    for (auto& file : backup_files) {
        auto named = conn.query_one("SELECT 1 AS named FROM backup_log WHERE file_path = ? LIMIT 1", {file});
        if (!named) return named.failure();
        if (!*named) unnamed.push_back(std::move(file));
    }
    backup_files = std::move(unnamed);
    return {};
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

// The per-book folders go only after their rows are gone; failures here
// leave files behind but never a book without its folders. Backups are
// removed file by file, only those the book's own log rows named and only
// below the default backup folder: another book whose id cleans to the
// same folder name keeps its backups, and a folder goes only once empty.
void remove_book_folders(const AppHandle& app, const std::string& book_id, const std::vector<std::string>& backup_files) {
    auto data = app.app_data_dir();
    if (!data) return;
    std::error_code ec;
    const fs::path root = resolved(*data / "backups");
    for (const auto& file : backup_files) {
        const fs::path target = resolved(file);
        if (!utils::is_below(root, target)) continue;
        if (!fs::is_regular_file(fs::symlink_status(target, ec))) continue;
        fs::remove(target, ec);
        // Its day folder and the book folder, when nothing else is left in them.
        for (fs::path folder = target.parent_path(); utils::is_below(root, folder); folder = folder.parent_path()) {
            if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec)) break;
        }
    }
    // The book's backup folder itself, when nothing is left in it.
    const fs::path own = *data / "backups" / sanitize_filename(book_id);
    if (fs::is_directory(fs::symlink_status(own, ec)) && fs::is_empty(own, ec) && !ec) fs::remove(own, ec);
    if (!utils::is_plain_name(book_id)) return;
    fs::remove_all(*data / "books" / book_id, ec);
}

// Where a copied row goes: after its parent, or as a root when its parent is
// not among the rows or when it closes a loop of parent links.
struct Placement {
    size_t index;
    bool keep_parent;
};

std::vector<Placement> parents_first(const std::vector<std::pair<std::string, std::optional<std::string>>>& rows) {
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].first, i);
    std::vector<std::vector<size_t>> children(rows.size());
    std::vector<bool> has_parent(rows.size(), false);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].second) continue;
        auto it = index.find(*rows[i].second);
        if (it == index.end() || it->second == i) continue;
        children[it->second].push_back(i);
        has_parent[i] = true;
    }
    std::vector<Placement> order;
    order.reserve(rows.size());
    std::vector<bool> placed(rows.size(), false);
    auto walk_from = [&](size_t root) {
        placed[root] = true;
        order.push_back({root, false});
        std::deque<size_t> queue{root};
        while (!queue.empty()) {
            size_t at = queue.front();
            queue.pop_front();
            for (size_t child : children[at]) {
                if (placed[child]) continue;
                placed[child] = true;
                order.push_back({child, true});
                queue.push_back(child);
            }
        }
    };
    for (size_t i = 0; i < rows.size(); ++i)
        if (!placed[i] && !has_parent[i]) walk_from(i);
    // Whatever is left hangs on a loop of parent links; break it at the first row.
    for (size_t i = 0; i < rows.size(); ++i)
        if (!placed[i]) walk_from(i);
    return order;
}

struct SrcNode {
    std::string id, type, title;
    std::optional<std::string> parent_id;
    std::int64_t position = 0, collapsed = 0;
    std::optional<std::int64_t> word_goal;
    std::string zone;
    std::optional<std::string> subtype;
};

Result<SrcNode> read_src_node(const Row& row) {
    SrcNode n;
    olvane::db::FieldReader take;
    take(row.text("id"), n.id);
    take(row.text("type"), n.type);
    take(row.text("title"), n.title);
    take(row.opt_text("parent_id"), n.parent_id);
    take(row.i64("position"), n.position);
    take(row.i64("collapsed"), n.collapsed);
    take(row.opt_i64("word_goal"), n.word_goal);
    take(row.text("zone"), n.zone);
    take(row.opt_text("subtype"), n.subtype);
    if (take.error) return *take.error;
    return n;
}

struct SrcLore {
    std::string id;
    std::optional<std::string> parent_id;
    std::string title, lore_type, content;
    std::int64_t position = 0;
};

Result<SrcLore> read_src_lore(const Row& row) {
    SrcLore l;
    olvane::db::FieldReader take;
    take(row.text("id"), l.id);
    take(row.opt_text("parent_id"), l.parent_id);
    take(row.text("title"), l.title);
    take(row.text("lore_type"), l.lore_type);
    take(row.text("content"), l.content);
    take(row.i64("position"), l.position);
    if (take.error) return *take.error;
    return l;
}

Status copy_nodes(Conn& conn, const std::string& source, const std::string& target, const std::string& now) {
    auto rows = conn.query(
        "SELECT id, type, title, parent_id, position, collapsed, word_goal, zone, subtype FROM nodes WHERE book_id = ? "
        "AND deleted_at IS NULL",
        {source});
    if (!rows) return rows.failure();
    auto nodes = olvane::db::map_rows<SrcNode>(*rows, read_src_node);
    if (!nodes) return nodes.failure();

    std::unordered_map<std::string, std::string> new_ids;
    std::vector<std::pair<std::string, std::optional<std::string>>> links;
    for (const auto& n : *nodes) {
        new_ids.emplace(n.id, utils::uuid_v4());
        links.emplace_back(n.id, n.parent_id);
    }
    for (const auto& [index, keep_parent] : parents_first(links)) {
        const SrcNode& n = (*nodes)[index];
        const std::string& id = new_ids.at(n.id);
        std::optional<std::string> parent;
        if (keep_parent) parent = new_ids.at(*n.parent_id);
        auto inserted = conn.exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id, "
            "zone, subtype) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, n.type, n.title, parent, n.position, n.collapsed, n.word_goal, now, now, target, n.zone, n.subtype});
        if (!inserted) return inserted.failure();

        auto text = conn.query_one("SELECT content, word_count FROM contents WHERE node_id = ? AND deleted_at IS NULL", {n.id});
        if (!text) return text.failure();
        if (!*text) continue;
        std::string content;
        std::int64_t word_count = 0;
        if (auto v = (*text)->raw("content"); v && std::holds_alternative<std::string>(**v))
            content = std::get<std::string>(**v);
        if (auto v = (*text)->raw("word_count"); v && std::holds_alternative<std::int64_t>(**v))
            word_count = std::get<std::int64_t>(**v);
        auto copied = conn.exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, ?)",
                                {id, content, word_count, now});
        if (!copied) return copied.failure();
    }
    return {};
}

Status copy_lore(Conn& conn, const std::string& source, const std::string& target, const std::string& now) {
    auto rows = conn.query(
        "SELECT id, parent_id, title, type as lore_type, content, position FROM lore_items WHERE book_id = ?", {source});
    if (!rows) return rows.failure();
    auto items = olvane::db::map_rows<SrcLore>(*rows, read_src_lore);
    if (!items) return items.failure();

    std::unordered_map<std::string, std::string> new_ids;
    std::vector<std::pair<std::string, std::optional<std::string>>> links;
    for (const auto& l : *items) {
        new_ids.emplace(l.id, utils::uuid_v4());
        links.emplace_back(l.id, l.parent_id);
    }
    for (const auto& [index, keep_parent] : parents_first(links)) {
        const SrcLore& l = (*items)[index];
        std::optional<std::string> parent;
        if (keep_parent) parent = new_ids.at(*l.parent_id);
        auto inserted = conn.exec(
            "INSERT INTO lore_items (id, book_id, parent_id, title, type, content, position, created_at, updated_at) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {new_ids.at(l.id), target, parent, l.title, l.lore_type, l.content, l.position, now, now});
        if (!inserted) return inserted.failure();
    }
    return {};
}

// Files written for a copy that has not been committed yet, removed again
// when the copy fails.
struct CoverCopies {
    std::vector<fs::path> files;
    std::optional<fs::path> created_folder;

    void undo() {
        std::error_code ec;
        for (const auto& f : files) fs::remove(f, ec);
        if (created_folder && fs::is_empty(*created_folder, ec)) fs::remove(*created_folder, ec);
    }
};

}  // namespace

std::optional<std::string> copy_cover_file(const fs::path& source, const fs::path& folder, const std::string& side) {
    const fs::path dest = folder / ("cover-" + side + "." + utils::extension_or(source, "jpg"));
    std::error_code ec;
    if (!fs::copy_file(source, dest, fs::copy_options::overwrite_existing, ec) || ec) return std::nullopt;
    return utils::lossy_utf8(dest.string());
}

Status hard_delete_book(AppHandle& app, db::Pool& pool, const std::string& book_id) {
    std::vector<std::string> backups;
    auto removed = pool.transaction<bool>([&](Conn& conn) -> Result<bool> {
        if (auto done = delete_book_rows(conn, book_id, backups); !done) return done.failure();
        return true;
    });
    if (!removed) return removed.failure();
    remove_book_folders(app, book_id, backups);
    return {};
}

Result<std::int64_t> purge_trashed_books(AppHandle& app, db::Pool& pool, const std::vector<std::string>& book_ids,
                                         const std::string& before) {
    // The files of each removed book, deleted once the removal is committed.
    std::vector<std::pair<std::string, std::vector<std::string>>> removed;
    std::optional<Error> first_failure;
    auto committed = pool.transaction<bool>([&](Conn& conn) -> Result<bool> {
        removed.clear();
        first_failure.reset();
        for (const auto& book_id : book_ids) {
            // Each book goes whole or stays whole: one that cannot be removed
            // (a row of another book hangs below it) is rolled back alone and
            // the others go on, still inside the one transaction.
            if (auto r = conn.exec("SAVEPOINT purge_book"); !r) return r.failure();
            std::vector<std::string> backups;
            auto one = [&]() -> Result<bool> {
                // Restored since it was selected, or stamped again: it stays.
                auto still = conn.query_one(
                    "SELECT 1 FROM books WHERE id = ? AND deleted_at IS NOT NULL AND deleted_at < ?", {book_id, before});
                if (!still) return still.failure();
                if (!*still) return false;
                if (auto done = delete_book_rows(conn, book_id, backups); !done) return done.failure();
                return true;
            }();
            if (!one) {
                // When the store gave up the whole transaction, so does the purge.
                if (auto back = conn.exec("ROLLBACK TO purge_book"); !back) return one.failure();
                if (!first_failure) first_failure = one.failure();
            } else if (*one) {
                removed.emplace_back(book_id, std::move(backups));
            }
            if (auto r = conn.exec("RELEASE purge_book"); !r) return r.failure();
        }
        return true;
    });
    if (!committed) return committed.failure();
    for (const auto& [book_id, backups] : removed) remove_book_folders(app, book_id, backups);
    // Nothing removed and a failure: the failure is the answer, not a count of 0.
    if (first_failure && removed.empty()) return *first_failure;
    return static_cast<std::int64_t>(removed.size());
}

Status delete_book(AppState& state, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto updated = (*pool)->exec("UPDATE books SET deleted_at = ? WHERE id = ?", {utils::utc_now_rfc3339(), id});
    if (!updated) return updated.failure();
    if (*updated == 0) return fail(book_not_found(id));
    return {};
}

Status delete_book_permanent(AppState& state, AppHandle& app, const std::string& id, const std::string& confirmed_title) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // The title check and the removal share one transaction, so a rename in
    // between cannot slip past the confirmation.
    std::vector<std::string> backups;
    auto removed = (*pool)->transaction<bool>([&](Conn& conn) -> Result<bool> {
        auto row = conn.query_one("SELECT title FROM books WHERE id = ?", {id});
        if (!row) return row.failure();
        if (!*row) return fail("Book not found");
        auto title = (*row)->text("title");
        if (!title) return title.failure();
        if (*title != confirmed_title) return fail("Confirmed title does not match book title");
        if (auto done = delete_book_rows(conn, id, backups); !done) return done.failure();
        return true;
    });
    if (!removed) return removed.failure();
    remove_book_folders(app, id, backups);
    return {};
}

Result<Book> duplicate_book(AppHandle& app, AppState& state, const std::string& id, const std::string& new_id,
                            const std::string& now) {
    if (auto checked = utils::check_book_id(new_id); !checked) return checked.failure();
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto source = fetch_book(**pool, id);
    if (!source) return source.failure();
    if (!*source) return fail("Book not found");
    const Book& src = **source;

    CoverCopies covers;
    auto copied = (*pool)->transaction<Book>([&](Conn& conn) -> Result<Book> {
        // The copy as it was committed, read in the same transaction.
        auto load = [&]() -> Result<Book> {
            auto row = conn.query_one(std::string(kBookSelect) + "FROM books WHERE id = ?", {new_id});
            if (!row) return row.failure();
            if (!*row) return fail("Failed to load duplicated book");
            return read_book(**row);
        };
        // The book row first: an id that is taken fails here, before any
        // file of that book could be overwritten.
        auto taken = conn.query_one("SELECT 1 AS found FROM books WHERE id = ?", {new_id});
        if (!taken) return taken.failure();
        if (*taken) return fail(book_id_taken(new_id));
        auto inserted = conn.exec(
            "INSERT INTO books (id, title, author, created_at, updated_at, word_goal, daily_word_goal, cover_color, "
            "master_context, settings_json, cover_front_path, cover_back_path, blurb, author_bio, spine_color, language, "
            "book_type, lock_hash, lock_salt) SELECT ?, ?, author, ?, ?, word_goal, daily_word_goal, cover_color, "
            "master_context, settings_json, NULL, NULL, blurb, author_bio, spine_color, language, book_type, lock_hash, "
            "lock_salt FROM books WHERE id = ?",
            {new_id, src.title + " (Copy)", now, now, id});
        if (!inserted) return inserted.failure();
        if (*inserted == 0) return fail("Book not found");
        if (auto done = copy_nodes(conn, id, new_id, now); !done) return done.failure();
        if (auto done = copy_lore(conn, id, new_id, now); !done) return done.failure();

        if (!src.cover_front_path && !src.cover_back_path) return load();
        auto data = app.app_data_dir();
        if (!data) return load();
        const fs::path folder = *data / "books" / new_id;
        std::error_code ec;
        const bool existed = fs::is_directory(folder, ec);
        if (!fs::create_directories(folder, ec) && !fs::is_directory(folder, ec)) return load();
        if (!existed) covers.created_folder = folder;
        std::optional<std::string> front, back;
        if (src.cover_front_path) front = copy_cover_file(*src.cover_front_path, folder, "front");
        if (front) covers.files.emplace_back(*front);
        if (src.cover_back_path) back = copy_cover_file(*src.cover_back_path, folder, "back");
        if (back) covers.files.emplace_back(*back);
        if (!front && !back) return load();
        auto updated = conn.exec("UPDATE books SET cover_front_path = ?, cover_back_path = ? WHERE id = ?", {front, back, new_id});
        if (!updated) return updated.failure();
        return load();
    });
    if (!copied) {
        covers.undo();
        return copied.failure();
    }
    // The copy keeps the source's password, which was given to get here.
    if (copied->is_locked == true) state.mark_book_unlocked(new_id);
    return std::move(*copied);
}

Result<std::vector<std::string>> delete_node(AppState& state, const AppHandle& app, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    const std::string stamp = utils::utc_now_rfc3339();
    auto failed = [&](const Error& e) -> Error {
        utils::log_app_error(app, "delete_node", e.message);
        return e;
    };

    // One transaction for the walk and the stamps: a kill or a failure half
    // way must never leave live nodes below trashed parents, and a restore
    // running meanwhile must not see half a deletion.
    auto trashed = (*pool)->transaction<std::vector<std::string>>([&](Conn& conn) -> Result<std::vector<std::string>> {
        auto found = conn.query_one("SELECT 1 AS found FROM nodes WHERE id = ?", {id});
        if (!found) return found.failure();
        if (!*found) return fail(node_not_found(id));
        // Breadth first over live children; the visited set keeps a stored
        // loop of parent links from running forever.
        std::vector<std::string> ids{id};
        std::unordered_set<std::string> seen{id};
        for (size_t i = 0; i < ids.size(); ++i) {
            auto rows = conn.query("SELECT id FROM nodes WHERE parent_id = ? AND deleted_at IS NULL", {ids[i]});
            if (!rows) return rows.failure();
            for (const auto& row : *rows) {
                auto child = row.text("id");
                if (!child) return child.failure();
                if (seen.insert(*child).second) ids.push_back(std::move(*child));
            }
        }
        for (const auto& node : ids) {
            if (auto r = conn.exec("UPDATE nodes SET deleted_at = ? WHERE id = ?", {stamp, node}); !r) return r.failure();
            if (auto r = conn.exec("UPDATE contents SET deleted_at = ? WHERE node_id = ?", {stamp, node}); !r)
                return r.failure();
        }
        return ids;
    });
    if (!trashed) return failed(trashed.failure());
    return trashed;
}

void register_book_delete_commands(Dispatcher& d) {
    d.add("delete_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        return json_result(delete_book(c.state, id));
    });
    d.add("delete_book_permanent", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto confirmed_title = a.text("confirmedTitle");
        if (!a.ok()) return a.failure();
        return json_result(delete_book_permanent(c.state, c.app, id, confirmed_title));
    });
    d.add("duplicate_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto new_id = a.text("newId");
        auto now = a.text("now");
        if (!a.ok()) return a.failure();
        return json_result(duplicate_book(c.app, c.state, id, new_id, now));
    });
    d.add("delete_node", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        return json_result(delete_node(c.state, c.app, id));
    });
}

}  // namespace olvane::commands::db
