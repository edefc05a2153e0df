#include "commands/backup_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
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
        case Kind::open: return fail(cannot);
        case Kind::not_regular: return fail(cannot + ": not a regular file");
        case Kind::too_large: return fail(cannot + ": larger than 50 MiB");
        case Kind::stat:
        case Kind::read: break;
    }
    return fail(cannot + ": " + std::strerror(read.error().code));
}

bool valid_utf8(std::string_view s) { return utils::lossy_utf8(s) == s; }

Status collect(const fs::path& root, const fs::path& folder, std::set<fs::path>& visited, std::vector<SectionPair>& out) {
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
        if (entry.is_directory(ec)) {
            if (auto sub = collect(root, entry.path(), visited, out); !sub) return sub;
            continue;
        }
        if (ec) return fail(ec.message());
        const fs::path& p = entry.path();
        if (utils::extension_or(p, "") != "md" || !entry.is_regular_file(ec)) continue;
        std::string name = p.filename().string();
        std::string stem = name.substr(0, name.size() - 3);
        if (!valid_utf8(stem)) continue;
        auto text = read_text_file(p);
        if (!text || !valid_utf8(*text)) continue;
        out.push_back({std::move(stem), std::move(*text), "section", fs::relative(p, root)});
    }
    return {};
}

// " (N)" at the end of a file stem, as the tree writer adds it to tell
// sections of one name apart; answers the stem without it.
std::optional<std::string> without_counter(const std::string& stem) {
    if (stem.size() < 4 || stem.back() != ')') return std::nullopt;
    std::size_t open = stem.rfind(" (");
    if (open == std::string::npos || open + 3 > stem.size() - 1) return std::nullopt;
    for (std::size_t i = open + 2; i + 1 < stem.size(); ++i)
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
    return stem.substr(0, open);
}

// The book's nodes of one type in backup order, then those the tree walk does not reach.
std::vector<const doc::NodeRow*> nodes_in_order(const std::vector<doc::NodeRow>& ordered,
                                                const std::vector<doc::NodeRow>& nodes, std::string_view type) {
    std::vector<const doc::NodeRow*> out;
    std::set<std::string_view> seen;
    for (const doc::NodeRow& n : ordered) {
        seen.insert(n.id);
        if (n.type == type) out.push_back(&n);
    }
    for (const auto& n : nodes)
        if (n.type == type && !seen.count(n.id)) out.push_back(&n);
    return out;
}

struct Match {
    std::string node_id;
    const SectionPair* pair;
};

// Pairs of a single-file backup: the k-th pair of a type and title goes to
// the k-th node of that type and title, so same-titled nodes each get their own text.
std::vector<Match> match_by_title(const std::vector<SectionPair>& pairs, const std::vector<doc::NodeRow>& nodes) {
    const std::vector<doc::NodeRow> ordered = backup_order(nodes);
    std::map<std::pair<std::string, std::string>, std::deque<std::string>> free;
    for (const char* type : {"part", "chapter", "section"})
        for (const doc::NodeRow* n : nodes_in_order(ordered, nodes, type)) free[{type, convert::backup_text::one_line(n->title)}].push_back(n->id);
    std::vector<Match> out;
    for (const auto& pair : pairs) {
        auto it = free.find({pair.type, pair.title});
        if (it == free.end() || it->second.empty()) continue;
        out.push_back({it->second.front(), &pair});
        it->second.pop_front();
    }
    return out;
}

// Files of a folder backup: first by their place in the tree the writer
// would make of the book now, then by cleaned title for files that moved
// (sections before the texts of parts and chapters).
std::vector<Match> match_by_file(const std::vector<SectionPair>& pairs, const std::vector<doc::NodeRow>& nodes) {
    const std::vector<doc::NodeRow> ordered = backup_order(nodes);
    std::set<fs::path> files;
    for (const auto& pair : pairs)
        if (pair.relative) files.insert(*pair.relative);
    // A part or chapter had a text of its own where the backup holds its file.
    auto own_text = [&](const doc::NodeRow&, const fs::path& file) { return files.count(file) > 0; };
    std::map<fs::path, std::string> by_place;
    for (const TreeEntry& e : plan_backup_tree(ordered, own_text))
        if (!e.folder) by_place[e.relative] = ordered[e.index].id;
    std::set<std::string> taken;
    std::vector<const SectionPair*> left;
    std::vector<Match> out;
    for (const auto& pair : pairs) {
        auto it = pair.relative ? by_place.find(*pair.relative) : by_place.end();
        if (it != by_place.end() && !taken.count(it->second)) {
            taken.insert(it->second);
            out.push_back({it->second, &pair});
        } else {
            left.push_back(&pair);
        }
    }
    std::vector<const doc::NodeRow*> candidates;
    for (const char* type : {"section", "chapter", "part"})
        for (const doc::NodeRow* n : nodes_in_order(ordered, nodes, type)) candidates.push_back(n);
    std::vector<std::string> stems;
    for (const doc::NodeRow* s : candidates) {
        std::string file = fit_name(sanitize_filename(s->title), ".md");
        stems.push_back(file.substr(0, file.size() - 3));
    }
    auto first_free = [&](const std::string& stem) -> const doc::NodeRow* {
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (stems[i] == stem && !taken.count(candidates[i]->id)) return candidates[i];
        return nullptr;
    };
    // Exact names first, so "Scene.md" keeps the first section called Scene
    // and "Scene (2).md" the next, whatever order the files were listed in.
    std::vector<const SectionPair*> counted;
    for (const SectionPair* pair : left) {
        if (const doc::NodeRow* node = first_free(pair->title)) {
            taken.insert(node->id);
            out.push_back({node->id, pair});
        } else {
            counted.push_back(pair);
        }
    }
    for (const SectionPair* pair : counted) {
        auto base = without_counter(pair->title);
        const doc::NodeRow* node = base ? first_free(*base) : nullptr;
        if (!node) continue;
        taken.insert(node->id);
        out.push_back({node->id, pair});
    }
    return out;
}

}  // namespace

