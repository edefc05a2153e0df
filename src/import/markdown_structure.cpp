#include "import/markdown_structure.h"

#include <libxml/HTMLparser.h>
#include <md4c.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <utility>
#include <cctype>

#include "doc/html_dom.h"
#include "doc/picture.h"
#include "import/manuscript_file.h"
#include "utils/file_io.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::import {

namespace {

using utils::trim_white_space;

namespace fs = std::filesystem;


// The character of an entity the parser reports ("&amp;", "&#233;",
// "&#xE9;"); a name HTML does not know stays as written.
std::string decode_entity(std::string_view e) {
    std::string out;
    if (e.size() > 3 && e[1] == '#') {
        bool hex = e[2] == 'x' || e[2] == 'X';
        char32_t c = 0;
        for (std::size_t i = hex ? 3 : 2; i + 1 < e.size(); ++i) {
            char ch = e[i];
            int digit = ch >= '0' && ch <= '9' ? ch - '0'
                        : hex && ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                        : hex && ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                        : -1;
            if (digit < 0) return std::string(e);
            c = c * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            if (c > 0x10FFFF) c = 0x110000;
        }
        utils::append_utf8(out, c);
        return out;
    }
    // Named entities: the HTML table libxml2 carries.
    std::string name(e.substr(1, e.size() - 2));
    if (const htmlEntityDesc* d = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
        utils::append_utf8(out, static_cast<char32_t>(d->value));
        return out;
    }
    return std::string(e);
}

// An attribute of the parser (a link or picture address) as plain text.
std::string attribute_text(const MD_ATTRIBUTE& a) {
    std::string out;
    if (!a.text) return out;
    for (int i = 0; a.substr_offsets[i] < a.size; ++i) {
        std::string_view part(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
        if (a.substr_types[i] == MD_TEXT_ENTITY) out += decode_entity(part);
        else if (a.substr_types[i] == MD_TEXT_NULLCHAR) utils::append_utf8(out, 0xFFFD);
        else out += part;
    }
    return out;
}

std::string escape_attribute(std::string_view s) {
    std::string out = utils::escape_html(s);
    for (std::size_t i = 0; (i = out.find('"', i)) != std::string::npos; i += 6) out.replace(i, 1, "&quot;");
    return out;
}

// Link targets the book keeps: web and mail addresses. Anything else (a
// script address, a file of the writer's machine) leaves only the link text.
bool is_kept_link(std::string_view href) {
    std::string h = utils::lower_ascii(href.substr(0, 8));
    return h.starts_with("http://") || h.starts_with("https://") || h.starts_with("mailto:");
}

// Raw HTML without its comments, which are notes to the writer, not text.
// The rest stays as written (shown as text, never as markup).
std::string without_comments(std::string_view html) {
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t open = html.find("<!--", i);
        if (open == std::string_view::npos) {
            out += html.substr(i);
            break;
        }
        out += html.substr(i, open - i);
        std::size_t end = html.find("-->", open + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
    }
    return out;
}

const char* picture_mime(const std::string& kind) {
    if (kind == "png") return "image/png";
    if (kind == "jpg") return "image/jpeg";
    if (kind == "gif") return "image/gif";
    if (kind == "webp") return "image/webp";
    return "image/svg+xml";
}

// What one manuscript's conversion has used of its limits, across all its
// sections, and the pictures it left out.
struct Budget {
    MarkdownLimits limits;
    fs::path picture_dir;
    std::uint64_t blocks = 0;
    std::uint64_t text_bytes = 0;
    std::uint64_t pictures_left_out = 0;
    bool too_large = false;
    bool line_paragraphs = false;  //!< every line of a paragraph is a paragraph (text files without blank lines)
    //! A ".txt" file: what looks like a tag or an entity is the writer's text.
    bool plain_text = false;
    //! The names of the closing tags of the whole text: a tag of such a name is markup.
    std::set<std::string> closed_tags;
};

// The picture a manuscript refers to as a data address, when the file lies in
// the manuscript's folder (or below it) and decodes as a picture.
std::optional<std::string> picture_data_url(const fs::path& dir, std::string_view src, std::uint64_t room) {
    if (dir.empty() || src.empty()) return std::nullopt;
    std::string path_text = utils::percent_decode(src);
    fs::path rel(path_text);
    // No web addresses, no other scheme, nothing outside the manuscript's folder.
    std::size_t colon = path_text.find(':');
    if (colon != std::string::npos && path_text.find('/') > colon) return std::nullopt;
    if (rel.is_absolute() || path_text.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(dir, ec);
    if (ec) return std::nullopt;
    fs::path file = fs::weakly_canonical(root / rel, ec);
    if (ec || !utils::is_below(root, file)) return std::nullopt;
    // Base64 grows the bytes by a third: a picture the text budget cannot hold is left out.
    auto bytes = utils::read_regular_file(file, room / 4 * 3);
    if (!bytes) return std::nullopt;
    auto picture = doc::check_picture(std::move(*bytes));
    if (!picture) return std::nullopt;
    std::string out = "data:";
    out += picture_mime(picture->kind);
    out += ";base64,";
    std::size_t start = out.size();
    out.resize(start + sodium_base64_ENCODED_LEN(picture->bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(out.data() + start, out.size() - start,
                      reinterpret_cast<const unsigned char*>(picture->bytes.data()), picture->bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// The name of the tag `html` starts with ("<em …>", "</em>"), lower-cased.
std::string tag_name(std::string_view html) {
    std::size_t i = html.starts_with("</") ? 2 : html.starts_with("<") ? 1 : html.size();
    std::size_t j = i;
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-')) ++j;
    return utils::lower_ascii(html.substr(i, j - i));
}

// Whether a name is one of HTML's elements: a manuscript's "<box>" or
// "<name>" is text its writer typed, not markup.
bool is_html_element(const std::string& name) {
    static const std::set<std::string> kElements = {
        "a", "abbr", "address", "area", "article", "aside", "audio", "b", "bdi", "bdo", "big", "blockquote", "body", "br",
        "button", "caption", "center", "cite", "code", "col", "colgroup", "data", "dd", "del", "details", "dfn", "dialog",
        "div", "dl", "dt", "em", "embed", "fieldset", "figcaption", "figure", "font", "footer", "form", "h1", "h2", "h3",
        "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "i", "iframe", "img", "input", "ins", "kbd", "label",
        "legend", "li", "link", "main", "map", "mark", "math", "meta", "meter", "nav", "noscript", "object", "ol",
        "optgroup", "option", "output", "p", "param", "picture", "pre", "progress", "q", "rp", "rt", "ruby", "s", "samp",
        "script", "section", "select", "small", "source", "span", "strike", "strong", "style", "sub", "summary", "sup",
        "svg", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "time", "title", "tr", "track", "tt",
        "u", "ul", "var", "video", "wbr"};
    return kElements.count(name) != 0;
}

// The names of the closing tags a text holds ("</listing>" gives "listing").
std::set<std::string> closed_tag_names(std::string_view text) {
    std::set<std::string> names;
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
        std::size_t end = at + 2;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        if (end > at + 2 && end < text.size() && (text[end] == '>' || text[end] == ' ' || text[end] == '\n'))
            names.insert(utils::lower_ascii(text.substr(at + 2, end - at - 2)));
    }
    return names;
}

// Whether a tag is markup: an element of HTML, or a tag of another name
// (a book tool's "<Listing number="1-1">") that carries attributes, closes
// itself, is a closing tag or is closed somewhere in the text. A bare
// "<name>" or "<box>" without its closing tag is the writer's text.
bool is_markup_tag(std::string_view html, const std::set<std::string>& closed) {
    const std::string name = tag_name(html);
    if (name.empty()) return false;
    if (is_html_element(name) || html.starts_with("</") || closed.count(name)) return true;
    std::string_view tag = html.substr(0, html.find('>'));
    std::size_t after = 1 + name.size();
    if (after < tag.size() && (tag[after] == ' ' || tag[after] == '\t' || tag[after] == '\n'))
        return tag.find('=') != std::string_view::npos || trim_white_space(tag).ends_with("/");
    return tag.ends_with("/");
}

// Whether a block of raw HTML is an empty page-break division, as the
// Markdown export writes a page break.
bool is_page_break_block(std::string_view html) {
    if (html.size() > 200) return false;
    static const std::regex kBreak(
        R"(<div\s+style\s*=\s*["']\s*(page-)?break-(after|before)\s*:\s*(always|page)\s*;?\s*["']\s*>\s*</div\s*>)",
        std::regex::icase);
    return std::regex_match(html.begin(), html.end(), kBreak);
}

// The text a block of raw HTML shows, as paragraphs: its tags are markup,
// not words, and what scripts and styles hold is no text at all. Pictures
// are counted as left out.
class RawHtmlText {
public:
    RawHtmlText(std::string& out, std::uint64_t& pictures) : out_(out), pictures_(pictures) {}

    //! The number of paragraphs written.
    std::size_t write(std::string_view html) {
        doc::HtmlFragment fragment = doc::parse_html_fragment(html);
        if (fragment.body) walk(fragment.body);
        flush();
        return paragraphs_;
    }

private:
    std::string& out_;
    std::uint64_t& pictures_;
    std::string line_;
    std::size_t paragraphs_ = 0;

    static bool is_block(std::string_view name) {
        for (std::string_view v : {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol", "blockquote", "pre",
                                   "table", "tr", "td", "th", "section", "article", "header", "footer", "aside", "nav",
                                   "figure", "figcaption", "dl", "dt", "dd", "address", "center", "hr", "main", "details",
                                   "summary"})
            if (v == name) return true;
        return false;
    }

    void flush() {
        std::string_view t = trim_white_space(line_);
        while (t.ends_with("<br>")) t = trim_white_space(t.substr(0, t.size() - 4));
        while (t.starts_with("<br>")) t = trim_white_space(t.substr(4));
        if (!t.empty()) {
            out_ += "<p>";
            out_ += t;
            out_ += "</p>";
            ++paragraphs_;
        }
        line_.clear();
    }

    void text(std::string_view s) {
        std::string collapsed;
        for (char c : s) {
            bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (space) {
                if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
            } else {
                collapsed += c;
            }
        }
        if (collapsed.starts_with(' ') && (line_.empty() || line_.ends_with(' ') || line_.ends_with("<br>")))
            collapsed.erase(0, 1);
        line_ += utils::escape_html(collapsed);
    }

    void walk(const xmlNode* parent) {
        for (const xmlNode* n = parent->children; n; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                if (n->content) text(reinterpret_cast<const char*>(n->content));
                continue;
            }
            if (n->type != XML_ELEMENT_NODE) continue;
            std::string name = utils::lower_ascii(doc::element_name(n));
            if (name == "script" || name == "style" || name == "template" || name == "noscript" || name == "head") continue;
            if (name == "img" || name == "picture" || name == "svg") {
                ++pictures_;
                continue;
            }
            if (name == "br") {
                line_ += "<br>";
                continue;
            }
            bool block = is_block(name);
            if (block) flush();
            walk(n);
            if (block) flush();
        }
    }
};

// md4c's CommonMark, with two changes: an indented line is prose (a
// manuscript's first-line indent), never a code block; pipe tables are read.
constexpr unsigned kParserFlags = MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_TABLES;

// Writes the HTML of one section's Markdown.
class HtmlWriter {
public:
    explicit HtmlWriter(Budget& budget) : budget_(budget) {}

    // The HTML, or none beyond the limits.
    std::optional<std::string> run(std::string_view text) {
        MD_PARSER parser{};
        parser.flags = kParserFlags | (budget_.plain_text ? MD_FLAG_NOHTML : 0u);
        parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<HtmlWriter*>(u)->enter_block(t, d); };
        parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<HtmlWriter*>(u)->leave_block(t, d); };
        parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<HtmlWriter*>(u)->enter_span(t, d); };
        parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<HtmlWriter*>(u)->leave_span(t, d); };
        parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
            return static_cast<HtmlWriter*>(u)->text(t, std::string_view(s, n));
        };
        int rc = md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, this);
        budget_.text_bytes += out_.size();
        if (rc != 0 || budget_.too_large || budget_.text_bytes > budget_.limits.max_text_bytes) {
            budget_.too_large = true;
            return std::nullopt;
        }
        return std::move(out_);
    }

