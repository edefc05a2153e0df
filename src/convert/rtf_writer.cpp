#include "convert/rtf_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>

#include "convert/generated_texts.h"
#include "doc/content_reader.h"
#include "doc/json_reader.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::convert {

namespace {

constexpr const char* kCrLf = "\r\n";
// Font 1 is the code font; both are declared so every \fN used is defined.
// Code takes styles of its own: a paragraph style for blocks (flush left,
// never hyphenated) and a character style for code inside a line.
constexpr const char* kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033"
    "{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}{\\f1\\fmodern\\fcharset0 Courier New;}}\n"
    "{\\stylesheet{\\ql\\fs22 Normal;}{\\s1\\ql\\li360\\fi0\\hyphpar0\\f1\\fs20 Source Code;}"
    "{\\*\\cs2\\f1\\fs20 Verbatim Char;}"
    "{\\s11\\keepn\\outlinelevel0\\b\\fs40\\snext0 heading 1;}{\\s12\\keepn\\outlinelevel1\\b\\fs32\\snext0 heading 2;}"
    "{\\s13\\keepn\\outlinelevel2\\b\\fs26\\snext0 heading 3;}{\\s14\\keepn\\outlinelevel3\\b\\fs24\\snext0 heading 4;}"
    "{\\s15\\keepn\\outlinelevel4\\b\\fs22\\snext0 heading 5;}{\\s16\\keepn\\outlinelevel5\\b\\fs20\\snext0 heading 6;}}\n";
// Headings are the word processors' own heading styles with their outline
// levels, so a navigation pane and a contents find them.
std::string heading_style(int level) {
    level = std::clamp(level, 1, 6);
    return fmt::format("\\s{}\\outlinelevel{}", 10 + level, level - 1);
}
constexpr const char* kCodeBlockOpening = "{\\pard\\s1\\ql\\li360\\fi0\\hyphpar0\\f1\\fs20 ";


const char* alignment(const doc::Block& b) {
    if (!b.text_align) return "\\ql";
    if (*b.text_align == "right") return "\\qr";
    if (*b.text_align == "justify") return "\\qj";
    if (*b.text_align == "center") return "\\qc";
    return "\\ql";
}

int heading_size(const doc::Block& b) {
    if (!b.level) return 32;
    switch (*b.level) {
        case 0:
        case 1: return 32;
        case 2: return 28;
        case 3: return 24;
        case 4: return 22;
        default: return 20;
    }
}

const char* mark_opening(const doc::Mark& m) {
    switch (m.kind) {
        case doc::MarkKind::Bold: return "{\\b ";
        case doc::MarkKind::Italic: return "{\\i ";
        case doc::MarkKind::Underline: return "{\\ul ";
        case doc::MarkKind::Strike: return "{\\strike ";
        case doc::MarkKind::Code: return "{\\cs2\\f1\\fs20 ";
        default: return nullptr;
    }
}

bool is_list(const doc::Block& b) {
    return b.kind == doc::BlockKind::BulletList || b.kind == doc::BlockKind::OrderedList;
}

// The inline content of a block: its runs, or, for a block without inline
// content and without child blocks, the text it carried itself.
void render_inlines(std::string& out, const doc::Block& b) {
    if (b.inlines.empty()) {
        if (b.children.empty()) out += escape_rtf_text(doc::block_text(b));
        return;
    }
    for (const doc::Inline& run : b.inlines) {
        if (run.kind == doc::InlineKind::HardBreak) {
            out += "\\line ";
            continue;
        }
        if (run.text.empty() || (run.kind != doc::InlineKind::Text && !run.own_text)) continue;
        std::string closing;
        for (const doc::Mark& m : run.marks) {
            if (const char* open = mark_opening(m)) {
                out += open;
                closing += '}';
            }
        }
        out += escape_rtf_text(run.text);
        out += closing;
    }
}

// The blocks that hold text, in reading order (a list inside a quotation
// gives its items' paragraphs, so none of its words is lost).
void text_leaves(const doc::Block& b, std::vector<const doc::Block*>& out) {
    if (!b.inlines.empty() || b.children.empty()) {
        out.push_back(&b);
        return;
    }
    for (const doc::Block& c : b.children) text_leaves(c, out);
}

// How body paragraphs are set: the book's typography, or plain left-aligned
// text for a section on its own. `opening` is true where a paragraph follows a
// heading or a scene break and so starts flush left.
struct Prose {
    std::string spacing;        // "\\slN\\slmult0", or empty
    long long first_indent = 0;  // twips
    bool justify = false;
    bool opening = true;
    int half_points = 22;  // body type size
    std::optional<std::string> scene_break;  // the book's ornament; none: a ruled line
    //! The alignment of paragraphs that set none (a page's own placement,
    //! "\\qc", "\\qr"); empty: the prose's.
    std::string align;
    //! Space above the next paragraph only (twips): sinks a page's block.
    long long space_before = 0;
    std::string after;  // more paragraph properties ("\\sa160")
    int heading_shift = 0;  // added to a content heading's level
};

// The space above the first paragraph of a block, once.
std::string take_space_before(Prose& prose) {
    if (prose.space_before <= 0) return {};
    const std::string out = fmt::format("\\sb{}", prose.space_before);
    prose.space_before = 0;
    return out;
}

void render_block(std::string& out, const doc::Block& b, Prose& prose);

void render_list(std::string& out, const doc::Block& list, int depth) {
    const bool ordered = list.kind == doc::BlockKind::OrderedList;
    // Numbered from the list's own start, in its own style of numbering.
    const doc::ListNumbering numbering = doc::list_numbering(list);
    std::int64_t n = doc::list_start(list) - 1;
    for (const doc::Block& item : list.children) {
        ++n;
        out += fmt::format("{{\\pard\\li{}\\fi-360\\fs22 ", 720 + 360 * depth);
        out += ordered ? doc::list_number(numbering, n) + ". " : std::string("\\'95 ");
        std::vector<const doc::Block*> nested;
        for (const doc::Block& child : item.children) {
            if (is_list(child)) nested.push_back(&child);
            else render_inlines(out, child);
        }
        if (item.children.empty()) render_inlines(out, item);
        out += "\\par}";
        out += kCrLf;
        // Nested lists follow their item, one step further in, numbered afresh.
        for (const doc::Block* inner : nested) render_list(out, *inner, depth + 1);
    }
}

void render_paragraph(std::string& out, const doc::Block& b, Prose& prose) {
    out += "{\\pard";
    out += b.text_align || (!prose.justify && prose.align.empty()) ? alignment(b)
           : prose.align.empty()                                   ? "\\qj"
                                                                   : prose.align.c_str();
    out += take_space_before(prose);
    out += prose.after;
    out += prose.spacing;
    if (prose.first_indent > 0 && !prose.opening) out += fmt::format("\\fi{}", prose.first_indent);
    prose.opening = false;
    out += fmt::format("\\fs{} ", prose.half_points);
    render_inlines(out, b);
    out += "\\par}";
    out += kCrLf;
}

void render_block(std::string& out, const doc::Block& b, Prose& prose) {
    if (b.kind != doc::BlockKind::Paragraph) prose.opening = b.kind == doc::BlockKind::Heading;
    switch (b.kind) {
        case doc::BlockKind::Heading:
            out += "{\\pard" +
                   heading_style(int(std::min<std::uint64_t>(std::max<std::uint64_t>(b.level.value_or(1), 1), 6)) +
                                 prose.heading_shift);
            out += b.text_align || prose.align.empty() ? alignment(b) : prose.align.c_str();
            out += take_space_before(prose);
            out += fmt::format("\\keepn\\b\\fs{} ", heading_size(b));
            render_inlines(out, b);
            out += "\\par}";
            out += kCrLf;
            return;
        case doc::BlockKind::CodeBlock: {
            out += kCodeBlockOpening;
            const std::string text = doc::block_text(b);
            std::size_t start = 0;
            bool first = true;
            while (start < text.size()) {
                std::size_t end = text.find('\n', start);
                std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (!first) out += "\\line ";
                out += escape_rtf_text(line);
                first = false;
                if (end == std::string::npos) break;
                start = end + 1;
            }
            out += "\\par}";
            out += kCrLf;
            return;
        }
        case doc::BlockKind::Blockquote: {
            out += "{\\pard\\li720\\i\\fs22 ";
            for (const doc::Block& child : b.children) {
                std::vector<const doc::Block*> leaves;
                text_leaves(child, leaves);
                for (const doc::Block* leaf : leaves) {
                    render_inlines(out, *leaf);
                    out += "\\par ";
                }
            }
            out += "}";
            out += kCrLf;
            return;
        }
        case doc::BlockKind::BulletList:
        case doc::BlockKind::OrderedList: render_list(out, b, 0); return;
        case doc::BlockKind::HorizontalRule:
            if (prose.scene_break) {
                // The ornament centred between blank lines, as the other outputs set it.
                out += fmt::format("{{\\pard\\qc\\sb{0}\\sa{0}\\keepn\\fs{1} ", prose.half_points * 10,
                                   prose.half_points);
                out += escape_rtf_text(*prose.scene_break);
                out += "\\par}";
            } else {
                out += "{\\pard\\brdrb\\brdrs\\brdrw10 \\par}";
            }
            out += kCrLf;
            prose.opening = true;
            return;
        default:
            // A container of a kind we do not know keeps its blocks.
            if (b.inlines.empty() && !b.children.empty()) {
                for (const doc::Block& c : b.children) render_block(out, c, prose);
                return;
            }
            render_paragraph(out, b, prose);
            return;
    }
}

void render_blocks(std::string& out, const doc::Document& document, Prose& prose) {
    for (const doc::Block& b : document.blocks) render_block(out, b, prose);
}

// A node's content, whatever form it was stored in.
void render_content(std::string& out, const std::optional<doc::Section>& content, Prose& prose) {
    if (content) render_blocks(out, content->document, prose);
}

// One UTF-8 scalar value from `s` at `i` (advanced); U+FFFD for a bad sequence.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c;
        }
    }
    ++i;
    return 0xFFFD;
}

