#include "commands/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "commands/backup_restore.h"
#include "commands/export_naming.h"
#include "backup/backup_file.h"
#include "backup/backup_tree.h"
#include "db/row_view.h"
#include "doc/content_reader.h"
#include "doc/text_reader.h"
#include "utils/file_io.h"
#include "utils/logger.h"
#include "utils/opener.h"
#include "utils/process.h"
#include "utils/random.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/time.h"
#include "utils/white_space.h"

namespace olvane::commands::backup {

namespace fs = std::filesystem;
using db::Pool;
using olvane::backup::backup_book;
using olvane::backup::backup_order;
using olvane::backup::write_backup_folder;

namespace {

constexpr const char* kNoRows = "no rows returned by a query that expected to return at least one row";
constexpr const char* kWriteTestFile = ".olvane-write-test";
constexpr std::int64_t kKeptBackups = 30;

std::string path_text(const fs::path& p) { return utils::lossy_utf8(p.string()); }

using utils::errno_text;

//! Creates a new file of a unique name in `folder`; links are never followed
//! and nothing that exists is opened.
Result<std::pair<fs::path, utils::Fd>> create_unique(const fs::path& folder, const std::string& prefix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = folder / (prefix + utils::random_hex(8));
        auto created = utils::create_new_file(candidate, 0644);
        if (created) return std::make_pair(candidate, std::move(*created));
        if (errno != EEXIST) return created.failure();
    }
    return fail(errno_text(EEXIST));
}

//! Writes and removes a test file of a unique name; the error is the
//! system's message. The file is created new, so a link or a file of the
//! user's that happens to carry the name is never written or removed.
Status write_test(const fs::path& folder) {
    auto created = create_unique(folder, std::string(kWriteTestFile) + "-");
    if (!created) return created.failure();
    Status written = utils::write_all(created->second.get(), "test");
    std::error_code ignored;
    fs::remove(created->first, ignored);
    return written;
}

}  // namespace

Result<std::vector<doc::NodeRow>> read_backup_rows(db::Conn& conn, const std::string& book_id, bool with_texts) {
    // Read in place, row by row: a backup reads every text of the book, and
    // each is copied once, straight into its node.
    std::vector<doc::NodeRow> nodes;
    Status listed = db::each_row(
        conn, "SELECT id, type, title, parent_id, position FROM nodes WHERE book_id = ? ORDER BY position", {book_id},
        [&](const db::RowView& row) -> Status {
            auto id = row.text(0);
            if (!id) return id.failure();
            auto type = row.text(1);
            if (!type) return type.failure();
            auto title = row.text(2);
            if (!title) return title.failure();
            auto parent = row.opt_text(3);
            if (!parent) return parent.failure();
            auto position = row.i64(4);
            if (!position) return position.failure();
            doc::NodeRow& n = nodes.emplace_back();
            n.id = *id;
            n.type = *type;
            n.title = *title;
            if (*parent) n.parent_id = std::string(**parent);
            n.position = *position;
            return {};
        });
    if (!listed) return listed.failure();
    if (!with_texts) return nodes;
    std::unordered_map<std::string_view, doc::NodeRow*> by_id;
    by_id.reserve(nodes.size());
    for (doc::NodeRow& n : nodes) by_id.emplace(n.id, &n);
    Status texts = db::each_row(
        conn,
        "SELECT c.node_id AS node_id, c.content AS content FROM contents c JOIN nodes n ON n.id = c.node_id "
        "WHERE n.book_id = ?",
        {book_id}, [&](const db::RowView& row) -> Status {
            auto id = row.text(0);
            // Content that cannot be read as text counts as no text.
            auto content = row.text(1);
            if (!id || !content || content->empty()) return {};
            auto it = by_id.find(*id);
            if (it != by_id.end() && !it->second->content) it->second->content = std::string(*content);
            return {};
        });
    if (!texts) return texts.failure();
    return nodes;
}