private:
    Budget& budget_;
    std::string out_;
    int image_depth_ = 0;
    int spans_ = 0;                     // open spans, so a line's paragraph is never cut inside one
    std::vector<MD_BLOCKTYPE> blocks_;  // the open blocks, innermost last
    std::size_t paragraph_at_ = 0;      // where the innermost paragraph's "<p>" was written
    std::string image_src_, image_alt_;
    std::vector<bool> links_;  // whether each open link wrote its tag
    bool in_html_ = false;
    std::string html_;
    std::size_t cell_start_ = 0;
    bool hidden_ = false;  // inside an inline script or style

    int block() {
        if (++budget_.blocks > budget_.limits.max_paragraphs) budget_.too_large = true;
        return check();
    }
    int check() {
        if (budget_.text_bytes + out_.size() > budget_.limits.max_text_bytes) budget_.too_large = true;
        return budget_.too_large ? 1 : 0;
    }

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        blocks_.push_back(type);
        switch (type) {
            case MD_BLOCK_QUOTE: out_ += "<blockquote>"; break;
            case MD_BLOCK_UL: out_ += "<ul>"; break;
            case MD_BLOCK_OL: {
                unsigned start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
                out_ += "<ol";
                if (start != 1) out_ += " start=\"" + std::to_string(start) + "\"";
                out_ += ">";
                break;
            }
            case MD_BLOCK_LI: out_ += "<li>"; return block();
            case MD_BLOCK_HR: out_ += "<hr>"; return block();
            case MD_BLOCK_CODE: out_ += "<pre><code>"; return block();
            case MD_BLOCK_HTML:
                in_html_ = true;
                html_.clear();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                out_ += "<p>";
                cell_start_ = out_.size();
                break;
            // A heading inside a quotation or a list starts no section: its text stays a paragraph.
            case MD_BLOCK_H:
                paragraph_at_ = out_.size();
                out_ += "<p>";
                return block();
            case MD_BLOCK_P:
                paragraph_at_ = out_.size();
                out_ += "<p>";
                return block();
            default: break;
        }
        return check();
    }

    // Ends the paragraph opened at `paragraph_at_`; one left with nothing to
    // show (its only picture left out, a tag dropped) is no paragraph at all.
    void close_paragraph() {
        std::string_view body = std::string_view(out_).substr(paragraph_at_ + 3);
        for (;;) {
            body = trim_white_space(body);
            if (!body.starts_with("<br>")) break;
            body.remove_prefix(4);
        }
        if (body.empty()) out_.resize(paragraph_at_);
        else out_ += "</p>";
    }

    int leave_block(MD_BLOCKTYPE type, void*) {
        if (!blocks_.empty()) blocks_.pop_back();
        switch (type) {
            case MD_BLOCK_QUOTE: out_ += "</blockquote>"; break;
            case MD_BLOCK_UL: out_ += "</ul>"; break;
            case MD_BLOCK_OL: out_ += "</ol>"; break;
            case MD_BLOCK_LI: out_ += "</li>"; break;
            case MD_BLOCK_CODE: out_ += "</code></pre>"; break;
            case MD_BLOCK_HTML: {
                in_html_ = false;
                std::string shown = without_comments(html_);
                std::string_view first = trim_white_space(shown);
                if (is_page_break_block(first)) {
                    out_ += "<div data-page-break=\"\"></div>";
                    return block();
                }
                if (!first.empty() && !first.starts_with("<!") && !first.starts_with("<?") &&
                    !is_markup_tag(first, budget_.closed_tags)) {
                    // A line such as "<name> said so" is the writer's text.
                    std::replace(shown.begin(), shown.end(), '\n', ' ');
                    out_ += "<p>" + utils::escape_html(trim_white_space(shown)) + "</p>";
                    return block();
                }
                std::size_t written = RawHtmlText(out_, budget_.pictures_left_out).write(shown);
                for (std::size_t i = 0; i < written; ++i)
                    if (block() != 0) return 1;
                break;
            }
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                // A table is flattened as the Word import flattens one: a paragraph per cell that holds text.
                if (out_.size() >= 3 && out_.compare(out_.size() - 3, 3, "<p>") == 0 && cell_start_ == out_.size()) {
                    out_.resize(out_.size() - 3);
                    break;
                }
                out_ += "</p>";
                return block();
            case MD_BLOCK_H:
                close_paragraph();
                break;
            case MD_BLOCK_P:
                close_paragraph();
                break;
            default: break;
        }
        return check();
    }

    int enter_span(MD_SPANTYPE type, void* detail) {
        if (image_depth_ > 0) {
            if (type == MD_SPAN_IMG) ++image_depth_;
            return 0;
        }
        ++spans_;
        switch (type) {
            case MD_SPAN_EM: out_ += "<em>"; break;
            case MD_SPAN_STRONG: out_ += "<strong>"; break;
            case MD_SPAN_CODE: out_ += "<code>"; break;
            case MD_SPAN_DEL: out_ += "<s>"; break;
            case MD_SPAN_A: {
                std::string href = attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
                bool kept = is_kept_link(href);
                if (kept) out_ += "<a href=\"" + escape_attribute(href) + "\">";
                links_.push_back(kept);
                break;
            }
            case MD_SPAN_IMG:
                image_depth_ = 1;
                image_src_ = attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
                image_alt_.clear();
                break;
            default: break;
        }
        return check();
    }

    int leave_span(MD_SPANTYPE type, void*) {
        if (image_depth_ > 0) {
            if (type != MD_SPAN_IMG || --image_depth_ > 0) return 0;
            --spans_;
            std::uint64_t used = budget_.text_bytes + out_.size();
            std::uint64_t room = used < budget_.limits.max_text_bytes ? budget_.limits.max_text_bytes - used : 0;
            std::optional<std::string> url = picture_data_url(budget_.picture_dir, image_src_, room);
            if (url) {
                out_ += "<img src=\"" + *url + "\"";
                std::string_view alt = trim_white_space(image_alt_);
                if (!alt.empty()) out_ += " alt=\"" + escape_attribute(alt) + "\"";
                out_ += ">";
            } else {
                ++budget_.pictures_left_out;
            }
            return check();
        }
        --spans_;
        switch (type) {
            case MD_SPAN_EM: out_ += "</em>"; break;
            case MD_SPAN_STRONG: out_ += "</strong>"; break;
            case MD_SPAN_CODE: out_ += "</code>"; break;
            case MD_SPAN_DEL: out_ += "</s>"; break;
            case MD_SPAN_A:
                if (!links_.empty()) {
                    if (links_.back()) out_ += "</a>";
                    links_.pop_back();
                }
                break;
            default: break;
        }
        return check();
    }

    int text(MD_TEXTTYPE type, std::string_view s) {
        if (in_html_) {
            html_ += s;
            return 0;
        }
        if (hidden_ && type != MD_TEXT_HTML) return 0;
        std::string& to = image_depth_ > 0 ? image_alt_ : out_;
        bool plain = image_depth_ > 0;  // a picture's description is an attribute, escaped when written
        switch (type) {
            case MD_TEXT_NULLCHAR: utils::append_utf8(to, 0xFFFD); break;
            case MD_TEXT_BR: to += plain ? " " : "<br>"; break;
            case MD_TEXT_SOFTBR:
                if (budget_.line_paragraphs && !plain && spans_ == 0 && !blocks_.empty() && blocks_.back() == MD_BLOCK_P) {
                    close_paragraph();
                    paragraph_at_ = out_.size();
                    out_ += "<p>";
                    return block();
                }
                to += ' ';
                break;
            case MD_TEXT_ENTITY:
                if (budget_.plain_text) to += plain ? std::string(s) : utils::escape_html(s);
                else to += plain ? decode_entity(s) : utils::escape_html(decode_entity(s));
                break;
            case MD_TEXT_HTML:  // a tag or a comment is no text; a picture is one left out, a break stays one
                if (s.starts_with("<!") || s.starts_with("<?")) break;
                if (std::string name = tag_name(s); !is_markup_tag(s, budget_.closed_tags)) {
                    if (!plain) to += utils::escape_html(s);  // "<box>": the writer's text
                    else to += s;
                } else if (plain) {
                    break;
                } else if (name == "script" || name == "style") {
                    hidden_ = !s.starts_with("</") && !s.ends_with("/>");  // what a script or a style holds is no text
                } else if (name == "img" && !s.starts_with("</")) {
                    ++budget_.pictures_left_out;
                } else if (name == "br") {
                    to += "<br>";
                }
                break;
            default:
                to += plain ? std::string(s) : utils::escape_html(s);
                break;
        }
        return check();
    }
};

