#include "convert/markdown_writer.h"

#include <algorithm>
#include <chrono>

#include "convert/backup_text.h"
#include "convert/export_html_reader.h"
#include "convert/markdown_html.h"
#include "utils/text.h"
#include "utils/time.h"
#include "utils/white_space.h"

namespace olvane::convert::markdown {

namespace {

constexpr const char* kPageBreak = "\\pagebreak";
// A page break inside a text: raw HTML that shows nothing and breaks the page
// where a reader prints, where "\pagebreak" would be read as a word.
constexpr const char* kPageBreakBlock = "<div style=\"page-break-after: always\"></div>";
constexpr const char* kSceneBreak = "* * *";

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that open or close inline markup anywhere in a line. "<" and "&"
// only where they could start a tag or an entity, so "a < b" stays as typed.
std::string escape_inline(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (c) {
            case '\\':
            case '`':
            case '*':
            case '_':
            case '[':
            case ']':
            case '~':
            case '^':
            case '$':
            case '#': out.push_back('\\'); break;
            case '<':
                if (ascii_letter(next) || next == '/' || next == '!' || next == '?') out.push_back('\\');
                break;
            case '&':
                if (ascii_letter(next) || next == '#') out.push_back('\\');
                break;
            default: break;
        }
        out.push_back(c);
    }
    return out;
}

// One line of a paragraph: leading blanks would make it code, a block
// marker at its start a heading, quotation or list, trailing blanks a break.
std::string guard_line(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    std::string out;
    if (line.empty()) return out;
    const char first = line.front();
    if (first == '#' || first == '>' || first == '-' || first == '+' || first == '=' || first == ':' || first == '|' ||
        first == '%') {
        out.push_back('\\');
        out.append(line);
        return out;
    }
    std::size_t digits = 0;
    while (digits < line.size() && ascii_digit(line[digits])) ++digits;
    if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
        out.append(line.substr(0, digits));
        out.push_back('\\');
        out.append(line.substr(digits));
        return out;
    }
    out.append(line);
    return out;
}

// The lines of inline Markdown, each guarded; blank lines inside are dropped,
// so a paragraph stays one paragraph.
std::string guard_lines(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        std::string guarded = guard_line(line);
        if (guarded.empty()) continue;
        if (!out.empty()) out.push_back('\n');
        out += guarded;
    }
    return out;
}

std::string longest_run_fence(std::string_view text, char c, std::size_t at_least) {
    std::size_t longest = 0, run = 0;
    for (char x : text) {
        run = x == c ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max(at_least, longest + 1), c);
}

bool same_marks(const std::vector<doc::Mark>& a, const std::vector<doc::Mark>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].href != b[i].href) return false;
    return true;
}

// One run of text with its marks; blanks at its ends stay outside the
// delimiters, where a reader still takes them for emphasis.
std::string run_markdown(const std::string& text, const std::vector<doc::Mark>& marks, char before_char,
                         char after_char) {
    const bool code = std::any_of(marks.begin(), marks.end(), [](const doc::Mark& m) { return m.kind == doc::MarkKind::Code; });
    std::string_view body = text;
    std::size_t lead = 0;
    while (lead < body.size() && (body[lead] == ' ' || body[lead] == '\n' || body[lead] == '\t')) ++lead;
    std::size_t trail = 0;
    while (trail < body.size() - lead &&
           (body[body.size() - 1 - trail] == ' ' || body[body.size() - 1 - trail] == '\n' ||
            body[body.size() - 1 - trail] == '\t'))
        ++trail;
    const std::string before(body.substr(0, lead));
    const std::string after(body.substr(body.size() - trail));
    // Inside a word CommonMark reads "_" as text: "*FORMAT*s", never "_FORMAT_s".
    auto word = [](char c) { return ascii_letter(c) || ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80; };
    const char* italic = (lead == 0 && word(before_char)) || (trail == 0 && word(after_char)) ? "*" : "_";
    body = body.substr(lead, body.size() - lead - trail);
    if (body.empty()) return before + after;
    std::string x;
    if (code) {
        std::string flat(body);
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        const std::string fence = longest_run_fence(flat, '`', 1);
        const bool pad = flat.front() == '`' || flat.back() == '`';
        x = fence + (pad ? " " : "") + flat + (pad ? " " : "") + fence;
    } else {
        x = escape_inline(body);
    }
    for (const doc::Mark& mark : marks) {
        switch (mark.kind) {
            case doc::MarkKind::Bold: x = "**" + x + "**"; break;
            case doc::MarkKind::Italic: x = italic + x + italic; break;
            case doc::MarkKind::Strike: x = "~~" + x + "~~"; break;
            case doc::MarkKind::Link:
                // Only addresses the HTML export would keep; any other leaves its text.
                if (mark.href && !mark.href->empty() && mark.href->find_first_of("<>\n ") == std::string::npos &&
                    export_html_reader::is_safe_link(*mark.href))
                    x = "[" + x + "](<" + *mark.href + ">)";
                break;
            default: break;
        }
    }
    return before + x + after;
}

