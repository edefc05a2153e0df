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
#include "convert/markdown_writer.h"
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

//! Writes `data` to `path` so that the path holds either its old content or
//! all of the new one, whatever happens meanwhile. Without `sync` only the
//! sync steps are left out: a crash of the process still never leaves a
//! partial file.
Status write_file(const fs::path& path, std::string_view data, bool sync = true) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    utils::ReplaceOptions options;
    options.temp_path = [&] { return folder / (".olvane-backup-" + utils::random_hex(8)); };
    options.sync = sync;
    return utils::replace_file(path, data, options);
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

// The children index: per parent id (and for the top level) the indices
// of its children, stably sorted by position.
struct ChildrenIndex {
    std::vector<std::size_t> top;
    std::unordered_map<std::string, std::vector<std::size_t>> by_parent;

    explicit ChildrenIndex(const std::vector<doc::NodeRow>& nodes) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].parent_id) by_parent[*nodes[i].parent_id].push_back(i);
            else top.push_back(i);
        }
        auto by_position = [&](std::size_t a, std::size_t b) { return nodes[a].position < nodes[b].position; };
        std::stable_sort(top.begin(), top.end(), by_position);
        for (auto& [_, list] : by_parent) std::stable_sort(list.begin(), list.end(), by_position);
    }

    const std::vector<std::size_t>* children(const std::string& id) const {
        auto it = by_parent.find(id);
        return it == by_parent.end() ? nullptr : &it->second;
    }
};

// Depth-first walk without recursion. `visit(index)` is called for each
// reached node, the node's children follow before its next sibling. Each
// node is visited once at most, whatever the stored parent links say.
template <class Visit>
void walk_tree(const std::vector<doc::NodeRow>& nodes, const ChildrenIndex& index, Visit visit) {
    struct Frame {
        const std::vector<std::size_t>* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&index.top, 0}};
    std::vector<bool> visited(nodes.size(), false);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list->size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = (*frame.list)[frame.next++];
        if (visited[i]) continue;
        visited[i] = true;
        visit(i);
        if (const auto* kids = index.children(nodes[i].id); kids && !kids->empty()) stack.push_back({kids, 0});
    }
}

}  // namespace

std::vector<doc::NodeRow> backup_order(std::vector<doc::NodeRow> rows) {
    ChildrenIndex index(rows);
    std::vector<std::size_t> order;
    order.reserve(rows.size());
    walk_tree(rows, index, [&](std::size_t i) { order.push_back(i); });
    // Moved only after the walk: it still reads the ids.
    std::vector<doc::NodeRow> out;
    out.reserve(order.size());
    for (std::size_t i : order) out.push_back(std::move(rows[i]));
    return out;
}

doc::Book backup_book(std::vector<doc::NodeRow> ordered, bool read_documents) {
    doc::Book book;
    book.nodes.reserve(ordered.size());
    for (doc::NodeRow& row : ordered) {
        // The node as the exports read it, its content read here by the backup's own rule.
        std::optional<std::string> text = std::move(row.content);
        row.content.reset();
        auto read_node = doc::read_book_node(std::move(row), book.warnings);  // without content: never fails
        doc::BookNode node = read_node ? std::move(*read_node) : doc::BookNode{};
        node.stored = text.has_value();
        if (text && !read_documents) {
            // The stored text as it stands, trimmed: a text of white space only
            // still gives its (empty) paragraph, so the file keeps what was stored.
            if (!text->empty()) {
                doc::Section kept;
                const std::string_view t = utils::trim_white_space(*text);
                // Most texts need no trimming and are moved, not copied.
                kept.stored = t.size() == text->size() ? std::move(*text) : std::string(t);
                kept.form = doc::stored_form(kept.stored);
                node.content = std::move(kept);
            }
        } else if (text) {
            // Read alone, not through the exports' book: a section too deep to
            // read would fail the whole backup there, and the pictures are
            // written as the text they are stored as, so none is decoded.
            doc::SectionRead read = doc::read_section(*text);
            if (read.section) {
                node.content = std::move(read.section);
            } else if (read.error) {
                doc::Section kept;
                kept.stored = std::string(utils::trim_white_space(*text));
                kept.document = doc::read_plain_text(kept.stored);
                node.content = std::move(kept);
            }
        }
        book.nodes.push_back(std::move(node));
    }
    return book;
}