namespace {

std::vector<SectionPair> pairs_of(std::vector<convert::backup_text::NodeText> texts) {
    std::vector<SectionPair> out;
    out.reserve(texts.size());
    for (auto& t : texts) out.push_back({std::move(t.title), std::move(t.body), std::move(t.type), std::nullopt});
    return out;
}

}  // namespace

std::vector<SectionPair> parse_sections_from_markdown(std::string_view text) {
    return pairs_of(convert::backup_text::read_node_texts(text, false));
}

Result<std::vector<SectionPair>> read_sections_from_dir(const fs::path& folder) {
    std::vector<SectionPair> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    std::set<fs::path> visited;
    if (auto collected = collect(folder, folder, visited, out); !collected) return collected.failure();
    return out;
}

Status restore_from_backup(AppHandle& app, std::shared_ptr<db::Pool> pool, const std::string& backup_path,
                           const std::string& book_id) {
    if (!pool) return fail("database not initialized");

    std::vector<SectionPair> pairs;
    std::error_code ec;
    const bool folder = fs::is_directory(backup_path, ec);
    if (folder) {
        auto read = read_sections_from_dir(backup_path);
        if (!read) return read.failure();
        pairs = std::move(*read);
        // The files hold each text as Markdown: stored as the HTML it reads
        // as, so the section shows and prints its marks, not their markup.
        for (SectionPair& pair : pairs) pair.body = import::backup_section_to_html(pair.body);
    } else {
        auto text = read_text_file(backup_path);
        if (!text) return text.failure();
        if (!valid_utf8(*text)) return fail("Backup file is not UTF-8 text: " + utils::lossy_utf8(backup_path));
        pairs = pairs_of(convert::backup_text::read_backup_file(*text));
    }

    auto book = pool->query_one("SELECT id FROM books WHERE id = ?", {book_id});
    if (!book) return book.failure();
    if (!*book) return fail("Book not found: " + book_id);
    auto nodes = read_backup_rows(*pool->acquire(), book_id, false);
    if (!nodes) return nodes.failure();
    const std::vector<Match> matches = folder ? match_by_file(pairs, *nodes) : match_by_title(pairs, *nodes);
    if (matches.empty()) return fail("No section of the book matches the backup: " + utils::lossy_utf8(backup_path));

    // The texts about to be replaced are kept in a backup of their own
    // first; its log row commits with the restored texts, so a failed
    // restore leaves no backup behind either.
    BackupOptions keep;
    keep.keep_existing_files = true;
    auto safety = write_backup(app, *pool, book_id, "manual", keep);
    if (!safety) return fail("Cannot back up the current texts before restoring: " + safety.error());

    const std::string now = local_rfc3339(std::chrono::system_clock::now());
    auto written = pool->transaction<std::vector<std::string>>([&](db::Conn& conn) -> Result<std::vector<std::string>> {
        auto pruned = log_backup(conn, *safety);
        if (!pruned) return fail("Cannot back up the current texts before restoring: " + pruned.error());
        if (auto cleared = conn.exec("DELETE FROM contents WHERE node_id IN (SELECT id FROM nodes WHERE book_id = ?)",
                                     {book_id});
            !cleared)
            return cleared.failure();
        for (const Match& m : matches) {
            // A node the backup holds no text for keeps no row, as before the backup.
            if (m.pair->body.empty()) continue;
            // A restored text of a trashed node stays in the trash with it.
            auto stored = conn.exec(
                "INSERT INTO contents (node_id, content, word_count, updated_at, deleted_at) "
                "SELECT id, ?, ?, ?, deleted_at FROM nodes WHERE id = ? "
                "ON CONFLICT(node_id) DO UPDATE SET content = excluded.content, word_count = excluded.word_count, "
                "updated_at = excluded.updated_at",
                {m.pair->body, static_cast<std::int64_t>(doc::reader_word_count(m.pair->body)), now, m.node_id});
            if (!stored) return stored.failure();
        }
        return pruned;
    });
    if (!written) {
        discard_backup(*safety);
        return written.failure();
    }
    finish_backup(app, *safety, *written);
    return {};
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
