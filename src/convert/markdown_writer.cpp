#include "convert/markdown_writer.h"

#include <algorithm>
#include <chrono>

#include "convert/export_html_reader.h"
#include "convert/markdown_html.h"
#include "utils/text.h"
#include "utils/time.h"
#include "utils/white_space.h"

namespace olvane::convert::markdown {

namespace {

// A page break: raw HTML that shows nothing and breaks the page where a
// reader prints, where "\pagebreak" would be read as a word.
constexpr const char* kPageBreakBlock = "<div style=\"page-break-after: always\"></div>";
constexpr const char* kSceneBreak = "* * *";
// Between two lists of one kind or two quotations, which a reader would
// otherwise take for one: a comment shows nothing and ends the first.
constexpr const char* kBlockSeparator = "<!-- -->";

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

// A mark that spans runs as a pair of delimiters: emphasis, struck text, a
// link. Code is written with its run.
struct SpanMark {
    doc::MarkKind kind;
    std::string href;  // links only

    bool operator==(const SpanMark& o) const { return kind == o.kind && href == o.href; }
};

// Delimiters a reader only takes for markup when no blank stands inside them.
bool flanking(doc::MarkKind k) {
    return k == doc::MarkKind::Bold || k == doc::MarkKind::Italic || k == doc::MarkKind::Strike;
}

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool word_char(char c) { return ascii_letter(c) || ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80; }

// One run of the inline content: its text, whether it is code, the marks it spans.
struct Segment {
    bool hard_break = false;
    bool code = false;
    std::string text;
    std::vector<SpanMark> marks;
};

std::vector<Segment> segments_of(const std::vector<doc::Inline>& inlines) {
    std::vector<Segment> out;
    for (const doc::Inline& in : inlines) {
        if (in.kind == doc::InlineKind::HardBreak) {
            out.push_back(Segment{true, false, {}, {}});
            continue;
        }
        if (in.text.empty()) continue;
        Segment s;
        // The outermost mark first, as the delimiters are opened.
        for (auto it = in.marks.rbegin(); it != in.marks.rend(); ++it) {
            const doc::Mark& m = *it;
            switch (m.kind) {
                case doc::MarkKind::Code: s.code = true; break;
                case doc::MarkKind::Bold:
                case doc::MarkKind::Italic:
                case doc::MarkKind::Strike: s.marks.push_back({m.kind, {}}); break;
                case doc::MarkKind::Link:
                    // Only addresses the HTML export would keep; any other leaves its text.
                    if (m.href && !m.href->empty() && m.href->find_first_of("<>\n ") == std::string::npos &&
                        export_html_reader::is_safe_link(*m.href))
                        s.marks.push_back({m.kind, *m.href});
                    break;
                default: break;
            }
        }
        if (!out.empty() && !out.back().hard_break && out.back().code == s.code && out.back().marks == s.marks) {
            out.back().text += in.text;
            continue;
        }
        s.text = in.text;
        out.push_back(std::move(s));
    }
    auto has = [&](std::size_t j, const SpanMark& m) {
        return j < out.size() && !out[j].hard_break &&
               std::find(out[j].marks.begin(), out[j].marks.end(), m) != out[j].marks.end();
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        Segment& s = out[i];
        if (s.hard_break) continue;
        if (s.code) {
            // Code takes no other mark in the book, so a mark around it in
            // stored HTML ("<strong>a <code>b</code> c</strong>") is one span.
            if (i == 0 || i + 1 >= out.size()) continue;
            for (const SpanMark& m : out[i - 1].marks)
                if (has(i + 1, m) && std::find(s.marks.begin(), s.marks.end(), m) == s.marks.end()) s.marks.push_back(m);
            continue;
        }
        // Blanks alone under emphasis would leave delimiters with nothing
        // between them: such a run keeps only the emphasis of both its neighbours.
        if (!std::all_of(s.text.begin(), s.text.end(), is_blank_char)) continue;
        std::erase_if(s.marks, [&](const SpanMark& m) { return flanking(m.kind) && !(i > 0 && has(i - 1, m) && has(i + 1, m)); });
    }
    return out;
}

// What one step of the inline content writes: text or code as Markdown, a
// mark's opening or closing delimiter, a hard break.
struct Token {
    enum Kind { Text, Open, Close, Break } kind;
    std::string text;  // Text: the Markdown written
    SpanMark mark{};
};

std::string code_span(std::string_view body) {
    std::string flat(body);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    const std::string fence = longest_run_fence(flat, '`', 1);
    const bool pad = flat.front() == '`' || flat.back() == '`';
    return fence + (pad ? " " : "") + flat + (pad ? " " : "") + fence;
}

// The runs as tokens: marks stay open over every run that has them, so
// emphasis around code or over runs of several marks reads back whole.
std::vector<Token> tokens_of(const std::vector<Segment>& segments) {
    std::vector<Token> out;
    std::vector<SpanMark> open;
    auto close_to = [&](std::size_t keep) {
        while (open.size() > keep) {
            out.push_back(Token{Token::Close, {}, open.back()});
            open.pop_back();
        }
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (s.hard_break) {
            close_to(0);
            out.push_back(Token{Token::Break, {}, {}});
            continue;
        }
        std::size_t keep = 0;
        while (keep < open.size() && std::find(s.marks.begin(), s.marks.end(), open[keep]) != s.marks.end()) ++keep;
        close_to(keep);
        // New marks, those that last longest outermost.
        std::vector<std::pair<std::size_t, SpanMark>> fresh;
        for (const SpanMark& m : s.marks) {
            if (std::find(open.begin(), open.end(), m) != open.end()) continue;
            std::size_t end = i + 1;
            while (end < segments.size() && !segments[end].hard_break &&
                   std::find(segments[end].marks.begin(), segments[end].marks.end(), m) != segments[end].marks.end())
                ++end;
            fresh.emplace_back(end, m);
        }
        std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [end, m] : fresh) {
            out.push_back(Token{Token::Open, {}, m});
            open.push_back(m);
        }
        out.push_back(Token{Token::Text, s.code ? std::string() : escape_inline(s.text), {}});
        if (s.code) {
            // Blanks at a code run's ends stay outside its backticks.
            std::string_view body = s.text;
            std::size_t lead = 0, trail = 0;
            while (lead < body.size() && is_blank_char(body[lead])) ++lead;
            while (trail < body.size() - lead && is_blank_char(body[body.size() - 1 - trail])) ++trail;
            const std::string_view inner = body.substr(lead, body.size() - lead - trail);
            out.back().text = std::string(body.substr(0, lead)) + (inner.empty() ? "" : code_span(inner)) +
                              std::string(body.substr(body.size() - trail));
        }
    }
    close_to(0);
    return out;
}

std::string open_delimiter(const SpanMark& m, bool star_italic) {
    switch (m.kind) {
        case doc::MarkKind::Bold: return "**";
        case doc::MarkKind::Italic: return star_italic ? "*" : "_";
        case doc::MarkKind::Strike: return "~~";
        case doc::MarkKind::Underline: return "<u>";
        case doc::MarkKind::Link: return "[";
        default: return {};
    }
}

std::string close_delimiter(const SpanMark& m, bool star_italic) {
    switch (m.kind) {
        case doc::MarkKind::Bold: return "**";
        case doc::MarkKind::Italic: return star_italic ? "*" : "_";
        case doc::MarkKind::Strike: return "~~";
        case doc::MarkKind::Underline: return "</u>";
        case doc::MarkKind::Link: return "](<" + m.href + ">)";
        default: return {};
    }
}

// The inline content as Markdown lines; hard breaks end a line with a
// backslash. Blanks at the ends of a mark's text stay outside its
// delimiters, where a reader still takes them for emphasis.
std::string inlines_markdown(const std::vector<doc::Inline>& inlines) {
    std::vector<Token> tokens = tokens_of(segments_of(inlines));
    // Blanks move out of each run of delimiters that emphasis is among.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Token::Open && tokens[i].kind != Token::Close) continue;
        std::size_t j = i;
        bool moves = false;
        for (; j < tokens.size() && tokens[j].kind == tokens[i].kind; ++j)
            if (flanking(tokens[j].mark.kind)) moves = true;
        if (moves && tokens[i].kind == Token::Open && j < tokens.size() && tokens[j].kind == Token::Text) {
            std::string& t = tokens[j].text;
            std::size_t lead = 0;
            while (lead < t.size() && is_blank_char(t[lead])) ++lead;
            if (lead > 0) {
                Token blanks{Token::Text, t.substr(0, lead), {}};
                t.erase(0, lead);
                tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(i), std::move(blanks));
                ++j;
            }
        } else if (moves && tokens[i].kind == Token::Close && i > 0 && tokens[i - 1].kind == Token::Text) {
            std::string& t = tokens[i - 1].text;
            std::size_t trail = 0;
            while (trail < t.size() && is_blank_char(t[t.size() - 1 - trail])) ++trail;
            if (trail > 0) {
                Token blanks{Token::Text, t.substr(t.size() - trail), {}};
                t.resize(t.size() - trail);
                tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(j), std::move(blanks));
            }
        }
        i = j - 1;
    }
    // The character a token's output starts or ends with, '\0' for none.
    auto first_char = [&](std::size_t k) -> char {
        for (; k < tokens.size(); ++k) {
            if (tokens[k].kind == Token::Break) return '\n';
            if (tokens[k].kind != Token::Text) return '*';  // a delimiter
            if (!tokens[k].text.empty()) return tokens[k].text.front();
        }
        return '\0';
    };
    std::string out;
    std::vector<bool> star;  // per open italic: whether it is written with "*"
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        switch (t.kind) {
            case Token::Text: out += t.text; break;
            case Token::Break: out += "\\\n"; break;
            case Token::Open: {
                bool star_italic = false;
                if (t.mark.kind == doc::MarkKind::Italic) {
                    // Inside a word CommonMark reads "_" as text: "*FORMAT*s", never "_FORMAT_s".
                    std::size_t close = k + 1;
                    while (close < tokens.size() && !(tokens[close].kind == Token::Close && tokens[close].mark == t.mark))
                        ++close;
                    star_italic = (!out.empty() && word_char(out.back())) || word_char(first_char(close + 1));
                    star.push_back(star_italic);
                }
                out += open_delimiter(t.mark, star_italic);
                break;
            }
            case Token::Close: {
                bool star_italic = false;
                if (t.mark.kind == doc::MarkKind::Italic && !star.empty()) {
                    star_italic = star.back();
                    star.pop_back();
                }
                out += close_delimiter(t.mark, star_italic);
                break;
            }
        }
    }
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
        const doc::Block* previous = nullptr;
        for (const doc::Block& b : blocks) {
            std::string md = block(b);
            if (md.empty()) continue;
            if (!out.empty()) out += previous && touching(*previous, b) ? std::string("\n\n") + kBlockSeparator + "\n\n" : "\n\n";
            out += md;
            previous = &b;
        }
        return out;
    }