namespace {

struct BookBasic {
    std::string title;
    std::string author;
};

Result<BookBasic> read_book(db::Conn& conn, const std::string& book_id) {
    auto row = conn.query_one("SELECT title, author FROM books WHERE id = ?", {book_id});
    if (!row) return row.failure();
    if (!*row) return fail(kNoRows);
    BookBasic book;
    auto title = (*row)->text("title");
    if (!title) return title.failure();
    auto author = (*row)->text("author");
    if (!author) return author.failure();
    book.title = std::move(*title);
    book.author = std::move(*author);
    return book;
}

//! The `backup_folder` setting; absent for a missing, NULL or empty value.
//! A failed read is an error: guessing the default folder would put the
//! backup where the writer does not look for it.
Result<std::optional<std::string>> custom_folder_setting(Pool& pool) {
    auto row = pool.query_one("SELECT value FROM settings WHERE key = ?", {"backup_folder"});
    if (!row) return row.failure();
    if (!*row) return std::optional<std::string>();
    auto value = (*row)->opt_text("value");
    if (!value || !*value || (*value)->empty()) return std::optional<std::string>();
    return std::optional<std::string>(**value);
}

fs::path without_trailing_separator(fs::path p) {
    p = p.lexically_normal();
    if (!p.empty() && p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    return without_trailing_separator(a) == without_trailing_separator(b);
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

// Whether a pruned path may go: below one of the backup roots, and no
// remaining log row names it or something inside it. Asked inside the
// transaction that removed the rows; the files go after its commit.
Result<bool> prunable(db::Conn& conn, const std::string& file_path, const std::vector<fs::path>& roots) {
    if (file_path.empty()) return false;
    auto still_named = conn.query_one(
        "SELECT COUNT(*) AS n FROM backup_log WHERE file_path = ? OR substr(file_path, 1, ?) = ?",
        {file_path, static_cast<std::int64_t>(file_path.size() + 1), file_path + "/"});
    if (!still_named) return still_named.failure();
    if (!*still_named) return false;
    auto count = (*still_named)->i64("n");
    if (!count) return count.failure();
    if (*count != 0) return false;
    const fs::path target = resolved(file_path);
    for (const auto& root : roots)
        if (utils::is_below(resolved(root), target)) return true;
    return false;
}

// Removes the log rows of automatic and shutdown backups beyond the newest
// ones kept; answers the paths whose files may go once this commits.
Result<std::vector<std::string>> prune_rows(db::Conn& conn, const std::string& book_id, const std::vector<fs::path>& roots) {
    std::vector<std::string> files;
    auto counted = conn.query_one(
        "SELECT COUNT(*) AS n FROM backup_log WHERE book_id = ? AND trigger NOT IN (?, ?)",
        {book_id, "manual", kBeforeRestoreTrigger});
    if (!counted) return counted.failure();
    std::int64_t count = 0;
    if (*counted)
        if (auto n = (*counted)->i64("n")) count = *n;
    if (count <= kKeptBackups) return files;
    auto rows = conn.query(
        "SELECT id, file_path FROM backup_log WHERE book_id = ? AND trigger NOT IN (?, ?) ORDER BY created_at ASC LIMIT ?",
        {book_id, "manual", kBeforeRestoreTrigger, count - kKeptBackups});
    if (!rows) return rows.failure();
    for (const auto& row : *rows) {
        auto id = row.text("id");
        auto file_path = row.text("file_path");
        const std::string id_text = id ? *id : std::string();
        const std::string path = file_path ? *file_path : std::string();
        if (auto removed = conn.exec("DELETE FROM backup_log WHERE id = ?", {id_text}); !removed) return removed.failure();
        auto may_go = prunable(conn, path, roots);
        if (!may_go) return may_go.failure();
        if (*may_go) files.push_back(path);
    }
    return files;
}

void remove_backup_path(const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec))) fs::remove_all(target, ec);
    else fs::remove(target, ec);
}

// The folders of `folder` and its parents that do not exist yet, deepest first.
std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
        out.push_back(at);
        if (at == at.parent_path()) break;
    }
    return out;
}

//! Whether a `backup_log` row names `path`.
Result<bool> named_by_log(Pool& pool, const fs::path& path) {
    auto row = pool.query_one("SELECT 1 AS named FROM backup_log WHERE file_path = ? LIMIT 1", {path_text(path)});
    if (!row) return row.failure();
    return row->has_value();
}

// Names chosen by backups that are still being written: two backups of one
// book in the same minute must not pick the same free name.
std::mutex g_reserved_mutex;
std::set<std::string> g_reserved;

void release_name(const std::string& path) {
    std::lock_guard lock(g_reserved_mutex);
    g_reserved.erase(path);
}