// A title as the book shows it: Pandoc's trailing "{#id .class}" attributes
// are markup, not words.
std::string clean_title(std::string_view title) {
    std::string_view t = trim_white_space(title);
    if (t.ends_with('}')) {
        std::size_t open = t.rfind('{');
        if (open != std::string_view::npos && open + 1 < t.size() &&
            (t[open + 1] == '#' || t[open + 1] == '.' || t[open + 1] == '-') &&
            t.substr(open + 1, t.size() - open - 2).find('{') == std::string_view::npos)
            t = trim_white_space(t.substr(0, open));
    }
    return std::string(t);
}

std::size_t line_begin(std::string_view doc, std::size_t at) {
    std::size_t nl = at == 0 ? std::string_view::npos : doc.rfind('\n', at - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
}
std::size_t line_end(std::string_view doc, std::size_t at) {
    std::size_t nl = doc.find('\n', at);
    return nl == std::string_view::npos ? doc.size() : nl;
}

// Whether a line opens with 1 to 6 "#" and a space, a tab or its end.
bool opens_atx(std::string_view line) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos) return false;
    std::size_t k = 0;
    while (i + k < line.size() && line[i + k] == '#') ++k;
    if (k == 0 || k > 6) return false;
    return i + k == line.size() || line[i + k] == ' ' || line[i + k] == '\t';
}
// An ATX heading line without text: "#", "## ##".
bool is_empty_atx(std::string_view line) {
    if (!opens_atx(line)) return false;
    return line.find_first_not_of(" \t#") == std::string_view::npos;
}

// A heading found in the whole text: its title and level and the bytes of
// its line(s).
struct FoundHeading {
    std::string title;
    int level;
    std::size_t begin, end;
};

// Finds the headings of a whole manuscript with the parser: only top-level
// headings start a section.
class HeadingFinder {
public:
    HeadingFinder(std::string_view doc, const MarkdownLimits& limits, unsigned flags)
        : doc_(doc), limits_(limits), flags_(flags) {}