// The inline content as Markdown lines; hard breaks end a line with a backslash.
std::string inlines_markdown(const std::vector<doc::Inline>& inlines) {
    std::string out;
    std::string text;
    const std::vector<doc::Mark>* marks = nullptr;
    char before = '\0';  // the character next to each side of a run
    auto flush = [&](char after) {
        if (marks) out += run_markdown(text, *marks, before, after);
        if (!text.empty()) before = text.back();
        text.clear();
        marks = nullptr;
    };
    for (const doc::Inline& in : inlines) {
        if (in.kind == doc::InlineKind::HardBreak) {
            flush('\n');
            before = '\n';
            out += "\\\n";
            continue;
        }
        if (in.text.empty()) continue;
        if (marks && !same_marks(*marks, in.marks)) flush(in.text.front());
        marks = &in.marks;
        text += in.text;
    }
    flush('\0');
    // A break at the very end or before another has nothing to break.
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\\\n") == 0) out.resize(out.size() - 2);
    return out;
}

std::string paragraph_of(std::string_view inline_markdown) { return guard_lines(inline_markdown); }

std::string heading_line(std::uint64_t level, std::string_view inline_markdown) {
    // A hard break in a heading reads as a blank there; an escaped backslash
    // stays, and so does a backslash in code, which no break follows.
    std::string text;
    for (std::size_t i = 0; i < inline_markdown.size(); ++i) {
        const char c = inline_markdown[i];
        const char next = i + 1 < inline_markdown.size() ? inline_markdown[i + 1] : '\0';
        if (c == '\\' && next == '\\') {
            text += "\\\\";
            ++i;
        } else if (c == '\\' && next == '\n') {
            text += ' ';
            ++i;
        } else {
            text += c == '\n' ? ' ' : c;
        }
    }
    const std::string_view t = utils::trim_white_space(text);
    if (t.empty()) return {};
    return std::string(static_cast<std::size_t>(std::clamp<std::uint64_t>(level, 1, 6)), '#') + " " + std::string(t);
}

std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest, bool mark_blank) {
    std::string out;
    std::size_t pos = 0;
    bool at_first = true;
    while (pos <= text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!at_first) out.push_back('\n');
        if (at_first) out += first;
        else if (!line.empty()) out += rest;
        else if (mark_blank) out += utils::trim_white_space(rest);
        out += line;
        at_first = false;
    }
    return out;
}

class Writer {
public:
    explicit Writer(const MarkdownOptions& options) : o_(options) {}

    std::string blocks(const std::vector<doc::Block>& blocks) const {
        std::string out;
        for (const doc::Block& b : blocks) {
            std::string md = block(b);
            if (md.empty()) continue;
            if (!out.empty()) out += "\n\n";
            out += md;
        }
        return out;
    }

private:
    std::string image(const doc::Block& b) const {
        const bool written = o_.stored_pictures ? b.image.src && !b.image.src->empty() : b.image.picture != nullptr;
        if (!written || !export_html_reader::is_safe_image(*b.image.src)) return {};
        std::string src = *b.image.src;
        // A local file's address as the web view wrote it: the path itself. A data URL is written whole.
        if (utils::lower_ascii(src.substr(0, 5)) != "data:") {
            for (std::size_t at; (at = src.find(kLocalAssetPrefix)) != std::string::npos;)
                src.erase(at, kLocalAssetPrefix.size());
            src = utils::lossy_utf8(utils::percent_decode(src));
        }
        std::string alt = escape_inline(b.image.alt && !utils::is_blank(*b.image.alt) ? *b.image.alt : "image");
        std::replace(alt.begin(), alt.end(), '\n', ' ');
        const bool bare = src.find_first_of(" ()<>\n") == std::string::npos;
        return "![" + alt + "](" + (bare ? src : "<" + src + ">") + ")";
    }

