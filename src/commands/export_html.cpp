/*
 * Builds a whole book as one standalone HTML string. The entry function writes a title page from
 * the title and author, then walks the nodes once in the order given and lets each node's zone
 * choose the front-matter or the body helper. Both helpers append to the same string, so the
 * output order is the node order. Section text passes through the content function, which converts
 * editor documents and filters stored markup, while titles are escaped where they are written. The
 * head is put together after the body and the two are joined at the end.
 */
#include "commands/export_html.h"

#include "convert/export_html_reader.h"
#include "commands/export_naming.h"
#include "utils/editor_html.h"
#include "utils/white_space.h"

namespace olvane::commands::export_html {

using utils::escape_html;
using doc::BookNode;

namespace {

// A title of spaces alone counts as blank too, so it gives no empty heading.
bool blank(std::string_view s) { return utils::trim_white_space(s).empty(); }

// The publishing role of a generic front-matter page.
std::string_view front_matter_role(std::string_view subtype) {
    if (subtype == "preface") return "doc-preface";
    if (subtype == "foreword") return "doc-foreword";
    if (subtype == "prologue") return "doc-prologue";
    if (subtype == "introduction") return "doc-introduction";
    // The stored subtype is spelled with an "e" after the "g", the publishing role without it; the
    // two spellings must stay different.
    if (subtype == "acknowledgements") return "doc-acknowledgments";
    // Subtypes without a role of their own, the missing one included, are announced as chapters.
    return "doc-chapter";
}

// Appends one front-matter node. Each special page returns from its own branch, so the generic
// section at the end only sees the remaining subtypes.
void append_front_matter(std::string& out, const BookNode& n) {
    const std::string subtype = n.subtype.value_or("");
    // The document already opens with a title page made from the book's title and author, so a
    // stored one would repeat it.
    if (subtype == "half_title" || subtype == "title_page") return;
    // The node's own title and content are not read here; a fixed notice stands in for the list.
    if (subtype == "toc") {
        out += "<nav class=\"front-matter toc\" role=\"doc-toc\">\n";
        out += "  <h2>Table of Contents</h2>\n";
        out += "  <p><em>See section headings below.</em></p>\n";
        out += "</nav>\n";
        return;
    }
    std::string html = safe_content_html(n.content);
    if (subtype == "copyright") {
        if (html.empty()) html = "<p>Copyright &copy; " + escape_html(n.title) + "</p>";
        out += "<section class=\"front-matter copyright\" role=\"doc-copyright\">\n" + html + "\n</section>\n";
        return;
    }
    if (subtype == "dedication" || subtype == "epigraph") {
        if (html.empty()) html = "<p>" + escape_html(n.title) + "</p>";
        // The subtype can go into the attributes unescaped because it equals one of the two
        // literals tested above. The role is built from it, so "epigraph" becomes "doc-epigraph";
        // a further subtype in this branch needs a role of that form.
        out += "<section class=\"front-matter " + subtype + "\" role=\"doc-" + subtype + "\">\n" + html +
               "\n</section>\n";
        return;
    }
    // The class carries the stored subtype; quotes and brackets in it would end the attribute.
    std::string heading = blank(n.title) ? std::string() : "  <h2>" + escape_html(n.title) + "</h2>\n";
    out += "<section class=\"front-matter " + convert::export_html_reader::escape_attribute(subtype) + "\" role=\"" +
           std::string(front_matter_role(subtype)) + "\">\n" + heading + html + "\n</section>\n";
}

// Appends one body or back-matter node. Parts become title pages of their own, and everything else
// becomes a section.
void append_body_node(std::string& out, const BookNode& n, std::string_view structure) {
    if (n.type == "part") {
        // Only the part's title page is dropped. The chapters below it are nodes of their own in
        // the caller's loop and are still written.
        if (structure == "chapter_section") return;
        // An untitled part still forces a new page, just without a heading.
        if (blank(n.title)) out += "<div style=\"page-break-before: always;\"></div>\n";
        else
            out += "<div style=\"page-break-before: always; text-align: center; padding-top: 3in; padding-bottom: "
                   "3in;\"><h2>" +
                   escape_html(n.title) + "</h2></div>\n";
        return;
    }
    const std::string subtype = n.subtype.value_or("");
    std::string style;
    std::string heading;
    // Page breaks and illustrations show no heading even when they have a title; the title then
    // only feeds the section's id. Both start on a new printed page.
    if (subtype == "page_break") style = " style=\"page-break-before: always;\"";
    else if (subtype == "illustration") style = " style=\"page-break-before: always; text-align: center;\"";
    else if (!blank(n.title)) heading = "  <h2>" + escape_html(n.title) + "</h2>\n";
    out += "<section class=\"body-matter\" id=\"" + slugify(n.title) + "\" role=\"doc-chapter\"" + style + ">\n" +
           heading + safe_content_html(n.content) + "\n</section>\n";
}

}  // namespace

std::string safe_content_html(const std::optional<doc::Section>& content, bool embedded_images_only) {
    // A node without a section gives an empty string, which the front-matter fallbacks test for.
    if (!content) return {};
    if (content->form == doc::StoredForm::EditorJson) return utils::document_to_html(content->document);
    // Stored markup keeps its links and pictures: only the allowed elements and attributes are written.
    return convert::export_html_reader::sanitize_html(content->stored, embedded_images_only);
}

std::string nodes_to_html_document(const doc::Book& book, std::string_view title,
                                   std::string_view author, std::string_view language, std::string_view structure) {
    std::string body;
    body += "<section class=\"front-matter title-page\" role=\"doc-cover\">\n  <h1>" + escape_html(title) +
            "</h1>\n  <p class=\"author\">" + escape_html(author) + "</p>\n</section>\n";
    // A node whose zone is none of these three is left out of the document.
    for (const auto& n : book.nodes) {
        if (n.zone == "front_matter") append_front_matter(body, n);
        else if (n.zone == "body" || n.zone == "back_matter") append_body_node(body, n, structure);
    }

    std::string out;
    // Sets aside the body plus a margin for the head and styles, so a body of 10000 bytes reserves
    // 12048. It only saves reallocations; the string still grows if the head gets longer.
    out.reserve(body.size() + 2048);
    out += "<!DOCTYPE html>\n";
    // The language comes from the book row; an attribute quote in it must not end the attribute.
    out += "<html lang=\"" + convert::export_html_reader::escape_attribute(language) + "\">\n";
    out += "<head>\n";
    out += "  <meta charset=\"utf-8\">\n";
    out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "  <title>" + escape_html(title) + "</title>\n";
    out += "  <style>\n";
    // The selectors below must match the class names written by the helpers above; renaming a
    // class on one side alone loses its styling.
    out += "    body { font-family: 'Georgia', 'Times New Roman', serif; max-width: 680px; margin: 60px auto; padding: 0 "
           "24px 80px; font-size: 18px; line-height: 1.8; color: #1a1814; }\n";
    out += "    h1 { font-size: 2em; font-weight: 600; margin: 0 0 0.3em; }\n";
    out += "    h2 { font-size: 1.5em; font-weight: 600; margin: 2.5em 0 0.5em; border-bottom: 1px solid #ddd; "
           "padding-bottom: 0.3em; }\n";
    out += "    h3 { font-size: 1.25em; font-weight: 600; margin: 2em 0 0.5em; }\n";
    out += "    p { margin: 0 0 0.9em; }\n";
    out += "    .author { font-style: italic; color: #666; margin: 0 0 3em; }\n";
    // The title page carries this class as well, so it and each front-matter section end with a
    // page break in print.
    out += "    .front-matter { page-break-after: always; margin-bottom: 4em; padding-bottom: 2em; border-bottom: 1px "
           "solid #eee; }\n";
    out += "    .title-page { text-align: center; margin-top: 10vh; }\n";
    out += "    .copyright { font-size: 0.85em; color: #555; }\n";
    out += "    .dedication, .epigraph { text-align: center; font-style: italic; margin-top: 8vh; }\n";
    out += "    nav.toc ol { list-style: none; padding: 0; }\n";
    out += "    nav.toc a { text-decoration: none; color: inherit; }\n";
    out += "    blockquote { border-left: 3px solid #c8a96e; margin: 1.2em 0; padding: 0.2em 0 0.2em 1em; color: #555; "
           "font-style: italic; }\n";
    out += "    strong { font-weight: 700; } em { font-style: italic; }\n";
    out += "    code { font-family: monospace; font-size: 0.85em; background: #f4f0e8; padding: 1px 5px; "
           "border-radius: 2px; }\n";
    out += "  </style>\n";
    out += "</head>\n";
    out += "<body>\n";
    out += body;
    out += "</body>\n";
    out += "</html>";
    return out;
}

}  // namespace olvane::commands::export_html
