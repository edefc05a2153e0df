/*
 * Turns books and single pieces of editor JSON into HTML. A whole book enters through
 * book_to_html, which chooses one of three bodies and sets it in the common frame of page. Node
 * content goes through section_html for the export and for Pandoc: stored markup is sanitized,
 * anything else is rendered from its block tree by block_html. The editor functions read JSON into
 * the same block tree first, so both ways share one renderer. Text is escaped where it is joined
 * to tags, and finished fragments are then passed on as they are.
 */
#include "convert/html_writer.h"

#include <vector>

#include "convert/export_html_reader.h"
#include "convert/generated_texts.h"
#include "doc/json_reader.h"
#include "doc/reader_text.h"
#include "utils/naming.h"
#include "utils/text.h"
#include "utils/resources.h"
#include "utils/white_space.h"

namespace olvane::convert::html {

using doc::BookNode;
using export_html_reader::escape_attribute;
using nlohmann::json;
using utils::escape_html;
using utils::trim_white_space;

namespace {

// The JSON writers read documents of any nesting: past this many block
// levels a block is written as one paragraph of its text, so hostile nesting
// cannot exhaust the stack.
constexpr int kMaxBlockDepth = 200;

// block_html, blocks_html and list_items call each other once per level of the tree, so depth has
// to be bounded here, while the JSON is read, and not during rendering.
doc::JsonReadOptions flattening_options() {
    doc::JsonReadOptions o;
    o.max_json_depth = 0;
    o.flatten_below = kMaxBlockDepth;
    return o;
}

// Empty text gives nothing at all, unlike an empty Paragraph block, which block_html keeps as an
// empty element.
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
        // Escaping comes before the marks are applied, otherwise the tags added below would be
        // escaped too. A run without text of its own is skipped, so no empty mark elements appear.
        std::string x = escape_html(in.own_text ? in.text : std::string());
        if (x.empty()) continue;
        // Each mark wraps what the earlier ones made, so the first is innermost: "a" with Bold
        // then Italic gives <em><strong>a</strong></em>. A kind without a case leaves the text as
        // it is.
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

// Declared ahead because blocks_html calls it and it calls blocks_html in turn.
std::string block_html(const doc::Block& block, bool pictures);

std::string blocks_html(const std::vector<doc::Block>& blocks, bool pictures = false) {
    std::string out;
    for (const doc::Block& b : blocks) out += block_html(b, pictures);
    return out;
}

// What a list item holds, as HTML: its blocks, or, for an item that holds
// inline content itself, each run of text as a paragraph.
std::string item_inner_html(const doc::Block& item, bool pictures) {
    // In an item with inline content the marks are not written, and a run with empty text adds no
    // paragraph.
    if (!doc::holds_inlines(item.kind)) return blocks_html(item.children, pictures);
    std::string out;
    for (const doc::Inline& in : item.inlines) out += paragraph_of_text(in.text);
    return out;
}

std::string list_items(const doc::Block& list, bool pictures = false) {
    std::string out;
    for (const doc::Block& item : list.children) {
        out += "  <li>";
        // Blocks end in a line feed; trimming lets one paragraph "a" come out as <li><p>a</p></li>
        // on a single line.
        out += trim_white_space(item_inner_html(item, pictures));
        out += "</li>\n";
    }
    return out;
}

std::string block_html(const doc::Block& block, bool pictures) {
    switch (block.kind) {
        case doc::BlockKind::Heading: {
            unsigned level = 2;
            // HTML has levels 1 to 6 only: no level gives 2, a stored 0 gives 1, and a stored 9
            // gives 6.
            if (block.level) level = *block.level == 0 ? 1 : *block.level > 6 ? 6 : static_cast<unsigned>(*block.level);
            const std::string n = std::to_string(level);
            return "<h" + n + ">" + inlines_html(block) + "</h" + n + ">\n";
        }
        case doc::BlockKind::Paragraph: return "<p>" + inlines_html(block) + "</p>\n";
        // A code block is written from its plain text, so marks inside it are dropped.
        case doc::BlockKind::CodeBlock: return "<pre><code>" + escape_html(doc::block_text(block)) + "</code></pre>\n";
        case doc::BlockKind::Blockquote:
            return "<blockquote>\n" + blocks_html(block.children, pictures) + "</blockquote>\n";
        case doc::BlockKind::BulletList: return "<ul>\n" + list_items(block, pictures) + "</ul>\n";
        case doc::BlockKind::OrderedList: {
            // The list's own first number and style of numbering.
            std::string open = "<ol";
            // Browsers count from 1 by default, so the attribute is needed only for another first
            // number.
            if (doc::list_start(block) != 1) open += " start=\"" + std::to_string(doc::list_start(block)) + "\"";
            // Indexed by the numeric value of the numbering style, so the order must follow that
            // enum and a new style needs an entry here. The null at 0 writes no attribute, which
            // leaves browsers at decimal numbers.
            static constexpr const char* kTypes[] = {nullptr, "a", "A", "i", "I"};
            if (const char* type = kTypes[static_cast<int>(doc::list_numbering(block))])
                open += " type=\"" + std::string(type) + "\"";
            return open + ">\n" + list_items(block, pictures) + "</ol>\n";
        }
        case doc::BlockKind::HorizontalRule: return "<hr/>\n";
        // Without the pictures flag the block leaves no trace, not even its alt text. With it, a
        // missing alt text is written as an empty attribute.
        case doc::BlockKind::Image:
            // Only a checked picture: its data address decoded, so it is a picture and nothing else.
            if (!pictures || !block.image.picture || !block.image.src) return {};
            return "<img src=\"" + export_html_reader::escape_attribute(*block.image.src) + "\" alt=\"" +
                   export_html_reader::escape_attribute(block.image.alt.value_or("")) + "\">\n";
        // Kinds without a case of their own keep their text but lose their structure.
        default: return paragraph_of_text(doc::block_text(block));
    }
}

// A node that cannot be read becomes a default block, so the functions built on this one need no
// error path.
doc::Block read_block(const json& node) {
    auto b = doc::read_editor_block(node, flattening_options());
    return b ? std::move(*b) : doc::Block{};
}

}  // namespace

std::string editor_block_text(const json& node) { return doc::block_text(read_block(node)); }

std::string editor_inlines_to_html(const json& block) { return inlines_html(read_block(block)); }

// Gives the items alone; the caller has to write the list element around them.
std::string editor_list_items(const json& list) { return list_items(read_block(list)); }

std::string editor_block_to_html(const json& block) { return block_html(read_block(block), false); }

// Pictures are left out here, since blocks_html gets its default flag. A document that cannot be
// read gives an empty string.
std::string editor_doc_to_html(const json& document) {
    auto d = doc::read_editor_json(document, flattening_options());
    return d ? blocks_html(d->blocks) : std::string();
}

std::string document_to_html(const doc::Document& document, bool pictures) { return blocks_html(document.blocks, pictures); }

std::string content_to_html_str(const std::optional<std::string>& content) {
    if (!content) return {};
    std::string_view trimmed = trim_white_space(*content);
    // A stored JSON null counts as no content. This must come before the last return, which would
    // otherwise hand back the word itself as text.
    if (trimmed == "null") return {};
    if (auto d = doc::parse_editor_doc(trimmed)) return editor_doc_to_html(*d);
    // What does not parse as an editor document is taken to be HTML already and comes back trimmed
    // but otherwise as it was.
    return std::string(trimmed);
}

namespace {

// The one frame of every page; the body ends with its own line feed.
std::string page(std::string_view language, std::string_view title_html, std::string_view stylesheet,
                 std::string_view body) {
    // Only the language is escaped here. The title, the stylesheet and the body are copied as they
    // come, so a caller must escape the title first and only once.
    std::string out;
    // The extra 512 bytes are an allowance for the frame, the title and the language; a longer
    // title only costs another allocation.
    out.reserve(body.size() + stylesheet.size() + 512);
    out += "<!DOCTYPE html>\n";
    // The language comes from the book row; an attribute quote in it must not end the attribute.
    out += "<html lang=\"";
    out += escape_attribute(language);
    out += "\">\n<head>\n  <meta charset=\"utf-8\">\n";
    out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "  <title>";
    out += title_html;
    out += "</title>\n  <style>\n";
    out += stylesheet;
    out += "  </style>\n</head>\n<body>\n";
    out += body;
    out += "</body>\n</html>";
    return out;
}

// A part's title page, or a bare page break when it has no title; the
// part's own text follows on its page. Where the structure hides parts, only
// the text stays.
void append_part(std::string& out, const BookNode& n, std::string_view structure, bool embedded_images_only) {
    // "chapter_section" is the structure that hides parts.
    if (structure != "chapter_section") {
        if (utils::is_blank(n.title)) out += "<div style=\"page-break-before: always;\"></div>\n";
        else
            out += "<div style=\"page-break-before: always; text-align: center; padding-top: 3in; padding-bottom: "
                   "3in;\"><h2>" +
                   escape_html(n.title) + "</h2></div>\n";
    }
    if (!n.content) return;
    // The HTML export passes false for the flag and Pandoc's input passes true, which limits the
    // pictures in stored markup to embedded ones.
    const std::string html = section_html(n.content, embedded_images_only);
    if (!html.empty()) out += "<section class=\"part-text\">\n" + html + "\n</section>\n";
}

// ── The HTML export ──

// The publishing role of a generic front-matter page.
std::string_view front_matter_role(std::string_view subtype) {
    // These are DPUB-ARIA role names, so the spelling differs from the subtype in one case:
    // "acknowledgements" becomes "doc-acknowledgments". Other subtypes, "reviews" for example,
    // count as chapters.
    if (subtype == "preface") return "doc-preface";
    if (subtype == "foreword") return "doc-foreword";
    if (subtype == "prologue") return "doc-prologue";
    if (subtype == "introduction") return "doc-introduction";
    if (subtype == "acknowledgements") return "doc-acknowledgments";
    return "doc-chapter";
}

void append_front_matter(std::string& out, const BookNode& n, std::string_view language) {
    const std::string subtype = n.subtype.value_or("");
    // export_body has already written a title page from the book's own data, so these pages would
    // repeat it.
    if (subtype == "half_title" || subtype == "title_page") return;
    if (subtype == "toc") {
        // The writer's own title for the page, the pointer in the book's language.
        out += "<nav class=\"front-matter toc\" role=\"doc-toc\">\n";
        if (!utils::is_blank(n.title)) out += "  <h2>" + escape_html(n.title) + "</h2>\n";
        out += "  <p><em>" + escape_html(contents_placeholder_html(language)) + "</em></p>\n";
        out += "</nav>\n";
        return;
    }
    std::string html = section_html(n.content);
    if (subtype == "copyright") {
        if (html.empty()) html = "<p>Copyright &copy; " + escape_html(n.title) + "</p>";
        out += "<section class=\"front-matter copyright\" role=\"doc-copyright\">\n" + html + "\n</section>\n";
        return;
    }
    if (subtype == "dedication" || subtype == "epigraph") {
        // The title stands in for missing content and is otherwise not shown: an empty dedication
        // titled "For my parents" gives that line as its paragraph. The subtype can go into the
        // attributes unescaped because it equals one of two known words here.
        if (html.empty()) html = "<p>" + escape_html(n.title) + "</p>";
        out += "<section class=\"front-matter " + subtype + "\" role=\"doc-" + subtype + "\">\n" + html +
               "\n</section>\n";
        return;
    }
    // The class carries the stored subtype; quotes and brackets in it would end the attribute.
    std::string heading = utils::is_blank(n.title) ? std::string() : "  <h2>" + escape_html(n.title) + "</h2>\n";
    out += "<section class=\"front-matter " + escape_attribute(subtype) + "\" role=\"" +
           std::string(front_matter_role(subtype)) + "\">\n" + heading + html + "\n</section>\n";
}

void append_body_node(std::string& out, const BookNode& n, std::string_view structure) {
    if (n.type == "part") {
        append_part(out, n, structure, false);
        return;
    }
    const std::string subtype = n.subtype.value_or("");
    std::string style;
    std::string heading;
    // Both of these start a new page and show no heading, though their title still feeds the id
    // below.
    if (subtype == "page_break") style = " style=\"page-break-before: always;\"";
    else if (subtype == "illustration") style = " style=\"page-break-before: always; text-align: center;\"";
    else if (!utils::is_blank(n.title)) heading = "  <h2>" + escape_html(n.title) + "</h2>\n";
    out += "<section class=\"body-matter\" id=\"" + utils::slugify(n.title) + "\" role=\"doc-chapter\"" + style +
           ">\n" + heading + section_html(n.content) + "\n</section>\n";
}

std::string export_body(const doc::Book& book, const HtmlBookMeta& meta) {
    std::string body;
    body += "<section class=\"front-matter title-page\" role=\"doc-cover\">\n  <h1>" + escape_html(meta.title) +
            "</h1>\n  <p class=\"author\">" + escape_html(meta.author) + "</p>\n</section>\n";
    // Nodes keep the order of the book, and one in any other zone is left out.
    for (const auto& n : book.nodes) {
        if (n.zone == "front_matter") append_front_matter(body, n, meta.language);
        else if (n.zone == "body" || n.zone == "back_matter") append_body_node(body, n, meta.structure);
    }
    return body;
}

// ── Pandoc's input ──

void append_pandoc_node(std::string& out, const BookNode& n, std::string_view structure) {
    // The heading levels form the outline Pandoc reads: h1 for the book, h2 for a part, h3 for a
    // chapter, h4 for a section. The type alone decides; the zone is not looked at, and a node of
    // another type writes nothing.
    if (n.type == "part") {
        append_part(out, n, structure, true);
    } else if (n.type == "chapter") {
        if (!utils::is_blank(n.title)) out += "<h3>" + escape_html(n.title) + "</h3>\n";
        // Pandoc fetches the images it embeds: only data addresses may reach it.
        if (n.content) out += section_html(n.content, true) + "\n";
    } else if (n.type == "section") {
        const std::string subtype = n.subtype.value_or("");
        // The break is an empty element of its own ahead of the content, and neither of these two
        // subtypes shows its title.
        if (subtype == "page_break") out += "<div style=\"page-break-before: always;\"></div>\n";
        else if (subtype == "illustration")
            out += "<div style=\"page-break-before: always; text-align: center;\"></div>\n";
        else if (!utils::is_blank(n.title)) out += "<h4>" + escape_html(n.title) + "</h4>\n";
        if (n.content) {
            // Pandoc fetches the images it embeds: only data addresses may reach it.
            std::string html = section_html(n.content, true);
            if (subtype == "illustration") html = "<div style=\"text-align: center;\">" + html + "</div>";
            out += html + "\n";
        }
    }
}

std::string pandoc_body(const doc::Book& book, const HtmlBookMeta& meta) {
    std::string body = "  <h1>" + escape_html(meta.title) + "</h1>\n  <p class=\"author\">" +
                       escape_html(meta.author) + "</p>\n";
    for (const BookNode& n : book.nodes) append_pandoc_node(body, n, meta.structure);
    body += '\n';
    return body;
}

}  // namespace

// Missing content and content that renders to nothing both give an empty string, which lets
// callers test for empty before they add a wrapper or a fallback.
std::string section_html(const std::optional<doc::Section>& content, bool embedded_images_only) {
    if (!content) return {};
    // Stored markup keeps its links and pictures: only the allowed elements and attributes are written.
    if (content->carries_markup) return export_html_reader::sanitize_html(content->stored, embedded_images_only);
    // The embedded-only flag is not needed on this path, because block_html writes a picture only
    // when its data address was decoded.
    return document_to_html(content->document, true);
}

namespace {

export_html_reader::SanitizedHtml single_document_page(const doc::Book& book, const HtmlBookMeta& meta) {
    // All nodes are joined before sanitizing, so a single pass gives one count of left-out
    // pictures for the whole book. Node titles are not written, and the line feed keeps
    // neighbouring pieces apart.
    std::string html;
    for (const BookNode& n : book.nodes) {
        if (!n.content) continue;
        if (!html.empty()) html += '\n';
        html += n.content->stored;
    }
    // The editor's HTML may hold pasted markup: only the allowed elements and attributes are written.
    export_html_reader::SanitizedHtml content =
        export_html_reader::sanitize_html_counting(utils::trim_white_space(html));
    // Escaped once for both uses, the h1 and the page's title element, since page copies its title
    // unchanged.
    const std::string title = escape_attribute(meta.title);
    const std::string body = "  <h1>" + title + "</h1>\n  <p style=\"font-style:italic;color:#888;margin:0 0 2.5em\">" +
                             escape_attribute(meta.frame.subtitle) + "</p>\n" + content.html + "\n";
    // The body already holds a copy of the sanitized content, so the member can now take the
    // finished page while the picture count beside it stays.
    content.html = page("en", title, utils::required_resource("html/section_export.css"), body);
    return content;
}

}  // namespace

std::string book_to_html(const doc::Book& book, const HtmlBookMeta& meta, HtmlUse use,
                         std::size_t* pictures_left_out) {
    // This frame is checked first and makes the use irrelevant. It is also the only case that sets
    // pictures_left_out; otherwise the caller's value stays untouched, so it should be initialized
    // beforehand.
    if (meta.frame.kind == FrameKind::SingleDocument) {
        auto single = single_document_page(book, meta);
        if (pictures_left_out) *pictures_left_out = single.pictures_left_out;
        // A member of a local object is not moved implicitly on return, so without std::move the
        // whole page would be copied.
        return std::move(single.html);
    }
    switch (use) {
        case HtmlUse::BookExport:
            return page(meta.language, escape_html(meta.title), utils::required_resource("html/book_export.css"),
                        export_body(book, meta));
        case HtmlUse::PandocInput:
            return page(meta.language, escape_html(meta.title), utils::required_resource("html/pandoc_input.css"),
                        pandoc_body(book, meta));
    }
    // Reached only with a value outside the two cases. Leaving out a default case lets compilers
    // warn when the enum gains a value.
    return {};
}

}  // namespace olvane::convert::html
