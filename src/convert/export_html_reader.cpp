/*
 * Turns a stored HTML fragment into either a reduced copy of its markup or its plain text. Both
 * ways parse the fragment with doc::parse_html_fragment, walk the node tree recursively and append
 * to one output string, passing over what doc::is_skipped_element names. The sanitizing walk
 * writes tags anew from lists of kept elements and attributes, so markup that no list names is not
 * copied. The text walk puts out more line feeds than needed, and strip_html then trims the lines
 * and folds the empty ones.
 */
#include "convert/export_html_reader.h"

#include <libxml/tree.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "doc/html_dom.h"
#include "doc/picture.h"
#include "utils/text.h"
#include "convert/markdown_html.h"
#include "utils/white_space.h"

namespace olvane::convert::export_html_reader {

namespace {

std::string lower_name(const xmlNode* n) { return doc::lower_ascii(doc::element_name(n)); }

std::string node_text(const xmlNode* n) { return doc::text_of(n); }

std::optional<std::string> attribute(const xmlNode* n, const char* name) { return doc::attribute_of(n, name); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Expects a name already in lower case, as lower_name gives it. Adding an element here lets its
// tag through, but its own attributes also need a branch in append_allowed_attributes, and an
// element without content must be named in is_void_element too.
bool is_kept_element(std::string_view name) {
    return one_of(name, {"p",      "br",         "h1",      "h2",    "h3",    "h4",     "h5",  "h6",   "strong",
                         "b",      "em",         "i",       "u",     "s",     "strike", "del", "ins",  "sub",
                         "sup",    "small",      "mark",    "code",  "pre",   "kbd",    "samp", "var", "blockquote",
                         "ul",     "ol",         "li",      "hr",    "a",     "img",    "span", "div", "figure",
                         "figcaption", "table",  "thead",   "tbody", "tfoot", "tr",     "th",  "td",   "caption",
                         "section", "article",   "aside",   "header", "footer", "abbr", "cite", "q",   "dl",
                         "dt",     "dd",         "center"});
}

// These are closed with "/>" and their children are never visited.
bool is_void_element(std::string_view name) { return one_of(name, {"br", "hr", "img"}); }

// The scheme of an address as a browser reads it (tabs, line feeds and
// leading control characters ignored), lower-cased; empty for a relative address.
std::string url_scheme(std::string_view url) {
    // Bytes up to 0x20 are dropped wherever they stand, not only in front, so a scheme split by a
    // tab, such as "java\tscript:", is still read as "javascript".
    std::string cleaned;
    for (char c : url)
        if (static_cast<unsigned char>(c) > 0x20) cleaned.push_back(c);
    std::size_t colon = cleaned.find(':');
    if (colon == std::string::npos) return {};
    // A colon behind the first "/", "?" or "#" belongs to the path, query or fragment. In
    // "notes/a:b" the slash is at 5 and the colon at 7, so the address counts as relative.
    std::size_t stop = cleaned.find_first_of("/?#");
    if (stop != std::string::npos && stop < colon) return {};
    std::string scheme = cleaned.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return scheme;
}

// Lists what passes, so a scheme not named here, such as "data" or "file", is refused. "#note" has
// no scheme and passes.
bool safe_link(std::string_view url) {
    std::string scheme = url_scheme(url);
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool safe_image(std::string_view url, bool embedded_only) {
    std::string scheme = url_scheme(url);
    // A relative address has an empty scheme, so it is refused here as well.
    if (embedded_only && scheme != "data") return false;
    if (scheme == "data") {
        // "data:image/" is 11 characters long. The search for "svg" stops after 24, because
        // "data:image/png;base64," already takes 22: the two characters of picture data left in
        // the window cannot spell "svg" by chance.
        std::string head(url.substr(0, 11));
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        return head == "data:image/" && url.substr(0, 24).find("svg") == std::string_view::npos;
    }
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "asset";
}

// Inline styles of imported text keep alignment and sizes; anything that can
// load, escape or evaluate (url(), expression(), @import, backslashes) drops the attribute.
bool safe_style(std::string_view style) {
    // One such character costs the whole attribute, not just its declaration: "text-align: center"
    // stays, while "color: rgb(0,0,0)" is dropped with everything beside it.
    return style.find_first_of("()\\@<>") == std::string_view::npos;
}

// Only the value is escaped; the name is written as it is, so it has to come from the code and not
// from the document.
void append_attribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escape_attribute(value);
    out += '"';
}

// Copies attributes by asking for each allowed name, so one not asked for, such as an event
// handler, is left behind. An address that is refused takes only its attribute away: the link
// keeps its text and the picture its "alt".
void append_allowed_attributes(std::string& out, const xmlNode* n, std::string_view name, bool embedded_only) {
    for (const char* a : {"title", "lang", "dir", "class"})
        if (auto v = attribute(n, a)) append_attribute(out, a, *v);
    if (auto v = attribute(n, "style"); v && safe_style(*v)) append_attribute(out, "style", *v);
    if (name == "a") {
        if (auto v = attribute(n, "href"); v && safe_link(*v)) append_attribute(out, "href", *v);
    } else if (name == "img") {
        if (auto v = attribute(n, "src"); v && safe_image(*v, embedded_only)) append_attribute(out, "src", *v);
        for (const char* a : {"alt", "width", "height"})
            if (auto v = attribute(n, a)) append_attribute(out, a, *v);
    } else if (name == "td" || name == "th") {
        for (const char* a : {"colspan", "rowspan"})
            if (auto v = attribute(n, a)) append_attribute(out, a, *v);
    } else if (name == "ol") {
        if (auto v = attribute(n, "start")) append_attribute(out, "start", *v);
        // The style of numbering, as HTML names it.
        if (auto v = attribute(n, "type"); v && (*v == "1" || *v == "a" || *v == "A" || *v == "i" || *v == "I"))
            append_attribute(out, "type", *v);
    }
}

// An embedded picture is written only when its bytes decode; an SVG is
// never let through here, whatever the address claims.
bool embedded_picture_decodes(std::string_view src) {
    auto bytes = doc::data_url_bytes(src);
    if (!bytes) return false;
    // check_picture gets only the bytes, so the kind tested below does not depend on the type the
    // address states.
    auto picture = doc::check_picture(std::move(*bytes));
    return picture && picture->kind != "svg";
}

// What the recursion shares: `out` refers to the caller's string, which has to outlive the walk,
// and the count adds up over all levels.
struct SanitizeWalk {
    std::string& out;
    bool embedded_only;
    std::size_t pictures_left_out = 0;
};

// Writes `n` and the siblings after it, depth first; null writes nothing. Each tag opened here is
// closed after its children, so the output stays balanced. A "form" around "<p>a</p>" leaves just
// "<p>a</p>".
void sanitize_nodes(const xmlNode* n, SanitizeWalk& walk) {
    std::string& out = walk.out;
    const bool embedded_only = walk.embedded_only;
    for (; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            // The parser has already decoded entities, so "&lt;b&gt;" arrives as "<b>" and would
            // become a tag if it were not escaped again.
            out += utils::escape_html(node_text(n));
            continue;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string name = lower_name(n);
        // Has to come before the test for kept elements: a skipped element goes with its content,
        // while one that is merely not kept leaves its children in place.
        if (doc::is_skipped_element(name)) continue;
        if (!is_kept_element(name)) {
            sanitize_nodes(n->children, walk);
            continue;
        }
        if (name == "img") {
            auto src = attribute(n, "src");
            // Only an embedded picture whose address would be kept is decoded and counted. One
            // whose address is refused stays as an element without "src" and is not counted.
            if (src && url_scheme(*src) == "data" && safe_image(*src, embedded_only) &&
                !embedded_picture_decodes(*src)) {
                ++walk.pictures_left_out;
                continue;
            }
        }
        out += '<';
        out += name;
        append_allowed_attributes(out, n, name, embedded_only);
        if (is_void_element(name)) {
            out += "/>";
            continue;
        }
        out += '>';
        sanitize_nodes(n->children, walk);
        out += "</";
        out += name;
        out += '>';
    }
}

std::string image_address(std::string src) {
    const std::string_view prefix = kLocalAssetPrefix;
    // The prefix goes before decoding, so the search sees the address as stored. "my%20map.png"
    // becomes "my map.png".
    for (std::size_t at; (at = src.find(prefix)) != std::string::npos;) src.erase(at, prefix.size());
    return percent_decode(src);
}

// Line feeds follow an element's children, so nested blocks add up: a paragraph in a list item
// ends with three. strip_html relies on folding them.
void text_nodes(const xmlNode* n, std::string& out) {
    for (; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            out += node_text(n);
            continue;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string name = lower_name(n);
        if (doc::is_skipped_element(name)) continue;
        if (name == "img") {
            if (auto src = attribute(n, "src")) out += "\n\n![image](" + image_address(*src) + ")\n\n";
            continue;
        }
        if (name == "br") {
            out += '\n';
            continue;
        }
        text_nodes(n->children, out);
        if (one_of(name, {"p", "h1", "h2", "h3", "h4", "blockquote"})) out += "\n\n";
        else if (name == "li") out += '\n';
    }
}

}  // namespace

// The quotes are replaced after escape_html has run. The other way round, the "&" of "&quot;"
// would itself be escaped to "&amp;quot;".
std::string escape_attribute(std::string_view v) {
    std::string out = utils::escape_html(v);
    std::string quoted;
    quoted.reserve(out.size());
    for (char c : out) {
        if (c == '"') quoted += "&quot;";
        else quoted.push_back(c);
    }
    return quoted;
}

// Decoded bytes need not form valid UTF-8: "%FF" alone gives U+FFFD.
std::string percent_decode(std::string_view text) { return utils::lossy_utf8(utils::percent_decode(text)); }

SanitizedHtml sanitize_html_counting(std::string_view html, bool embedded_images_only) {
    const doc::HtmlFragment fragment = doc::parse_html_fragment(html);
    SanitizedHtml result;
    result.html.reserve(html.size());
    SanitizeWalk walk{result.html, embedded_images_only};
    sanitize_nodes(fragment.first(), walk);
    // The markup went straight into the result through the walk's reference, but the count is the
    // walk's own and has to be copied.
    result.pictures_left_out = walk.pictures_left_out;
    return result;
}

std::string sanitize_html(std::string_view html, bool embedded_images_only) {
    return sanitize_html_counting(html, embedded_images_only).html;
}

std::string strip_html(std::string_view html) {
    if (html.empty()) return {};
    const doc::HtmlFragment fragment = doc::parse_html_fragment(html);
    std::string raw;
    text_nodes(fragment.first(), raw);

    std::string out;
    out.reserve(raw.size());
    int blank_run = 0;
    std::size_t pos = 0;
    // The "<=" lets the last line through when no line feed ends it; `pos` then goes one past the
    // size and ends the loop. "a\n\n\nb" comes out as "a\n\nb".
    while (pos <= raw.size()) {
        std::size_t nl = raw.find('\n', pos);
        std::string_view line(raw.data() + pos, (nl == std::string::npos ? raw.size() : nl) - pos);
        pos = nl == std::string::npos ? raw.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view trimmed = utils::trim_white_space(line);
        if (!trimmed.empty()) {
            out.append(trimmed);
            out.push_back('\n');
            blank_run = 0;
        } else {
            if (blank_run == 0) out.push_back('\n');
            ++blank_run;
        }
    }
    return std::string(utils::trim_white_space(out));
}

bool is_safe_link(std::string_view url) { return safe_link(url); }

bool is_safe_image(std::string_view url, bool embedded_only) { return safe_image(url, embedded_only); }

}  // namespace olvane::convert::export_html_reader
