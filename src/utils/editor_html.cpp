#include "utils/editor_html.h"

#include <vector>

#include "utils/html_to_markdown.h"
#include "utils/white_space.h"

namespace olvane::utils {

using nlohmann::json;

namespace {

// Documents nest blocks only a few levels deep; past this depth a block is
// written as one paragraph of its text, so hostile nesting cannot exhaust the stack.
constexpr int kMaxBlockDepth = 200;

const json* member(const json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::string type_of(const json& j) {
    const json* t = member(j, "type");
    return t && t->is_string() ? t->get<std::string>() : std::string();
}

const json* content_array(const json& j) {
    const json* c = member(j, "content");
    return c && c->is_array() ? c : nullptr;
}

std::string block_to_html(const json& block, int depth);

std::string children_html(const json& parent, int depth) {
    std::string out;
    if (const json* c = content_array(parent))
        for (const auto& child : *c) out += block_to_html(child, depth + 1);
    return out;
}

std::string list_items(const json& list, int depth) {
    std::string out;
    const json* items = content_array(list);
    if (!items) return out;
    for (const auto& item : *items) {
        std::string inner = children_html(item, depth + 1);
        out += "  <li>";
        out += trim_white_space(inner);
        out += "</li>\n";
    }
    return out;
}

std::string block_to_html(const json& block, int depth) {
    const std::string type = type_of(block);
    if (depth > kMaxBlockDepth) {
        std::string text = escape_html(editor_block_text(block));
        return text.empty() ? std::string() : "<p>" + text + "</p>\n";
    }
    if (type == "heading") {
        unsigned level = 2;
        const json* attrs = member(block, "attrs");
        const json* l = attrs ? member(*attrs, "level") : nullptr;
        if (l && l->is_number_unsigned()) {
            auto v = l->get<std::uint64_t>();
            level = v == 0 ? 1 : v > 6 ? 6 : static_cast<unsigned>(v);
        }
        const std::string n = std::to_string(level);
        return "<h" + n + ">" + editor_inlines_to_html(block) + "</h" + n + ">\n";
    }
    if (type == "paragraph") return "<p>" + editor_inlines_to_html(block) + "</p>\n";
    if (type == "codeBlock") return "<pre><code>" + escape_html(editor_block_text(block)) + "</code></pre>\n";
    if (type == "blockquote") return "<blockquote>\n" + children_html(block, depth) + "</blockquote>\n";
    if (type == "bulletList") return "<ul>\n" + list_items(block, depth) + "</ul>\n";
    if (type == "orderedList") return "<ol>\n" + list_items(block, depth) + "</ol>\n";
    if (type == "horizontalRule") return "<hr/>\n";
    std::string text = escape_html(editor_block_text(block));
    return text.empty() ? std::string() : "<p>" + text + "</p>\n";
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string editor_block_text(const json& node) {
    // Depth first without recursion: children are pushed in reverse.
    std::string out;
    std::vector<const json*> stack{&node};
    while (!stack.empty()) {
        const json* n = stack.back();
        stack.pop_back();
        if (const json* t = member(*n, "text"); t && t->is_string()) {
            out += t->get_ref<const std::string&>();
            continue;
        }
        if (const json* c = content_array(*n))
            for (auto it = c->rbegin(); it != c->rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

std::string editor_inlines_to_html(const json& block) {
    std::string out;
    const json* c = content_array(block);
    if (!c) return out;
    for (const auto& node : *c) {
        if (type_of(node) == "hardBreak") {
            out += "<br/>";
            continue;
        }
        const json* t = member(node, "text");
        std::string x = escape_html(t && t->is_string() ? t->get_ref<const std::string&>() : std::string());
        if (x.empty()) continue;
        if (const json* marks = member(node, "marks"); marks && marks->is_array()) {
            for (const auto& mark : *marks) {
                const std::string m = type_of(mark);
                if (m == "bold") x = "<strong>" + x + "</strong>";
                else if (m == "italic") x = "<em>" + x + "</em>";
                else if (m == "underline") x = "<u>" + x + "</u>";
                else if (m == "strike") x = "<s>" + x + "</s>";
                else if (m == "code") x = "<code>" + x + "</code>";
            }
        }
        out += x;
    }
    return out;
}

std::string editor_list_items(const json& list) { return list_items(list, 0); }

std::string editor_block_to_html(const json& block) { return block_to_html(block, 0); }

std::string editor_doc_to_html(const json& doc) { return children_html(doc, -1); }

std::optional<json> parse_editor_doc(std::string_view content) {
    std::string_view trimmed = trim_white_space(content);
    if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
    json parsed = json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    if (parsed.is_discarded() || type_of(parsed) != "doc") return std::nullopt;
    return parsed;
}

std::string content_to_html_str(const std::optional<std::string>& content) {
    if (!content) return {};
    std::string_view trimmed = trim_white_space(*content);
    if (trimmed == "null") return {};
    if (auto doc = parse_editor_doc(trimmed)) return editor_doc_to_html(*doc);
    return std::string(trimmed);
}

namespace {

std::string doc_reader_text(const json& doc) {
    // Text nodes run together; every other node is a block and stands apart.
    std::string out;
    struct Step {
        const json* node;
        bool close;
    };
    std::vector<Step> stack{{&doc, false}};
    while (!stack.empty()) {
        Step s = stack.back();
        stack.pop_back();
        if (s.close) {
            out.push_back('\n');
            continue;
        }
        if (const json* t = member(*s.node, "text"); t && t->is_string()) {
            out += t->get_ref<const std::string&>();
            continue;
        }
        if (type_of(*s.node) == "hardBreak") {
            out.push_back('\n');
            continue;
        }
        out.push_back('\n');
        stack.push_back({s.node, true});
        if (const json* c = content_array(*s.node))
            for (auto it = c->rbegin(); it != c->rend(); ++it) stack.push_back({&*it, false});
    }
    return out;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool looks_like_html(std::string_view s) {
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1))
        if (i + 1 < s.size() && (ascii_letter(s[i + 1]) || s[i + 1] == '/') && s.find('>', i) != std::string_view::npos)
            return true;
    return false;
}

bool is_inline_tag(std::string_view tag) {
    if (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
    std::size_t end = 0;
    while (end < tag.size() && (ascii_letter(tag[end]) || (tag[end] >= '0' && tag[end] <= '9'))) ++end;
    std::string name(tag.substr(0, end));
    for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const char* const kInline[] = {"a",    "b",   "strong", "i",   "em",  "u",    "s",     "strike", "del",
                                          "ins",  "code", "span",  "mark", "sub", "sup", "small", "font",   "abbr"};
    for (const char* k : kInline)
        if (name == k) return true;
    return false;
}

std::string html_reader_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '<' && i + 1 < s.size() && (ascii_letter(s[i + 1]) || s[i + 1] == '/' || s[i + 1] == '!')) {
            std::size_t close = s.find('>', i);
            if (close == std::string_view::npos) {
                out.append(s.substr(i));
                break;
            }
            if (!is_inline_tag(s.substr(i + 1, close - i - 1))) out.push_back('\n');
            i = close + 1;
            continue;
        }
        if (s[i] == '&') {
            if (std::size_t used = append_html_entity(s, i, out)) {
                i += used;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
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
        std::string kept(line);
        for (std::size_t at; (at = kept.find("![")) != std::string::npos;) {
            std::size_t mid = kept.find("](", at);
            std::size_t end = mid == std::string::npos ? std::string::npos : kept.find(')', mid);
            if (end == std::string::npos) break;
            kept.replace(at, end + 1 - at, " ");
        }
        out += kept;
        out.push_back('\n');
    }
    return out;
}

}  // namespace

std::string reader_text(std::string_view content) {
    if (auto doc = parse_editor_doc(content)) return doc_reader_text(*doc);
    if (looks_like_html(content)) return html_reader_text(content);
    return markdown_reader_text(content);
}

std::size_t reader_word_count(std::string_view content) { return count_runs(reader_text(content)); }

}  // namespace olvane::utils