    std::optional<std::vector<FoundHeading>> run() {
        MD_PARSER parser{};
        parser.flags = flags_;
        parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<HeadingFinder*>(u)->enter(t, d); };
        parser.leave_block = [](MD_BLOCKTYPE t, void*, void* u) { return static_cast<HeadingFinder*>(u)->leave(t); };
        parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
            return static_cast<HeadingFinder*>(u)->text(t, s, n);
        };
        // A callback's refusal ends the parse, but not every path reports it: the flag does.
        if (md_parse(doc_.data(), static_cast<MD_SIZE>(doc_.size()), &parser, this) != 0 || too_many_) return std::nullopt;
        return std::move(found_);
    }

private:
    std::string_view doc_;
    const MarkdownLimits& limits_;
    unsigned flags_;
    std::vector<FoundHeading> found_;
    bool too_many_ = false;
    int depth_ = 0;
    bool in_heading_ = false;
    int level_ = 0;
    std::string title_;
    std::optional<std::size_t> first_, last_;  // offsets of the heading's first and last text
    std::size_t scan_from_ = 0;  // where the lines not yet seen through any text begin

    int enter(MD_BLOCKTYPE type, void* detail) {
        ++depth_;
        if (type == MD_BLOCK_H && depth_ == 2) {
            if (found_.size() >= limits_.max_headings) {
                too_many_ = true;
                return 1;
            }
            in_heading_ = true;
            level_ = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            title_.clear();
            first_.reset();
            last_.reset();
        }
        return 0;
    }

    int leave(MD_BLOCKTYPE type) {
        --depth_;
        if (type != MD_BLOCK_H || !in_heading_ || depth_ != 1) return 0;
        in_heading_ = false;
        std::size_t begin, end;
        if (first_) {
            begin = line_begin(doc_, *first_);
            end = line_end(doc_, *last_);
            // An underlined heading takes its underline line too.
            if (!opens_atx(doc_.substr(begin, line_end(doc_, begin) - begin)) && end < doc_.size())
                end = line_end(doc_, end + 1);
        } else {
            // A "#" line without text gave no offset: it is the next such line.
            begin = scan_from_;
            while (begin < doc_.size() && !is_empty_atx(doc_.substr(begin, line_end(doc_, begin) - begin)))
                begin = line_end(doc_, begin) + 1;
            if (begin >= doc_.size()) begin = scan_from_;
            end = line_end(doc_, begin);
        }
        if (!found_.empty()) begin = std::max(begin, found_.back().end);
        end = std::max(end, begin);
        found_.push_back(FoundHeading{clean_title(title_), level_, begin, end});
        scan_from_ = std::min(end + 1, doc_.size());
        return 0;
    }

    // Bytes of the text that the parser reports: where the lines it has read are.
    void seen(const MD_CHAR* s, MD_SIZE n) {
        if (n == 0 || s < doc_.data() || s + n > doc_.data() + doc_.size()) return;
        std::size_t at = static_cast<std::size_t>(s - doc_.data());
        // Within the lines already seen nothing moves: no search to the line's end
        // for every piece of a long line.
        if (at + n - 1 >= scan_from_) scan_from_ = std::max(scan_from_, std::min(line_end(doc_, at + n - 1) + 1, doc_.size()));
        if (in_heading_) {
            if (!first_) first_ = at;
            last_ = at + n - 1;
        }
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE n) {
        seen(s, n);
        if (!in_heading_) return 0;
        switch (type) {
            case MD_TEXT_NULLCHAR: utils::append_utf8(title_, 0xFFFD); break;
            case MD_TEXT_BR:
            case MD_TEXT_SOFTBR: title_ += ' '; break;
            case MD_TEXT_ENTITY: title_ += decode_entity(std::string_view(s, n)); break;
            case MD_TEXT_HTML:
                if (!std::string_view(s, n).starts_with("<!--")) title_.append(s, n);
                break;
            default: title_.append(s, n); break;
        }
        return 0;
    }
};

// Whether `text` holds `needle`, ASCII letters of any case.
bool contains_nocase(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    return it != text.end();
}

// The columns a line's leading spaces and tabs take (a tab to the next stop of 4).
std::size_t indent_columns(std::string_view line) {
    std::size_t col = 0;
    for (char c : line) {
        if (c == ' ') ++col;
        else if (c == '\t') col += 4 - col % 4;
        else break;
    }
    return col;
}

// Whether an HTML block opened at `at` runs to the end of the file without
// the end its kind waits for: "<!--" without "-->", "<pre" without "</pre>"…
bool never_ends(std::string_view doc, std::size_t at) {
    std::string_view rest = doc.substr(at);
    auto lacks = [&](std::string_view end) { return !contains_nocase(rest.substr(1), end); };
    if (rest.starts_with("<!--")) return lacks("-->");
    if (rest.starts_with("<?")) return lacks("?>");
    if (rest.starts_with("<![CDATA[")) return lacks("]]>");
    if (rest.starts_with("<!")) return lacks(">");
    for (const char* tag : {"script", "pre", "style", "textarea"}) {
        std::string open = std::string("<") + tag;
        if (rest.size() > open.size() && contains_nocase(rest.substr(0, open.size()), open)) {
            char after = rest[open.size()];
            if (after == ' ' || after == '\t' || after == '>' || after == '\n')
                return lacks(std::string("</") + tag + ">");
        }
    }
    return false;
}

// Finds the top-level HTML blocks that would swallow prose: one opened on an
// indented line (with indented code off, CommonMark lets such a line start a
// block that only its closing tag ends), and one whose end never comes.
class HtmlStartFinder {
public:
    explicit HtmlStartFinder(std::string_view doc) : doc_(doc) {}

