// What a restore from a folder backup stores for a section file, and the
// outline by which it tells that the stored text says what the file says.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "backup/section_runs.h"
#include "backup/section_text.h"
#include "doc/content_reader.h"
#include "doc/html_reader.h"
#include "utils/text.h"

namespace olvane::backup {

namespace {

// Quotes and escapes text for the outline, so that a line feed, a quote or a bracket inside it
// can't pass for the outline's own layout. With the replace handler, invalid UTF-8 becomes the
// replacement character; the default handler would throw.
std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Writes one line's worth of runs, taken from runs_of just as the HTML and JSON writers take
// theirs. Marks come in a fixed order, so equal runs give equal text: a bold run Hi becomes [bold
// ]"Hi" after a space. A hard break stands alone and carries no marks.
std::string runs_outline(const std::vector<doc::Inline>& inlines) {
    std::string out;
    for (const Run& r : runs_of(inlines)) {
        if (r.hard_break) {
            out += " <br>";
            continue;
        }
        out += " [";
        if (r.code) out += "code ";
        if (r.bold) out += "bold ";
        if (r.italic) out += "italic ";
        if (r.strike) out += "strike ";
        if (r.underline) out += "underline ";
        if (r.link) out += "link=" + json_text(*r.link) + " ";
        out += "]" + json_text(r.text);
    }
    return out;
}

// Appends one line for each block, parents before children, indented by two spaces per level.
// Nesting is told by the indent alone, so a paragraph in a quote starts with two spaces and one in
// a list item with four.
void outline(const std::vector<doc::Block>& blocks, int depth, std::string& out) {
    for (const doc::Block& b : blocks) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        switch (b.kind) {
            case doc::BlockKind::Paragraph: out += "paragraph"; break;
            case doc::BlockKind::Heading:
                // A missing level counts as 2, and others are held to 1 to 6, so 0 gives 1 and 9
                // gives 6. The HTML and JSON writers use the same expression; if one changed
                // alone, the outlines or the stored level would no longer agree.
                out += "heading " + std::to_string(std::clamp<std::uint64_t>(b.level.value_or(2), 1, 6));
                break;
            case doc::BlockKind::Blockquote: out += "quote"; break;
            case doc::BlockKind::BulletList: out += std::string("bullets") + (doc::list_is_loose(b) ? " loose" : ""); break;
            case doc::BlockKind::OrderedList:
                // A missing start reads as 1, which matches the HTML writer leaving out a start of
                // 1. A missing type reads the same as an empty one.
                out += "ordered start=" + std::to_string(b.start.value_or(1)) + " type=" + b.list_type.value_or("") +
                       (doc::list_is_loose(b) ? " loose" : "");
                break;
            case doc::BlockKind::ListItem: out += "item"; break;
            case doc::BlockKind::CodeBlock: {
                std::string text = doc::block_text(b);
                // The line feed that ends the last line opens no line of its own.
                if (!text.empty() && text.back() == '\n') text.pop_back();
                // The quoted text keeps even a long code block on a single outline line. The block
                // ends its own line here and skips the shared tail below, so neither its inlines
                // nor its children are listed a second time.
                out += "code " + json_text(b.language.value_or("")) + " " + json_text(text) + "\n";
                continue;
            }
            case doc::BlockKind::HorizontalRule: out += "rule"; break;
            case doc::BlockKind::Image:
                out += "image " + json_text(b.image.src.value_or("")) + " " + json_text(b.image.alt.value_or(""));
                break;
            case doc::BlockKind::PageBreak: out += "page-break"; break;
            case doc::BlockKind::Chapter: out += "chapter " + json_text(b.chapter_title.value_or("")); break;
            case doc::BlockKind::Other:
                out += "other " + json_text(b.type_name) + (b.own_text ? " " + json_text(*b.own_text) : "");
                break;
        }
        out += runs_outline(b.inlines) + "\n";
        outline(b.children, depth + 1, out);
    }
}

// Escapes text for a value inside double quotes, where a bare quote would end the value early.
// Each replacement is six characters long, so the search goes on behind it: in a"b the quote at 1
// is replaced and the search resumes at 7.
std::string escape_attribute(std::string_view s) {
    std::string out = utils::escape_html(s);
    for (std::size_t i = 0; (i = out.find('"', i)) != std::string::npos; i += 6) out.replace(i, 1, "&quot;");
    return out;
}

// Hands runs_html both escapers, the plain one for text and the stricter one for attribute values.
void html_inlines(const std::vector<doc::Inline>& inlines, std::string& out) {
    out += runs_html(runs_of(inlines), utils::escape_html, escape_attribute);
}

// Appends the blocks as HTML. in_item is true just for the direct children of a list item; there a
// paragraph gets its tags only if its source_tag is "p", so that tight and loose items are written
// differently.
void html_blocks(const std::vector<doc::Block>& blocks, bool in_item, std::string& out) {
    for (const doc::Block& b : blocks) {
        switch (b.kind) {
            case doc::BlockKind::Paragraph:
                // A tight list's item holds its text itself.
                if (in_item && b.source_tag != "p") {
                    html_inlines(b.inlines, out);
                    break;
                }
                out += "<p>";
                html_inlines(b.inlines, out);
                out += "</p>";
                break;
            case doc::BlockKind::Heading: {
                const std::string tag = "h" + std::to_string(std::clamp<std::uint64_t>(b.level.value_or(2), 1, 6));
                out += "<" + tag + ">";
                html_inlines(b.inlines, out);
                out += "</" + tag + ">";
                break;
            }
            case doc::BlockKind::Blockquote:
                out += "<blockquote>";
                // Starts afresh with in_item false, so paragraphs of a quote get their tags even
                // when the quote itself sits in a list item.
                html_blocks(b.children, false, out);
                out += "</blockquote>";
                break;
            case doc::BlockKind::BulletList:
            case doc::BlockKind::OrderedList: {
                const bool ordered = b.kind == doc::BlockKind::OrderedList;
                out += ordered ? "<ol" : "<ul";
                // HTML numbers a list from 1 by default, so the attribute is written only for
                // another start: 5 gives start="5", while 1 or no value gives none.
                if (ordered && b.start && *b.start != 1) out += " start=\"" + std::to_string(*b.start) + "\"";
                if (ordered && b.list_type) out += " type=\"" + escape_attribute(*b.list_type) + "\"";
                out += ">";
                // Each child is wrapped as an item here and only its children are passed on, so
                // items of a list do not reach the ListItem case below.
                for (const doc::Block& item : b.children) {
                    out += "<li>";
                    html_blocks(item.children, true, out);
                    out += "</li>";
                }
                out += ordered ? "</ol>" : "</ul>";
                break;
            }
            case doc::BlockKind::ListItem:
                // An item met outside a list gets a bullet list of its own, since li needs a list
                // around it.
                out += "<ul><li>";
                html_blocks(b.children, true, out);
                out += "</li></ul>";
                break;
            case doc::BlockKind::CodeBlock: {
                const std::string text = doc::block_text(b);
                out += "<pre><code";
                // The language goes into the class name, so cpp becomes language-cpp. Without a
                // language there is no class at all.
                if (b.language) out += " class=\"language-" + escape_attribute(*b.language) + "\"";
                // A reader takes a first line feed for the one after the tag.
                out += ">" + std::string(text.starts_with('\n') ? "\n" : "") + utils::escape_html(text) + "</code></pre>";
                break;
            }
            case doc::BlockKind::HorizontalRule: out += "<hr>"; break;
            case doc::BlockKind::Image:
                out += "<img src=\"" + escape_attribute(b.image.src.value_or("")) + "\"";
                // An empty alt is left out like a missing one; the outline writes both as an empty
                // string.
                if (b.image.alt && !b.image.alt->empty()) out += " alt=\"" + escape_attribute(*b.image.alt) + "\"";
                if (b.image.title) out += " title=\"" + escape_attribute(*b.image.title) + "\"";
                out += ">";
                break;
            case doc::BlockKind::PageBreak: out += "<div data-page-break=\"\"></div>"; break;
            case doc::BlockKind::Chapter:
            case doc::BlockKind::Other:
                // These kinds have no element of their own: their inlines become a paragraph, and
                // their children follow without a wrapper, at the same level.
                if (!b.inlines.empty()) {
                    out += "<p>";
                    html_inlines(b.inlines, out);
                    out += "</p>";
                }
                html_blocks(b.children, false, out);
                break;
        }
    }
}

using Json = nlohmann::ordered_json;

// Turns runs into the editor's text nodes. The ordered Json type keeps keys as inserted, so type
// comes first in each node.
Json json_inlines(const std::vector<doc::Inline>& inlines) {
    Json content = Json::array();
    for (const Run& r : runs_of(inlines)) {
        if (r.hard_break) {
            // The doubled braces matter: a list of key and value pairs becomes an object, here one
            // with the single key type.
            content.push_back({{"type", "hardBreak"}});
            continue;
        }
        Json node{{"type", "text"}, {"text", r.text}};
        Json marks = Json::array();
        if (r.code) marks.push_back({{"type", "code"}});
        if (r.bold) marks.push_back({{"type", "bold"}});
        if (r.italic) marks.push_back({{"type", "italic"}});
        if (r.strike) marks.push_back({{"type", "strike"}});
        if (r.underline) marks.push_back({{"type", "underline"}});
        if (r.link) marks.push_back({{"type", "link"}, {"attrs", {{"href", *r.link}}}});
        // Plain text gets no marks key rather than an empty list.
        if (!marks.empty()) node["marks"] = std::move(marks);
        content.push_back(std::move(node));
    }
    return content;
}

// Builds the editor's nodes for one level of blocks and calls itself for nested ones. Each case
// sets type and attrs; the content is added after the switch, except for code blocks, which finish
// on their own.
Json json_blocks(const std::vector<doc::Block>& blocks) {
    Json out = Json::array();
    for (const doc::Block& b : blocks) {
        Json node;
        switch (b.kind) {
            case doc::BlockKind::Paragraph: node = {{"type", "paragraph"}}; break;
            case doc::BlockKind::Heading:
                node = {{"type", "heading"},
                        {"attrs", {{"level", std::clamp<std::uint64_t>(b.level.value_or(2), 1, 6)}}}};
                break;
            case doc::BlockKind::Blockquote: node = {{"type", "blockquote"}}; break;
            case doc::BlockKind::BulletList: node = {{"type", "bulletList"}}; break;
            case doc::BlockKind::OrderedList: {
                node = {{"type", "orderedList"}, {"attrs", {{"start", b.start.value_or(1)}}}};
                if (b.list_type) node["attrs"]["type"] = *b.list_type;
                break;
            }
            case doc::BlockKind::ListItem: node = {{"type", "listItem"}}; break;
            case doc::BlockKind::CodeBlock: {
                // The language key is present even without a language, with null as its value.
                node = {{"type", "codeBlock"}, {"attrs", {{"language", b.language ? Json(*b.language) : Json()}}}};
                const std::string text = doc::block_text(b);
                // The text is stored whole, with the final line feed that the outline ignores. An
                // empty code block gets no content key.
                if (!text.empty()) node["content"] = Json::array({{{"type", "text"}, {"text", text}}});
                out.push_back(std::move(node));
                continue;
            }
            case doc::BlockKind::HorizontalRule: node = {{"type", "horizontalRule"}}; break;
            case doc::BlockKind::Image: {
                node = {{"type", "image"}, {"attrs", {{"src", b.image.src.value_or("")}}}};
                if (b.image.alt) node["attrs"]["alt"] = *b.image.alt;
                if (b.image.title) node["attrs"]["title"] = *b.image.title;
                break;
            }
            case doc::BlockKind::PageBreak: node = {{"type", "pageBreak"}}; break;
            case doc::BlockKind::Chapter:
            case doc::BlockKind::Other: node = {{"type", "paragraph"}}; break;
        }
        // The kind decides where content comes from: either the inlines or the child blocks, not
        // both. If the chosen source is empty, the content key is left out.
        if (doc::holds_inlines(b.kind)) {
            Json content = json_inlines(b.inlines);
            if (!content.empty()) node["content"] = std::move(content);
        } else if (!b.children.empty()) {
            node["content"] = json_blocks(b.children);
        }
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace

std::string section_outline(const doc::Document& document) {
    std::string out;
    outline(document.blocks, 0, out);
    return out;
}

std::string document_html(const doc::Document& document) {
    std::string out;
    html_blocks(document.blocks, false, out);
    return out;
}

std::string document_editor_json(const doc::Document& document) {
    Json root{{"type", "doc"}, {"content", json_blocks(document.blocks)}};
    // An indent of -1 gives compact JSON on one line, and invalid UTF-8 is replaced so that the
    // dump does not throw.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Prefers HTML, but only after a round trip: the HTML is read back and its outline must equal that
// of the parsed Markdown, character for character. Otherwise the result is editor JSON, so callers
// must expect either form.
std::string restored_text(std::string_view markdown) {
    const doc::Document document = read_section_markdown(markdown);
    // A text without blocks is stored as an empty string, not as an editor document with empty
    // content.
    if (document.blocks.empty()) return {};
    const std::string wanted = section_outline(document);
    std::string html = document_html(document);
    if (section_outline(doc::read_html(html)) == wanted) return html;
    // What HTML would not keep (runs of blanks, a line feed inside a heading,
    // an empty link) the editor's own document does.
    return document_editor_json(document);
}

}  // namespace olvane::backup
