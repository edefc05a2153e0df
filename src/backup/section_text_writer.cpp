// The writer of a folder backup's section files. Plain Markdown wherever
// Markdown reads back as the model wrote it; where it would not (blanks at
// the ends of a line, marks that begin or end with a blank, a break at the
// end of a paragraph), the paragraph is written with the HTML elements and
// character references a Markdown reader keeps. Every paragraph is read back
// before it is taken, so the choice is never a guess.
#include <algorithm>
#include <array>
#include <cstdint>

#include "backup/section_runs.h"
#include "backup/section_text.h"
#include "utils/text.h"

namespace olvane::backup {

namespace {

constexpr const char* kPageBreakBlock = "<div style=\"page-break-after: always\"></div>";
constexpr const char* kSceneBreak = "* * *";
// Keeps apart two blocks that Markdown would read as one (two lists in a
// row), and the blocks of a tight list item without an empty line.
constexpr const char* kSeparator = "<!-- -->";

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) { return ascii_letter(c) || ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80; }

// Whether the "<" at `at` opens an address in angle brackets as this reader
// (md4c) sees one: it takes any ASCII character for the scheme's first, a
// blank too. Line feeds are written as references, which an address may hold.
bool autolink_at(std::string_view text, std::size_t at) {
    const std::size_t n = text.size();
    auto ascii_alnum = [](char c) { return ascii_letter(c) || ascii_digit(c); };
    auto uri = [&] {
        std::size_t i = at + 1;
        if (i >= n || static_cast<unsigned char>(text[i]) >= 0x80) return false;
        for (++i;; ++i) {
            if (i >= n || i - at > 32) return false;
            if (text[i] == ':' && i - at >= 3) break;
            if (!ascii_alnum(text[i]) && text[i] != '+' && text[i] != '-' && text[i] != '.') return false;
        }
        for (++i; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '>') return true;
            if (c == '\n' || c == '\r') continue;
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '<' || c < 0x20 || c == 0x7f) return false;
        }
        return false;
    };
    auto email = [&] {
        static constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
        std::size_t i = at + 1;
        while (i < n && (ascii_alnum(text[i]) || kLocal.find(text[i]) != std::string_view::npos)) ++i;
        if (i == at + 1 || i >= n || text[i] != '@') return false;
        for (++i; i < n; ++i) {
            if (text[i] == '>') return true;
            if (!ascii_alnum(text[i]) && text[i] != '-' && text[i] != '.') return false;
        }
        return false;
    };
    return uri() || email();
}

// Characters that open or close inline markup, escaped; line feeds and
// carriage returns as references, so a text keeps them inside its line.
// Plain stretches are copied whole: most of a book's text needs nothing.
std::string escape_inline(std::string_view text) {
    static const auto kSpecial = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : std::string_view("\\`*_[]~#<&\n\r")) table[c] = true;
        return table;
    }();
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        while (at < text.size() && !kSpecial[static_cast<unsigned char>(text[at])]) ++at;
        if (at == text.size()) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, at - i));
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        i = at + 1;
        switch (c) {
            case '\n': out += "&#10;"; continue;
            case '\r': out += "&#13;"; continue;
            case '<':
                if (ascii_letter(next) || next == '/' || next == '!' || next == '?' || autolink_at(text, at))
                    out.push_back('\\');
                break;
            case '&':
                if (ascii_letter(next) || next == '#') out.push_back('\\');
                break;
            default: out.push_back('\\'); break;
        }
        out.push_back(c);
    }
    return out;
}

