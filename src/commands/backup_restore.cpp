#include "commands/backup_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "app.h"
#include "commands/assets.h"
#include "commands/backup.h"
#include "commands/export_naming.h"
#include "convert/backup_text.h"
#include "import/markdown_structure.h"
#include "doc/reader_text.h"
#include "utils/file_io.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::commands::backup {

namespace fs = std::filesystem;

namespace {

//! A regular file of at most `assets::kMaxReadBytes`, read without waiting on
//! a FIFO and never running on through a device or a growing file.
Result<std::string> read_text_file(const fs::path& path) {
    const std::string cannot = "Cannot read backup file: " + utils::lossy_utf8(path.string());
    auto read = utils::read_regular_file(path, assets::kMaxReadBytes);
    if (read) return std::move(*read);
    using Kind = utils::FileError::Kind;
    switch (read.error().kind) {
        case Kind::not_regular: return fail(cannot + ": not a regular file");
        case Kind::too_large: return fail(cannot + ": larger than 50 MiB");
        case Kind::open:
        case Kind::stat:
        case Kind::read: break;
    }
    return fail(cannot + ": " + std::strerror(read.error().code));
}

bool valid_utf8(std::string_view s) { return utils::lossy_utf8(s) == s; }

// The manifest of one book folder: each file below it with its node.
struct Manifest {
    fs::path folder;  // relative to the folder the restore reads
    std::vector<SectionPair> files;
};

Result<Manifest> read_manifest(const fs::path& file, fs::path folder) {
    const std::string cannot = "Cannot read backup manifest: " + utils::lossy_utf8(file.string());
    auto text = read_text_file(file);
    if (!text) return text.failure();
    Json parsed = Json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("files") || !parsed["files"].is_array())
        return fail(cannot + ": not a backup manifest");
    Manifest out{std::move(folder), {}};
    for (const Json& entry : parsed["files"]) {
        auto text_of = [&](const char* key) -> const std::string* {
            if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) return nullptr;
            return entry[key].get_ptr<const std::string*>();
        };
        const std::string *path = text_of("file"), *id = text_of("id"), *type = text_of("type"), *title = text_of("title");
        if (!path || !id || !type || !title) return fail(cannot + ": an entry lacks its file, id, type or title");
        const fs::path relative = fs::path(*path).lexically_normal();
        // Names below the book folder only.
        if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." ||
            utils::extension_or(relative, "") != "md")
            return fail(cannot + ": not a file of the backup: " + utils::lossy_utf8(*path));
        SectionPair pair{relative.stem().string(), {}, *type, (out.folder / relative).lexically_normal(), *id, *title, {}};
        out.files.push_back(std::move(pair));
    }
    return out;
}

bool unfinished(const fs::path& name) { return name.string().starts_with(kUnfinishedBackupPrefix); }

Status collect(const fs::path& root, const fs::path& folder, std::set<fs::path>& visited, std::vector<SectionPair>& out,
               std::vector<Manifest>& manifests) {
    std::error_code ec;
    // A folder reached twice (through a link) is read once, so loops end.
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return fail(ec.message());
    if (!visited.insert(canonical).second) return {};
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return fail(ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        const fs::path& p = entry.path();
        if (entry.is_directory(ec)) {
            // A backup cut short while it was written holds no backup.
            if (unfinished(p.filename())) continue;
            if (auto sub = collect(root, p, visited, out, manifests); !sub) return sub;
            continue;
        }
        if (ec) return fail(ec.message());
        if (p.filename() == kBackupManifest) {
            auto manifest = read_manifest(p, fs::relative(folder, root).lexically_normal());
            if (!manifest) return manifest.failure();
            manifests.push_back(std::move(*manifest));
            continue;
        }
        if (utils::extension_or(p, "") != "md") continue;
        std::string name = p.filename().string();
        std::string stem = name.substr(0, name.size() - 3);
        if (!valid_utf8(stem)) continue;
        SectionPair pair{std::move(stem), {}, "section", fs::relative(p, root), std::nullopt, std::nullopt, {}};
        // A file that cannot be read is kept with the reason: when it holds
        // a text of the book, the restore stops before anything changes.
        auto text = read_text_file(p);
        if (!text) pair.problem = text.error();
        else if (!valid_utf8(*text)) pair.problem = "Cannot read backup file: " + utils::lossy_utf8(p.string()) + ": not UTF-8 text";
        else pair.body = std::move(*text);
        out.push_back(std::move(pair));
    }
    return {};
}

// Gives the files their nodes from the manifests; a file a manifest names
// that is not there is added as one that cannot be read.
void apply_manifests(const fs::path& root, std::vector<Manifest>& manifests, std::vector<SectionPair>& pairs) {
    std::map<fs::path, std::size_t> by_file;
    for (std::size_t i = 0; i < pairs.size(); ++i) by_file.emplace(pairs[i].relative->lexically_normal(), i);
    for (Manifest& m : manifests) {
        for (SectionPair& named : m.files) {
            auto it = by_file.find(named.relative->lexically_normal());
            if (it == by_file.end()) {
                named.problem = "Cannot read backup file: " + utils::lossy_utf8((root / *named.relative).string()) +
                                ": missing from the backup";
                pairs.push_back(std::move(named));
                continue;
            }
            SectionPair& pair = pairs[it->second];
            pair.id = std::move(named.id);
            pair.type = std::move(named.type);
            pair.node_title = std::move(named.node_title);
        }
    }
}

