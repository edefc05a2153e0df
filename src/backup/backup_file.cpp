/*
 * Turns a book into one text file and cuts such a file back into node texts. The writer emits a
 * front matter block, a title heading, then a heading and guarded text per node. The reader takes
 * the guard flag and the ids from the front matter, splits the rest at the headings and pairs ids
 * with texts by position. Both directions share the line splitter and the guard test, so a change
 * to either affects writing and reading alike.
 */
#include "backup/backup_file.h"

#include <optional>

#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::backup {

namespace {

// The backslashes a line begins with, when a "#" follows them.
std::optional<std::size_t> guard_depth(std::string_view line) {
    // Depth 0 is a result of its own: "#" gives 0, "\\#" gives 2, and "\a" gives nothing. The
    // writer guards a line at any depth, while the reader strips only above 0.
    std::size_t k = 0;
    while (k < line.size() && line[k] == '\\') ++k;
    if (k < line.size() && line[k] == '#') return k;
    return std::nullopt;
}

// Calls `each(line, had_line_feed)` for every line of `text`.
template <class Each>
void each_line(std::string_view text, Each each) {
    // "a\n" yields one line with a line feed and no empty line after it; "a\nb" ends with "b" and
    // false. This lets append_guarded reproduce the final line ending exactly.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            each(text.substr(pos), false);
            return;
        }
        each(text.substr(pos, nl - pos), true);
        pos = nl + 1;
    }
}

}  // namespace

// The id "a b%" is appended as " a%20b%25". Bytes from 0x80 up pass unchanged, and an empty id
// leaves just its space, which read_node_ids reads back as an empty field.
void append_node_id(std::string& line, std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    line.push_back(' ');
    for (const char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '%') {
            line.push_back('%');
            line.push_back(kHex[u >> 4]);
            line.push_back(kHex[u & 0xF]);
        } else {
            line.push_back(c);
        }
    }
}

std::string one_line(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return std::string(utils::trim_white_space(out));
}

void append_guarded(std::string& out, std::string_view stored) {
    each_line(stored, [&](std::string_view line, bool line_feed) {
        // "# x" is stored as "\# x" and "\# x" as "\\# x", so taking one backslash off is
        // unambiguous.
        if (guard_depth(line)) out.push_back('\\');
        out.append(line);
        if (line_feed) out.push_back('\n');
    });
}

std::vector<NodeText> read_node_texts(std::string_view text, bool guarded) {
    std::vector<NodeText> out;
    std::optional<NodeText> current;
    std::string body;
    // Closes the open node, if there is one; called at each heading and once more at the end, or
    // the last node would be lost.
    auto finish = [&] {
        if (current) {
            current->body = std::string(utils::trim_white_space(body));
            out.push_back(std::move(*current));
        }
        current.reset();
        body.clear();
    };
    each_line(text, [&](std::string_view line, bool) {
        if (!guarded && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The space is part of each prefix, so "##### x" and "# x" match none and count as
        // ordinary lines.
        const std::size_t marks = line.starts_with("#### ") ? 4
                                  : line.starts_with("### ") ? 3
                                  : line.starts_with("## ")  ? 2
                                                             : 0;
        if (marks > 0) {
            finish();
            current = NodeText{marks == 4 ? "section" : marks == 3 ? "chapter" : "part",
                               std::string(utils::trim_white_space(line.substr(marks + 1))), {}, std::nullopt};
            return;
        }
        if (!current) return;
        if (guarded && guard_depth(line).value_or(0) > 0) line.remove_prefix(1);
        body.append(line);
        body.push_back('\n');
    });
    finish();
    return out;
}

namespace {

// The ids of a "nodes:" value; none when a field is not as written.
std::optional<std::vector<std::string>> read_node_ids(std::string_view value) {
    std::vector<std::string> ids;
    // An empty list, unlike nullopt, means the line was readable but named no ids.
    if (value.empty()) return ids;
    if (value.front() != ' ') return std::nullopt;
    value.remove_prefix(1);
    std::string id;
    // Runs one step past the end so that the last id, which no space follows, is pushed too.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == ' ') {
            ids.push_back(std::move(id));
            id.clear();
            continue;
        }
        if (value[i] != '%') {
            id.push_back(value[i]);
            continue;
        }
        // Both digits must lie inside the value: "%20" passes, a trailing "%2" does not. A bad
        // first digit leaves lo at -1, so the test below covers both.
        const int hi = i + 2 < value.size() ? utils::hex_value(value[i + 1]) : -1;
        const int lo = hi >= 0 ? utils::hex_value(value[i + 2]) : -1;
        if (lo < 0) return std::nullopt;
        id.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return ids;
}

}  // namespace