std::string escape_attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// One line of a paragraph or heading as Markdown keeps it: blanks at its ends
// as references (a reader drops them), and a block marker at its start escaped.
std::string guard_line(std::string line) {
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    std::size_t trail = 0;
    while (trail < line.size() - lead && (line[line.size() - 1 - trail] == ' ' || line[line.size() - 1 - trail] == '\t'))
        ++trail;
    auto refs = [](std::string_view blanks) {
        std::string out;
        for (char c : blanks) out += c == ' ' ? "&#32;" : "&#9;";
        return out;
    };
    std::string body = line.substr(lead, line.size() - lead - trail);
    if (lead == 0 && !body.empty()) {
        const char first = body.front();
        if (first == '#' || first == '>' || first == '-' || first == '+' || first == '=' || first == '|' || first == ':' ||
            first == '%') {
            body.insert(body.begin(), '\\');
        } else {
            std::size_t digits = 0;
            while (digits < body.size() && ascii_digit(body[digits])) ++digits;
            if (digits > 0 && digits < body.size() && (body[digits] == '.' || body[digits] == ')'))
                body.insert(body.begin() + static_cast<std::ptrdiff_t>(digits), '\\');
        }
    }
    return refs(std::string_view(line).substr(0, lead)) + body + refs(std::string_view(line).substr(line.size() - trail));
}

std::string longest_run_fence(std::string_view text, char c, std::size_t at_least) {
    std::size_t longest = 0, run = 0;
    for (char x : text) {
        run = x == c ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max(at_least, longest + 1), c);
}