    // A list item's blocks, or the inline content an item holds itself.
    std::string item(const doc::Block& item) const {
        if (doc::holds_inlines(item.kind)) return paragraph_of(inlines_markdown(item.inlines));
        std::string inner;
        if (item.own_text) inner = paragraph_of(escape_inline(*item.own_text));
        std::string children = blocks(item.children);
        if (!children.empty()) inner += (inner.empty() ? "" : "\n\n") + children;
        return inner;
    }

    std::string list(const doc::Block& b) const {
        const bool ordered = b.kind == doc::BlockKind::OrderedList;
        std::int64_t number = ordered && b.start ? *b.start : 1;
        if (number < 0) number = 0;
        std::string out;
        for (const doc::Block& child : b.children) {
            const std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
            const std::string inner = item(child);
            if (!out.empty()) out.push_back('\n');
            if (inner.empty()) out += marker.substr(0, marker.size() - 1);
            else out += prefix_lines(inner, marker, std::string(marker.size(), ' '), false);
        }
        return out;
    }

    std::string block(const doc::Block& b) const {
        switch (b.kind) {
            case doc::BlockKind::Paragraph: return paragraph_of(inlines_markdown(b.inlines));
            case doc::BlockKind::Heading:
                return heading_line(static_cast<std::uint64_t>(std::max<std::int64_t>(
                                        1, static_cast<std::int64_t>(b.level.value_or(2)) + o_.heading_shift)),
                                    inlines_markdown(b.inlines));
            case doc::BlockKind::CodeBlock: {
                const std::string text = doc::block_text(b);
                const std::string fence = longest_run_fence(text, '`', 3);
                std::string language = b.language.value_or("");
                language.erase(std::remove_if(language.begin(), language.end(),
                                              [](char c) { return c == '`' || c == '\n' || c == ' '; }),
                               language.end());
                return fence + language + "\n" + text + (text.empty() || text.back() == '\n' ? "" : "\n") + fence;
            }
            case doc::BlockKind::Blockquote: {
                std::string inner = contents(b);
                if (inner.empty()) return {};
                return prefix_lines(inner, "> ", "> ", true);
            }
            case doc::BlockKind::BulletList:
            case doc::BlockKind::OrderedList: return list(b);
            case doc::BlockKind::ListItem: return list_of_one(b);
            case doc::BlockKind::HorizontalRule: return kSceneBreak;
            case doc::BlockKind::Image: return image(b);
            case doc::BlockKind::PageBreak: return kPageBreakBlock;
            case doc::BlockKind::Chapter: {
                std::string out;
                if (b.chapter_title) out = heading_line(static_cast<std::uint64_t>(std::max(1, 1 + o_.heading_shift)),
                                                        escape_inline(*b.chapter_title));
                std::string text = paragraph_of(inlines_markdown(b.inlines));
                if (!text.empty()) out += (out.empty() ? "" : "\n\n") + text;
                return out;
            }
            case doc::BlockKind::Other: return contents(b);
        }
        return {};
    }

    // What a container holds: its own text, inline content, then its blocks.
    std::string contents(const doc::Block& b) const {
        std::string out;
        if (b.own_text) out = paragraph_of(escape_inline(*b.own_text));
        std::string text = paragraph_of(inlines_markdown(b.inlines));
        if (!text.empty()) out += (out.empty() ? "" : "\n\n") + text;
        std::string children = blocks(b.children);
        if (!children.empty()) out += (out.empty() ? "" : "\n\n") + children;
        return out;
    }

    std::string list_of_one(const doc::Block& b) const {
        doc::Block list;
        list.kind = doc::BlockKind::BulletList;
        list.children.push_back(b);
        return this->list(list);
    }

    const MarkdownOptions& o_;
};

