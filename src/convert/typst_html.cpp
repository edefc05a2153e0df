/*
 * Turns the blocks of an HTML document into Typst markup, appended to one output string. The
 * public functions all end in block(), which chooses by kind and calls itself for quotations and
 * containers, while lists go through list_items. Inline text is escaped first and then wrapped in
 * function calls, so the calls' own "#" and brackets stay live markup.
 */
#include "convert/typst_html.h"

#include "convert/typst_escape.h"
#include "doc/html_reader.h"
#include "utils/white_space.h"

namespace olvane::convert {

using doc::Block;
using doc::BlockKind;
using doc::Inline;
using doc::InlineKind;
using doc::MarkKind;

namespace {

// A backslash before the first character (g++ 12 warns falsely on insert(0, …) here).
std::string escaped_first(const std::string& m) {
    std::string out;
    out.reserve(m.size() + 1);
    out.push_back('\\');
    out += m;
    return out;
}

// Only emphasis survives from HTML; links keep their text, styles are dropped.
void inline_markup(const std::vector<Inline>& inlines, std::string& out) {
    bool after_call = false;
    for (const Inline& in : inlines) {
        if (in.kind == InlineKind::HardBreak) {
            // The blank is part of the break: a backslash directly before the next character would
            // escape it instead.
            out += "\\ ";
            after_call = false;
            continue;
        }
        // A skipped inline writes nothing, so after_call keeps its value: a call before it still
        // touches the text after it.
        if (in.kind != InlineKind::Text) continue;
        std::string m = escape_typst(in.text);
        bool wrapped = false;
        // Marks wrap from the inside out in list order: "x" with bold, then italic gives
        // "#emph[#strong[x]]".
        for (const doc::Mark& mark : in.marks) {
            const char* fn = mark.kind == MarkKind::Bold        ? "#strong["
                             : mark.kind == MarkKind::Italic    ? "#emph["
                             : mark.kind == MarkKind::Underline ? "#underline["
                             : mark.kind == MarkKind::Strike    ? "#strike["
                                                                : nullptr;
            if (!fn) continue;
            m = fn + m + "]";
            wrapped = true;
        }
        // Typst would read "(b)" right after "#strong[a]" as more arguments, and ".b" as a field;
        // escaped, the result is "#strong[a]\(b)".
        if (after_call && !m.empty() && (m.front() == '.' || m.front() == '(')) m = escaped_first(m);
        after_call = wrapped;
        out += m;
    }
}

bool is_heading_tag(const std::string& tag) {
    return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '4';
}

// The text of a list item: its own paragraphs, run together; nested lists follow
// as items of their own, indented one step.
void list_items(const Block& list, std::string& out, int level);

// Nested lists are only collected here, so the item's line is complete before list_items writes
// them below it. The pointers refer into the caller's block tree, which must outlive the call.
void item_text(const Block& item, std::string& text, std::vector<const Block*>& nested) {
    for (const Block& child : item.children) {
        if (child.kind == BlockKind::BulletList || child.kind == BlockKind::OrderedList) nested.push_back(&child);
        else if (doc::holds_inlines(child.kind)) inline_markup(child.inlines, text);
        else item_text(child, text, nested);
    }
}

void list_items(const Block& list, std::string& out, int level) {
    const char* marker = list.kind == BlockKind::OrderedList ? "+ " : "- ";
    for (const Block& item : list.children) {
        std::string text;
        std::vector<const Block*> nested;
        if (doc::holds_inlines(item.kind)) inline_markup(item.inlines, text);
        else item_text(item, text, nested);
        // Two blanks per level match the width of the marker, so a nested item starts under its
        // parent's text: level 2 gives four blanks.
        out.append(static_cast<std::size_t>(level) * 2, ' ');
        out += marker + text + "\n";
        for (const Block* n : nested) list_items(*n, out, level + 1);
    }
}

// Line breaks that stood between blocks still break the line.
void loose_breaks(const Block& b, std::string& out) {
    for (const Inline& in : b.inlines)
        if (in.kind == InlineKind::HardBreak) out += "\\ ";
    for (const Block& child : b.children) loose_breaks(child, out);
}

// The scene break is written as it stands, neither escaped nor followed by a blank line, so it
// must be finished markup.
void block(const Block& b, std::string& out, std::string_view scene_break) {
    switch (b.kind) {
        case BlockKind::Paragraph: {
            // Text straight inside a quotation is its paragraph (the Markdown import writes quotations so).
            if (b.source_tag != "p" && b.source_tag != "blockquote") {
                loose_breaks(b, out);
                return;
            }
            std::string text;
            inline_markup(b.inlines, text);
            // Blank paragraphs leave nothing, but one holding just a hard break is kept, since its
            // backslash is no white space.
            if (!utils::trim_white_space(text).empty()) out += text + "\n\n";
            return;
        }
        case BlockKind::Heading: {
            if (!is_heading_tag(b.source_tag)) {
                loose_breaks(b, out);
                return;
            }
            // The count of "=" is the heading's depth: level 3 gives "===", and a missing level
            // counts as 1.
            out.append(static_cast<std::size_t>(b.level.value_or(1)), '=');
            out += " ";
            inline_markup(b.inlines, out);
            out += "\n\n";
            return;
        }
        case BlockKind::BulletList:
        case BlockKind::OrderedList: list_items(b, out, 0); return;
        // A weak break is dropped where the page is still empty, so breaks in a row leave no blank
        // page.
        case BlockKind::PageBreak: out += "\n\n#pagebreak(weak: true)\n\n"; return;
        // A rule between paragraphs is the book's scene break.
        case BlockKind::HorizontalRule: out += scene_break; return;
        case BlockKind::Blockquote: {
            // Built apart from the output so that a quotation without content writes no empty
            // quote call.
            std::string inner;
            for (const Block& child : b.children) block(child, inner, scene_break);
            if (!utils::trim_white_space(inner).empty()) out += "#quote(block: true)[\n" + inner + "]\n\n";
            return;
        }
        case BlockKind::CodeBlock:
        case BlockKind::Image: return;
        default:
            // Containers without markup of their own pass through, so the blocks inside them are
            // still set.
            for (const Block& child : b.children) block(child, out, scene_break);
            return;
    }
}

}  // namespace

void html_block_to_typst(const doc::Block& b, std::string& out, std::string_view scene_break) {
    block(b, out, scene_break);
}

std::string html_document_to_typst(const doc::Document& document, std::string_view scene_break) {
    std::string out;
    for (const Block& b : document.blocks) block(b, out, scene_break);
    return out;
}

std::string html_to_typst(std::string_view html, std::string_view scene_break) {
    return html_document_to_typst(doc::read_html(html), scene_break);
}

}  // namespace olvane::convert