// A code run as a code span; none when Markdown cannot hold it as it is.
std::optional<std::string> code_span(std::string_view body) {
    if (body.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
    if (body.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
    const std::string fence = longest_run_fence(body, '`', 1);
    // A reader takes one blank off each end when both have one.
    const bool pad = body.front() == '`' || body.back() == '`' || body.front() == ' ' || body.back() == ' ';
    return fence + (pad ? " " : "") + std::string(body) + (pad ? " " : "") + fence;
}

enum class Key { Link, Bold, Italic, Strike, Underline };

struct Span {
    Key key;
    std::string href;
    bool operator==(const Span& o) const { return key == o.key && href == o.href; }
};

std::vector<Span> spans_of(const Run& r) {
    std::vector<Span> out;
    if (r.link) out.push_back({Key::Link, *r.link});
    if (r.bold) out.push_back({Key::Bold, {}});
    if (r.italic) out.push_back({Key::Italic, {}});
    if (r.strike) out.push_back({Key::Strike, {}});
    if (r.underline) out.push_back({Key::Underline, {}});
    return out;
}

std::string link_close(const std::string& href) {
    const bool bare = !href.empty() && href.find_first_of(" ()<>\\\n\r\t") == std::string::npos;
    if (bare) return "](" + href + ")";
    if (href.find_first_of("<>\\\n\r") == std::string::npos) return "](<" + href + ">)";
    return {};  // no Markdown form: the paragraph is written as HTML
}

// The runs of one line as Markdown delimiters; none when a link address has no form.
std::optional<std::string> markdown_line(const std::vector<Run>& runs) {
    std::string out;
    std::vector<Span> open;
    std::vector<bool> star;  // per open italic: written with "*"
    auto close_one = [&] {
        const Span s = open.back();
        open.pop_back();
        switch (s.key) {
            case Key::Link: out += link_close(s.href); break;
            case Key::Bold: out += "**"; break;
            case Key::Italic:
                out += star.back() ? "*" : "_";
                star.pop_back();
                break;
            case Key::Strike: out += "~~"; break;
            case Key::Underline: out += "</u>"; break;
        }
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        const std::vector<Span> want = spans_of(r);
        std::size_t keep = 0;
        while (keep < open.size() && std::find(want.begin(), want.end(), open[keep]) != want.end()) ++keep;
        while (open.size() > keep) close_one();
        // New spans, those that last longest outermost.
        std::vector<std::pair<std::size_t, Span>> fresh;
        for (const Span& s : want) {
            if (std::find(open.begin(), open.end(), s) != open.end()) continue;
            std::size_t end = i + 1;
            while (end < runs.size()) {
                const auto more = spans_of(runs[end]);
                if (std::find(more.begin(), more.end(), s) == more.end()) break;
                ++end;
            }
            fresh.emplace_back(end, s);
        }
        std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [end, s] : fresh) {
            switch (s.key) {
                case Key::Link:
                    if (link_close(s.href).empty()) return std::nullopt;
                    out += "[";
                    break;
                case Key::Bold: out += "**"; break;
                case Key::Italic: {
                    // Inside a word a reader takes "_" for text.
                    const char after = end < runs.size() && !runs[end].text.empty() ? runs[end].text.front() : '\0';
                    const bool use_star = (!out.empty() && word_char(out.back())) || word_char(after);
                    star.push_back(use_star);
                    out += use_star ? "*" : "_";
                    break;
                }
                case Key::Strike: out += "~~"; break;
                case Key::Underline: out += "<u>"; break;
            }
            open.push_back(s);
        }
        if (r.code) {
            auto span = code_span(r.text);
            if (!span) return std::nullopt;
            out += *span;
        } else {
            // A delimiter next to a blank is no delimiter to a reader: blanks
            // just inside one are written as references.
            auto delimiter = [](const Span& s) { return s.key == Key::Bold || s.key == Key::Italic || s.key == Key::Strike; };
            const bool opens = std::any_of(fresh.begin(), fresh.end(), [&](const auto& f) { return delimiter(f.second); });
            std::vector<Span> next;
            if (i + 1 < runs.size()) next = spans_of(runs[i + 1]);
            std::size_t stays = 0;
            while (stays < open.size() && std::find(next.begin(), next.end(), open[stays]) != next.end()) ++stays;
            const bool closes = std::any_of(open.begin() + static_cast<std::ptrdiff_t>(stays), open.end(), delimiter);
            std::string text = escape_inline(r.text);
            if (opens || closes) {
                std::size_t lead = 0, trail = 0;
                if (opens)
                    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
                if (closes)
                    while (trail < text.size() - lead && (text[text.size() - 1 - trail] == ' ' || text[text.size() - 1 - trail] == '\t'))
                        ++trail;
                if (lead || trail) {
                    auto refs = [](std::string_view blanks) {
                        std::string r;
                        for (char c : blanks) r += c == ' ' ? "&#32;" : "&#9;";
                        return r;
                    };
                    text = refs(std::string_view(text).substr(0, lead)) + text.substr(lead, text.size() - lead - trail) +
                           refs(std::string_view(text).substr(text.size() - trail));
                }
            }
            out += text;
        }
    }
    while (!open.empty()) close_one();
    return out;
}

// The runs of one line as HTML elements: what a reader keeps whatever the
// blanks and punctuation around them.
std::string html_line(const std::vector<Run>& runs) { return runs_html(runs, escape_inline, escape_attribute); }

// The lines of a paragraph, apart at its hard breaks; none when a break has
// no line on one side.
std::optional<std::vector<std::vector<Run>>> lines_of(const std::vector<Run>& runs) {
    std::vector<std::vector<Run>> lines(1);
    for (const Run& r : runs) {
        if (r.hard_break) lines.emplace_back();
        else lines.back().push_back(r);
    }
    for (std::size_t i = 0; i + 1 < lines.size() || (lines.size() > 1 && i + 1 == lines.size()); ++i)
        if (lines[i].empty()) return std::nullopt;
    return lines;
}

// Whether a line has no Markdown form for sure: a bold, italic or strike
// mark opens right after a letter or digit on a blank, which a reader never
// takes for a delimiter (even with the blank as a reference). Spares writing
// and reading back a form that cannot hold.
bool delimiter_cannot_open(const std::vector<Run>& runs) {
    auto ascii_word = [](char c) { return ascii_letter(c) || ascii_digit(c); };
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const Run& before = runs[i - 1];
        const Run& r = runs[i];
        if (before.hard_break || r.hard_break || before.code || r.code || before.text.empty() || r.text.empty()) continue;
        if (!ascii_word(before.text.back()) || (r.text.front() != ' ' && r.text.front() != '\t')) continue;
        const std::vector<Span> was = spans_of(before), now = spans_of(r);
        bool fresh_delimiter = false, only_delimiters = true, none_closes = true;
        for (const Span& s : was)
            if (std::find(now.begin(), now.end(), s) == now.end()) none_closes = false;
        for (const Span& s : now) {
            if (std::find(was.begin(), was.end(), s) != was.end()) continue;
            if (s.key == Key::Bold || s.key == Key::Italic || s.key == Key::Strike) fresh_delimiter = true;
            else only_delimiters = false;
        }
        if (fresh_delimiter && only_delimiters && none_closes) return true;
    }
    return false;
}