    //! Offsets of the "<" of each such block's first line.
    std::vector<std::size_t> run() {
        MD_PARSER parser{};
        parser.flags = kParserFlags;
        parser.enter_block = [](MD_BLOCKTYPE t, void*, void* u) {
            auto* f = static_cast<HtmlStartFinder*>(u);
            ++f->depth_;
            if (t == MD_BLOCK_HTML && f->depth_ == 2) f->in_html_ = f->first_ = true;
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE t, void*, void* u) {
            auto* f = static_cast<HtmlStartFinder*>(u);
            --f->depth_;
            if (t == MD_BLOCK_HTML) f->in_html_ = false;
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.text = [](MD_TEXTTYPE, const MD_CHAR* s, MD_SIZE n, void* u) {
            static_cast<HtmlStartFinder*>(u)->text(s, n);
            return 0;
        };
        md_parse(doc_.data(), static_cast<MD_SIZE>(doc_.size()), &parser, this);
        return std::move(found_);
    }

private:
    std::string_view doc_;
    std::vector<std::size_t> found_;
    int depth_ = 0;
    bool in_html_ = false, first_ = false;

    void text(const MD_CHAR* s, MD_SIZE n) {
        // The block's first line as the file holds it (indents may come from elsewhere).
        if (!in_html_ || !first_ || n == 0 || s < doc_.data() || s + n > doc_.data() + doc_.size()) return;
        first_ = false;
        std::size_t begin = line_begin(doc_, static_cast<std::size_t>(s - doc_.data()));
        std::string_view line = doc_.substr(begin, line_end(doc_, begin) - begin);
        std::size_t lt = line.find_first_not_of(" \t");
        if (lt == std::string_view::npos || line[lt] != '<') return;
        if (indent_columns(line) >= 4 || never_ends(doc_, begin + lt)) found_.push_back(begin + lt);
    }
};

// Makes the "<" of every HTML block that would swallow prose a literal one,
// so the line is read as the text it is and the rest of the file as before.
void defuse_html_starts(std::string& doc) {
    if (doc.find('<') == std::string::npos) return;
    // Text a block swallowed may hold another such start: a few passes see to it.
    for (int pass = 0; pass < 16; ++pass) {
        auto found = HtmlStartFinder(doc).run();
        if (found.empty()) return;
        for (auto it = found.rbegin(); it != found.rend(); ++it) doc.insert(*it, 1, '\\');
    }
}

// Front matter: a "---" first line, YAML, and a "---" or "..." line.
struct FrontMatter {
    std::size_t length = 0;  // bytes up to and with the closing line
    std::string title;
    std::string author;
};

// A one-line YAML value: quoted (with its escapes) or plain (up to a comment).
std::string yaml_scalar(std::string_view v) {
    v = utils::trim(v, " \t");
    std::string out;
    if (v.starts_with('"')) {
        for (std::size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    if (v.starts_with('\'')) {
        for (std::size_t i = 1; i < v.size(); ++i) {
            if (v[i] == '\'') {
                if (i + 1 < v.size() && v[i + 1] == '\'') ++i;
                else break;
            }
            out += v[i];
        }
        return out;
    }
    if (v.starts_with('|') || v.starts_with('>')) return out;  // a block on the lines below: no one-line title
    if (std::size_t hash = v.find(" #"); hash != std::string_view::npos) v = utils::trim(v.substr(0, hash), " \t");
    return std::string(v);
}

// A line YAML front matter is made of: "key: value", an indented or list
// line, a comment or nothing.
bool is_yaml_line(std::string_view line) {
    if (utils::is_blank(line) || line.front() == ' ' || line.front() == '\t' || line.front() == '#' ||
        line.starts_with("- "))
        return true;
    std::size_t i = 0;
    auto key_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ' ' || c == '.';
    };
    while (i < line.size() && key_char(line[i])) ++i;
    return i > 0 && i < line.size() && line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t');
}

FrontMatter front_matter(std::string_view text) {
    FrontMatter fm;
    std::size_t first_end = line_end(text, 0);
    if (utils::trim(text.substr(0, first_end), " \t") != "---" || first_end >= text.size()) return fm;
    std::size_t pos = first_end + 1;
    if (utils::trim(text.substr(pos, line_end(text, pos) - pos), " \t").empty()) return fm;
    std::string title;
    std::vector<std::string> authors;
    bool author_list = false;  // "author:" alone, its names on the "- " lines below
    while (pos < text.size()) {
        std::size_t end = line_end(text, pos);
        std::string_view line = text.substr(pos, end - pos);
        std::string_view t = utils::trim(line, " \t");
        if (t == "---" || t == "...") {
            fm.length = std::min(end + 1, text.size());
            fm.title = trim_white_space(title);
            for (const auto& a : authors) {
                std::string_view name = trim_white_space(a);
                if (name.empty()) continue;
                if (!fm.author.empty()) fm.author += ", ";
                fm.author += name;
            }
            return fm;
        }
        // Prose between two scene breaks is no YAML: the file has no front matter.
        if (!is_yaml_line(line)) return FrontMatter{};
        if (line.starts_with("title:") && title.empty()) title = yaml_scalar(line.substr(6));
        if (author_list && t.starts_with("- ")) {
            authors.push_back(yaml_scalar(t.substr(2)));
        } else if (line.starts_with("author:") && authors.empty()) {
            std::string one = yaml_scalar(line.substr(7));
            author_list = trim_white_space(one).empty();
            if (!author_list) authors.push_back(std::move(one));
            pos = end + 1;
            continue;
        } else if (!line.starts_with(' ') && !line.starts_with('\t')) {
            author_list = false;
        }
        pos = end + 1;
    }
    return FrontMatter{};
}

// Whether a blank line stands between two lines of text: a ".txt" file
// without one holds a paragraph on every line.
bool has_paragraph_gap(std::string_view text) {
    bool seen_text = false, blank_after_text = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = line_end(text, pos);
        bool blank = utils::is_blank(text.substr(pos, end - pos));
        if (!blank && blank_after_text) return true;
        if (!blank) seen_text = true;
        else if (seen_text) blank_after_text = true;
        if (end >= text.size()) break;
        pos = end + 1;
    }
    return false;
}


// ---- footnotes ----

// The fence a line opens or closes: its character and length, or none.
std::optional<std::pair<char, std::size_t>> fence_of(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
    char c = line[i];
    std::size_t n = 0;
    while (i + n < line.size() && line[i + n] == c) ++n;
    if (n < 3) return std::nullopt;
    return std::pair{c, n};
}

// Tells, line by line, whether a line lies inside a fenced code block.
struct FenceTracker {
    std::optional<std::pair<char, std::size_t>> open;
    //! Whether the line is code (a fence line itself counts as code).
    bool code(std::string_view line) {
        auto f = fence_of(line);
        if (open) {
            if (f && f->first == open->first && f->second >= open->second &&
                line.find_first_not_of(std::string(1, f->first) + " \t") == std::string_view::npos)
                open.reset();
            return true;
        }
        if (f) {
            open = f;
            return true;
        }
        return false;
    }
};

// "[^label]: text" opening a line: the label and where the text begins.
std::optional<std::pair<std::string, std::size_t>> note_definition(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (!line.substr(i).starts_with("[^")) return std::nullopt;
    std::size_t close = line.find(']', i + 2);
    if (close == std::string_view::npos || close == i + 2 || close + 1 >= line.size() || line[close + 1] != ':')
        return std::nullopt;
    std::string_view label = line.substr(i + 2, close - i - 2);
    if (label.find_first_of(" \t[") != std::string_view::npos) return std::nullopt;
    std::size_t text = close + 2;
    while (text < line.size() && (line[text] == ' ' || line[text] == '\t')) ++text;
    return std::pair{std::string(label), text};
}

// A continuation line of a note without its indent of up to four columns.
std::string_view dedent(std::string_view line) {
    std::size_t i = 0, col = 0;
    while (i < line.size() && col < 4) {
        if (line[i] == ' ') ++col;
        else if (line[i] == '\t') col = 4;
        else break;
        ++i;
    }
    return line.substr(i);
}

// The footnotes of a manuscript, taken out of its text: each becomes what
// the Word import makes of a note, a mark where it is cited and a numbered
// paragraph at the end of the section that cites it.
struct Footnotes {
    std::map<std::string, std::string> text;  // label → its Markdown
    std::vector<std::string> order;           // labels as defined
    std::map<std::string, std::uint64_t> number;  // given at the first citation
    std::uint64_t cited = 0;
};

Footnotes take_footnotes(std::string& doc) {
    Footnotes notes;
    if (doc.find("[^") == std::string::npos) return notes;
    std::string kept;
    kept.reserve(doc.size());
    FenceTracker fences;
    std::size_t pos = 0;
    auto next_line = [&](std::size_t at) { return std::min(line_end(doc, at) + 1, doc.size()); };
    while (pos < doc.size()) {
        std::size_t end = line_end(doc, pos);
        std::string_view line = std::string_view(doc).substr(pos, end - pos);
        auto def = fences.code(line) ? std::nullopt : note_definition(line);
        if (!def) {
            kept.append(doc, pos, std::min(end + 1, doc.size()) - pos);
            pos = next_line(pos);
            continue;
        }
        std::string body(line.substr(def->second));
        pos = next_line(pos);
        bool after_blank = false;
        while (pos < doc.size()) {
            std::size_t e = line_end(doc, pos);
            std::string_view l = std::string_view(doc).substr(pos, e - pos);
            if (utils::is_blank(l)) {
                after_blank = true;
                // A blank line ends the note unless an indented line follows.
                std::size_t look = next_line(pos);
                while (look < doc.size() && utils::is_blank(std::string_view(doc).substr(look, line_end(doc, look) - look)))
                    look = next_line(look);
                if (look >= doc.size() || indent_columns(std::string_view(doc).substr(look, line_end(doc, look) - look)) < 4)
                    break;
                body += '\n';
                pos = next_line(pos);
                continue;
            }
            bool indented = indent_columns(l) >= 4;
            if (!indented && (after_blank || note_definition(l) || opens_atx(l) || fence_of(l))) break;
            body += '\n';
            body += dedent(l);
            pos = next_line(pos);
        }
        // A label defined again is a note of its own that no mark cites ("\x01" is in no label).
        std::string label = def->first;
        for (int n = 2; notes.text.count(label); ++n) label = def->first + "\x01" + std::to_string(n);
        notes.text[label] = std::move(body);
        notes.order.push_back(label);
    }
    doc = std::move(kept);
    return notes;
}

// Each "[^label]" of a defined note in `content` made its mark; the labels
// first cited here are added to `cited`. Code stays as written.
void cite_footnotes(std::string& content, Footnotes& notes, std::vector<std::string>& cited) {
    if (notes.text.empty() || content.find("[^") == std::string::npos) return;
    std::string out;
    out.reserve(content.size());
    FenceTracker fences;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = line_end(content, pos);
        std::string_view line = std::string_view(content).substr(pos, end - pos);
        if (fences.code(line)) {
            out += line;
        } else {
            std::size_t code_run = 0;  // the backticks of an open code span
            for (std::size_t i = 0; i < line.size();) {
                if (line[i] == '`') {
                    std::size_t n = 0;
                    while (i + n < line.size() && line[i + n] == '`') ++n;
                    code_run = code_run == 0 ? n : code_run == n ? 0 : code_run;
                    out.append(line.substr(i, n));
                    i += n;
                    continue;
                }
                if (code_run == 0 && line.substr(i).starts_with("[^")) {
                    std::size_t close = line.find(']', i + 2);
                    if (close != std::string_view::npos) {
                        std::string label(line.substr(i + 2, close - i - 2));
                        if (notes.text.count(label)) {
                            auto [it, fresh] = notes.number.try_emplace(label, notes.cited + 1);
                            if (fresh) {
                                ++notes.cited;
                                cited.push_back(label);
                            }
                            out += note_mark(it->second);
                            i = close + 1;
                            continue;
                        }
                    }
                }
                out += line[i++];
            }
        }
        if (end < content.size()) out += '\n';
        pos = end + 1;
    }
    content = std::move(out);
}

