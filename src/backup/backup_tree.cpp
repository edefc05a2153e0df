#include "backup/backup_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "backup/section_text.h"
#include "doc/content_reader.h"
#include "doc/text_reader.h"
#include "utils/file_io.h"
#include "utils/naming.h"
#include "utils/random.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::backup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using utils::errno_text;
using utils::fit_name;
using utils::sanitize_filename;

namespace {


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

bool unfinished(const fs::path& name) { return name.string().starts_with(kUnfinishedBackupPrefix); }

Status write_whole_file(const fs::path& path, std::string_view data, bool sync) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    utils::ReplaceOptions options;
    options.temp_path = [&] { return folder / (".olvane-backup-" + utils::random_hex(8)); };
    options.sync = sync;
    return utils::replace_file(path, data, options);
}

// A regular file of at most `kMaxBackupFileBytes`, read without waiting on
// a FIFO and never running on through a device or a growing file.
Result<std::string> read_backup_text(const fs::path& path) {
    const std::string cannot = "Cannot read backup file: " + utils::lossy_utf8(path.string());
    auto read = utils::read_regular_file(path, kMaxBackupFileBytes);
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
        const std::string markdown = section_markdown(book.nodes.at(entry.index).content);
        // One sync per section file would make a large tree slow; the
        // rename alone keeps every file whole.
        if (auto written = write_whole_file(target, markdown, false); !written) return written.failure();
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
        if (auto written = write_whole_file(temp / kBackupManifest, manifest, false); !written) return give_up(written.failure());
    // Never over a folder that appeared meanwhile; a file system that cannot
    // promise that still refuses to rename over a folder with anything in it.
    int renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) renamed = ::rename(temp.c_str(), target.c_str());
    if (renamed != 0) return give_up(fail(errno_text(errno)));
    return *total;
}

namespace {

bool valid_utf8(std::string_view s) { return utils::lossy_utf8(s) == s; }

// The manifest of one book folder: each file below it with its node.
struct Manifest {
    fs::path folder;  // relative to the folder the restore reads
    std::vector<SectionPair> files;
};

Result<Manifest> read_manifest(const fs::path& file, fs::path folder) {
    const std::string cannot = "Cannot read backup manifest: " + utils::lossy_utf8(file.string());
    auto text = read_backup_text(file);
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
        auto text = read_backup_text(p);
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

std::vector<SectionPair> pairs_of(std::vector<NodeText> texts) {
    std::vector<SectionPair> out;
    out.reserve(texts.size());
    for (auto& t : texts)
        out.push_back({std::move(t.title), std::move(t.body), std::move(t.type), std::nullopt, std::move(t.id), std::nullopt, {}});
    return out;
}

}  // namespace

std::vector<SectionPair> parse_sections_from_markdown(std::string_view text) {
    return pairs_of(read_node_texts(text, false));
}

std::vector<SectionPair> read_backup_file_sections(std::string_view file) {
    return pairs_of(read_backup_file(file));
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

}  // namespace olvane::backup