std::vector<TreeEntry> plan_backup_tree(const std::vector<doc::NodeRow>& ordered, const OwnTextFile& own_text) {
    enum class Kind { Folder, File };
    // Names taken in each folder of the tree (keyed by its relative path).
    std::map<std::string, std::map<std::string, Kind>> taken;
    // The ancestors of the node at hand with the folder each made for its
    // children: the rows come depth first, so a node's parent is on it.
    struct Open {
        const std::string* id;
        fs::path children;
    };
    std::vector<Open> open;
    std::vector<TreeEntry> out;
    out.reserve(ordered.size());
    auto file_name = [&](std::map<std::string, Kind>& names, const std::string& base) {
        std::string name = fit_name(base, ".md");
        for (int k = 2; names.count(name); ++k) name = fit_name(base, fmt::format(" ({}).md", k));
        names[name] = Kind::File;
        return name;
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const doc::NodeRow& node = ordered[i];
        while (!open.empty() && (!node.parent_id || *open.back().id != *node.parent_id)) open.pop_back();
        const fs::path here = open.empty() ? fs::path() : open.back().children;
        auto& names = taken[here.string()];
        const std::string base = sanitize_filename(node.title);
        fs::path child_folder = here;
        if (node.type == "part" || node.type == "chapter") {
            std::string name = base;
            for (int k = 2;; ++k) {
                auto it = names.find(name);
                if (it == names.end() || it->second == Kind::Folder) break;
                name = fit_name(base, fmt::format(" ({})", k));
            }
            names[name] = Kind::Folder;
            child_folder = here / name;
            out.push_back({i, true, child_folder});
            // Its own text opens its folder, so a child of the same name moves aside;
            // also when it has none, or a restore would take the child's file for its text.
            auto& inside = taken[child_folder.string()];
            std::string own = fit_name(base, ".md");
            for (int k = 2; inside.count(own); ++k) own = fit_name(base, fmt::format(" ({}).md", k));
            inside[own] = Kind::File;
            if (own_text && own_text(node, child_folder / own)) out.push_back({i, false, child_folder / own});
        } else if (node.type == "section") {
            out.push_back({i, false, here / file_name(names, base)});
        }
        // The node's children (if any) come next, one level deeper.
        open.push_back({&node.id, std::move(child_folder)});
    }
    return out;
}

Result<std::uint64_t> export_custom_backup_hierarchy(const doc::Book& book, const std::vector<TreeEntry>& plan,
                                                     const fs::path& folder) {
    std::uint64_t total = 0;
    for (const TreeEntry& entry : plan) {
        const fs::path target = folder / entry.relative;
        if (entry.folder) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) return fail(ec.message());
            continue;
        }
        const std::string markdown = convert::markdown::section_markdown(book.nodes.at(entry.index).content);
        // One sync per section file would make a large tree slow; the
        // rename alone keeps every file whole.
        if (auto written = write_file(target, markdown, false); !written) return written.failure();
        total += markdown.size();
    }
    return total;
}

std::string backup_manifest(const std::vector<doc::NodeRow>& ordered, const std::vector<TreeEntry>& plan) {
    Json files = Json::array();
    for (const TreeEntry& e : plan) {
        if (e.folder) continue;
        const doc::NodeRow& node = ordered[e.index];
        files.push_back({{"file", e.relative.generic_string()}, {"id", node.id}, {"type", node.type}, {"title", node.title}});
    }
    Json manifest{{"format", 1}, {"files", std::move(files)}};
    return manifest.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<std::uint64_t> write_backup_folder(std::vector<doc::NodeRow> ordered, const fs::path& target) {
    const std::vector<TreeEntry> plan = plan_backup_tree(ordered, [](const doc::NodeRow& node, const fs::path&) {
        return node.content && !utils::is_blank(*node.content);
    });
    const std::string manifest = backup_manifest(ordered, plan);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path temp;
    std::error_code ec;
    for (int attempt = 0; attempt < 16 && temp.empty(); ++attempt) {
        fs::path candidate = folder / (kUnfinishedBackupPrefix + utils::random_hex(8));
        if (fs::create_directory(candidate, ec)) temp = std::move(candidate);
        else if (ec) return fail(ec.message());
    }
    if (temp.empty()) return fail(errno_text(EEXIST));
    auto give_up = [&](Error e) -> Error {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return e;
    };
    auto total = export_custom_backup_hierarchy(backup_book(std::move(ordered)), plan, temp);
    if (!total) return give_up(total.failure());
    // A book without nodes leaves an empty book folder.
    const bool any_file = std::any_of(plan.begin(), plan.end(), [](const TreeEntry& e) { return !e.folder; });
    if (any_file)
        if (auto written = write_file(temp / kBackupManifest, manifest, false); !written) return give_up(written.failure());
    // Never over a folder that appeared meanwhile; a file system that cannot
    // promise that still refuses to rename over a folder with anything in it.
    int renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) renamed = ::rename(temp.c_str(), target.c_str());
    if (renamed != 0) return give_up(fail(errno_text(errno)));
    return *total;
}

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
        const std::string markdown = convert::markdown::backup_markdown(
            backup_book(std::move(rows), false), {book.title, book.author, out.created_at, trigger});
        if (auto written = write_file(backup_path, markdown); !written) return abandon(written.failure());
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