struct Structure {
    std::vector<ParsedHeading> headings;
    bool too_large = false;
};

Structure structure_of(std::string_view doc, const MarkdownLimits& limits, bool plain_text = false) {
    Structure s;
    auto found = HeadingFinder(doc, limits, kParserFlags | (plain_text ? MD_FLAG_NOHTML : 0u)).run();
    if (!found) {
        s.too_large = true;
        return s;
    }
    if (found->empty()) {
        // A file without headings is one section of all its text.
        if (std::string_view body = trim_white_space(doc); !body.empty())
            s.headings.push_back(ParsedHeading{"Section", std::string(body), 2, 0, true});
        return s;
    }
    // A prologue, epigraph or dedication before the first heading is kept.
    if (std::string_view opening = trim_white_space(doc.substr(0, found->front().begin)); !opening.empty())
        s.headings.push_back(ParsedHeading{kOpeningTitle, std::string(opening), 0, 0, true});
    std::size_t line = 0, counted_to = 0;
    for (std::size_t i = 0; i < found->size(); ++i) {
        auto& h = (*found)[i];
        line += static_cast<std::size_t>(std::count(doc.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                    doc.begin() + static_cast<std::ptrdiff_t>(h.begin), '\n'));
        counted_to = h.begin;
        std::size_t next = i + 1 < found->size() ? (*found)[i + 1].begin : doc.size();
        std::size_t from = std::min(h.end, next);
        s.headings.push_back(ParsedHeading{std::move(h.title), std::string(trim_white_space(doc.substr(from, next - from))),
                                           h.level, line});
    }
    return s;
}

// Where the text of a list item's first line begins when `line` (without
// its quotation markers) opens one at `at`: the column after the marker and
// its blanks; none when it opens no item.
std::optional<std::size_t> item_text_column(std::string_view line, std::size_t at, std::size_t indent) {
    std::size_t i = at, marker = 0;
    if (i < line.size() && (line[i] == '-' || line[i] == '+' || line[i] == '*')) {
        // "* * *" and "- - -" are scene breaks, not items.
        std::string_view rest = line.substr(i);
        char c = line[i];
        if (std::count(rest.begin(), rest.end(), c) >= 3 && rest.find_first_not_of(std::string(1, c) + " \t") == std::string_view::npos)
            return std::nullopt;
        marker = 1;
    } else {
        while (i + marker < line.size() && marker < 9 && line[i + marker] >= '0' && line[i + marker] <= '9') ++marker;
        if (marker == 0 || i + marker >= line.size() || (line[i + marker] != '.' && line[i + marker] != ')'))
            return std::nullopt;
        ++marker;
    }
    std::size_t j = i + marker;
    if (j < line.size() && line[j] != ' ' && line[j] != '\t') return std::nullopt;
    std::size_t blanks = 0;
    while (j + blanks < line.size() && line[j + blanks] == ' ') ++blanks;
    if (j + blanks >= line.size() || blanks > 4 || blanks == 0) blanks = 1;
    return indent + marker + blanks;
}

// The line from `at` on with its tags, entities and a leading "#" made
// literal (code spans stay as written).
void append_literal(std::string& out, std::string_view line, std::size_t at) {
    out.append(line.substr(0, at));
    std::string_view text = line.substr(at);
    if (text.starts_with('#')) out += '\\';
    std::size_t code_run = 0;
    auto tag_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '!' || c == '?'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '`') {
            std::size_t n = 0;
            while (i + n < text.size() && text[i + n] == '`') ++n;
            code_run = code_run == 0 ? n : code_run == n ? 0 : code_run;
            out.append(text.substr(i, n));
            i += n - 1;
            continue;
        }
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (code_run == 0 && ((c == '<' && tag_start(next)) || (c == '&' && (std::isalpha(static_cast<unsigned char>(next)) || next == '#'))))
            out += '\\';
        out += c;
    }
}

// What ends the block of raw HTML that a line (without its indent) opens:
// the closing text of a comment, a script or preformatted text, or a blank
// line ("") for any other tag; none when the line opens no such block (a tag
// other than a block element only after an empty line, as in CommonMark).
std::optional<std::string> html_block_end(std::string_view text, bool after_blank) {
    if (!text.starts_with('<') || text.size() < 2) return std::nullopt;
    if (text.starts_with("<!--")) return std::string("-->");
    if (text.starts_with("<?")) return std::string("?>");
    if (text.starts_with("<![CDATA[")) return std::string("]]>");
    if (text.starts_with("<!")) return std::string(">");
    const std::string name = tag_name(text);
    if (name.empty()) return std::nullopt;
    for (const char* raw : {"script", "pre", "style", "textarea"})
        if (name == raw && !text.starts_with("</")) return "</" + name + ">";
    static const std::set<std::string> kBlocks = {
        "address", "article", "aside", "blockquote", "body", "caption", "center", "col", "colgroup", "dd", "details",
        "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
        "h4", "h5", "h6", "head", "header", "hr", "html", "legend", "li", "link", "main", "menu", "nav", "ol", "p",
        "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul"};
    if (kBlocks.count(name) || after_blank) return std::string();
    return std::nullopt;
}