std::vector<SectionPair> pairs_of(std::vector<convert::backup_text::NodeText> texts) {
    std::vector<SectionPair> out;
    out.reserve(texts.size());
    for (auto& t : texts)
        out.push_back({std::move(t.title), std::move(t.body), std::move(t.type), std::nullopt, std::move(t.id), std::nullopt, {}});
    return out;
}

}  // namespace

std::vector<SectionPair> parse_sections_from_markdown(std::string_view text) {
    return pairs_of(convert::backup_text::read_node_texts(text, false));
}

std::vector<SectionPair> read_backup_file_sections(std::string_view file) {
    return pairs_of(convert::backup_text::read_backup_file(file));
}

Result<std::vector<SectionPair>> read_sections_from_dir(const fs::path& folder) {
    std::vector<SectionPair> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    std::set<fs::path> visited;
    std::vector<Manifest> manifests;
    if (auto collected = collect(folder, folder, visited, out, manifests); !collected) return collected.failure();
    apply_manifests(folder, manifests, out);
    return out;
}

void to_json(Json& j, const RestoreOutcome& o) {
    RecordWriter(j, 3).add("restored", o.restored).add("missing", o.missing).add("safety_backup", o.safety_backup);
}

Result<RestoreOutcome> restore_from_backup(AppHandle& app, std::shared_ptr<db::Pool> pool,
                                           const std::string& backup_path, const std::string& book_id) {
    if (!pool) return fail("database not initialized");

    for (const fs::path& part : fs::path(backup_path))
        if (unfinished(part)) return fail("Not a backup: an unfinished backup folder: " + utils::lossy_utf8(backup_path));
    std::vector<SectionPair> pairs;
    std::error_code ec;
    const bool folder = fs::is_directory(backup_path, ec);
    if (folder) {
        auto read = read_sections_from_dir(backup_path);
        if (!read) return read.failure();
        pairs = std::move(*read);
    } else {
        auto text = read_text_file(backup_path);
        if (!text) return text.failure();
        if (!valid_utf8(*text)) return fail("Backup file is not UTF-8 text: " + utils::lossy_utf8(backup_path));
        pairs = read_backup_file_sections(*text);
    }

    auto book = pool->query_one("SELECT id FROM books WHERE id = ?", {book_id});
    if (!book) return book.failure();
    if (!*book) return fail("Book not found: " + book_id);
    auto nodes = read_backup_rows(*pool->acquire(), book_id, false);
    if (!nodes) return nodes.failure();
    const RestorePlan plan = plan_restore(pairs, *nodes);
    for (const RestoreMatch& m : plan.matches)
        if (!m.pair->problem.empty()) return fail(m.pair->problem);
    if (plan.matches.empty()) {
        if (folder) return fail("No file of the backup matches a section of the book: " + utils::lossy_utf8(backup_path));
        return fail("No section of the book matches the backup: " + utils::lossy_utf8(backup_path));
    }

    RestoreOutcome outcome;
    std::vector<std::string> bodies;
    bodies.reserve(plan.matches.size());
    for (const RestoreMatch& m : plan.matches) {
        // The files hold each text as Markdown: stored as the HTML it reads
        // as, so the section shows and prints its marks, not their markup.
        bodies.push_back(folder ? import::backup_section_to_html(m.pair->body) : m.pair->body);
    }
    outcome.restored = plan.restored;
    for (const SectionPair* pair : plan.gone) outcome.missing.push_back(pair->node_title.value_or(pair->title));

    // The texts about to be replaced are kept in a backup of their own
    // first; its log row commits with the restored texts, so a failed
    // restore leaves no backup behind either.
    BackupOptions keep;
    keep.keep_existing_files = true;
    auto safety = write_backup(app, *pool, book_id, kBeforeRestoreTrigger, keep);
    if (!safety) return fail("Cannot back up the current texts before restoring: " + safety.error());

    const std::string now = local_rfc3339(std::chrono::system_clock::now());
    auto written = pool->transaction<std::vector<std::string>>([&](db::Conn& conn) -> Result<std::vector<std::string>> {
        auto pruned = log_backup(conn, *safety);
        if (!pruned) return fail("Cannot back up the current texts before restoring: " + pruned.error());
        for (std::size_t i = 0; i < plan.matches.size(); ++i) {
            const RestoreMatch& m = plan.matches[i];
            // A node the backup holds no text for has none afterwards, as in the backup.
            if (bodies[i].empty()) {
                if (auto cleared = conn.exec("DELETE FROM contents WHERE node_id = ?", {m.node_id}); !cleared)
                    return cleared.failure();
                continue;
            }
            // A restored text of a trashed node stays in the trash with it.
            auto stored = conn.exec(
                "INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) "
                "SELECT id, ?, ?, ?, deleted_at FROM nodes WHERE id = ? "
                "ON CONFLICT(node_id) DO UPDATE SET content = excluded.content, word_count = excluded.word_count, "
                "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at",
                {bodies[i], static_cast<std::int64_t>(doc::reader_word_count(bodies[i])), now, m.node_id});
            if (!stored) return stored.failure();
        }
        return pruned;
    });
    if (!written) {
        discard_backup(*safety);
        return written.failure();
    }
    finish_backup(app, *safety, *written);
    outcome.safety_backup = safety->path;
    return outcome;
}

void register_restore_commands(Dispatcher& d) {
    d.add("restore_from_backup", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto backup_path = a.text("backupPath");
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        auto pool = db_pool(c.state);
        if (!pool) return pool.failure();
        return json_result(restore_from_backup(c.app, *pool, backup_path, book_id));
    });
}

}  // namespace olvane::commands::backup
