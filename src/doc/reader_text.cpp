/*
 * Turns a stored content into text whose words can be counted. The forms are tried in a fixed
 * order: an editor JSON document, then HTML, then Markdown or plain text. The first two are read
 * into the block model and flattened by one shared walk; the last is cleaned line by line. Line
 * feeds and blanks put in along the way keep neighbouring words apart.
 */
#include "doc/reader_text.h"

#include "doc/html_reader.h"
#include "doc/json_reader.h"
#include "utils/white_space.h"

namespace olvane::doc {

using nlohmann::json;
using utils::count_runs;
using utils::trim_white_space;

namespace {

// Documents of any nesting are read: past this many block levels a block is
// kept as one paragraph of its text, so hostile nesting cannot exhaust the stack.
JsonReadOptions flattening_options() {
    JsonReadOptions o;
    o.max_json_depth = 0;
    o.flatten_below = 200;
    return o;
}

}  // namespace

// The opening brace is checked first, so text without one never reaches the JSON parser. Parsing
// runs with exceptions off: malformed input comes back discarded and, like an object whose type is
// not "doc", gives none, which sends reader_text on to the HTML and Markdown readings.
std::optional<json> parse_editor_doc(std::string_view content) {
    std::string_view trimmed = trim_white_space(content);
    if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
    json parsed = json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto t = parsed.find("type");
    if (t == parsed.end() || !t->is_string() || *t != "doc") return std::nullopt;
    return parsed;
}

namespace {

// Text runs together; every other node stands apart as a block.
void inline_reader_text(const Inline& in, std::string& out) {
    // No separator is added, so a word split over two runs, such as "wo" in bold and "rd" plain,
    // still counts as one.
    if (in.own_text) out += in.text;
    else if (in.kind == InlineKind::HardBreak) out.push_back('\n');
    else if (in.kind == InlineKind::Other) out += "\n" + in.text + "\n";
    else out += "\n\n";
}

void block_reader_text(const Block& b, std::string& out) {
    // This text stands for the whole block: its inlines and children are not visited.
    if (b.own_text) {
        out += *b.own_text;
        return;
    }
    out.push_back('\n');
    for (const Inline& in : b.inlines) inline_reader_text(in, out);
    for (const Block& child : b.children) block_reader_text(child, out);
    out.push_back('\n');
}

std::string model_reader_text(const Document& d) {
    std::string out = "\n";
    for (const Block& b : d.blocks) block_reader_text(b, out);
    out.push_back('\n');
    return out;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A "<" needs a letter or "/" right after it and a ">" somewhere later: "a < b" and "<3" do not
// count as HTML, "<p>" does.
bool looks_like_html(std::string_view s) {
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1))
        if (i + 1 < s.size() && (ascii_letter(s[i + 1]) || s[i + 1] == '/') && s.find('>', i) != std::string_view::npos)
            return true;
    return false;
}

// Markdown block markers at the start of a line ("#", ">", "-", "*", "+",
// "1."), and image references anywhere, are not words.
std::string markdown_reader_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t nl = s.find('\n', pos);
        std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? s.size() + 1 : nl + 1;
        // Each pass strips one marker, so nested ones go too: "> - 1. word" loses ">", then "-",
        // then "1.". A marker must be followed by a blank or the line's end, which keeps "-5" and
        // "**bold**".
        for (;;) {
            std::size_t i = 0;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            std::size_t j = i;
            while (j < line.size() && (line[j] == '#' || line[j] == '>' || line[j] == '-' || line[j] == '*' || line[j] == '+'))
                ++j;
            if (j == i) {
                while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
                if (j > i && j < line.size() && line[j] == '.') ++j;
                else j = i;
            }
            if (j > i && (j == line.size() || line[j] == ' ' || line[j] == '\t')) {
                line.remove_prefix(j);
                continue;
            }
            break;
        }
        // Each complete image reference gives way to one blank.
        for (std::size_t at; (at = line.find("![")) != std::string_view::npos;) {
            const std::size_t mid = line.find("](", at);
            const std::size_t end = mid == std::string_view::npos ? std::string_view::npos : line.find(')', mid);
            // An unfinished reference stays in the text as written.
            if (end == std::string_view::npos) break;
            out.append(line.substr(0, at));
            out.push_back(' ');
            line.remove_prefix(end + 1);
        }
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

}  // namespace

std::string reader_text(std::string_view content) {
    if (auto d = parse_editor_doc(content)) {
        auto model = read_editor_json(*d, flattening_options());
        // A document the reader refuses counts as no words; its raw JSON is not passed on to the
        // other readings.
        return model ? model_reader_text(*model) : std::string();
    }
    if (looks_like_html(content)) return model_reader_text(read_html(content));
    return markdown_reader_text(content);
}

std::size_t reader_word_count(std::string_view content) { return count_runs(reader_text(content)); }

}  // namespace olvane::doc