// Lines that stand four columns or more past the text of what holds them
// (the page, a list item) are what CommonMark reads as code. With indented
// code off they are prose, so their tags, entities and a leading "#" are
// made literal: an HTML example stays as written and a shell comment opens
// no heading.
void literal_indented_lines(std::string& doc) {
    if (doc.find("    ") == std::string::npos && doc.find('\t') == std::string::npos) return;
    std::string out;
    out.reserve(doc.size() + 64);
    std::vector<std::size_t> items;  // the text columns of the open list items
    char fence_char = 0;  // the open fence's character and length; 0 when none is open
    std::size_t fence_length = 0;
    std::string html_end;  // what ends the open block of raw HTML ("" for a blank line); none open when `in_html` is off
    bool in_html = false;
    bool after_blank = true;
    std::size_t pos = 0;
    while (pos < doc.size()) {
        std::size_t end = line_end(doc, pos);
        std::string_view line = std::string_view(doc).substr(pos, end - pos);
        // Quotation markers come first; the indent counts from after them.
        std::size_t q = 0;
        for (;;) {
            std::size_t k = q;
            while (k < line.size() && k - q < 3 && line[k] == ' ') ++k;
            if (k >= line.size() || line[k] != '>') break;
            q = k + 1;
            if (q < line.size() && line[q] == ' ') ++q;
        }
        std::string_view rest = line.substr(q);
        std::size_t first = rest.find_first_not_of(" \t");
        const bool blank = first == std::string_view::npos;
        bool literal = false;
        if (!blank) {
            std::size_t indent = indent_columns(rest);
            std::string_view text = rest.substr(first);
            if (in_html) {
                // Raw HTML is written as it stands, its indented lines too.
                if (!html_end.empty() && contains_nocase(text, html_end)) in_html = false;
            } else if (fence_char != 0) {
                auto f = fence_of(text);
                if (f && f->first == fence_char && f->second >= fence_length &&
                    text.find_first_not_of(std::string(1, f->first) + " \t") == std::string_view::npos)
                    fence_char = 0;
            } else {
                auto opens = item_text_column(rest, first, indent);
                // A line less indented than an item's text ends the item, unless it continues its paragraph.
                while (!items.empty() && indent < items.back() && (after_blank || opens || opens_atx(text))) items.pop_back();
                std::size_t base = items.empty() ? 0 : items.back();
                if (auto f = fence_of(text)) {
                    fence_char = f->first;
                    fence_length = f->second;
                } else if (indent >= base + 4) {
                    literal = true;
                } else if (opens) {
                    items.push_back(*opens);
                } else if (auto end = html_block_end(text, after_blank)) {
                    html_end = *end;
                    in_html = html_end.empty() || !contains_nocase(text.substr(1), html_end);
                }
            }
        }
        if (literal) append_literal(out, line, q + first);
        else out.append(line);
        if (end < doc.size()) out += '\n';
        if (blank && html_end.empty()) in_html = false;
        after_blank = blank;
        pos = end + 1;
    }
    doc = std::move(out);
}

void prepare(std::string& doc, bool plain_text = false) {
    if (doc.starts_with("\xEF\xBB\xBF")) doc.erase(0, 3);
    normalize_line_ends(doc);
    literal_indented_lines(doc);
    if (!plain_text) defuse_html_starts(doc);
}

// The parser holds every block of a file at once, before the first one
// reaches us: lines and the quotation and list markers that open blocks on
// them are counted first, so a file of millions of tiny blocks is refused
// before it is parsed.
std::uint64_t parser_blocks(std::string_view doc) {
    std::uint64_t n = 0;
    std::size_t pos = 0;
    auto space = [&](std::size_t i, std::size_t end) { return i >= end || doc[i] == ' ' || doc[i] == '\t'; };
    while (pos < doc.size()) {
        std::size_t end = line_end(doc, pos), i = pos;
        while (i < end) {
            char c = doc[i];
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '>') {
                ++n, ++i;
            } else if ((c == '-' || c == '*' || c == '+') && space(i + 1, end)) {
                ++n, i += 2;
            } else if (c >= '0' && c <= '9') {
                std::size_t j = i;
                while (j < end && j - i < 9 && doc[j] >= '0' && doc[j] <= '9') ++j;
                if (j < end && (doc[j] == '.' || doc[j] == ')') && space(j + 1, end)) {
                    ++n, i = j + 2;
                } else {
                    break;
                }
            } else {
                break;
            }
        }
        if (i < end) ++n;
        pos = end + 1;
    }
    return n;
}

MarkdownLimits unlimited() {
    constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
    return MarkdownLimits{kAll, kAll, kAll, kAll};
}


// A manuscript of one heading level is a book of chapters; a second level
// gives each chapter its scenes as sections, a third puts parts above them.
const char* level_word(int level, int min, int depth) {
    if (depth == 0) return "chapter";
    if (depth == 1) return level == min ? "chapter" : "section";
    if (level == min) return "part";
    if (level == min + 1) return "chapter";
    return "section";
}

// The tree under construction: at most one open part and one open chapter.
struct Assembly {
    std::vector<ImportNode> top;
    ImportNode part, chapter;
    bool has_part = false, has_chapter = false;

    // Closes the open chapter into the open part, or the top level.
    void flush_chapters() {
        if (!has_chapter) return;
        (has_part ? part.children : top).push_back(std::move(chapter));
        chapter = ImportNode{};
        has_chapter = false;
    }

    void add(ImportNode node) {
        if (node.level == "part") {
            flush_chapters();
            if (has_part) top.push_back(std::move(part));
            part = std::move(node);
            has_part = true;
        } else if (node.level == "chapter") {
            flush_chapters();
            chapter = std::move(node);
            has_chapter = true;
        } else if (has_chapter) {
            chapter.children.push_back(std::move(node));
        } else if (has_part) {
            part.children.push_back(std::move(node));
        } else {
            top.push_back(std::move(node));
        }
    }

    std::vector<ImportNode> finish() {
        flush_chapters();
        if (has_part) top.push_back(std::move(part));
        has_part = false;
        return std::move(top);
    }
};

}  // namespace

ImportTree build_import_tree(std::vector<HeadingBlock> headings, std::string_view named_title) {
    ImportTree tree;
    std::optional<HeadingBlock> opening;
    if (!headings.empty() && headings.front().opening) {
        opening = std::move(headings.front());
        headings.erase(headings.begin());
    }
    if (headings.empty()) {
        // Text under no heading at all: the one section of a file without headings.
        if (opening && !opening->html.empty())
            tree.structure.push_back(ImportNode{"section", "Section", std::move(opening->html), opening->words, {}});
        return tree;
    }

    auto by_level = [](const HeadingBlock& a, const HeadingBlock& b) { return a.level < b.level; };
    auto [lo, hi] = std::minmax_element(headings.begin(), headings.end(), by_level);
    int min = lo->level, max = hi->level;
    auto at_min = std::count_if(headings.begin(), headings.end(), [&](const HeadingBlock& h) { return h.level == min; });
    // A title the file names elsewhere leaves a heading of other words in the book.
    const bool heading_names_book =
        named_title.empty() || trim_white_space(headings.front().title) == trim_white_space(named_title);
    if (max != min && at_min == 1 && heading_names_book) {
        // The first heading, whatever its level, names the book; the text
        // under it joins the opening, where it stood in the file.
        tree.title = headings.front().title;
        if (!tree.title.empty()) {
            if (!opening) opening = HeadingBlock{kOpeningTitle, 0, true, {}, 0};
            opening->html += headings.front().html;
            opening->words += headings.front().words;
            headings.erase(headings.begin());
        }
    }

    Assembly assembly;
    if (!headings.empty()) {
        auto [lo2, hi2] = std::minmax_element(headings.begin(), headings.end(), by_level);
        min = lo2->level;
        int depth = hi2->level - min;
        for (auto& h : headings)
            assembly.add(ImportNode{level_word(h.level, min, depth), std::move(h.title), std::move(h.html), h.words, {}});
    }
    tree.structure = assembly.finish();
    if (opening && !opening->html.empty())
        // Untitled, so no writer prints a heading (in the book's language or any other) the manuscript never had.
        tree.structure.insert(tree.structure.begin(),
                              ImportNode{"section", "", std::move(opening->html), opening->words, {}});
    return tree;
}

