/*
 * Turns the document's blocks and inline runs into XHTML, built as pugixml nodes and printed
 * without added white space. render_blocks walks a list of blocks, render_block picks the element
 * for each kind, and lists and quotes call back into it for what they hold, down to render_inlines
 * for the text. The RenderContext passed along carries the language, the scene break settings and
 * the picture list, which grows as pictures are met. XhtmlPage builds the page around such content
 * and must be printed with text() after its body is filled, while render_block_node prints one
 * block on its own.
 */
#include "convert/epub_render.h"

#include "convert/generated_texts.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "convert/docx_package.h"
#include "convert/epub_images.h"
#include "convert/script_text.h"
#include "doc/content_reader.h"
#include "doc/json_reader.h"
#include "doc/text_reader.h"
#include "utils/white_space.h"

namespace olvane::convert::epub {

namespace {

// The elements of this list are left without a child, so they print in the short form "<br />";
// every other empty element gets an empty text node in open_empty_elements.
bool is_void_element(std::string_view name) {
    return name == "br" || name == "img" || name == "hr" || name == "meta" || name == "link";
}

// Writes "<p></p>" rather than "<p />" for every element that is not void in
// HTML: reading systems that parse content as HTML would otherwise nest
// everything that follows inside it.
void open_empty_elements(pugi::xml_node node) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        // An empty text node prints nothing, yet it counts as a child, so pugixml writes a start
        // and an end tag. A second run over the same tree changes nothing, since the element is no
        // longer childless.
        if (!child.first_child() && !is_void_element(child.name())) child.append_child(pugi::node_pcdata);
        else open_empty_elements(child);
    }
}

std::string serialise(const pugi::xml_node& node) {
    std::ostringstream out;
    // Raw format matters: indentation would add white space inside paragraphs and "pre" blocks,
    // where it would show. The XML declaration is left out because XhtmlPage::text writes its own
    // and fragments have none.
    node.print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

void newline(pugi::xml_node parent) { parent.append_child(pugi::node_pcdata).set_value("\n"); }

// False for an empty string, which css_number relies on to refuse "1." and a lone ".".
bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1.5", ".5", "12": digits with at most one decimal point, at least one digit.
bool css_number(std::string_view s) {
    const auto dot = s.find('.');
    if (dot == std::string_view::npos) return digits(s);
    const auto whole = s.substr(0, dot), frac = s.substr(dot + 1);
    // Only the first point splits the string, so in "1.2.3" the fraction is "2.3", which fails as
    // digits. Signs and exponents fail the same way.
    return (whole.empty() || digits(whole)) && digits(frac);
}

// A number with an optional unit a line height may carry; nothing else can
// reach the style attribute, so a stored value cannot add declarations.
bool css_line_height(std::string_view s) {
    // "rem" has to come before "em": the first unit that fits decides, and "1.5rem" tried against
    // "em" would leave "1.5r" and be refused. A unit without a number, such as "px", is not longer
    // than itself, falls through to the last line and fails there.
    for (std::string_view unit : {"%", "rem", "em", "px", "pt"}) {
        if (s.size() > unit.size() && s.substr(s.size() - unit.size()) == unit)
            return css_number(s.substr(0, s.size() - unit.size()));
    }
    return css_number(s);
}

// Colours as the editor stores them: "#8b0000", "red", "rgb(1, 2, 3)", "hsl(…)".
bool css_colour(std::string_view s) {
    // A filter on length and characters, not a parser of colours: any word of letters passes.
    // Quotes, colons and semicolons are outside the set, so a value holding one is dropped by the
    // callers.
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '(' ||
               c == ')' || c == ',' || c == '.' || c == '%' || c == ' ';
    });
}

// Links that lead out of the book; anything else (relative paths, script
// addresses, files of the writer's disk) would name no file of the package.
bool outside_link(std::string_view href) {
    for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
        if (href.size() > scheme.size() && href.substr(0, scheme.size()) == scheme) {
            return std::none_of(href.begin(), href.end(), [](char c) {
                // The cast keeps bytes of 0x80 and above, as in UTF-8 text, out of the test for
                // blanks and control characters; where char is signed they would be negative and
                // count as below 0x20.
                return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '<' || c == '>' || c == '\\' ||
                       c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
            });
        }
    }
    return false;
}