std::vector<NodeText> read_backup_file(std::string_view file) {
    std::string_view body = file;
    bool guarded = false;
    std::optional<std::vector<std::string>> ids;
    if (body.starts_with("---")) {
        // The search starts at the line feed right after the opening dashes, so an empty header is
        // found as well. Without a closing marker the whole file is read as body, unguarded and
        // without ids.
        const std::size_t marker = body.find("\n---\n", 3);
        if (marker != std::string_view::npos) {
            const std::string_view header = body.substr(0, marker + 1);
            each_line(header, [&](std::string_view line, bool) {
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line == kGuardedFormat) guarded = true;
                if (line.starts_with(kNodeIdsKey)) ids = read_node_ids(line.substr(kNodeIdsKey.size()));
            });
            body = body.substr(marker + 5);
        }
    }
    std::vector<NodeText> texts = read_node_texts(body, guarded);
    if (ids && ids->size() == texts.size())
        for (std::size_t i = 0; i < texts.size(); ++i) texts[i].id = std::move((*ids)[i]);
    return texts;
}

std::string write_backup_file(const doc::Book& book, const BackupHeader& header) {
    std::string out;
    // Only a reservation to limit regrowth; the title counts twice because it is written in the
    // header and as the heading.
    std::size_t estimate = 256 + header.title.size() * 2 + header.author.size();
    for (const auto& n : book.nodes) estimate += n.title.size() + n.id.size() + 9 + (n.content ? n.content->stored.size() + 2 : 0);
    out.reserve(estimate);
    // Every value on one line, so none can end the header or open a node.
    const std::string title = one_line(header.title);
    out += "---\ntitle: ";
    out += title;
    out += "\nauthor: ";
    out += one_line(header.author);
    out += "\nbackup: ";
    out += one_line(header.created_at);
    out += "\ntrigger: ";
    out += one_line(header.trigger);
    out += "\n";
    out += kGuardedFormat;
    // The id of each node written below, in the same order: a restore finds renamed nodes by it.
    std::string ids;
    // This filter must accept the same node types as the loop below: a differing count makes the
    // reader drop all ids, and a differing order would assign them to the wrong nodes.
    for (const doc::BookNode& node : book.nodes)
        if (node.type == "part" || node.type == "chapter" || node.type == "section") append_node_id(ids, node.id);
    if (!ids.empty()) {
        out += "\n";
        out += kNodeIdsKey;
        out += ids;
    }
    // The single "#" opens no node, so the reader drops this title line with whatever precedes the
    // first node.
    out += "\n---\n\n# ";
    out += title;
    out += "\n\n";
    for (const doc::BookNode& node : book.nodes) {
        if (node.type == "part") out += "## ";
        else if (node.type == "chapter") out += "### ";
        else if (node.type == "section") out += "#### ";
        else continue;
        out += one_line(node.title);
        out += "\n\n";
        // A node without content keeps its heading, so it still matches its id and reads back with
        // an empty body.
        if (!node.content) continue;
        // The stored text itself (already trimmed), right under the node's
        // heading, guarded so that none of its lines reads as a heading: the
        // restore reads it back into that node as it was.
        append_guarded(out, node.content->stored);
        out += "\n\n";
    }
    return out;
}

}  // namespace olvane::backup