namespace {

// "[label]: address" opening a line: a link's address, which no reader shows.
bool is_link_definition(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '[' || line.substr(i + 1).starts_with("^")) return false;
    std::size_t close = line.find(']', i + 1);
    if (close == std::string_view::npos || close == i + 1 || close + 1 >= line.size() || line[close + 1] != ':')
        return false;
    return !utils::is_blank(line.substr(close + 2));
}

// The words of a heading's Markdown, link definitions left out: a
// definition may stand where a paragraph could begin.
std::uint64_t count_markdown_words(std::string_view text) {
    if (text.find("]:") == std::string_view::npos) return count_words(text);
    std::uint64_t words = 0;
    FenceTracker fences;
    bool paragraph_open = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = line_end(text, pos);
        std::string_view line = text.substr(pos, end - pos);
        if (fences.code(line)) {
            words += count_words(line);
            paragraph_open = false;
        } else if (!paragraph_open && is_link_definition(line)) {
            // Its address and title are no words of the text.
        } else {
            words += count_words(line);
            paragraph_open = !utils::is_blank(line);
        }
        if (end >= text.size()) break;
        pos = end + 1;
    }
    return words;
}

// A note as the paragraphs that end its section, the first led by its mark.
bool write_note(std::string_view mark, const std::string& text, HeadingBlock& block, Budget& budget) {
    auto html = HtmlWriter(budget).run(text);
    if (!html) return false;
    std::string lead = mark.empty() ? std::string() : std::string(mark) + " ";
    if (html->starts_with("<p>")) block.html += "<p>" + lead + html->substr(3);
    else block.html += (lead.empty() ? std::string() : "<p>" + std::string(mark) + "</p>") + *html;
    block.words += count_words(lead + text);
    return true;
}

// The blocks of Markdown headings, their text converted within the budget; none beyond it.
std::optional<std::vector<HeadingBlock>> blocks_of(std::vector<ParsedHeading> headings, Budget& budget,
                                                   Footnotes* notes = nullptr) {
    std::vector<HeadingBlock> blocks;
    blocks.reserve(headings.size());
    for (auto& h : headings) {
        std::vector<std::string> cited;
        if (notes) cite_footnotes(h.content, *notes, cited);
        auto html = HtmlWriter(budget).run(h.content);
        if (!html) return std::nullopt;
        blocks.push_back(
            HeadingBlock{std::move(h.title), h.level, h.opening, std::move(*html), count_markdown_words(h.content)});
        for (const auto& label : cited)
            if (!write_note(note_mark(notes->number[label]), notes->text[label], blocks.back(), budget)) return std::nullopt;
    }
    if (notes) {
        // A note no text cites is still the writer's: it ends the last section.
        for (const auto& label : notes->order) {
            if (notes->number.count(label)) continue;
            if (blocks.empty()) blocks.push_back(HeadingBlock{kOpeningTitle, 0, true, {}, 0});
            if (!write_note("", notes->text[label], blocks.back(), budget)) return std::nullopt;
        }
    }
    return blocks;
}

std::optional<ImportTree> tree_of(std::vector<ParsedHeading> headings, Budget& budget) {
    auto blocks = blocks_of(std::move(headings), budget);
    if (!blocks) return std::nullopt;
    ImportTree tree = build_import_tree(std::move(*blocks));
    tree.pictures_left_out = budget.pictures_left_out;
    return tree;
}

}  // namespace

std::vector<ParsedHeading> parse_markdown_structure(std::string_view text) {
    std::string doc(text);
    prepare(doc);
    return structure_of(doc, unlimited()).headings;
}

ImportTree build_import_tree(std::vector<ParsedHeading> headings) {
    Budget budget;
    budget.limits = unlimited();
    return *tree_of(std::move(headings), budget);
}

Result<ManuscriptBlocks> markdown_to_blocks(std::string doc, const MarkdownOptions& options) {
    prepare(doc, options.plain_text);
    FrontMatter fm = front_matter(doc);
    doc.erase(0, fm.length);
    bool line_paragraphs = options.plain_text && !has_paragraph_gap(doc);
    if (parser_blocks(doc) > options.limits.max_parser_blocks) return fail(kDocumentTooLarge);
    Footnotes notes = take_footnotes(doc);
    Structure s = structure_of(doc, options.limits, options.plain_text);
    if (s.too_large) return fail(kDocumentTooLarge);
    std::set<std::string> closed = closed_tag_names(doc);
    doc = std::string();  // the headings hold their own text now
    Budget budget;
    budget.limits = options.limits;
    budget.picture_dir = options.picture_dir;
    budget.line_paragraphs = line_paragraphs;
    budget.plain_text = options.plain_text;
    budget.closed_tags = std::move(closed);
    auto blocks = blocks_of(std::move(s.headings), budget, &notes);
    if (!blocks) return fail(kDocumentTooLarge);
    ManuscriptBlocks out;
    out.blocks = std::move(*blocks);
    out.title = std::move(fm.title);
    out.author = std::move(fm.author);
    out.pictures_left_out = budget.pictures_left_out;
    return out;
}

Result<ImportTree> markdown_to_import_tree(std::string doc, const MarkdownOptions& options) {
    auto read = markdown_to_blocks(std::move(doc), options);
    if (!read) return read.failure();
    ImportTree tree = build_import_tree(std::move(read->blocks), read->title);
    tree.pictures_left_out = read->pictures_left_out;
    if (!read->title.empty()) tree.title = std::move(read->title);
    tree.author = std::move(read->author);
    return tree;
}

std::string section_html(const std::vector<HeadingBlock>& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        if (!b.opening) {
            int level = std::clamp(b.level, 1, 6);
            out += "<h" + std::to_string(level) + ">" + utils::escape_html(b.title) + "</h" + std::to_string(level) + ">";
        }
        out += b.html;
    }
    return out;
}

std::string markdown_block_to_html(std::string_view text) {
    Budget budget;
    budget.limits = unlimited();
    std::string doc(text);
    prepare(doc);
    budget.closed_tags = closed_tag_names(doc);
    return HtmlWriter(budget).run(doc).value_or(std::string());
}

std::string format_inline(std::string_view line) {
    std::string html = markdown_block_to_html(line);
    // One line is one paragraph; a line the parser reads as a block of its
    // own (a rule, a list item) keeps its whole HTML.
    if (html.starts_with("<p>") && html.ends_with("</p>") && html.find("<p>", 3) == std::string::npos)
        return html.substr(3, html.size() - 7);
    return html;
}

std::uint64_t count_words(std::string_view text) { return utils::count_runs(text); }

std::string note_mark(std::uint64_t n) {
    static const char* const kDigits[] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                          "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string digits = std::to_string(n), out;
    for (char d : digits) out += kDigits[d - '0'];
    return out;
}

}  // namespace olvane::import