void append_unit(std::string& out, std::uint16_t unit) {
    out += fmt::format("\\u{}?", static_cast<std::int16_t>(unit));
}

}  // namespace

std::string escape_rtf_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (c == '\n') out += "\\line ";
        else if (c == '\r') continue;
        else if (c == '\\') out += "\\\\";
        else if (c == '{') out += "\\{";
        else if (c == '}') out += "\\}";
        else if (c < 0x80) out += static_cast<char>(c);
        else if (c <= 0xFFFF) append_unit(out, static_cast<std::uint16_t>(c));
        else {
            // Outside the basic plane: the UTF-16 surrogate pair, one \u each.
            const char32_t v = c - 0x10000;
            append_unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            append_unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

namespace {

std::string rtf_font_name(std::string_view name) {
    std::string out;
    for (char c : escape_rtf_text(name))
        if (c != '{' && c != '}' && c != ';' && c != '\\') out += c;
    return out.empty() ? "Calibri" : out;
}

// The Windows language id RTF names a language by; English when unknown.
int rtf_language_id(std::string_view tag) {
    std::string lang, region;
    for (std::size_t i = 0, part = 0; i < tag.size(); ++i) {
        const char c = tag[i];
        if (c == '-' || c == '_') {
            if (++part > 1) break;
            continue;
        }
        (part == 0 ? lang : region) += char(std::tolower(static_cast<unsigned char>(c)));
    }
    static const std::pair<const char*, int> kIds[] = {
        {"en-gb", 2057}, {"en-au", 3081}, {"en-ca", 4105}, {"fr-ca", 3084}, {"fr-be", 2060}, {"fr-ch", 4108},
        {"de-at", 3079}, {"de-ch", 2055}, {"pt-br", 1046}, {"es-mx", 2058}, {"nl-be", 2067},
        {"en", 1033}, {"fr", 1036}, {"de", 1031}, {"es", 3082}, {"it", 1040}, {"pt", 2070}, {"nl", 1043},
        {"pl", 1045}, {"tr", 1055}, {"sv", 1053}, {"da", 1030}, {"nb", 1044}, {"no", 1044}, {"fi", 1035},
        {"cs", 1029}, {"sk", 1051}, {"hu", 1038}, {"ro", 1048}, {"ru", 1049}, {"uk", 1058}, {"el", 1032},
        {"ca", 1027}, {"ga", 2108}, {"is", 1039}, {"hr", 1050}, {"sl", 1060}, {"et", 1061}, {"lv", 1062},
        {"lt", 1063},
    };
    const std::string full = lang + "-" + region;
    for (const auto& [name, id] : kIds)
        if (full == name) return id;
    for (const auto& [name, id] : kIds)
        if (lang == name) return id;
    return 1033;
}

std::string rtf_page_setup(const BookLayoutSettings& layout) {
    auto twips = [](double inches) {
        const double v = inches * 1440.0;
        return std::isfinite(v) && v > 0 ? static_cast<long long>(std::min(v, 31680.0 * 2)) : 0LL;
    };
    // Trim size and margins of the layout (inside and outside mirrored on
    // facing pages, whose heads differ).
    return fmt::format("\\paperw{}\\paperh{}\\margl{}\\margr{}\\margt{}\\margb{}\\gutter{}\\margmirror\\facingp\n",
                       twips(layout.trim_width), twips(layout.trim_height), twips(layout.margin_inside),
                       twips(layout.margin_outside), twips(layout.margin_top), twips(layout.margin_bottom),
                       twips(layout.gutter));
}

// A section's heads and folios: the book's title over left-hand pages and
// `recto` over right-hand ones, the page number under both; none where
// `heads`/`folios` is off. No section has a distinct first page: LibreOffice
// would set the first-page heads of a section that opens on an odd page on
// its first two pages.
std::string rtf_section_heads(const std::string& verso, const std::string& recto, bool heads, bool folios) {
    auto head = [&](const char* which, const std::string& text) {
        std::string group = fmt::format("{{\\{}\\pard\\qc", which);
        if (heads && !utils::is_blank(text)) group += "\\i\\fs18 " + escape_rtf_text(text);
        return group + "\\par}";
    };
    std::string out = head("headerl", verso) + head("headerr", recto);
    const char* folio = folios ? "\\pard\\qc\\fs20\\chpgn\\par}" : "\\pard\\par}";
    out += std::string("{\\footerl") + folio + "{\\footerr" + folio;
    return out;
}

}  // namespace

std::string nodes_to_rtf(const doc::Book& book, const std::string& title, const std::string& author,
                         const std::optional<BookLayoutSettings>& layout) {
    std::string out = kHeader;
    Prose prose;
    if (layout && layout->single_document()) {
        // A section on its own: the plain page and prose, no title block, its text alone.
        for (const auto& n : book.nodes) render_content(out, n.content, prose);
        out += "}";
        return out;
    }
    if (layout) {
        // The book's font is font 0, the default of every paragraph.
        const std::string calibri = "\\f0\\fnil\\fcharset0 Calibri;";
        out.replace(out.find(calibri), calibri.size(),
                    "\\f0\\froman\\fcharset0 " + rtf_font_name(layout->font_family) + ";");
        const std::string english = "\\deflang1033";
        out.replace(out.find(english), english.size(), fmt::format("\\deflang{}", rtf_language_id(layout->language)));
        out += rtf_page_setup(*layout);
        out += fmt::format("\\lang{}", rtf_language_id(layout->language));
        // Baselines the line factor times the type size apart, as in the PDF.
        const double factor = layout->settable_line_height();
        const int size = int(std::clamp<std::uint32_t>(layout->font_size, 6, 72));
        prose.half_points = 2 * size;
        prose.spacing = fmt::format("\\sl-{}\\slmult0", std::llround(std::clamp(factor, 0.5, 5.0) * size * 20));
        prose.first_indent = std::llround(std::clamp(layout->first_line_indent, 0.0, 2.0) * 1440);
        prose.justify = true;
    }
    // Parts are level-1 headings; chapters rank below them in a book with
    // parts; sections a level below their chapters.
    int chapter_level = 1;
    if (!layout || layout->structure != "chapter_section")
        for (const auto& n : book.nodes)
            if (n.type == "part" && (n.zone == "body" || n.zone == "back_matter")) chapter_level = 2;
    prose.heading_shift = chapter_level - 1;
    // With a layout the book is set in sections: the title pages without head
    // or number, the front matter numbered in roman, each page opening on a
    // right-hand page as in print, then a section for each part (its page
    // without head or number) and each chapter (its heads, arabic numbers
    // from 1 on the first), opening on a right-hand page where the layout
    // says so.
    enum class Open { Title, Front, Body } open = Open::Title;
    if (layout) {
        out += "\\sectd" + rtf_section_heads("", "", false, false) + "\n";
        prose.scene_break = scene_break_text(*layout);
    }
    bool restart = true;
    // A front-matter page: on the next right-hand page (`recto`), with or
    // without its number.
    auto front_page = [&](bool recto, bool folios) {
        if (!layout) {
            out += "\\page ";
            return;
        }
        open = Open::Front;
        out += std::string("\\sect\\sectd") + (recto ? "\\sbkodd" : "\\sbkpage") + "\\pgnlcrm" +
               rtf_section_heads("", "", false, folios) + "\n";
    };
    auto body_page = [&](const doc::BookNode& n) {
        if (!layout) {
            out += "\\page ";
            return;
        }
        open = Open::Body;
        const bool part = n.type == "part";
        out += "\\sect\\sectd";
        out += part || layout->recto_chapter_start ? "\\sbkodd" : "\\sbkpage";
        if (restart) out += "\\pgnrestart\\pgnstarts1";
        restart = false;
        out += part ? rtf_section_heads("", "", false, false) : rtf_section_heads(title, n.title, true, true);
        out += "\n";
    };
    // The height a page's text block has (twips); without a layout the
    // smallest a word processor's default page gives.
    const long long block_height = [&] {
        if (!layout) return 12960LL;
        const double h = (layout->trim_height - layout->margin_top - layout->margin_bottom) * 1440;
        return std::isfinite(h) && h > 0 ? static_cast<long long>(std::min(h, 31680.0)) : 0LL;
    }();
    const double block_width = [&] {
        if (!layout) return 6.5 * 1440;
        const double w = (layout->trim_width - layout->margin_inside - layout->margin_outside - layout->gutter) * 1440;
        return std::isfinite(w) && w > 720 ? w : 720.0;
    }();
    // Display pages (copyright, dedication, epigraph) are set as blocks of
    // their own, not as prose: flush, unindented, their placement on the page.
    auto display = [&](const std::string& align, int half_points, long long space_before) {
        Prose d;
        d.align = align;
        d.half_points = half_points;
        d.space_before = space_before;
        d.scene_break = prose.scene_break;
        d.heading_shift = prose.heading_shift;
        d.spacing = fmt::format("\\sl-{}\\slmult0", half_points * 12);  // lines 1.2 times the type apart
        return d;
    };
    const bool half_title = std::any_of(book.nodes.begin(), book.nodes.end(), [](const doc::BookNode& n) {
        return n.zone == "front_matter" && n.subtype == "half_title";
    });
    if (half_title) {
        // As in print: the book's title alone on the first right-hand page,
        // its back blank, the title page on the next right-hand page.
        out += "{\\pard\\qc\\sb4320\\fs48 ";
        out += escape_rtf_text(title);
        out += "\\par}";
        out += kCrLf;
        out += layout ? "\\sect\\sectd\\sbkodd" + rtf_section_heads("", "", false, false) + "\n" : "\\page ";
    }
    out += "{\\pard\\qc\\sb4000\\b\\fs48 ";
    out += escape_rtf_text(title);
    out += "\\par}";
    out += kCrLf;
    if (!author.empty()) {
        out += "{\\pard\\qc\\fs36 ";
        out += escape_rtf_text(author);
        out += "\\par}";
        out += kCrLf;
    }
    // Parts and chapters open a page; a section flows on under its own,
    // smaller heading.
    auto titled_page = [&](const doc::BookNode& n) {
        const bool section = n.type == "section" && n.zone != "front_matter";
        const int size = n.type == "part" ? 40 : section ? 26 : 32;
        const int level = n.type == "part" ? 1 : section ? chapter_level + 1 : chapter_level;
        if (!section) {
            if (n.zone == "front_matter") front_page(true, true);
            else body_page(n);
        }
        out += "{\\pard" + heading_style(level);
        out += section ? "\\sb360\\sa120\\keepn\\b" : "\\qc\\sb1440\\sa480\\keepn\\b";
        out += fmt::format("\\fs{} ", size);
        out += escape_rtf_text(n.title);
        out += "\\par}";
        out += kCrLf;
        prose.opening = true;
        if (!n.content) return;
        // The page's heading stands for the chapter title its text opens with.
        const auto& blocks = n.content->document.blocks;
        const bool repeats = !utils::is_blank(n.title) && !blocks.empty() &&
                             blocks.front().kind == doc::BlockKind::Heading && blocks.front().opens_chapter &&
                             blocks.front().level && *blocks.front().level == 1;
        for (std::size_t i = repeats ? 1 : 0; i < blocks.size(); ++i) render_block(out, blocks[i], prose);
    };
    const std::string language = layout ? layout->language : std::string("en");
    for (const auto& n : book.nodes) {
        if (n.zone == "front_matter") {
            const std::string kind = n.subtype.value_or("");
            if (kind == "toc") {
                front_page(true, true);
                out += "{\\pard\\b\\fs36 ";
                out += escape_rtf_text(n.title);
                out += "\\par}";
                out += kCrLf;
                out += "{\\pard\\i\\fs20 ";
                out += escape_rtf_text(contents_placeholder_rtf(language));
                out += "\\par}";
                out += kCrLf;
            } else if (kind == "copyright") {
                // On the back of the title page, low: the space above it is
                // what the page leaves below a generous guess at the block's
                // height, so it never runs onto a page of its own.
                std::vector<std::string> generated;
                if (!n.content) generated = {"Copyright \u00a9 " + author, std::string(all_rights_reserved(language))};
                double lines = 0;
                std::size_t paragraphs = 0;
                auto count = [&](const std::string& text) {
                    ++paragraphs;
                    lines += std::max(1.0, std::ceil(double(text.size()) * 18 * 10 * 0.55 / block_width));
                };
                if (n.content) {
                    for (const doc::Block& b : n.content->document.blocks) {
                        std::vector<const doc::Block*> leaves;
                        text_leaves(b, leaves);
                        for (const doc::Block* leaf : leaves) count(doc::block_text(*leaf));
                    }
                } else {
                    for (const auto& line : generated) count(line);
                }
                const double height = (lines + 2) * 18 * 12 + double(paragraphs) * 160;
                const long long space = std::max(0LL, block_height - std::llround(height));
                if (!layout || open == Open::Title) out += "\\page ";
                else front_page(false, false);
                Prose block = display("\\ql", 18, space);
                block.after = "\\sa160";
                if (n.content) {
                    render_content(out, n.content, block);
                } else {
                    doc::Block line;
                    for (const auto& text : generated) {
                        line.own_text = text;
                        render_paragraph(out, line, block);
                    }
                }
            } else if (kind == "epigraph" || kind == "dedication") {
                // As in print: a dedication centred a third of the way down
                // its right-hand page, an epigraph set to the right lower down.
                const bool dedication = kind == "dedication";
                front_page(true, false);
                out += "{\\i";
                Prose block = display(dedication ? "\\qc" : "\\qr", dedication ? 28 : 22,
                                      std::min<long long>(dedication ? 4320 : 5760, block_height / 2));
                if (n.content) {
                    render_content(out, n.content, block);
                } else if (dedication) {
                    doc::Block line;
                    line.own_text = n.title;
                    render_paragraph(out, line, block);
                }
                out += "}";
                out += kCrLf;
            } else if (kind == "half_title" || kind == "title_page") {
                // The title pages at the start stand for them.
            } else {
                titled_page(n);
            }
        } else if (n.zone == "body" || n.zone == "back_matter") {
            titled_page(n);
        }
    }
    out += "}";
    return out;
}

}  // namespace olvane::convert
