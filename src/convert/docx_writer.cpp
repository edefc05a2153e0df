#include "convert/docx_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "convert/generated_texts.h"
#include "convert/layout_settings.h"
#include "doc/content_reader.h"
#include "doc/json_reader.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::convert {

using docx::Document;
using docx::Paragraph;
using docx::Run;

namespace docx {

namespace {

constexpr std::uint32_t kBulletAbstract = 1;
constexpr std::uint32_t kOrderedAbstract = 2;  // digits; letters and numerals follow, in `kOrderedFormats` order
// The numbering formats of ordered lists, as `doc::ListNumbering` orders them.
constexpr const char* kOrderedFormats[] = {"decimal", "lowerLetter", "upperLetter", "lowerRoman", "upperRoman"};
constexpr std::uint32_t kListLevels = 9;  // what Word offers: levels 0 to 8
// Code as word processors and converters name it: a paragraph style for
// blocks, a character style for code inside a line, both monospace.
constexpr const char* kCodeBlockStyle = "SourceCode";
constexpr const char* kCodeCharStyle = "VerbatimChar";
constexpr const char* kCodeFont = "Courier New";

Run text_run(std::string text) {
    Run r;
    r.text = std::move(text);
    return r;
}

Run kind_run(Run::Kind kind, std::string text = {}) {
    Run r;
    r.kind = kind;
    r.text = std::move(text);
    return r;
}

bool is_hex(std::string_view s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lower(std::string_view s) { return utils::lower_ascii(s); }

// "rgb(139, 0, 0)" and "rgba(139, 0, 0, 0.5)": the three channels, integers 0–255.
std::optional<std::string> rgb_color(std::string_view s) {
    const auto open = s.find('(');
    if (open == std::string_view::npos || s.back() != ')') return std::nullopt;
    const auto name = lower(utils::trim_white_space(s.substr(0, open)));
    if (name != "rgb" && name != "rgba") return std::nullopt;
    auto inner = s.substr(open + 1, s.size() - open - 2);
    std::string hex;
    for (int channel = 0; channel < 3; ++channel) {
        const auto comma = inner.find(',');
        const auto part = utils::trim_white_space(inner.substr(0, comma));
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size() || part.empty() || value > 255) return std::nullopt;
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[value >> 4];
        hex += digits[value & 15];
        if (channel < 2) {
            if (comma == std::string_view::npos) return std::nullopt;
            inner = inner.substr(comma + 1);
        } else if (comma != std::string_view::npos && name == "rgb") {
            return std::nullopt;
        }
    }
    return hex;
}

// The font size of a text style: an unsigned decimal integer of points.
std::optional<std::uint64_t> half_points(std::string_view s) {
    auto points = parse_body_size(s);
    if (!points) return std::nullopt;
    return std::uint64_t{*points} * 2;
}

std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// A decimal number and nothing else ("1.15", "2", ".5"); CSS lengths are not.
std::optional<double> decimal(std::string_view s) {
    s = utils::trim_white_space(s);
    if (s.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<Run> inline_runs(const std::vector<doc::Inline>& inlines) {
    std::vector<Run> runs;
    runs.reserve(inlines.size());
    for (const auto& node : inlines) runs.push_back(convert_inline_node(node));
    return runs;
}

void add_plain_text_paragraph(Document& d, std::string text) {
    if (text.empty()) return;
    Paragraph p;
    p.runs.push_back(text_run(std::move(text)));
    d.body.push_back(std::move(p));
}

// A list's own numbering instance: an ordered list counts from its own
// start, in its own format.
std::uint32_t new_list_instance(Document& d, const doc::Block& list) {
    std::uint32_t id = 0;
    for (const auto& n : d.numbering_instances) id = std::max(id, n.id);
    ++id;
    const bool ordered = list.kind == doc::BlockKind::OrderedList;
    const auto abstract = ordered ? kOrderedAbstract + static_cast<std::uint32_t>(doc::list_numbering(list))
                                  : kBulletAbstract;
    d.numbering_instances.push_back(
        {id, abstract, ordered, ordered ? static_cast<std::uint32_t>(doc::list_start(list)) : 1u});
    return id;
}

bool is_list(const doc::Block& b) { return b.kind == doc::BlockKind::BulletList || b.kind == doc::BlockKind::OrderedList; }

// Each list counts on its own; an item's nested lists follow its paragraph one level deeper.
void convert_list(Document& d, const doc::Block& list, std::uint32_t level) {
    const std::uint32_t num_id = new_list_instance(d, list);
    for (const auto& item : list.children) {
        Paragraph p;
        p.numbering = Numbering{num_id, std::min(level, kListLevels - 1)};
        std::vector<const doc::Block*> nested;
        if (doc::holds_inlines(item.kind)) {
            for (auto& r : inline_runs(item.inlines)) p.runs.push_back(std::move(r));
        } else if (item.own_text) {
            p.runs.push_back(text_run(*item.own_text));
        }
        for (const auto& child : item.children) {
            if (is_list(child)) {
                nested.push_back(&child);
            } else if (doc::holds_inlines(child.kind)) {
                for (auto& r : inline_runs(child.inlines)) p.runs.push_back(std::move(r));
            } else {
                auto text = doc::block_text(child);
                if (!text.empty()) p.runs.push_back(text_run(std::move(text)));
            }
        }
        d.body.push_back(std::move(p));
        for (const auto* sub : nested) convert_list(d, *sub, level + 1);
    }
}

void add_numbering(Document& d) {
    AbstractNumbering bullet{kBulletAbstract, {}};
    for (std::uint32_t l = 0; l < kListLevels; ++l)
        bullet.levels.push_back({"bullet", "\u2022", static_cast<std::int32_t>(720 * (l + 1)), 360});
    d.abstract_numberings = {bullet};
    for (std::uint32_t f = 0; f < std::size(kOrderedFormats); ++f) {
        AbstractNumbering ordered{kOrderedAbstract + f, {}};
        for (std::uint32_t l = 0; l < kListLevels; ++l)
            ordered.levels.push_back(
                {kOrderedFormats[f], "%" + std::to_string(l + 1) + ".", static_cast<std::int32_t>(720 * (l + 1)), 360});
        d.abstract_numberings.push_back(std::move(ordered));
    }
    d.numbering_instances = {{1, kBulletAbstract, false}, {2, kOrderedAbstract, false}};
}

Style style(std::string id, std::string name, std::optional<std::string> font) {
    Style s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.font = std::move(font);
    return s;
}

// The code styles: a block keeps its lines as written (flush left, never
// justified or hyphenated), inline code keeps only the face.
void add_code_styles(Document& d, std::optional<std::uint64_t> size, bool based_on_normal) {
    Style block = style(kCodeBlockStyle, "Source Code", kCodeFont);
    if (based_on_normal) {
        block.based_on = "Normal";
        block.next = "Normal";
    }
    block.size = size;
    block.justification = "left";
    block.no_hyphenation = true;
    block.indent_left = 360;
    block.indent_first_line = 0;
    d.styles.push_back(std::move(block));
    Style inline_code = style(kCodeCharStyle, "Verbatim Char", kCodeFont);
    inline_code.character = true;
    d.styles.push_back(std::move(inline_code));
}

void add_styles(Document& d, const std::optional<std::string>& font) {
    for (int n = 1; n <= 6; ++n)
        d.styles.push_back(style("Heading" + std::to_string(n), "Heading " + std::to_string(n), font));
    d.styles.push_back(style("Title", "Title", font));
    d.styles.push_back(style("Subtitle", "Subtitle", font));
    // Quotations and code take styles of their own here too.
    Style quote = style("Quote", "Quote", std::nullopt);
    quote.italic = true;
    quote.indent_left = 720;
    quote.indent_right = 720;
    d.styles.push_back(std::move(quote));
    add_code_styles(d, std::nullopt, false);
}

// The styles of a book, set as the layout says, so a publisher restyles the
// whole book by editing them: Normal (body text), Heading 1 to 3 (part,
// chapter, section: ragged, bold, kept with what follows), Quote.
void add_book_styles(Document& d, const std::string& body_font, const std::string& heading_font,
                     const BookLayoutSettings& layout) {
    auto named = [](const std::string& font) {
        return utils::trim_white_space(font).empty() ? std::nullopt : std::optional<std::string>(font);
    };
    const std::optional<std::string> heading = named(heading_font) ? named(heading_font) : named(body_font);
    const std::uint64_t body_size = std::clamp<std::uint64_t>(layout.font_size, 6, 72) * 2;
    Style normal = style("Normal", "Normal", named(body_font));
    normal.is_default = true;
    normal.size = body_size;
    normal.justification = "both";
    normal.space_before = 0;
    normal.space_after = saturate_i32(double(layout.paragraph_spacing) * 20);
    normal.line_spacing = saturate_i32(layout.settable_line_height() * 240);
    normal.indent_first_line = docx::margin_twips(layout.first_line_indent);
    d.styles.push_back(std::move(normal));
    const std::uint64_t sizes[] = {48, 40, 28, 24, 22, 22};
    for (int n = 1; n <= 6; ++n) {
        Style h = style("Heading" + std::to_string(n), "Heading " + std::to_string(n), heading);
        h.based_on = "Normal";
        h.next = "Normal";
        h.size = std::max<std::uint64_t>(sizes[n - 1], body_size);
        h.bold = true;
        h.keep_next = true;
        h.justification = n <= 2 ? "center" : "left";
        h.space_before = n == 1 ? 2880 : n == 2 ? 1440 : 360;
        h.space_after = n <= 2 ? 720 : 120;
        h.indent_first_line = 0;
        h.outline_level = std::uint32_t(n - 1);
        d.styles.push_back(std::move(h));
    }
    Style quote = style("Quote", "Quote", std::nullopt);
    quote.based_on = "Normal";
    quote.next = "Normal";
    quote.italic = true;
    quote.indent_left = 720;
    quote.indent_right = 720;
    quote.indent_first_line = 0;
    quote.space_before = 120;
    quote.space_after = 120;
    d.styles.push_back(std::move(quote));
    add_code_styles(d, std::max<std::uint64_t>(body_size, 14) - 2, true);
    d.styles.push_back(style("Title", "Title", heading));
    d.styles.push_back(style("Subtitle", "Subtitle", heading));
    // The contents' entries, as word processors name the styles they set them in.
    for (int n = 1; n <= 3; ++n) {
        Style toc = style("TOC" + std::to_string(n), "toc " + std::to_string(n), std::nullopt);
        toc.based_on = "Normal";
        toc.next = "Normal";
        toc.justification = "left";
        toc.indent_left = 360 * (n - 1);
        toc.indent_first_line = 0;
        toc.space_after = 60;
        d.styles.push_back(std::move(toc));
    }
}

}  // namespace

std::uint32_t page_twips(double inches) {
    const double v = inches * 1440.0;
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::int32_t margin_twips(double inches) { return saturate_i32(inches * 1440.0); }

std::optional<std::string> normalise_color(std::string_view color) {
    auto s = utils::trim_white_space(color);
    if (s.rfind("rgb", 0) == 0 || s.rfind("RGB", 0) == 0) return rgb_color(s);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    if (!is_hex(s)) return std::nullopt;
    if (s.size() == 6) return std::string(s);
    if (s.size() == 3) return std::string{s[0], s[0], s[1], s[1], s[2], s[2]};
    return std::nullopt;
}

std::optional<std::string> node_alignment(const doc::Block& block) {
    if (!block.text_align) return std::nullopt;
    const auto& a = *block.text_align;
    if (a == "left" || a == "center" || a == "right") return a;
    if (a == "justify") return "both";
    return std::nullopt;
}

Run convert_inline_node(const doc::Inline& node) {
    if (node.kind == doc::InlineKind::HardBreak) return kind_run(Run::Kind::LineBreak);
    Run r = text_run(node.own_text ? node.text : std::string());
    for (const auto& mark : node.marks) {
        switch (mark.kind) {
            case doc::MarkKind::Bold: r.bold = true; break;
            case doc::MarkKind::Italic: r.italic = true; break;
            case doc::MarkKind::Underline: r.underline = true; break;
            case doc::MarkKind::Strike: r.strike = true; break;
            case doc::MarkKind::Code: r.style = kCodeCharStyle; break;
            case doc::MarkKind::Highlight: r.highlight = true; break;
            case doc::MarkKind::TextStyle:
                if (mark.font_family) r.font = *mark.font_family;
                if (mark.font_size)
                    if (auto size = half_points(*mark.font_size)) r.size = *size;
                if (mark.color) r.color = normalise_color(*mark.color);
                break;
            default: break;
        }
    }
    return r;
}

void convert_block_node(Document& d, const doc::Block& block) {
    using doc::BlockKind;
    switch (block.kind) {
        case BlockKind::Paragraph: {
            Paragraph p;
            p.justification = node_alignment(block).value_or("both");
            // After a heading or a scene break a paragraph starts flush left.
            const bool opening = !d.body.empty() && (d.body.back().style.value_or("").rfind("Heading", 0) == 0 ||
                                                     d.last_scene_break == d.body.size() - 1);
            if (opening) p.indent_first_line = 0;
            if (block.indent) p.indent_first_line = 360;
            if (block.line_height)
                if (auto v = decimal(*block.line_height)) p.line_spacing = saturate_i32(*v * 240.0);
            p.runs = inline_runs(block.inlines);
            d.body.push_back(std::move(p));
            return;
        }
        case BlockKind::Heading: {
            std::uint64_t n = block.level.value_or(1);
            n = std::clamp<std::uint64_t>(n, 1, 6);
            n = std::clamp<std::uint64_t>(n + std::uint64_t(std::max(d.heading_shift, 0)), 1, 6);
            Paragraph p;
            p.style = "Heading" + std::to_string(n);
            p.outline_level = static_cast<std::uint32_t>(n - 1);
            p.justification = node_alignment(block).value_or("left");
            p.runs = inline_runs(block.inlines);
            d.body.push_back(std::move(p));
            return;
        }
        case BlockKind::Blockquote:
            for (const auto& child : block.children) {
                if (child.kind == BlockKind::Paragraph) {
                    Paragraph p;
                    p.style = "Quote";
                    p.runs = inline_runs(child.inlines);
                    d.body.push_back(std::move(p));
                } else {
                    convert_block_node(d, child);
                }
            }
            return;
        case BlockKind::BulletList:
        case BlockKind::OrderedList: convert_list(d, block, 0); return;
        case BlockKind::CodeBlock: {
            // The style sets it; its line feeds become line breaks.
            Paragraph p;
            p.style = kCodeBlockStyle;
            p.runs.push_back(text_run(doc::inline_text(block.inlines)));
            d.body.push_back(std::move(p));
            return;
        }
        case BlockKind::HorizontalRule: {
            Paragraph p;
            p.justification = "center";
            p.indent_first_line = 0;
            p.runs.push_back(text_run(d.scene_break));
            d.body.push_back(std::move(p));
            d.last_scene_break = d.body.size() - 1;
            return;
        }
        case BlockKind::PageBreak: {
            Paragraph p;
            p.runs.push_back(kind_run(Run::Kind::PageBreak));
            d.body.push_back(std::move(p));
            return;
        }
        default: add_plain_text_paragraph(d, block.own_text ? *block.own_text : doc::block_text(block)); return;
    }
}

}  // namespace docx

namespace {

constexpr const char* kTocPlaceholder = "[Right-click and select Update Field to generate table of contents]";

// A node's content as the pages see it: no row, a blank one, or a section.
struct Content {
    enum class Kind { Absent, Unusable, Section } kind = Kind::Absent;
    const doc::Document* document = nullptr;
};

Content node_content(const doc::BookNode& node) {
    if (node.content) return {Content::Kind::Section, &node.content->document};
    return {node.stored ? Content::Kind::Unusable : Content::Kind::Absent, nullptr};
}

Paragraph paragraph_with(Run run) {
    Paragraph p;
    p.runs.push_back(std::move(run));
    return p;
}

Run sized(Run r, std::uint64_t half_points) {
    r.size = half_points;
    return r;
}

Run italic(Run r) {
    r.italic = true;
    return r;
}

Paragraph field_paragraph(const std::string& instruction, Run result) {
    Paragraph p;
    p.runs.push_back(docx::kind_run(Run::Kind::FieldBegin));
    p.runs.push_back(docx::kind_run(Run::Kind::FieldInstruction, instruction));
    p.runs.push_back(docx::kind_run(Run::Kind::FieldSeparate));
    p.runs.push_back(std::move(result));
    p.runs.push_back(docx::kind_run(Run::Kind::FieldEnd));
    return p;
}

Paragraph heading(const std::string& text, int level) {
    Paragraph p = paragraph_with(docx::text_run(text));
    p.style = "Heading" + std::to_string(level);
    return p;
}

Paragraph heading1(const std::string& text) { return heading(text, 1); }

// The running head's field with `text` as its result: word processors that
// do not work the field out themselves show the result as written. It shows
// the last heading of the chapters' level.
Paragraph running_head(const std::string& text, int chapter_level) {
    Paragraph p = field_paragraph(" STYLEREF \"Heading " + std::to_string(chapter_level) + "\" ",
                                  sized(docx::text_run(text), 20));
    p.justification = "center";
    return p;
}

class BookBuilder {
public:
    BookBuilder(const std::string& title, const std::string& author, const BookLayoutSettings& layout,
                bool single_chapter, int chapter_level)
        : title_(title),
          author_(author),
          layout_(layout),
          single_chapter_(single_chapter),
          chapter_level_(chapter_level) {}

    //! Headings follow the depth: parts are Heading 1 and chapters Heading 2
    //! in a book with parts, chapters Heading 1 in one without; sections sit a
    //! level below their chapters.
    static int chapter_level(const doc::Book& book, const BookLayoutSettings& layout) {
        if (layout.structure == "chapter_section") return 1;
        for (const auto& n : book.nodes)
            if (n.type == "part" && (n.zone == "body" || n.zone == "back_matter")) return 2;
        return 1;
    }

    Status add(const doc::BookNode& node) {
        if (node.zone == "front_matter") return front_matter(node);
        if (node.zone == "body" || node.zone == "back_matter") {
            auto status = body_node(node);
            first_body_ = false;
            return status;
        }
        return {};
    }

    Document finish(Document d, const docx::SectionProperties& section) {
        d.section = section;
        if (broken_) d.section.type = opening_type();
        // The first body section may run to the end of the book.
        if (restart_open_) d.section.page_number_start = 1;
        if (!first_body_) d.section.title_page = distinct_first_page();
        own_heads(d.section);
        d.body = std::move(body_.body);
        d.numbering_instances = std::move(body_.numbering_instances);
        d.own_headers = std::move(own_headers_);
        return d;
    }

    //! The headings the contents lists: those of the pages after the first
    //! contents page, with their heading levels.
    void collect_contents(const doc::Book& book) {
        bool after = false;
        for (const auto& n : book.nodes) {
            if (n.zone == "front_matter") {
                const std::string kind = n.subtype.value_or("section");
                if (kind == "toc") after = true;
                else if (after && kind != "half_title" && kind != "title_page" && kind != "copyright" &&
                         kind != "dedication" && kind != "epigraph" && !utils::is_blank(n.title))
                    contents_.emplace_back(chapter_level_, n.title);
                continue;
            }
            if (!after || (n.zone != "body" && n.zone != "back_matter") || utils::is_blank(n.title)) continue;
            if (n.subtype && (*n.subtype == "illustration" || *n.subtype == "page_break")) continue;
            if (n.type == "part") {
                if (layout_.structure != "chapter_section") contents_.emplace_back(1, n.title);
            } else {
                contents_.emplace_back(n.type == "section" ? chapter_level_ + 1 : chapter_level_, n.title);
            }
        }
    }

    Document body_;  // paragraphs and list numbering as they are converted
    docx::SectionProperties base_;

private:
    void blocks(const doc::Document& doc, bool skip_first_title_heading, bool centre_paragraphs) {
        bool first = true;
        for (const auto& block : doc.blocks) {
            const bool is_first = first;
            first = false;
            if (is_first && skip_first_title_heading && block.kind == doc::BlockKind::Heading && block.level &&
                *block.level == 1)
                continue;
            if (centre_paragraphs && block.kind == doc::BlockKind::Paragraph) {
                auto centred = block;
                centred.text_align = "center";
                docx::convert_block_node(body_, centred);
            } else {
                docx::convert_block_node(body_, block);
            }
        }
    }

    Status front_matter(const doc::BookNode& node) {
        const std::string subtype = node.subtype.value_or("section");
        auto& body = body_.body;
        if (subtype == "toc") {
            // Set as a chapter's title, but not one the contents lists.
            Paragraph h = paragraph_with(docx::text_run(node.title));
            h.style = "TOCHeading";
            h.page_break_before = true;
            body.push_back(std::move(h));
            const int depth = chapter_level_ + (layout_.toc_depth == "chapters_sections" ? 1 : 0);
            const std::string instruction = "TOC \\o \"1-" + std::to_string(depth) + "\" \\h \\u \\z";
            if (contents_.empty()) {
                Run result = italic(docx::text_run(kTocPlaceholder));
                result.color = "888888";
                body.push_back(field_paragraph(instruction, std::move(result)));
                return {};
            }
            // The field's result lists the headings that follow, one paragraph
            // each in the contents' own styles, so it reads right before a word
            // processor updates it (which adds the page numbers); the document
            // asks for that update when it is opened.
            std::vector<Paragraph> entries;
            for (const auto& [level, text] : contents_) {
                if (level > depth) continue;
                Run r = docx::text_run(text);
                r.bold = level == 1 && chapter_level_ > 1;
                Paragraph p = paragraph_with(std::move(r));
                p.style = "TOC" + std::to_string(std::clamp(level, 1, 3));
                entries.push_back(std::move(p));
            }
            if (entries.empty()) entries.emplace_back();
            Paragraph open = field_paragraph(instruction, docx::text_run(""));
            open.runs.pop_back();  // the field's end, after the entries
            open.runs.pop_back();
            for (auto& r : entries.front().runs) open.runs.push_back(std::move(r));
            open.style = entries.front().style;
            entries.front() = std::move(open);
            entries.back().runs.push_back(docx::kind_run(Run::Kind::FieldEnd));
            for (auto& p : entries) body.push_back(std::move(p));
            return {};
        }
        if (subtype == "half_title") {
            // The book's title alone, in the title's style: no heading the contents would list.
            Paragraph h = paragraph_with(sized(docx::text_run(title_), 48));
            h.style = "Title";
            h.justification = "center";
            h.page_break_before = true;
            body.push_back(std::move(h));
            return {};
        }
        if (subtype == "title_page") {
            // As in print, the title page stands on a right-hand page, with
            // the copyright on its back: a section of its own opens it there.
            const bool after_pages = !body.empty();
            if (after_pages) recto_front_section();
            Paragraph t = paragraph_with(sized(docx::text_run(title_), 72));
            t.style = "Title";
            t.justification = "center";
            t.page_break_before = !after_pages;
            body.push_back(std::move(t));
            if (!author_.empty()) {
                Paragraph a = paragraph_with(sized(docx::text_run(author_), 36));
                a.style = "Subtitle";
                a.justification = "center";
                body.push_back(std::move(a));
            }
            return {};
        }
        const Content content = node_content(node);
        if (subtype == "copyright") {
            // The writer's own copyright text, or the generated lines where there is none.
            const std::size_t from = body.size();
            if (content.kind == Content::Kind::Section) blocks(*content.document, false, false);
            if (body.size() == from) {
                body.push_back(paragraph_with(docx::text_run("Copyright \u00a9 " + author_)));
                body.push_back(paragraph_with(docx::text_run(std::string(all_rights_reserved(layout_.language)))));
            }
            body[from].page_break_before = true;
            // Set as in print: a block of small type, flush left, not indented.
            for (std::size_t i = from; i < body.size(); ++i) {
                auto& p = body[i];
                if (!p.justification || *p.justification == "both") p.justification = "left";
                if (!p.numbering) p.indent_first_line = 0;
                for (auto& run : p.runs)
                    if (!run.size) run.size = 18;
            }
            return {};
        }
        if (subtype == "epigraph") {
            // As in the PDF: the quotation alone, set off to the right, no heading.
            const std::size_t from = body.size();
            if (content.kind == Content::Kind::Section) blocks(*content.document, false, false);
            if (body.size() == from) body.emplace_back();
            body[from].page_break_before = true;
            for (std::size_t i = from; i < body.size(); ++i) {
                body[i].justification = "right";
                body[i].indent_first_line = 0;
                for (auto& run : body[i].runs) run.italic = true;
            }
            return {};
        }
        if (subtype == "dedication") {
            if (content.kind == Content::Kind::Absent) {
                Paragraph p = paragraph_with(italic(docx::text_run(node.title)));
                p.justification = "center";
                p.page_break_before = true;
                body.push_back(std::move(p));
            } else if (content.kind != Content::Kind::Unusable) {
                Paragraph p = paragraph_with(sized(docx::text_run(""), 24));
                p.justification = "center";
                p.page_break_before = true;
                body.push_back(std::move(p));
                if (content.kind == Content::Kind::Section) blocks(*content.document, false, false);
            }
            return {};
        }
        Paragraph h = heading(node.title, chapter_level_);
        h.page_break_before = true;
        body.push_back(std::move(h));
        if (content.kind == Content::Kind::Section) blocks(*content.document, false, false);
        return {};
    }

    // The running head's field shows the chapter heading a page comes under:
    // in a section with one heading, that one; in a section with none, the
    // last one before it. Its own header carries it as the field's result. A
    // section with several (front matter, say) keeps the empty result: any
    // one of them would be wrong on some of its pages.
    void own_heads(docx::SectionProperties& s) {
        std::vector<std::string> headings;
        for (std::size_t i = section_start_; i < body_.body.size(); ++i) {
            const auto& p = body_.body[i];
            if (p.style != "Heading" + std::to_string(chapter_level_)) continue;
            std::string text;
            for (const auto& r : p.runs) text += r.text;
            // A head is one line: the heading's breaks and tabs read as spaces there.
            std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
            if (std::find(headings.begin(), headings.end(), text) == headings.end()) headings.push_back(text);
            last_heading_ = std::move(text);
        }
        section_start_ = body_.body.size();
        if (headings.size() > 1) return;
        const std::string head = headings.empty() ? last_heading_ : headings.front();
        if (utils::is_blank(head)) return;
        auto [it, added] = head_parts_.try_emplace(head, own_headers_.size());
        if (added) own_headers_.push_back(docx::HeaderFooter{{running_head(head, chapter_level_)}});
        s.own_headers.emplace_back("default", it->second);
        if (single_chapter_) s.own_headers.emplace_back("even", it->second);
    }

    // How a section after the first starts: a part, and a chapter where the
    // layout opens chapters on a right-hand page, on an odd page; any other
    // chapter on the next page.
    const char* opening_type() const {
        return part_open_ || front_recto_ || layout_.recto_chapter_start ? "oddPage" : "nextPage";
    }

    // Whether the section's first page has empty heads of its own. A part's
    // does: its section is the part page and the blank page its page break
    // leaves. A chapter that must open on an odd page has none: LibreOffice
    // sets the first-page heads of such a section on its first two pages, so
    // the page after the opener would lose its head and number; the opener
    // shows its head and number like the pages after it.
    bool distinct_first_page() const { return part_open_ || !layout_.recto_chapter_start; }

    // Closes the section of everything before it and opens one for a part
    // (`part`) or another node. Where nothing precedes there is no section to
    // close, and a break would only give blank pages.
    void section_break(bool part) {
        if (!body_.body.empty()) {
            Paragraph p;
            p.section = base_;
            // The first section opens the document on page 1 whatever its type.
            if (broken_) p.section->type = opening_type();
            if (restart_open_) {
                p.section->page_number_start = 1;
                restart_open_ = false;
            }
            if (first_body_) {
                front_matter_heads(*p.section);
            } else {
                p.section->title_page = distinct_first_page();
                own_heads(*p.section);
            }
            body_.body.push_back(std::move(p));
            broken_ = true;
        }
        front_recto_ = false;
        part_open_ = part;
        // Numbering restarts with the first body section: its properties sit
        // on the break that ends it.
        if (first_body_) restart_open_ = true;
    }

    // Closes the front matter's pages so far and opens a section of it on
    // the next right-hand page.
    void recto_front_section() {
        Paragraph p;
        p.section = base_;
        if (broken_) p.section->type = opening_type();
        front_matter_heads(*p.section);
        body_.body.push_back(std::move(p));
        broken_ = true;
        front_recto_ = true;
    }

    // The front matter's pages carry no running head; their numbers, where
    // the footer shows one, are lower-case roman.
    void front_matter_heads(docx::SectionProperties& s) {
        section_start_ = body_.body.size();
        s.page_number_format = "lowerRoman";
        if (!front_head_) {
            front_head_ = own_headers_.size();
            own_headers_.push_back(docx::HeaderFooter{{Paragraph{}}});
        }
        s.own_headers = {{"default", *front_head_}, {"even", *front_head_}};
    }

    Status body_node(const doc::BookNode& node) {
        auto& body = body_.body;
        if (node.type == "part") {
            // The part's own text stands on its page, under its title.
            const Content text = node_content(node);
            if (layout_.structure == "chapter_section") {
                if (text.kind == Content::Kind::Section) blocks(*text.document, false, false);
                return {};
            }
            section_break(true);
            const bool titled = !utils::is_blank(node.title);
            if (titled) body.push_back(heading(node.title, 1));
            if (text.kind == Content::Kind::Section) blocks(*text.document, false, false);
            if (titled) body.push_back(paragraph_with(docx::kind_run(Run::Kind::PageBreak)));
            return {};
        }
        const Content content = node_content(node);
        const bool plain = node.subtype && (*node.subtype == "illustration" || *node.subtype == "page_break");
        // Chapters open on a new page; a section flows on in its chapter, a
        // page break or a picture page takes a new page.
        const bool section = node.type == "section";
        if (!section || first_body_) section_break(false);
        else if (plain) body.push_back(paragraph_with(docx::kind_run(Run::Kind::PageBreak)));
        const bool titled = !plain && !utils::is_blank(node.title);
        if (titled) body.push_back(heading(node.title, section ? chapter_level_ + 1 : chapter_level_));
        if (content.kind == Content::Kind::Section)
            blocks(*content.document, titled, node.subtype && *node.subtype == "illustration");
        return {};
    }

    const std::string& title_;
    const std::string& author_;
    const BookLayoutSettings& layout_;
    const bool single_chapter_;
    const int chapter_level_;
    std::optional<std::size_t> front_head_;  // the front matter's empty header
    bool first_body_ = true;
    bool restart_open_ = false;
    bool broken_ = false;             // a section break has been written
    bool part_open_ = false;          // the open section starts with a part page
    bool front_recto_ = false;        // the open section is front matter opening on a right-hand page
    std::size_t section_start_ = 0;   // the first paragraph of the open section
    std::string last_heading_;        // the last chapter heading of the closed sections
    std::vector<docx::HeaderFooter> own_headers_;
    std::map<std::string, std::size_t> head_parts_;  // running head → its header
    std::vector<std::pair<int, std::string>> contents_;  // what the contents lists
};

// A section on its own: an A4 page without running heads, its title and its
// book's title over its text, the document's plain styles.
Document single_document_docx(const doc::Book& book, const std::string& title, const std::string& subtitle) {
    Document d;
    docx::add_numbering(d);
    docx::add_styles(d, std::nullopt);
    if (!title.empty()) d.body.push_back(heading1(title));
    if (!subtitle.empty()) {
        Run r = italic(docx::text_run(subtitle));
        r.color = "888888";
        Paragraph p = paragraph_with(std::move(r));
        p.style = "Subtitle";
        d.body.push_back(std::move(p));
    }
    for (const auto& node : book.nodes)
        if (node.content)
            for (const auto& block : node.content->document.blocks) docx::convert_block_node(d, block);

    d.section.page_width = 11906;
    d.section.page_height = 16838;
    d.section.margin_top = 1985;
    d.section.margin_left = 1701;
    d.section.margin_bottom = 1701;
    d.section.margin_right = 1701;
    d.section.margin_header = 851;
    d.section.margin_footer = 992;
    d.section.gutter = 0;
    return d;
}

}  // namespace

Result<Document> nodes_to_docx(const doc::Book& book, const std::string& title,
                               const std::string& author, const std::string& body_font,
                               const std::string& heading_font, const BookLayoutSettings& layout,
                               bool single_chapter) {
    if (layout.single_document()) return single_document_docx(book, title, layout.frame.subtitle);
    Document d;
    docx::add_numbering(d);
    // A generic family ("serif") is no font a word processor has: the PDF's font stands in.
    auto real_font = [&](const std::string& font, const std::string& fallback) {
        const auto name = utils::trim_white_space(font);
        return name.empty() || name == "serif" || name == "sans-serif" ? fallback : font;
    };
    const std::string body = real_font(body_font, layout.font_family);
    const std::string head = real_font(heading_font, layout.heading_font.value_or(body));
    d.default_font = body;
    docx::add_book_styles(d, body, head, layout);
    d.core = docx::CoreProperties{title, author, layout.language};
    if (!utils::trim_white_space(layout.language).empty()) d.default_language = layout.language;
    // The PDF's pages face each other: inside and outside margins, mirrored.
    d.mirror_margins = layout.margin_inside + layout.gutter != layout.margin_outside;
    d.scene_break = scene_break_text(layout);

    const int chapter_level = BookBuilder::chapter_level(book, layout);
    for (const auto& st : d.styles) {
        if (st.id != "Heading" + std::to_string(chapter_level)) continue;
        docx::Style toc_heading = st;
        toc_heading.id = "TOCHeading";
        toc_heading.name = "TOC Heading";
        toc_heading.outline_level = 9;  // body text: the contents does not list itself
        d.styles.push_back(std::move(toc_heading));
        break;
    }

    docx::SectionProperties section;
    section.page_width = docx::page_twips(layout.trim_width);
    section.page_height = docx::page_twips(layout.trim_height);
    section.margin_top = docx::margin_twips(layout.margin_top);
    section.margin_left = docx::margin_twips(layout.margin_inside);
    section.margin_bottom = docx::margin_twips(layout.margin_bottom);
    section.margin_right = docx::margin_twips(layout.margin_outside);
    section.margin_header = 720;
    section.margin_footer = 720;
    section.gutter = docx::margin_twips(layout.gutter);
    section.title_page = true;
    section.header_footer_references = true;  // every section shows the heads and numbers

    const Paragraph running = running_head("", chapter_level);
    d.header_default = docx::HeaderFooter{{running}};
    if (single_chapter) {
        d.header_even = docx::HeaderFooter{{running}};
    } else {
        Paragraph book = paragraph_with(sized(italic(docx::text_run(title)), 20));
        book.justification = "center";
        d.header_even = docx::HeaderFooter{{book}};
    }
    d.header_first = docx::HeaderFooter{{Paragraph{}}};
    Paragraph number = field_paragraph(" PAGE ", docx::text_run("1"));
    number.justification = "center";
    d.footer_default = docx::HeaderFooter{{number}};
    d.footer_even = docx::HeaderFooter{{number}};  // even pages carry their number too
    d.footer_first = docx::HeaderFooter{{Paragraph{}}};
    d.even_and_odd_headers = true;
    // A contents page is a field only the word processor can number.
    d.update_fields = std::any_of(book.nodes.begin(), book.nodes.end(), [](const doc::BookNode& n) {
        return n.zone == "front_matter" && n.subtype == "toc";
    });

    BookBuilder builder(title, author, layout, single_chapter, chapter_level);
    builder.base_ = section;
    builder.body_.numbering_instances = d.numbering_instances;
    builder.body_.heading_shift = chapter_level - 1;
    builder.body_.scene_break = d.scene_break;
    builder.collect_contents(book);
    for (const auto& node : book.nodes)
        if (auto status = builder.add(node); !status) return status.failure();
    return builder.finish(std::move(d), section);
}

}  // namespace olvane::convert
