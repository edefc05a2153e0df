#include "convert/typst_markup.h"

#include <algorithm>
#include <cmath>

#include "convert/fonts.h"
#include "convert/script_text.h"
#include "convert/typst_escape.h"
#include "convert/typst_images.h"
#include "convert/typst_units.h"
#include "doc/book.h"
#include "doc/css.h"
#include "doc/json_reader.h"
#include "doc/text_reader.h"
#include "utils/white_space.h"

namespace olvane::convert {

using doc::Block;
using doc::BlockKind;
using doc::Inline;
using doc::InlineKind;
using doc::Mark;
using doc::MarkKind;

MarkupContext MarkupContext::from(const BookLayoutSettings& settings, std::vector<TypstImage>& images) {
    MarkupContext ctx;
    ctx.scene_break_style = settings.scene_break_style;
    ctx.scene_break_custom = settings.scene_break_custom;
    ctx.recto_chapter_start = settings.recto_chapter_start;
    ctx.images = &images;
    ctx.language = settings.language;
    ctx.font_family = settings.font_family;
    ctx.stretch = settings.paragraph_spacing > 0;
    return ctx;
}

std::string MarkupContext::page_end_fill() {
    if (!stretched) return {};
    stretched = false;
    return std::string(kPageEndFill);
}

namespace {

std::string_view trim(std::string_view s) { return utils::trim_white_space(s); }

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The spacing factor of a paragraph's line height: "150%" → 1.5, "1.5em" → 1.5;
// pixels and anything that is no positive number give none.
std::optional<double> line_height_factor(std::string_view text) {
    std::string_view t = trim(text);
    std::optional<double> f;
    if (ends_with(t, "%")) {
        f = doc::parse_decimal(trim(t.substr(0, t.size() - 1)));
        if (f) *f /= 100;
    } else if (ends_with(t, "rem")) {
        f = doc::parse_decimal(trim(t.substr(0, t.size() - 3)));
    } else if (ends_with(t, "em")) {
        f = doc::parse_decimal(trim(t.substr(0, t.size() - 2)));
    } else if (ends_with(t, "px")) {
        return std::nullopt;
    } else {
        f = doc::parse_decimal(t);
    }
    if (!f || !std::isfinite(*f) || *f <= 0) return std::nullopt;
    return f;
}

std::string highlight_fill(const Mark& m) {
    std::string c(trim(m.color.value_or("#FFFF00")));
    if (c.empty() || c == "transparent" || c == "inherit") return "rgb(\"#FFFF00\")";
    return css_to_typst_colour(c).value_or("rgb(\"#FFFF00\")");
}

std::string text_style_params(const Mark& m) {
    std::string params;
    if (m.font_family) {
        std::string_view family = trim(*m.font_family);
        // As the book settings' families: the printed family and fallbacks of its kind.
        if (!family.empty()) params += "font: " + typst_font_list(family, "") + ", ";
    }
    if (m.font_size)
        if (auto size = css_to_typst_unit(*m.font_size)) params += "size: " + *size + ", ";
    if (m.color) {
        std::string_view c = trim(*m.color);
        if (!c.empty() && c != "inherit" && c != "initial" && c != "transparent")
            if (auto colour = css_to_typst_colour(c)) params += "fill: " + *colour + ", ";
    }
    while (ends_with(params, ", ")) params.resize(params.size() - 2);
    return params;
}

// The digit a superscript digit character stands for ("¹" is 1), and its
// length in bytes; none for any other character.
std::optional<std::pair<char, std::size_t>> superscript_digit(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (at(0) == 0xC2 && (at(1) == 0xB2 || at(1) == 0xB3)) return std::pair{char('2' + (at(1) - 0xB2)), std::size_t(2)};
    if (at(0) == 0xC2 && at(1) == 0xB9) return std::pair{'1', std::size_t(2)};
    if (at(0) == 0xE2 && at(1) == 0x81 && (at(2) == 0xB0 || (at(2) >= 0xB4 && at(2) <= 0xB9)))
        return std::pair{char('0' + (at(2) - 0xB0)), std::size_t(3)};
    return std::nullopt;
}

// Text, with note numbers written in superscript digits set as superscripts
// of the book's own digits: a face without those characters would have them
// drawn from a fallback font of another kind.
std::string text_with_note_numbers(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto digit = superscript_digit(text, i);
        if (!digit) {
            ++i;
            continue;
        }
        std::string digits;
        const std::size_t start = i;
        for (; digit; digit = superscript_digit(text, i)) {
            digits += digit->first;
            i += digit->second;
        }
        out += escape_typst(text.substr(from, start - from));
        out += "#super[" + digits + "]";
        // What follows must not read as the call's arguments or a method.
        if (i < text.size() && (text[i] == '.' || text[i] == '(')) out += "\\";
        from = i;
    }
    if (from == 0) return escape_typst(text);
    out += escape_typst(text.substr(from));
    return out;
}

std::string text_markup(const Inline& in) {
    std::string m = text_with_note_numbers(in.text);
    for (const Mark& mark : in.marks) {
        switch (mark.kind) {
            case MarkKind::Bold: m = "#strong[" + m + "]"; break;
            case MarkKind::Italic: m = "#emph[" + m + "]"; break;
            case MarkKind::Underline: m = "#underline[" + m + "]"; break;
            case MarkKind::Strike: m = "#strike[" + m + "]"; break;
            case MarkKind::Link: m = "#link(\"" + (mark.href ? escape_typst_string(*mark.href) : "#") + "\")[" + m + "]"; break;
            case MarkKind::Code: m = "#raw(\"" + escape_typst_string(in.text) + "\")"; break;
            case MarkKind::Highlight: m = "#highlight(fill: " + highlight_fill(mark) + ")[" + m + "]"; break;
            case MarkKind::TextStyle:
                if (auto p = text_style_params(mark); !p.empty()) m = "#text(" + p + ")[" + m + "]";
                break;
            case MarkKind::Other: break;
        }
    }
    return m;
}

// The ornament sits in a block of its own (the preamble's `scene-break`, whole
// body lines tall): the paragraph after it starts flush left, as after a
// heading. The fleuron comes from Cardo, which has U+2767.
void scene_break(const MarkupContext& ctx, std::string& out) {
    auto ornament = [&](std::string_view mark) {
        out += "#scene-break[";
        out += mark;
        out += "]\n\n";
    };
    const std::string& style = ctx.scene_break_style;
    if (style == "line") ornament("#line(length: 30%, stroke: 0.5pt)");
    else if (style == "blank") ornament("");
    else if (style == "fleuron") ornament("#text(font: \"Cardo\", size: 16pt)[\u2767]");
    else if (style == "custom" && !ctx.scene_break_custom.empty()) ornament(escape_typst(ctx.scene_break_custom));
    else ornament("\\* \\* \\*");
}

// Inline content, inside a text of its own language where the passage's
// script tells that it is not the book's (Japanese in another book: the
// Japanese forms of its Han characters, from the Japanese face).
void passage_inlines(const Block& b, const MarkupContext& ctx, std::string& out, bool single_line = false) {
    const std::string lang = passage_language(doc::block_text(b), ctx.language);
    if (lang.empty()) {
        convert_inline_content(b.inlines, out, single_line);
        return;
    }
    out += "#text(lang: \"" + lang + "\", font: " + typst_font_list(ctx.font_family, lang) + ")[";
    convert_inline_content(b.inlines, out, single_line);
    out += "]";
}

void paragraph(const Block& b, std::string& out, MarkupContext& ctx) {
    // After the room that stretches (`convert_block`) the paragraph no longer
    // follows one: where it does, its indent is asked for.
    const bool indented = ctx.fill_pages && ctx.after_paragraph && ctx.quote_depth == 0;
    std::string settings;
    const std::string indent = b.indent ? "2em" : "body-indent";
    if (indented) settings = "first-line-indent: (amount: " + indent + ", all: true)";
    else if (b.indent) settings = "first-line-indent: 2em";
    // The preamble's line boxes are 1 em tall, so this sets baselines f × size apart.
    if (b.line_height)
        if (auto f = line_height_factor(*b.line_height))
            settings += (settings.empty() ? "" : ", ") + std::string("leading: ") + fixed_decimals(std::max(*f - 1, 0.0), 4) + "em";
    // A paragraph of the running text keeps hyphens off a recto's foot and
    // may fill a page a line short (the book preamble's `body-par`).
    const bool running = ctx.fill_pages && ctx.quote_depth == 0;
    if (running) {
        out += "#body-par(" + std::to_string(++ctx.paragraphs) + ", " +
               (settings.empty() ? std::string("par") : "par.with(" + settings + ")") + ")[";
        passage_inlines(b, ctx, out);
        out += "]";
    } else if (settings.empty()) {
        passage_inlines(b, ctx, out);
    } else {
        out += "#par(" + settings + ")[";
        passage_inlines(b, ctx, out);
        out += "]";
    }
    out += "\n\n";
    ctx.after_paragraph = ctx.quote_depth == 0;
}

// The space the book preamble sets above a block of this kind, where the
// running text's room that stretches may go before it; none for the others.
std::string_view space_above(const Block& b) {
    switch (b.kind) {
        case BlockKind::Paragraph:
        case BlockKind::BulletList:
        case BlockKind::OrderedList:
        case BlockKind::CodeBlock:
        case BlockKind::Image: return "body-space";
        case BlockKind::Heading: return b.opens_chapter ? "" : "body-space";
        case BlockKind::Blockquote:
        case BlockKind::HorizontalRule: return "body-space + body-pitch";
        default: return "";
    }
}

// Lines after the first of a list item's markup are indented so Typst keeps
// them inside the item.
void append_indented(std::string_view markup, std::string& out) {
    while (!markup.empty() && markup.back() == '\n') markup.remove_suffix(1);
    std::size_t pos = 0;
    while (pos <= markup.size()) {
        std::size_t nl = markup.find('\n', pos);
        std::string_view line = markup.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        out += "\n";
        if (!line.empty()) out += "  ";
        out += line;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

void list_item(const Block& item, std::string& out, MarkupContext& ctx) {
    bool first_paragraph = true;
    auto children = [&](const std::vector<Block>& blocks) {
        for (const Block& child : blocks) {
            if (child.kind == BlockKind::Paragraph) {
                std::string inline_markup;
                passage_inlines(child, ctx, inline_markup, true);
                if (first_paragraph) out += inline_markup;
                else {
                    out += "\n";
                    append_indented(inline_markup, out);
                }
                first_paragraph = false;
            } else {
                std::string block;
                convert_block(child, block, ctx);
                append_indented(block, out);
                first_paragraph = false;
            }
        }
    };
    if (doc::holds_inlines(item.kind)) {
        // A list child that is no item but holds text itself.
        convert_inline_content(item.inlines, out, true);
        return;
    }
    children(item.children);
}

void list(const Block& b, std::string_view marker, std::string& out, MarkupContext& ctx) {
    const doc::ListNumbering numbering = doc::list_numbering(b);
    if (b.kind == BlockKind::OrderedList && (doc::list_start(b) != 1 || numbering != doc::ListNumbering::Decimal)) {
        // The list's own first number and style: the enum's arguments, its
        // items as content (a set rule would reach the lists inside them).
        static constexpr const char* kPatterns[] = {"1.", "a.", "A.", "i.", "I."};
        out += "#enum(start: " + std::to_string(doc::list_start(b)) + ", numbering: \"" +
               kPatterns[static_cast<int>(numbering)] + "\")";
        for (const Block& item : b.children) {
            out += "[";
            list_item(item, out, ctx);
            out += "]";
        }
        out += "\n\n";
        return;
    }
    for (const Block& item : b.children) {
        out += marker;
        list_item(item, out, ctx);
        out += "\n";
    }
    out += "\n";
}

// A code block: each of its lines a paragraph of its own, flush left and
// unhyphenated, spaced as the lines of one paragraph. A line longer than the
// measure wraps indented past its own start, so it still reads as one line.
void code_block(std::string_view code, std::string& out) {
    while (!code.empty() && code.back() == '\n') code.remove_suffix(1);
    if (code.empty()) return;
    out += "#block(width: 100%, context {\n"
           "  set par(justify: false, first-line-indent: 0pt, spacing: par.leading)\n"
           "  set text(hyphenate: false)\n"
           "  let hang(spaces) = spaces * measure(raw(\" \")).width + 2em\n";
    std::size_t pos = 0;
    while (pos <= code.size()) {
        const std::size_t nl = code.find('\n', pos);
        std::string_view line = code.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t spaces = 0;
        for (char c : line) {
            if (c == ' ') ++spaces;
            else if (c == '\t') spaces += 4;  // raw sets a tab four spaces wide
            else break;
        }
        // An empty line keeps its height.
        const std::string text = line.empty() ? std::string("\\u{00A0}") : escape_typst_string(line);
        out += "  par(hanging-indent: hang(" + std::to_string(spaces) + "), raw(\"" + text + "\"))\n";
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    out += "})\n\n";
}

void image(const Block& b, std::string& out, MarkupContext& ctx) {
    // Only pictures checked when the document was read are set.
    if (!b.image.picture || !ctx.images) return;
    // Centred in the text block on whole body lines, with a line's room above
    // and below it, so the text after it stays on the lines of the page.
    out += "#on-grid(lines: 2, align(center, image(\"" + add_picture(*b.image.picture, *ctx.images) +
           "\", width: 80%)))\n\n";
}

}  // namespace

std::string chapter_opening_markup(std::string_view title_markup, bool recto, std::string_view drop) {
    std::string out = recto ? "#pagebreak(weak: true, to: \"odd\")\n" : "#pagebreak(weak: true)\n";
    out += "#metadata(\"chapter-start\") ";
    out += kChapterStartLabel;
    out += "\n#is-chapter-start.update(true)\n#v(";
    out += drop;
    out += ")\n= ";
    out += title_markup;
    out += "\n#v(0.5in)\n#is-chapter-start.update(false)\n\n";
    return out;
}

void convert_inline_content(const std::vector<Inline>& inlines, std::string& out, bool single_line) {
    bool after_call = false;  // the last piece ended a function call
    for (const Inline& in : inlines) {
        if (in.kind == InlineKind::HardBreak) {
            out += single_line ? " \\ " : " \\\n";
            after_call = false;
            continue;
        }
        if (in.kind != InlineKind::Text) continue;
        std::string piece = text_markup(in);
        // Text right after "#strong[…]" must not read as a method call or arguments.
        if (after_call && !piece.empty() && (piece.front() == '.' || piece.front() == '(')) piece.insert(0, "\\");
        after_call = (!in.marks.empty() && piece != escape_typst(in.text)) || piece.ends_with("]");
        out += piece;
    }
}

namespace {

// Where pages are filled line by line, the preamble's `flow-plan` reads
// where the blocks of the running text stand: quotations and lists run in
// body lines (`flow-run`, spaced as the preamble spaces them); a code
// block's lines are of another size, so the pages it touches are left as
// they fall.
void convert_block_in_flow(const Block& b, std::string& out, MarkupContext& ctx);

}  // namespace

void convert_block(const Block& b, std::string& out, MarkupContext& ctx) {
    const bool flow = ctx.fill_pages && !ctx.stretch && ctx.quote_depth == 0;
    const bool run = b.kind == BlockKind::Blockquote || b.kind == BlockKind::BulletList ||
                     b.kind == BlockKind::OrderedList;
    if (flow && run) {
        std::string inner;
        convert_block_in_flow(b, inner, ctx);
        out += b.kind == BlockKind::Blockquote ? "#flow-run(body-space + body-pitch)[\n" : "#flow-run(body-space)[\n";
        out += inner;
        out += "]\n\n";
        return;
    }
    if (flow && b.kind == BlockKind::CodeBlock) out += "#metadata(none) <flow-other-a>\n";
    convert_block_in_flow(b, out, ctx);
    if (flow && b.kind == BlockKind::CodeBlock) out += "#metadata(none) <flow-other-z>\n\n";
}

namespace {

void convert_block_in_flow(const Block& b, std::string& out, MarkupContext& ctx) {
    if (ctx.fill_pages && ctx.stretch && ctx.quote_depth == 0) {
        // Between two blocks of a page's running text, the space above the
        // second and room that stretches, so a full page's last line stands
        // at the foot of the text block. The empty block that brings the
        // space sticks to the block after it: where a page ends between the
        // two, both go to the next page, whose top drops the space, and no
        // page gives its foot to them.
        const std::string_view above = space_above(b);
        if (!above.empty() && ctx.after_block)
            out += "#block(height: 0pt, above: " + std::string(above) + ", below: 0pt, sticky: true)\n#v(1fr, weak: true)\n";
        ctx.after_block = !above.empty();
        if (ctx.after_block) ctx.stretched = true;
    }
    if (b.kind != BlockKind::Paragraph) ctx.after_paragraph = false;
    switch (b.kind) {
        case BlockKind::Paragraph: paragraph(b, out, ctx); return;
        case BlockKind::Heading: {
            if (!b.opens_chapter) {
                out.append(static_cast<std::size_t>(std::min<std::uint64_t>(b.level.value_or(1), 64)), '=');
                out += " ";
                passage_inlines(b, ctx, out, true);
                out += "\n";
                return;
            }
            std::string title;
            convert_inline_content(b.inlines, title, true);
            out += ctx.page_end_fill();
            out += chapter_opening_markup(title, ctx.recto_chapter_start);
            return;
        }
        case BlockKind::Chapter: {
            std::string title;
            if (b.chapter_title) title = escape_typst(typst_one_line(*b.chapter_title));
            else convert_inline_content(b.inlines, title, true);
            out += ctx.page_end_fill();
            out += chapter_opening_markup(title, ctx.recto_chapter_start);
            return;
        }
        case BlockKind::Blockquote: {
            // Every quotation level is a show rule deep in Typst: past the
            // deepest level set, inner quotations join their outer one.
            const bool nested = ctx.quote_depth >= kMaxQuoteDepth;
            if (!nested) out += "#quote(block: true)[\n";
            ++ctx.quote_depth;
            for (const Block& child : b.children) convert_block(child, out, ctx);
            --ctx.quote_depth;
            if (!nested) out += "]\n\n";
            return;
        }
        case BlockKind::BulletList: list(b, "- ", out, ctx); return;
        case BlockKind::OrderedList: list(b, "+ ", out, ctx); return;
        case BlockKind::CodeBlock: {
            std::string code;
            for (const Inline& in : b.inlines)
                if (in.kind == InlineKind::Text) code += in.text;
            code_block(code, out);
            return;
        }
        case BlockKind::HorizontalRule: scene_break(ctx, out); return;
        case BlockKind::PageBreak:
            out += ctx.page_end_fill();
            out += "#pagebreak(weak: true)\n\n";
            return;
        case BlockKind::Image: image(b, out, ctx); return;
        case BlockKind::ListItem:
        case BlockKind::Other:
            // A block cut at the nesting limit, or a stray text among blocks, keeps its words.
            if (b.own_text && !trim(*b.own_text).empty()) out += escape_typst(*b.own_text) + "\n\n";
            for (const Block& child : b.children) convert_block(child, out, ctx);
            return;
    }
}

}  // namespace

std::string document_to_typst(const doc::Document& document, MarkupContext& ctx) {
    std::string out;
    for (const Block& b : document.blocks) convert_block(b, out, ctx);
    return out;
}

Result<std::string> value_to_typst_markup(const nlohmann::json& value, MarkupContext& ctx) {
    auto d = doc::read_editor_json(value);
    if (!d) return d.failure();
    doc::check_pictures(*d);
    return document_to_typst(*d, ctx);
}

std::string section_to_typst(const doc::Section& section, MarkupContext& ctx) {
    return document_to_typst(section.document, ctx);
}

void render_section_typst(const doc::Section& section, MarkupContext& ctx, std::string& out) {
    const auto& blocks = section.document.blocks;
    // The chapter title is already set: a title heading opening the document is not set twice.
    if (!blocks.empty() && blocks.front().kind == BlockKind::Heading && blocks.front().opens_chapter &&
        blocks.front().level == 1u) {
        for (auto it = blocks.begin() + 1; it != blocks.end(); ++it) convert_block(*it, out, ctx);
        return;
    }
    out += section_to_typst(section, ctx);
}

Result<std::string> content_to_typst_inner(std::string_view content, MarkupContext& ctx) {
    auto read = doc::read_section(content);
    if (read.error && read.error->kind == doc::ContentErrorKind::TooDeep) return fail(read.error->message);
    if (!read.section) return std::string();
    doc::check_pictures(read.section->document);
    return section_to_typst(*read.section, ctx);
}

Status render_node_content_typst(std::string_view content, MarkupContext& ctx, std::string& out) {
    auto read = doc::read_section(content);
    if (read.error && read.error->kind == doc::ContentErrorKind::TooDeep) return fail(read.error->message);
    if (!read.section) return {};
    doc::check_pictures(read.section->document);
    render_section_typst(*read.section, ctx, out);
    return {};
}

}  // namespace olvane::convert