// The first of `make(1)`, `make(2)`, … in `folder` that no log row names
// and no other running backup has taken, and, with `keep_existing`, that
// does not exist either. The name stays taken until `release_name`.
template <class Make>
Result<fs::path> free_name(Pool& pool, const fs::path& folder, bool keep_existing, Make make) {
    std::lock_guard lock(g_reserved_mutex);
    for (int k = 1; k <= 100000; ++k) {
        fs::path candidate = folder / make(k);
        std::error_code ec;
        if (keep_existing && fs::exists(fs::symlink_status(candidate, ec))) continue;
        if (g_reserved.count(path_text(candidate))) continue;
        auto named = named_by_log(pool, candidate);
        if (!named) return named.failure();
        if (*named) continue;
        g_reserved.insert(path_text(candidate));
        return candidate;
    }
    return fail("No free backup name left in " + path_text(folder));
}

}  // namespace

Result<std::string> do_create_backup(AppHandle& app, std::shared_ptr<Pool> pool, const std::string& book_id,
                                     const std::string& trigger) {
    return do_create_backup(app, std::move(pool), book_id, trigger, BackupOptions{});
}

Result<PendingBackup> write_backup(AppHandle& app, Pool& pool, const std::string& book_id, const std::string& trigger,
                                   const BackupOptions& options) {
    std::vector<doc::NodeRow> rows;
    BookBasic book;
    {
        // The book and its rows as one commit left them, read in one short
        // snapshot; the connection goes back before anything is built.
        auto lease = pool.acquire();
        auto read = lease->read_transaction<void>([&](db::Conn& conn) -> Status {
            auto basic = read_book(conn, book_id);
            if (!basic) return basic.failure();
            book = std::move(*basic);
            auto listed = read_backup_rows(conn, book_id, true);
            if (!listed) return listed.failure();
            rows = std::move(*listed);
            return {};
        });
        if (!read) return read.failure();
    }
    rows = backup_order(std::move(rows));

    const auto now = std::chrono::system_clock::now();
    PendingBackup out;
    out.book_id = book_id;
    out.trigger = trigger;
    out.title = book.title;
    out.created_at = local_rfc3339(now);

    auto data_dir = app.app_data_dir();
    if (!data_dir) return data_dir.failure();
    out.data_dir = *data_dir;
    const fs::path default_root = *data_dir / "backups";

    fs::path root = default_root;
    auto custom = custom_folder_setting(pool);
    if (!custom) return custom.failure();
    if (*custom) {
        std::error_code ec;
        if (!fs::is_directory(**custom, ec)) {
            utils::log_stderr("Warning: Custom backup path does not exist or is not a directory: " + **custom);
        } else if (auto owned = utils::check_target_path(*data_dir, **custom, utils::TargetUse::Backup); !owned) {
            // Inside the data folder only the default backups folder is ours to fill.
            utils::log_stderr("Warning: " + owned.error());
        } else if (!write_test(**custom)) {
            utils::log_stderr("Warning: Custom backup path is not writable: " + **custom);
        } else {
            root = **custom;
        }
    }
    out.default_layout = same_folder(root, default_root);
    out.roots = {default_root};
    if (*custom) out.roots.emplace_back(**custom);

    fs::path backup_path;
    std::error_code ec;
    // Whatever this backup creates goes again when it fails.
    auto abandon = [&](Error e) -> Error {
        discard_backup(out);
        return e;
    };
    if (out.default_layout) {
        const fs::path folder = default_root / sanitize_filename(book_id) / utils::local_time_text(now, "%Y-%m-%d");
        out.created_folders = missing_folders(folder);
        fs::create_directories(folder, ec);
        if (ec) return abandon(fail(ec.message()));
        const std::string slug = slugify(book.title);
        const std::string tail = std::string(utils::truncate_utf8(sanitize_filename(trigger), 200));
        const std::string minute = utils::local_time_text(now, "%H-%M");
        auto name = [&](int k) {
            return fit_name(slug, fmt::format("-{}-{}{}.md", minute, tail, k > 1 ? fmt::format("-{}", k) : ""));
        };
        auto chosen = free_name(pool, folder, options.keep_existing_files, name);
        if (!chosen) return abandon(chosen.failure());
        backup_path = std::move(*chosen);
        out.reserved = path_text(backup_path);
        out.created = !fs::exists(fs::symlink_status(backup_path, ec));
        const std::string markdown = olvane::backup::write_backup_file(
            backup_book(std::move(rows), false), {book.title, book.author, out.created_at, trigger});
        if (auto written = olvane::backup::write_whole_file(backup_path, markdown); !written) return abandon(written.failure());
        out.size = static_cast<std::int64_t>(markdown.size());
    } else {
        const fs::path stamp_folder = root / utils::local_time_text(now, "%Y-%m-%d_%H-%M-%S");
        const std::string book_folder = sanitize_filename(book.title);
        auto name = [&](int k) { return k > 1 ? fit_name(book_folder, fmt::format(" ({})", k)) : book_folder; };
        // A folder of its own every time: the tree is renamed into place whole.
        auto chosen = free_name(pool, stamp_folder, true, name);
        if (!chosen) return chosen.failure();
        backup_path = std::move(*chosen);
        out.reserved = path_text(backup_path);
        out.created_folders = missing_folders(stamp_folder);
        fs::create_directories(stamp_folder, ec);
        if (ec) return abandon(fail(ec.message()));
        auto total = write_backup_folder(std::move(rows), backup_path);
        if (!total) return abandon(total.failure());
        out.created = true;
        out.size = static_cast<std::int64_t>(*total);
    }
    out.path = path_text(backup_path);
    return out;
}