// Returns the node that the next mark or the text goes into. A mark that yields no element returns
// the parent itself, so the chain in render_inlines carries on without a gap.
pugi::xml_node wrap_mark(pugi::xml_node parent, const doc::Mark& mark) {
    using doc::MarkKind;
    switch (mark.kind) {
        case MarkKind::Bold: return parent.append_child("strong");
        case MarkKind::Italic: return parent.append_child("em");
        case MarkKind::Strike: return parent.append_child("s");
        case MarkKind::Code: return parent.append_child("code");
        case MarkKind::Underline: {
            auto span = parent.append_child("span");
            span.append_attribute("style") = "text-decoration: underline;";
            return span;
        }
        case MarkKind::Link: {
            auto a = parent.append_child("a");
            // A link that is refused or missing keeps its element and text but points to "#".
            set_attr(a, "href", mark.href && outside_link(*mark.href) ? *mark.href : std::string("#"));
            return a;
        }
        case MarkKind::Highlight: {
            auto span = parent.append_child("span");
            const std::string colour = mark.color && css_colour(*mark.color) ? *mark.color : "yellow";
            set_attr(span, "style", "background-color: " + colour + ";");
            return span;
        }
        case MarkKind::TextStyle: {
            std::string style;
            // Each property is checked by itself, so one bad value drops only its own declaration.
            // With a size of "12" and the colour "red" the style becomes "font-size: 12pt;color:
            // red;"; with nothing left no span is made.
            if (mark.font_family && !utils::is_blank(*mark.font_family))
                style += "font-family: " + css_string(*mark.font_family) + ", sans-serif;";
            if (mark.font_size && css_number(*mark.font_size)) style += "font-size: " + *mark.font_size + "pt;";
            if (mark.color && css_colour(*mark.color)) style += "color: " + *mark.color + ";";
            if (style.empty()) return parent;
            auto span = parent.append_child("span");
            set_attr(span, "style", style);
            return span;
        }
        default: return parent;
    }
}

// Decides both what render_inlines writes and whether render_block treats a paragraph as empty, so
// the two must keep sharing this test.
bool renders_inline(const doc::Inline& node) {
    return node.kind == doc::InlineKind::HardBreak ||
           (node.kind == doc::InlineKind::Text && node.own_text && !node.text.empty());
}

// A passage whose script tells that it is in another language than the
// book's carries that language, so a reader picks its fonts and forms.
void mark_language(pugi::xml_node element, const doc::Block& block, const RenderContext& context) {
    // An empty result means the passage needs no mark of its own, and the element then inherits
    // the language set on the page's root.
    const std::string lang = passage_language(doc::block_text(block), context.language);
    if (lang.empty()) return;
    element.append_attribute("lang") = lang.c_str();
    element.append_attribute("xml:lang") = lang.c_str();
}

// The `type` of an ordered list numbered in letters or numerals; none for digits.
const char* ordered_list_type(const doc::Block& list) {
    switch (doc::list_numbering(list)) {
        case doc::ListNumbering::LowerAlpha: return "a";
        case doc::ListNumbering::UpperAlpha: return "A";
        case doc::ListNumbering::LowerRoman: return "i";
        case doc::ListNumbering::UpperRoman: return "I";
        default: return nullptr;
    }
}

// Writes one "li" per child of the list. Nested lists come back here through render_block, so the
// depth of recursion follows the depth of the document.
void render_list(pugi::xml_node parent, const doc::Block& list, RenderContext& context) {
    auto element = parent.append_child(list.kind == doc::BlockKind::OrderedList ? "ol" : "ul");
    if (list.kind == doc::BlockKind::OrderedList) {
        // The list's own first number and style of numbering.
        if (doc::list_start(list) != 1) element.append_attribute("start") = std::to_string(doc::list_start(list)).c_str();
        if (const char* type = ordered_list_type(list)) element.append_attribute("type") = type;
    }
    newline(element);
    for (const auto& item : list.children) {
        auto li = element.append_child("li");
        mark_language(li, item, context);
        if (item.own_text) append_text(li, *item.own_text);
        if (doc::holds_inlines(item.kind)) render_inlines(li, item.inlines);
        // A paragraph's runs go straight into the "li", without a "p" and without the paragraph's
        // own style. Other kinds, nested lists among them, are rendered as full blocks inside the
        // item.
        for (const auto& child : item.children) {
            if (child.kind == doc::BlockKind::Paragraph) render_inlines(li, child.inlines);
            else render_block(li, child, context);
        }
        newline(element);
    }
}