// Whether inline content has a run (see `runs_of`), without making them.
bool has_runs(const std::vector<doc::Inline>& inlines) {
    return std::any_of(inlines.begin(), inlines.end(), [](const doc::Inline& in) {
        return in.kind == doc::InlineKind::HardBreak || (in.kind == doc::InlineKind::Text && !in.text.empty());
    });
}

// A paragraph's inline content: as Markdown when that reads back the same,
// else on one line as HTML.
std::string paragraph_text(const std::vector<doc::Inline>& inlines) {
    const std::vector<Run> runs = runs_of(inlines);
    if (delimiter_cannot_open(runs)) return guard_line(html_line(runs));
    if (auto lines = lines_of(runs)) {
        std::string out;
        bool ok = true;
        for (const auto& line : *lines) {
            auto md = markdown_line(line);
            if (!md) {
                ok = false;
                break;
            }
            if (!out.empty()) out += "\\\n";
            out += guard_line(*md);
        }
        if (ok && !out.empty() && same_runs(runs, paragraph_runs(out))) return out;
    }
    return guard_line(html_line(runs));
}

std::string heading_text(std::uint64_t level, const std::vector<doc::Inline>& inlines) {
    const std::string marks(static_cast<std::size_t>(std::clamp<std::uint64_t>(level, 1, 6)), '#');
    const std::vector<Run> runs = runs_of(inlines);
    if (runs.empty()) return marks;
    const bool breaks = std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.hard_break; });
    if (!breaks) {
        if (auto md = markdown_line(runs)) {
            std::string out = marks + " " + guard_line(*md);
            if (same_runs(runs, heading_runs(out))) return out;
        }
    }
    return marks + " " + guard_line(html_line(runs));
}

std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest, bool mark_blank) {
    std::string out;
    std::size_t pos = 0;
    bool at_first = true;
    while (pos <= text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!at_first) out.push_back('\n');
        if (at_first) out += first;
        else if (!line.empty()) out += rest;
        else if (mark_blank) out += std::string(rest.substr(0, rest.find_last_not_of(' ') + 1));
        out += line;
        at_first = false;
    }
    return out;
}

bool tab_in_indent(std::string_view text) {
    bool at_start = true;
    for (char c : text) {
        if (c == '\n') at_start = true;
        else if (c == '\t' && at_start) return true;
        else if (c != ' ') at_start = false;
    }
    return false;
}

// A code block as HTML. Blanks at a line's end are references: a reader drops
// them from the lines of HTML inside a quotation or a list item.
std::string code_html(std::string_view text, const std::string& language) {
    std::string out = "<pre><code";
    if (!language.empty()) out += " class=\"language-" + escape_attribute(language) + "\"";
    out += ">" + std::string(text.starts_with('\n') ? "\n" : "");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            const std::size_t end = std::min(text.find_first_not_of(' ', i), text.size());
            const bool at_line_end = end == text.size() || text[end] == '\n';
            for (; i < end; ++i) out += at_line_end ? "&#32;" : " ";
            --i;
        } else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '\t') out += "&#9;";
        else if (c == '\r') out += "&#13;";
        else out.push_back(c);
    }
    return out + "</code></pre>";
}

bool is_list(const doc::Block& b) { return b.kind == doc::BlockKind::BulletList || b.kind == doc::BlockKind::OrderedList; }