Result<std::vector<std::string>> log_backup(db::Conn& conn, const PendingBackup& backup) {
    auto logged = conn.exec(
        "INSERT INTO backup_log (id, book_id, file_path, trigger, created_at, size_bytes) VALUES (?, ?, ?, ?, ?, ?)",
        {utils::uuid_v4(), backup.book_id, backup.path, backup.trigger, backup.created_at, backup.size});
    if (!logged) return logged.failure();
    if (backup.trigger == "manual" || backup.trigger == kBeforeRestoreTrigger) return std::vector<std::string>();
    return prune_rows(conn, backup.book_id, backup.roots);
}

void discard_backup(const PendingBackup& backup) {
    // A file that stood there before (no log row named it) was replaced
    // whole and stays; one this backup made goes again, and so do the
    // folders it made, once empty.
    if (backup.created && !backup.path.empty()) remove_backup_path(backup.path);
    if (!backup.reserved.empty()) release_name(backup.reserved);
    for (const auto& folder : backup.created_folders) {
        std::error_code ec;
        if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec)) break;
    }
}

void finish_backup(AppHandle& app, const PendingBackup& backup, const std::vector<std::string>& pruned) {
    // Logged now: the log row keeps the name taken from here on.
    if (!backup.reserved.empty()) release_name(backup.reserved);
    for (const auto& path : pruned) remove_backup_path(resolved(path));
    if (backup.default_layout) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(backup.data_dir / ".git", ec))) {
            const std::string repo = backup.data_dir.string();
            (void)utils::run_quietly({"git", "-C", repo, "add", "--", backup.path});
            (void)utils::run_quietly(
                {"git", "-C", repo, "commit", "-m", fmt::format("Backup: {} - {}", backup.title, backup.created_at)});
        }
    }
    Json payload;
    RecordWriter(payload, 3).add("book_id", backup.book_id).add("path", backup.path).add("created_at", backup.created_at);
    (void)app.emit("backup-complete", payload);
}

namespace {

// The books of each store whose background backup is being read and
// written. On a machine too busy to give an idle-priority thread a core,
// a tenth save could otherwise start one backup after another, each
// holding a connection of the store's pool while it waits.
class BackgroundClaims {
public:
    bool take(const Pool* pool, const std::string& book_id) {
        std::lock_guard lock(mutex_);
        return claims_.emplace(pool, book_id).second;
    }
    void give_back(const Pool* pool, const std::string& book_id) {
        std::lock_guard lock(mutex_);
        claims_.erase({pool, book_id});
    }

private:
    std::mutex mutex_;
    std::set<std::pair<const Pool*, std::string>> claims_;
};
BackgroundClaims g_background;

}  // namespace

Result<std::string> do_create_backup(AppHandle& app, std::shared_ptr<Pool> pool, const std::string& book_id,
                                     const std::string& trigger, const BackupOptions& options) {
    if (!pool) return fail("database not initialized");
    Result<PendingBackup> pending = fail("the backup was not written");
    auto write = [&] { pending = write_backup(app, *pool, book_id, trigger, options); };
    if (options.background) {
        if (!g_background.take(pool.get(), book_id)) return fail(kBackgroundBackupRunning);
        // Given back before the log row (from then on nothing is held), also
        // when the work throws.
        struct GiveBack {
            const Pool* pool;
            const std::string& book_id;
            ~GiveBack() { g_background.give_back(pool, book_id); }
        } give_back{pool.get(), book_id};
        utils::run_at_background_priority(write);
    } else {
        write();
    }
    if (!pending) return pending.failure();
    // The log row and the pruning commit together; until then the files of
    // pruned backups stay, and a failure takes the new backup away again.
    auto pruned = pool->transaction<std::vector<std::string>>(
        [&](db::Conn& conn) -> Result<std::vector<std::string>> { return log_backup(conn, *pending); });
    if (!pruned) {
        discard_backup(*pending);
        return pruned.failure();
    }
    finish_backup(app, *pending, *pruned);
    return pending->path;
}

