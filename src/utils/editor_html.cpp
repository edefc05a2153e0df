/*
 * Turns a section's stored content into HTML, or into the bare text whose words are counted.
 * Editor JSON is first read into the document model with one shared set of options, and the HTML
 * writers then recurse over that model, escaping text before they wrap it in tags. The text side
 * tries JSON, then HTML, then Markdown: the first two end in the same walk over the model, while
 * Markdown is stripped line by line. A document the model reader rejects gives an empty string,
 * and no state is kept between calls.
 */
#include "utils/editor_html.h"

#include <vector>

#include "doc/html_reader.h"
#include "doc/json_reader.h"
#include "utils/white_space.h"

namespace olvane::utils {

using nlohmann::json;

namespace {

// These writers read documents of any nesting: past this many block levels a
// block is written as one paragraph of its text, so hostile nesting cannot
// exhaust the stack.
constexpr int kMaxBlockDepth = 200;

// The JSON readers here share these options, so the HTML and the word count flatten the same
// blocks. Raising the limit lets block_html and block_reader_text recurse deeper, since both go
// one call further down for each nested block.
doc::JsonReadOptions legacy_options() {
    doc::JsonReadOptions o;
    o.max_json_depth = 0;
    o.flatten_below = kMaxBlockDepth;
    return o;
}

// Empty text gives nothing at all, whereas block_html still writes a pair of tags for an empty
// Paragraph block.
std::string paragraph_of_text(const std::string& text) {
    std::string x = escape_html(text);
    return x.empty() ? std::string() : "<p>" + x + "</p>\n";
}

std::string inlines_html(const doc::Block& block) {
    std::string out;
    for (const doc::Inline& in : block.inlines) {
        if (in.kind == doc::InlineKind::HardBreak) {
            out += "<br/>";
            continue;
        }
        std::string x = escape_html(in.own_text ? in.text : std::string());
        // Leaving here keeps an inline without text from producing empty mark tags.
        if (x.empty()) continue;
        // Marks wrap in stored order, so the first ends up innermost: "a" with Bold then Italic
        // becomes "<em><strong>a</strong></em>". A kind without a case leaves the text unwrapped.
        for (const doc::Mark& mark : in.marks) {
            switch (mark.kind) {
                case doc::MarkKind::Bold: x = "<strong>" + x + "</strong>"; break;
                case doc::MarkKind::Italic: x = "<em>" + x + "</em>"; break;
                case doc::MarkKind::Underline: x = "<u>" + x + "</u>"; break;
                case doc::MarkKind::Strike: x = "<s>" + x + "</s>"; break;
                case doc::MarkKind::Code: x = "<code>" + x + "</code>"; break;
                default: break;
            }
        }
        out += x;
    }
    return out;
}

std::string block_html(const doc::Block& block);

std::string blocks_html(const std::vector<doc::Block>& blocks) {
    std::string out;
    for (const doc::Block& b : blocks) out += block_html(b);
    return out;
}

// What a list item holds, as HTML: its blocks, or, for an item that holds
// inline content itself, each run of text as a paragraph.
std::string item_inner_html(const doc::Block& item) {
    if (!doc::holds_inlines(item.kind)) return blocks_html(item.children);
    std::string out;
    for (const doc::Inline& in : item.inlines) out += paragraph_of_text(in.text);
    return out;
}

std::string list_items(const doc::Block& list) {
    std::string out;
    for (const doc::Block& item : list.children) {
        out += "  <li>";
        // Inner blocks end in a newline; trimming it keeps a one-paragraph item on a single line,
        // as in "  <li><p>a</p></li>".
        out += trim_white_space(item_inner_html(item));
        out += "</li>\n";
    }
    return out;
}

std::string block_html(const doc::Block& block) {
    switch (block.kind) {
        case doc::BlockKind::Heading: {
            unsigned level = 2;
            // Clamps to the six HTML heading levels: a missing level stays 2, 0 becomes 1 and 9
            // becomes 6.
            if (block.level) level = *block.level == 0 ? 1 : *block.level > 6 ? 6 : static_cast<unsigned>(*block.level);
            const std::string n = std::to_string(level);
            return "<h" + n + ">" + inlines_html(block) + "</h" + n + ">\n";
        }
        case doc::BlockKind::Paragraph: return "<p>" + inlines_html(block) + "</p>\n";
        // Takes the plain text rather than inlines_html, so marks inside a code block add no tags.
        case doc::BlockKind::CodeBlock: return "<pre><code>" + escape_html(doc::block_text(block)) + "</code></pre>\n";
        case doc::BlockKind::Blockquote: return "<blockquote>\n" + blocks_html(block.children) + "</blockquote>\n";
        case doc::BlockKind::BulletList: return "<ul>\n" + list_items(block) + "</ul>\n";
        case doc::BlockKind::OrderedList: return "<ol>\n" + list_items(block) + "</ol>\n";
        case doc::BlockKind::HorizontalRule: return "<hr/>\n";
        default: return paragraph_of_text(doc::block_text(block));
    }
}

// A node the reader rejects becomes a default Block, so the single-node functions below have no
// failure to report.
doc::Block read_block(const json& node) {
    auto b = doc::read_editor_block(node, legacy_options());
    return b ? std::move(*b) : doc::Block{};
}

}  // namespace

// One pass over the input, so the "&" of an entity just written is not escaped again: "a<b&c"
// gives "a&lt;b&amp;c". Because quotes stay, the result fits between tags but not inside a quoted
// attribute value.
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

std::string editor_block_text(const json& node) { return doc::block_text(read_block(node)); }

std::string editor_inlines_to_html(const json& block) { return inlines_html(read_block(block)); }

std::string editor_list_items(const json& list) { return list_items(read_block(list)); }

std::string editor_block_to_html(const json& block) { return block_html(read_block(block)); }

std::string editor_doc_to_html(const json& document) {
    auto d = doc::read_editor_json(document, legacy_options());
    return d ? blocks_html(d->blocks) : std::string();
}

std::string document_to_html(const doc::Document& document) { return blocks_html(document.blocks); }

std::optional<json> parse_editor_doc(std::string_view content) {
    std::string_view trimmed = trim_white_space(content);
    // Anything not starting with a brace is turned away before the parser runs, which spares HTML
    // and Markdown a full parse attempt.
    if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
    // The last argument turns exceptions off; malformed JSON comes back as a discarded value,
    // tested next.
    json parsed = json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto t = parsed.find("type");
    if (t == parsed.end() || !t->is_string() || *t != "doc") return std::nullopt;
    return parsed;
}

std::string content_to_html_str(const std::optional<std::string>& content) {
    if (!content) return {};
    std::string_view trimmed = trim_white_space(*content);
    if (trimmed == "null") return {};
    if (auto d = parse_editor_doc(trimmed)) return editor_doc_to_html(*d);
    // Text that starts with a brace but is no editor document also ends here and is returned as it
    // stands.
    return std::string(trimmed);
}

namespace {

// Text runs together; every other node stands apart as a block.
void inline_reader_text(const doc::Inline& in, std::string& out) {
    if (in.own_text) out += in.text;
    else if (in.kind == doc::InlineKind::HardBreak) out.push_back('\n');
    else if (in.kind == doc::InlineKind::Other) out += "\n" + in.text + "\n";
    else out += "\n\n";
}

// A block with its own text adds just that, without line breaks. Others get a newline on both
// sides, so paragraphs "a" and "b" give "\na\n\nb\n" and their words cannot run together.
void block_reader_text(const doc::Block& b, std::string& out) {
    if (b.own_text) {
        out += *b.own_text;
        return;
    }
    out.push_back('\n');
    for (const doc::Inline& in : b.inlines) inline_reader_text(in, out);
    for (const doc::Block& child : b.children) block_reader_text(child, out);
    out.push_back('\n');
}

std::string model_reader_text(const doc::Document& d) {
    std::string out = "\n";
    for (const doc::Block& b : d.blocks) block_reader_text(b, out);
    out.push_back('\n');
    return out;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Needs a "<" followed directly by a letter or "/", and a ">" somewhere after it. So "a < b" and
// "<3" are not HTML, while "</p>" is.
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
    // The bound includes s.size(), so the piece after a final newline is handled too, and empty
    // input still gives one newline. Past the last line, pos is set to s.size() + 1 to end the
    // loop.
    while (pos <= s.size()) {
        std::size_t nl = s.find('\n', pos);
        std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? s.size() + 1 : nl + 1;
        // Strips one marker per pass so that nested ones go too: "> - 1. word" loses ">", "-" and
        // "1." in turn. Each repeat removes at least one character, so the loop ends.
        for (;;) {
            std::size_t i = 0;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            std::size_t j = i;
            while (j < line.size() && (line[j] == '#' || line[j] == '>' || line[j] == '-' || line[j] == '*' || line[j] == '+'))
                ++j;
            if (j == i) {
                while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
                // Digits count as a marker only with a dot behind them; otherwise j returns to i
                // and a line such as "2024 was" keeps its number.
                if (j > i && j < line.size() && line[j] == '.') ++j;
                else j = i;
            }
            // A marker must be followed by a blank or the end of the line. This keeps "**bold**",
            // "-5" and "3.14" whole.
            if (j > i && (j == line.size() || line[j] == ' ' || line[j] == '\t')) {
                line.remove_prefix(j);
                continue;
            }
            break;
        }
        std::string kept(line);
        // Each reference is replaced by a space so its neighbours stay separate words: "a![x](u)b"
        // becomes "a b". An incomplete reference stops the search, and the rest of the line stays.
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

// JSON has to be tried first: its strings may contain tags, which would make looks_like_html
// answer true for the whole document.
std::string reader_text(std::string_view content) {
    if (auto d = parse_editor_doc(content)) {
        auto model = doc::read_editor_json(*d, legacy_options());
        return model ? model_reader_text(*model) : std::string();
    }
    if (looks_like_html(content)) return model_reader_text(doc::read_html(content));
    return markdown_reader_text(content);
}

std::size_t reader_word_count(std::string_view content) { return count_runs(reader_text(content)); }

}  // namespace olvane::utils