class Writer {
public:
    std::string blocks(const std::vector<doc::Block>& blocks) const {
        std::string out;
        const doc::Block* previous = nullptr;
        for (const doc::Block& b : blocks) {
            std::string md = block(b);
            if (md.empty()) continue;
            if (!out.empty()) {
                out += "\n\n";
                // Two lists in a row, or two quotations, are one to a reader.
                if (previous && ((is_list(*previous) && is_list(b)) ||
                                 (previous->kind == doc::BlockKind::Blockquote && b.kind == doc::BlockKind::Blockquote)))
                    out += std::string(kSeparator) + "\n\n";
            }
            out += md;
            previous = &b;
        }
        return out;
    }

private:
    static std::string image(const doc::Block& b) {
        if (!b.image.src || b.image.src->empty()) return {};
        const std::string& src = *b.image.src;
        std::string alt = b.image.alt ? escape_inline(*b.image.alt) : std::string();
        if (src.find_first_of("<>\n\r\\") != std::string::npos)
            return "<img src=\"" + escape_attribute(src) + "\"" +
                   (b.image.alt ? " alt=\"" + escape_attribute(*b.image.alt) + "\"" : "") + ">";
        const bool bare = src.find_first_of(" ()") == std::string::npos;
        return "![" + alt + "](" + (bare ? src : "<" + src + ">") + ")";
    }

    // A block that may follow a tight item's paragraph on the next line.
    static bool interrupts_paragraph(const doc::Block& b) {
        switch (b.kind) {
            case doc::BlockKind::OrderedList: return b.start.value_or(1) == 1 && !b.children.empty();
            case doc::BlockKind::BulletList: return !b.children.empty();
            case doc::BlockKind::CodeBlock:
            case doc::BlockKind::Blockquote:
            case doc::BlockKind::Heading:
            case doc::BlockKind::HorizontalRule:
            case doc::BlockKind::PageBreak: return true;
            default: return false;
        }
    }

    // Blocks a reader ends only at an empty line.
    static bool ends_at_blank_line(const doc::Block& b, const std::string& md) {
        if (b.kind == doc::BlockKind::PageBreak) return true;
        if (b.kind == doc::BlockKind::Paragraph) return md == "<p></p>";
        return !md.empty() && md.front() == '<' && md.rfind("<!--", 0) != 0 && b.kind != doc::BlockKind::Paragraph &&
               b.kind != doc::BlockKind::Heading;
    }

    // A list item's blocks. In a tight item they stand on the next line, apart
    // by a comment where a reader would run them together.
    std::string item(const doc::Block& item, bool loose_list, bool& needs_blank) const {
        if (doc::holds_inlines(item.kind)) return paragraph_text(item.inlines);
        std::string inner;
        const doc::Block* previous = nullptr;
        std::string previous_md;
        for (const doc::Block& child : item.children) {
            std::string md = block(child);
            if (md.empty()) continue;
            if (!inner.empty()) {
                if (loose_list) {
                    inner += "\n\n";
                } else if (ends_at_blank_line(*previous, previous_md)) {
                    inner += "\n\n";
                    needs_blank = true;
                } else if (previous->kind == doc::BlockKind::Paragraph && interrupts_paragraph(child) &&
                           !(is_list(*previous) && is_list(child))) {
                    inner += "\n";
                } else if (previous->kind != doc::BlockKind::Paragraph && !(is_list(*previous) && is_list(child)) &&
                           previous->kind != doc::BlockKind::Blockquote) {
                    inner += "\n";
                } else {
                    inner += "\n" + std::string(kSeparator) + "\n";
                }
            }
            inner += md;
            previous = &child;
            previous_md = std::move(md);
        }
        return inner;
    }