private:
    // What a block's Markdown starts or ends with, where a reader would join
    // it to a neighbour of the same kind.
    enum class Edge { None, Bullets, Numbers, Quotation };
    static Edge edge(const doc::Block& b, bool at_start, int depth = 0) {
        switch (b.kind) {
            case doc::BlockKind::BulletList:
            case doc::BlockKind::ListItem: return Edge::Bullets;
            case doc::BlockKind::OrderedList: return Edge::Numbers;
            case doc::BlockKind::Blockquote: return Edge::Quotation;
            case doc::BlockKind::Other: {
                // A container writes its own text first, then its blocks.
                if (b.children.empty() || depth > 32) return Edge::None;
                if (at_start && ((b.own_text && !b.own_text->empty()) || !doc::inline_text(b.inlines).empty()))
                    return Edge::None;
                return edge(at_start ? b.children.front() : b.children.back(), at_start, depth + 1);
            }
            default: return Edge::None;
        }
    }
    static bool touching(const doc::Block& before, const doc::Block& after) {
        const Edge e = edge(before, false);
        return e != Edge::None && e == edge(after, true);
    }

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

    // A block that may follow a tight item's text on the next line, ending
    // its paragraph: a list (numbered from 1, as no other number can), code,
    // a quotation, a heading, a rule, a page break.
    static bool follows_tightly(const doc::Block& b) {
        switch (b.kind) {
            case doc::BlockKind::OrderedList: return b.start.value_or(1) == 1;
            case doc::BlockKind::BulletList:
            case doc::BlockKind::CodeBlock:
            case doc::BlockKind::Blockquote:
            case doc::BlockKind::Heading:
            case doc::BlockKind::HorizontalRule:
            case doc::BlockKind::PageBreak: return true;
            default: return false;
        }
    }

    // A list item's blocks, or the inline content an item holds itself. In a
    // tight item a list follows the item's text on the next line.
    std::string item(const doc::Block& item, bool loose_list, bool& blank_inside) const {
        if (doc::holds_inlines(item.kind)) return paragraph_of(inlines_markdown(item.inlines));
        std::string inner;
        if (item.own_text) inner = paragraph_of(escape_inline(*item.own_text));
        const doc::Block* previous = nullptr;
        for (const doc::Block& child : item.children) {
            std::string md = block(child);
            if (md.empty()) continue;
            const bool tight = !loose_list && previous && previous->kind == doc::BlockKind::Paragraph &&
                               previous->source_tag == "li" && follows_tightly(child);
            if (!inner.empty()) {
                inner += tight ? "\n" : "\n\n";
                blank_inside = blank_inside || !tight;
                if (previous && touching(*previous, child)) inner += std::string(kBlockSeparator) + "\n\n";
            }
            inner += md;
            previous = &child;
        }
        return inner;
    }

    std::string list(const doc::Block& b) const {
        const bool ordered = b.kind == doc::BlockKind::OrderedList;
        std::int64_t number = ordered && b.start ? *b.start : 1;
        if (number < 0) number = 0;
        bool loose_list = doc::list_is_loose(b);
        // An empty line inside an item makes the whole list loose in Markdown: its items are then written apart.
        bool blank_inside = false;
        if (!loose_list)
            for (const doc::Block& child : b.children) item(child, false, blank_inside);
        loose_list = loose_list || blank_inside;
        std::string out;
        for (const doc::Block& child : b.children) {
            const std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
            const std::string inner = item(child, loose_list, blank_inside);
            if (!out.empty()) out += loose_list ? "\n\n" : "\n";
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
            if (utils::is_blank(n.title)) out += std::string(kPageBreakBlock) + "\n\n";
            else append_heading(out, 2, n.title);
            append_text(out, n.content, 2);
            continue;
        }
        const bool section = n.type == "section" && chapter_level > 0;
        const int level = section ? chapter_level + 1 : (in_part ? 3 : 2);
        if (!section) chapter_level = level;
        const std::string subtype = n.subtype.value_or("");
        if (subtype == "page_break" || subtype == "illustration") out += std::string(kPageBreakBlock) + "\n\n";
        else append_heading(out, level, n.title);
        append_text(out, n.content, level);
    }
    return out;
}

std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              const BookLayoutSettings& layout, std::optional<std::string_view> as_written) {
    return book_markdown(book, title, author, layout.structure,
                         utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d"), layout.frame,
                         as_written);
}

}  // namespace olvane::convert::markdown