void render_image(pugi::xml_node parent, const doc::Block& block, RenderContext& context) {
    // Only pictures checked when the document was read are stored.
    if (!block.image.picture || !context.images) return;
    // The picture is stored before any element is made, so one that cannot be packaged leaves no
    // empty figure behind.
    auto path = add_embedded_image(*block.image.picture, *context.images);
    if (!path) return;
    auto img = parent.append_child("figure").append_child("img");
    set_attr(img, "src", *path);
    set_attr(img, "alt", block.image.alt.value_or("image"));
    img.append_attribute("style") = "max-width:100%;display:block;margin:1em auto;";
}

}  // namespace

// The one cleaning step shared by append_text, set_attr and css_string; document text should reach
// the tree through one of these rather than by a direct pugixml call.
std::string clean_text(std::string_view text) { return docx::xml_text(text); }

void append_text(pugi::xml_node parent, std::string_view text) {
    const auto cleaned = clean_text(text);
    // Text that is empty after cleaning adds no node, so callers can pass any string, and an
    // element left childless is still seen as such by open_empty_elements.
    if (cleaned.empty()) return;
    parent.append_child(pugi::node_pcdata).set_value(cleaned.c_str());
}

void set_attr(pugi::xml_node node, const char* name, std::string_view value) {
    // Appends without looking for an existing attribute, so setting the same name twice on a node
    // would print it twice, which is not well-formed XML. pugixml copies the value, so the
    // temporary string may end here.
    node.append_attribute(name) = clean_text(value).c_str();
}