// The text of a node under its heading, then one empty line.
void append_text(std::string& out, const std::optional<doc::Section>& content, int heading_shift) {
    if (!content) return;
    MarkdownOptions options;
    options.heading_shift = heading_shift;
    // Stored markup keeps its pictures by address, as its HTML export does; an
    // editor document's pictures are embedded and were checked.
    options.stored_pictures = content->carries_markup;
    const std::string text = document_markdown(content->document, options);
    if (text.empty()) return;
    out += text;
    out += "\n\n";
}

void append_heading(std::string& out, int level, std::string_view title) {
    const std::string line = heading_line(static_cast<std::uint64_t>(level), escape_inline(title));
    if (line.empty()) return;
    out += line;
    out += "\n\n";
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF; }

}  // namespace

std::string document_markdown(const doc::Document& document, const MarkdownOptions& options) {
    return Writer(options).blocks(document.blocks);
}

std::string yaml_quoted(std::string_view value) {
    const std::string_view text = value;
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The code point at i and its length; invalid bytes were made valid when stored.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (i + len > text.size()) len = 1;
        char32_t cp = c;
        if (len == 2) cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
        else if (len == 3) cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
        if (!is_control(cp)) {
            if (c == '\\' || c == '"') out.push_back('\\');
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += "\"";
    return out;
}

std::string section_plain_text(const std::optional<doc::Section>& content) {
    if (!content) return {};
    std::string out;
    for (const doc::Block& block : content->document.blocks) {
        std::string text = doc::block_text(block);
        if (text.empty()) continue;
        out += text;
        out.push_back('\n');
    }
    return std::string(utils::trim_white_space(out));
}

namespace {

// The contents page: a list of the parts and chapters of the body and the
// back matter, a part's own chapters under it.
std::string contents_list(const doc::Book& book, std::string_view structure) {
    std::string out;
    std::optional<std::string> part;
    for (const auto& n : book.nodes) {
        if ((n.zone != "body" && n.zone != "back_matter") || utils::is_blank(n.title) || n.type == "section") continue;
        if (n.subtype && (*n.subtype == "page_break" || *n.subtype == "illustration")) continue;
        const bool is_part = n.type == "part";
        if (is_part && structure == "chapter_section") continue;
        if (is_part) part = n.id;
        const bool nested = !is_part && part && doc::in_part(n, *part);
        std::string title = n.title;
        std::replace_if(title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        out += std::string(nested ? "  - " : "- ") + guard_line(escape_inline(title)) + "\n";
    }
    return out.empty() ? out : out + "\n";
}

}  // namespace

namespace {

std::string single_document_markdown(const doc::Book& book, std::string_view title, std::string_view book_title,
                                     std::string_view date, std::optional<std::string_view> as_written) {
    std::string body;
    if (as_written && !as_written->empty()) {
        body = *as_written;
    } else {
        MarkdownOptions options;
        options.stored_pictures = true;
        for (const auto& n : book.nodes) {
            if (!n.content) continue;
            if (!body.empty()) body += "\n\n";
            body += document_markdown(n.content->document, options);
        }
    }
    std::string out;
    out += "---\n";
    out += "title: " + yaml_quoted(title) + "\n";
    out += "book: " + yaml_quoted(book_title) + "\n";
    out += "date: " + std::string(date) + "\n";
    out += "---\n\n";
    out += "# " + std::string(title) + "\n\n";
    out += utils::trim_white_space(body);
    out += '\n';
    return out;
}

}  // namespace

std::string book_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                          std::string_view structure, std::string_view date, const DocumentFrame& frame,
                          std::optional<std::string_view> as_written) {
    if (frame.kind == FrameKind::SingleDocument)
        return single_document_markdown(book, title, frame.subtitle, date, as_written);
    std::string out;
    out += "---\n";
    out += "title: " + yaml_quoted(title) + "\n";
    out += "author: " + yaml_quoted(author) + "\n";
    out += "date: " + std::string(date) + "\n";
    out += "---\n\n";
    append_heading(out, 1, title);
    if (!utils::is_blank(author)) out += "*" + guard_line(escape_inline(author)) + "*\n\n";
    for (const auto& n : book.nodes)
        if (n.zone == "front_matter") {
            out += "---\n\n";
            break;
        }
    const bool parts = structure != "chapter_section";
    bool in_part = false;   // a part has opened: its chapters sit a level down
    int chapter_level = 0;  // the level of the chapter sections belong to; 0 before any
    bool in_back = false;
    for (const auto& n : book.nodes) {
        if (n.zone == "front_matter") {
            const std::string subtype = n.subtype.value_or("");
            if (subtype == "toc") {
                // The page under the writer's own title, listing the parts and
                // chapters as the tree holds them: no generated words.
                append_heading(out, 2, utils::is_blank(n.title) ? std::string_view("Contents") : std::string_view(n.title));
                out += contents_list(book, structure);
                out += "---\n\n";
            } else if (subtype != "half_title" && subtype != "title_page") {
                append_heading(out, 2, n.title);
                append_text(out, n.content, 2);
                out += "---\n\n";
            }
            continue;
        }
        if (n.zone != "body" && n.zone != "back_matter") continue;
        // The back matter stands on its own, outside the last part and chapter.
        if (n.zone == "back_matter" && !in_back) {
            in_back = true;
            in_part = false;
            chapter_level = 0;
        }
        if (n.type == "part") {
            in_part = parts;
            chapter_level = 0;
            if (!parts) {
                append_text(out, n.content, 1);
                continue;
            }
            if (utils::is_blank(n.title)) out += std::string(kPageBreak) + "\n\n";
            else append_heading(out, 2, n.title);
            append_text(out, n.content, 2);
            continue;
        }
        const bool section = n.type == "section" && chapter_level > 0;
        const int level = section ? chapter_level + 1 : (in_part ? 3 : 2);
        if (!section) chapter_level = level;
        const std::string subtype = n.subtype.value_or("");
        if (subtype == "page_break" || subtype == "illustration") out += std::string(kPageBreak) + "\n\n";
        else append_heading(out, level, n.title);
        append_text(out, n.content, level);
    }
    return out;
}

std::string backup_markdown(const doc::Book& book, const BackupHeader& header) {
    std::string out;
    std::size_t estimate = 256 + header.title.size() * 2 + header.author.size();
    for (const auto& n : book.nodes) estimate += n.title.size() + n.id.size() + 9 + (n.content ? n.content->stored.size() + 2 : 0);
    out.reserve(estimate);
    // Every value on one line, so none can end the header or open a node.
    const std::string title = backup_text::one_line(header.title);
    out += "---\ntitle: ";
    out += title;
    out += "\nauthor: ";
    out += backup_text::one_line(header.author);
    out += "\nbackup: ";
    out += backup_text::one_line(header.created_at);
    out += "\ntrigger: ";
    out += backup_text::one_line(header.trigger);
    out += "\n";
    out += backup_text::kGuardedFormat;
    // The id of each node written below, in the same order: a restore finds renamed nodes by it.
    std::string ids;
    for (const doc::BookNode& node : book.nodes)
        if (node.type == "part" || node.type == "chapter" || node.type == "section") backup_text::append_node_id(ids, node.id);
    if (!ids.empty()) {
        out += "\n";
        out += backup_text::kNodeIdsKey;
        out += ids;
    }
    out += "\n---\n\n# ";
    out += title;
    out += "\n\n";
    for (const doc::BookNode& node : book.nodes) {
        if (node.type == "part") out += "## ";
        else if (node.type == "chapter") out += "### ";
        else if (node.type == "section") out += "#### ";
        else continue;
        out += backup_text::one_line(node.title);
        out += "\n\n";
        if (!node.content) continue;
        // The stored text itself (already trimmed), right under the node's
        // heading, guarded so that none of its lines reads as a heading: the
        // restore reads it back into that node as it was.
        backup_text::append_guarded(out, node.content->stored);
        out += "\n\n";
    }
    return out;
}

std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              const BookLayoutSettings& layout, std::optional<std::string_view> as_written) {
    return book_markdown(book, title, author, layout.structure,
                         utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d"), layout.frame,
                         as_written);
}

std::string section_markdown(const std::optional<doc::Section>& content) {
    if (!content) return {};
    MarkdownOptions options;
    options.stored_pictures = true;
    return document_markdown(content->document, options);
}

}  // namespace olvane::convert::markdown