void to_json(Json& j, const BackupMeta& m) {
    RecordWriter(j, 5)
        .add("id", m.id)
        .add("file_path", m.file_path)
        .add("trigger", m.trigger)
        .add("created_at", m.created_at)
        .add("size_bytes", m.size_bytes);
}

Result<std::string> create_backup(AppState& state, AppHandle& app, const std::string& book_id,
                                  const std::string& triggered_by) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    return do_create_backup(app, *pool, book_id, triggered_by);
}

Result<std::vector<BackupMeta>> get_backup_list(AppState& state, const std::string& book_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto rows = (*pool)->query(
        "SELECT id, file_path, trigger, created_at, size_bytes FROM backup_log WHERE book_id = ? "
        "ORDER BY created_at DESC LIMIT 50",
        {book_id});
    if (!rows) return rows.failure();
    return db::map_rows<BackupMeta>(*rows, [](const db::Row& row) -> Result<BackupMeta> {
        BackupMeta m;
        auto id = row.text("id");
        if (!id) return id.failure();
        auto file_path = row.text("file_path");
        if (!file_path) return file_path.failure();
        auto trigger = row.text("trigger");
        if (!trigger) return trigger.failure();
        auto created_at = row.text("created_at");
        if (!created_at) return created_at.failure();
        auto size = row.i64("size_bytes");
        if (!size) return size.failure();
        m.id = std::move(*id);
        m.file_path = std::move(*file_path);
        m.trigger = std::move(*trigger);
        m.created_at = std::move(*created_at);
        m.size_bytes = *size;
        return m;
    });
}

Result<std::string> get_default_backup_path(const AppHandle& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return data_dir.failure();
    return path_text(*data_dir / "backups");
}

Result<bool> validate_backup_path(const AppHandle& app, const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return fail("Folder does not exist");
    if (!fs::is_directory(status)) return fail("Path is not a folder");
    auto data_dir = app.app_data_dir();
    if (!data_dir) return data_dir.failure();
    if (auto owned = utils::check_target_path(*data_dir, path, utils::TargetUse::Backup); !owned) return owned.failure();
    if (auto tested = write_test(path); !tested) return fail("Cannot write to folder: " + tested.error());
    return true;
}

Status open_backup_folder(AppState& state, const AppHandle& app, const std::string& book_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    fs::path target;
    std::error_code ec;
    auto custom = custom_folder_setting(**pool);
    if (!custom) return custom.failure();
    if (*custom && fs::is_directory(**custom, ec)) {
        target = **custom;
    } else {
        auto data_dir = app.app_data_dir();
        if (!data_dir) return data_dir.failure();
        target = *data_dir / "backups" / sanitize_filename(book_id);
    }
    fs::create_directories(target, ec);
    // An absolute path can never be taken for an option of the opener.
    fs::path absolute = fs::absolute(target, ec);
    if (!ec) target = absolute;
    return utils::open_with_system(path_text(target));
}

std::string get_readable_path(const AppHandle& app, const std::string& path) {
    auto home = app.home_dir();
    if (!home) return path;
    const std::string home_text = path_text(*home);
    if (home_text.empty() || path.rfind(home_text, 0) != 0) return path;
    return "~" + path.substr(home_text.size());
}

void register_backup_commands(Dispatcher& d) {
    d.add("create_backup", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto triggered_by = a.text("triggeredBy");
        if (!a.ok()) return a.failure();
        return json_result(create_backup(c.state, c.app, book_id, triggered_by));
    });
    d.add("get_backup_list", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        return json_result(get_backup_list(c.state, book_id));
    });
    d.add("get_default_backup_path", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(get_default_backup_path(c.app));
    });
    d.add("validate_backup_path", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto path = a.text("path");
        if (!a.ok()) return a.failure();
        return json_result(validate_backup_path(c.app, path));
    });
    d.add("open_backup_folder", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        return json_result(open_backup_folder(c.state, c.app, book_id));
    });
    d.add("get_readable_path", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto path = a.text("path");
        if (!a.ok()) return a.failure();
        return Json(get_readable_path(c.app, path));
    });
    register_restore_commands(d);
}

}  // namespace olvane::commands::backup