// Gives a single-quoted CSS string: It's becomes 'It\'s'. Quote and backslash are escaped because
// they would end the string or alter the next character, and line breaks become spaces because CSS
// does not allow them bare inside a string.
std::string css_string(std::string_view value) {
    std::string out = "'";
    for (char c : clean_text(value)) {
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Centred text with an indent gives "text-align: center; text-indent: 2rem;". The result is empty
// when nothing applies or passes the checks, and callers then write no style attribute.
std::string block_style(const doc::Block& block) {
    std::string out;
    auto add = [&](const std::string& declaration) {
        if (!out.empty()) out += ' ';
        out += declaration;
    };
    if (block.text_align) {
        const auto& a = *block.text_align;
        // Only these four exact words are let through; any other stored value is ignored and the
        // alignment is left to the stylesheet.
        if (a == "left" || a == "center" || a == "right" || a == "justify") add("text-align: " + a + ";");
    }
    if (block.indent) add("text-indent: 2rem;");
    if (block.line_height && css_line_height(*block.line_height)) add("line-height: " + *block.line_height + ";");
    return out;
}

void render_inlines(pugi::xml_node parent, const std::vector<doc::Inline>& inlines) {
    for (const auto& node : inlines) {
        // A break goes directly under the parent, outside any marks it carries.
        if (node.kind == doc::InlineKind::HardBreak) {
            parent.append_child("br");
            continue;
        }
        if (!renders_inline(node)) continue;
        // The first mark ends outermost.
        pugi::xml_node target = parent;
        // Each mark nests inside the one before: Bold then Italic gives strong around em around
        // the text. Every run opens its own elements, even when its neighbour has the same marks.
        for (const auto& mark : node.marks) target = wrap_mark(target, mark);
        append_text(target, node.text);
    }
}

void render_scene_break(pugi::xml_node parent, const std::string& style, const std::string& custom) {
    // A line is a real "hr", which is a separator by itself, so it returns before the role and
    // label of the other styles are set.
    if (style == "line") {
        parent.append_child("hr").append_attribute("class") = "scene-break scene-break--line";
        return;
    }
    // A separator named for assistive reading, which leaves the ornament unread.
    auto div = parent.append_child("div");
    div.append_attribute("role") = "separator";
    div.append_attribute("aria-label") = "Scene break";
    auto ornament = div.append_child("span");
    ornament.append_attribute("aria-hidden") = "true";
    if (style == "blank") {
        div.append_attribute("class") = "scene-break scene-break--blank";
        // A no-break space gives the blank break the height of a line; an ordinary space would
        // collapse to nothing.
        append_text(ornament, "\u00a0");
    } else if (style == "fleuron") {
        div.append_attribute("class") = "scene-break scene-break--fleuron";
        append_text(ornament, "\u2767");
    } else if (style == "custom" && !clean_text(custom).empty()) {
        div.append_attribute("class") = "scene-break scene-break--custom";
        append_text(ornament, custom);
    } else {
        div.append_attribute("class") = "scene-break scene-break--asterisks";
        append_text(ornament, "* * *");
    }
}

void render_block(pugi::xml_node parent, const doc::Block& block, RenderContext& context) {
    using doc::BlockKind;
    switch (block.kind) {
        case BlockKind::Paragraph: {
            const bool has_inner = std::any_of(block.inlines.begin(), block.inlines.end(), renders_inline);
            auto p = parent.append_child("p");
            if (!has_inner) {
                // A paragraph with nothing to show is kept as a blank line, because an empty "p"
                // would have no height. It returns before style and language, which would have no
                // text to act on.
                append_text(p, "\u00a0");
                return;
            }
            if (auto style = block_style(block); !style.empty()) set_attr(p, "style", style);
            mark_language(p, block, context);
            render_inlines(p, block.inlines);
            return;
        }
        case BlockKind::Heading: {
            // HTML has six heading levels: a missing level or 0 becomes "h1", and 9 becomes "h6".
            const auto level = std::clamp<std::uint64_t>(block.level.value_or(1), 1, 6);
            auto h = parent.append_child(("h" + std::to_string(level)).c_str());
            if (auto style = block_style(block); !style.empty()) set_attr(h, "style", style);
            mark_language(h, block, context);
            render_inlines(h, block.inlines);
            return;
        }
        case BlockKind::Blockquote: {
            auto quote = parent.append_child("blockquote");
            for (const auto& child : block.children) render_block(quote, child, context);
            return;
        }
        case BlockKind::BulletList:
        case BlockKind::OrderedList: render_list(parent, block, context); return;
        // The block's plain text goes in as a single node, so marks inside code are not rendered.
        case BlockKind::CodeBlock: append_text(parent.append_child("pre").append_child("code"), doc::block_text(block)); return;
        case BlockKind::HorizontalRule:
            render_scene_break(parent, context.scene_break_style, context.scene_break_custom);
            return;
        case BlockKind::PageBreak:
            parent.append_child("div").append_attribute("style") = "page-break-after: always";
            return;
        case BlockKind::Image: render_image(parent, block, context); return;
        // A kind without a case of its own still keeps its text as a plain paragraph; without text
        // it adds nothing.
        default: {
            const auto text = clean_text(doc::block_text(block));
            if (!text.empty()) append_text(parent.append_child("p"), text);
            return;
        }
    }
}

void render_blocks(pugi::xml_node parent, const std::vector<doc::Block>& blocks, RenderContext& context,
                   std::size_t first) {
    // Starts at the given index, so a caller can leave out leading blocks; an index at or past the
    // end renders nothing.
    for (std::size_t i = first; i < blocks.size(); ++i) {
        const auto before = parent.last_child();
        render_block(parent, blocks[i], context);
        // A block may add nothing, such as a picture that was refused. Comparing the last child
        // before and after keeps such blocks from leaving stray blank lines.
        if (parent.last_child() != before) newline(parent);
    }
}

// The temporary root only gives the block a parent; its children are printed one after another and
// the root itself is not. Empty elements are opened here because this path does not go through
// XhtmlPage::text.
std::string render_block_node(const doc::Block& block, RenderContext& context) {
    pugi::xml_document fragment;
    auto root = fragment.append_child("root");
    render_block(root, block, context);
    open_empty_elements(root);
    std::string out;
    for (auto child = root.first_child(); child; child = child.next_sibling()) out += serialise(child);
    return out;
}

std::optional<std::string> add_embedded_image(const doc::Picture& checked, std::vector<EpubImage>& images) {
    auto picture = package_picture(checked);
    if (!picture) return std::nullopt;
    // The name comes from the list's size: with two pictures stored the next is "images/img_3"
    // plus its extension. Names stay unique only while the whole book uses one list and nothing is
    // removed from it. The same picture added twice is stored twice.
    const std::string path = "images/img_" + std::to_string(images.size() + 1) + "." + picture->extension;
    images.push_back({path, std::move(picture->bytes), std::move(picture->media_type)});
    return path;
}

std::string_view aria_role(std::string_view epub_type) {
    static constexpr std::pair<std::string_view, std::string_view> kRoles[] = {
        {"part", "doc-part"},
        {"chapter", "doc-chapter"},
        {"dedication", "doc-dedication"},
        {"epigraph", "doc-epigraph"},
        {"foreword", "doc-foreword"},
        {"preface", "doc-preface"},
        {"prologue", "doc-prologue"},
        {"epilogue", "doc-epilogue"},
        {"introduction", "doc-introduction"},
        {"acknowledgments", "doc-acknowledgments"},
        {"afterword", "doc-afterword"},
        {"conclusion", "doc-conclusion"},
        {"toc", "doc-toc"},
    };
    // Compares the whole string, so a value of several words finds no role, and the empty result
    // tells the caller to write none.
    for (const auto& [type, role] : kRoles)
        if (type == epub_type) return role;
    return {};
}

// Builds the page from the root down and leaves body_ at the place where content belongs. head_
// and body_ are handles into doc_, so they are valid only as long as it is.
XhtmlPage::XhtmlPage(std::string_view title, std::string_view epub_type, std::string_view language) {
    auto html = doc_.append_child("html");
    html.append_attribute("xmlns") = kXhtmlNs;
    html.append_attribute("xmlns:epub") = kOpsNs;
    set_attr(html, "xml:lang", language);
    newline(html);
    head_ = html.append_child("head");
    auto indent = [this] { head_.append_child(pugi::node_pcdata).set_value("\n  "); };
    indent();
    head_.append_child("meta").append_attribute("charset") = "utf-8";
    indent();
    // A title that is blank after cleaning is replaced by a label in the page's language, since
    // the title element must not be empty.
    append_text(head_.append_child("title"), utils::is_blank(clean_text(title)) ? untitled_label(language) : title);
    indent();
    auto link = head_.append_child("link");
    link.append_attribute("rel") = "stylesheet";
    link.append_attribute("type") = "text/css";
    // The address is relative, so the page has to lie in the same folder as the stylesheet.
    link.append_attribute("href") = "stylesheet.css";
    newline(head_);
    newline(html);
    body_ = html.append_child("body");
    // The book's division (front, body or back matter) types the body; what
    // the page is (a chapter, a dedication…) types a section inside it, with
    // the ARIA role assistive reading knows it by, since a body takes no role.
    std::string zone, kind;
    // Splits the type at spaces: "bodymatter chapter" puts "bodymatter" in zone and "chapter" in
    // kind. Without a further space the end is the string's size, and the step past it ends the
    // loop; doubled spaces give empty words, which are skipped.
    for (std::size_t at = 0; at < epub_type.size();) {
        const std::size_t end = std::min(epub_type.find(' ', at), epub_type.size());
        const std::string_view word = epub_type.substr(at, end - at);
        std::string& into = (word == "frontmatter" || word == "bodymatter" || word == "backmatter") ? zone : kind;
        if (!word.empty()) into += (into.empty() ? "" : " ") + std::string(word);
        at = end + 1;
    }
    if (!zone.empty()) set_attr(body_, "epub:type", zone);
    newline(body_);
    newline(html);
    if (!kind.empty()) {
        auto section = body_.append_child("section");
        set_attr(section, "epub:type", kind);
        set_attr(section, "class", kind);
        if (auto role = aria_role(kind); !role.empty()) set_attr(section, "role", role);
        newline(section);
        newline(body_);
        // From here content goes into the section. This has to come last, because the lines above
        // still need body_ to be the body element itself.
        body_ = section;
    }
}

// Changes the tree as it opens empty elements, so it belongs after the last content is added;
// calling it again gives the same text. The declaration and doctype are written by hand, as only
// the root element is printed.
std::string XhtmlPage::text() {
    open_empty_elements(doc_);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n" + serialise(doc_.document_element());
}

// Accepts subtags of one to eight letters or digits joined by single hyphens and returns them
// unchanged, case included: "en-US" passes. Anything else, such as "pt_BR" or "en--US", becomes
// "en".
std::string package_language(std::string_view language) {
    if (language.empty() || language.size() > 64) return "en";
    std::size_t run = 0;
    for (std::size_t i = 0; i < language.size(); ++i) {
        const char c = language[i];
        if (c == '-') {
            // run counts the characters since the last hyphen, so 0 means a leading or doubled
            // hyphen; the second test catches a trailing one.
            if (run == 0 || i + 1 == language.size()) return "en";
            run = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            if (++run > 8) return "en";
        } else {
            return "en";
        }
    }
    // The primary subtag is letters only.
    for (char c : language.substr(0, language.find('-')))
        if (c >= '0' && c <= '9') return "en";
    return std::string(language);
}

}  // namespace olvane::convert::epub