    std::string list(const doc::Block& b) const {
        const bool ordered = b.kind == doc::BlockKind::OrderedList;
        std::int64_t number = ordered && b.start ? *b.start : 1;
        if (number < 0) number = 0;
        bool loose_list = doc::list_is_loose(b);
        bool needs_blank = false;
        if (!loose_list)
            for (const doc::Block& child : b.children) item(child, false, needs_blank);
        loose_list = loose_list || needs_blank;
        std::string out;
        bool first = true;
        for (const doc::Block& child : b.children) {
            const std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
            std::string inner = item(child, loose_list, needs_blank);
            // A list of one item is loose only when the item holds two blocks an empty line apart.
            if (loose_list && b.children.size() == 1) inner += (inner.empty() ? "" : "\n\n") + std::string(kSeparator);
            if (!first) out += loose_list ? "\n\n" : "\n";
            first = false;
            if (inner.empty()) out += marker.substr(0, marker.size() - 1);
            else out += prefix_lines(inner, marker, std::string(marker.size(), ' '), false);
        }
        // Markdown numbers with digits only: the numbering style goes in the HTML list around it.
        const std::string type = ordered ? b.list_type.value_or("") : "";
        if (!out.empty() && (type == "a" || type == "A" || type == "i" || type == "I"))
            out = "<ol type=\"" + type + "\">\n\n" + out + "\n\n</ol>";
        return out;
    }

    std::string block(const doc::Block& b) const {
        switch (b.kind) {
            case doc::BlockKind::Paragraph:
                if (!has_runs(b.inlines)) return "<p></p>";
                return paragraph_text(b.inlines);
            case doc::BlockKind::Heading: return heading_text(b.level.value_or(2), b.inlines);
            case doc::BlockKind::CodeBlock: {
                const std::string text = doc::block_text(b);
                const std::string fence = longest_run_fence(text, '`', 3);
                std::string language = b.language.value_or("");
                language.erase(std::remove_if(language.begin(), language.end(),
                                              [](char c) { return c == '`' || c == '\n' || c == '\r' || c == ' '; }),
                               language.end());
                // A reader widens a tab among a line's leading blanks, and takes a carriage
                // return for a line's end: such code goes as HTML, which keeps it.
                if (tab_in_indent(text) || text.find('\r') != std::string::npos) return code_html(text, language);
                return fence + language + "\n" + text + (text.empty() || text.back() == '\n' ? "" : "\n") + fence;
            }
            case doc::BlockKind::Blockquote: {
                std::string inner = contents(b);
                if (inner.empty()) return {};
                return prefix_lines(inner, "> ", "> ", true);
            }
            case doc::BlockKind::BulletList:
            case doc::BlockKind::OrderedList: return list(b);
            case doc::BlockKind::ListItem: {
                doc::Block one;
                one.kind = doc::BlockKind::BulletList;
                one.children.push_back(b);
                return list(one);
            }
            case doc::BlockKind::HorizontalRule: return kSceneBreak;
            case doc::BlockKind::Image: return image(b);
            case doc::BlockKind::PageBreak: return kPageBreakBlock;
            case doc::BlockKind::Chapter: {
                std::string out;
                if (b.chapter_title) {
                    doc::Inline title;
                    title.text = *b.chapter_title;
                    out = heading_text(1, {title});
                }
                if (has_runs(b.inlines)) out += (out.empty() ? "" : "\n\n") + paragraph_text(b.inlines);
                return out;
            }
            case doc::BlockKind::Other: return contents(b);
        }
        return {};
    }

    // What a container holds: its own text, inline content, then its blocks.
    std::string contents(const doc::Block& b) const {
        std::string out;
        if (b.own_text && !b.own_text->empty()) {
            doc::Inline own;
            own.text = *b.own_text;
            out = paragraph_text({own});
        }
        if (has_runs(b.inlines)) out += (out.empty() ? "" : "\n\n") + paragraph_text(b.inlines);
        std::string children = blocks(b.children);
        if (!children.empty()) out += (out.empty() ? "" : "\n\n") + children;
        return out;
    }
};

}  // namespace

std::string document_markdown(const doc::Document& document) { return Writer().blocks(document.blocks); }

std::string section_markdown(const std::optional<doc::Section>& content) {
    if (!content) return {};
    return document_markdown(content->document);
}

}  // namespace olvane::backup
