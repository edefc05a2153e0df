#include "doc/html_dom.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <limits>

namespace olvane::doc {

namespace {

// The parser puts the fragment into html > body.
const xmlNode* find_body(const xmlNode* root) {
    if (!root) return nullptr;
    if (lower_ascii(element_name(root)) == "body") return root;
    for (const xmlNode* n = root->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && lower_ascii(element_name(n)) == "body") return n;
    return nullptr;
}

// Elements that never have content. The parser does not know all of them
// and would take the text after one for its content, which readers skip.
bool is_void_element(std::string_view name) {
    for (std::string_view v : {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta",
                               "param", "source", "track", "wbr"})
        if (v == name) return true;
    return false;
}

// Moves whatever the parser put inside a void element to just after it.
// Walks without recursion: fragments may nest deeply.
void empty_void_elements(xmlNode* root) {
    xmlNode* n = root;
    while (n) {
        if (n->type == XML_ELEMENT_NODE && n->children && is_void_element(lower_ascii(element_name(n)))) {
            xmlNode* after = n;
            while (xmlNode* child = n->children) {
                xmlUnlinkNode(child);
                after = xmlAddNextSibling(after, child);
            }
        }
        if (n->children) {
            n = n->children;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) break;
        n = n->next;
    }
}


bool ends_a_line(std::string_view name) {
    for (std::string_view v : {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "blockquote", "pre", "tr", "td",
                               "th", "br", "section", "article", "dt", "dd", "figcaption", "hr"})
        if (v == name) return true;
    return false;
}

// Replaces every element deeper than the limit under `body` by its text.
std::size_t flatten_deep_elements(xmlNode* body) {
    std::size_t flattened = 0;
    xmlNode* n = body->children;
    int depth = 1;
    while (n) {
        if (n->type == XML_ELEMENT_NODE && depth > kMaxHtmlDepth) {
            const std::string text = visible_text_of(n);
            xmlNode* replacement = xmlNewDocTextLen(n->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                                    static_cast<int>(text.size()));
            if (replacement) {
                xmlReplaceNode(n, replacement);
                xmlFreeNode(n);
                n = replacement;
                ++flattened;
            }
        }
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            ++depth;
            continue;
        }
        while (n != body && !n->next) {
            n = n->parent;
            --depth;
        }
        if (n == body) break;
        n = n->next;
    }
    return flattened;
}

}  // namespace

bool is_skipped_element(std::string_view name) {
    for (std::string_view v : {"script", "style", "head", "title", "template", "noscript", "meta", "link"})
        if (v == name) return true;
    return false;
}

std::string visible_text_of(const xmlNode* root) {
    std::string out;
    const xmlNode* n = root;
    while (n) {
        bool descend = false;
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            if (n->content) out += reinterpret_cast<const char*>(n->content);
        } else if (n->type == XML_ELEMENT_NODE) {
            descend = n->children && !is_skipped_element(lower_ascii(element_name(n)));
        }
        if (descend) {
            n = n->children;
            continue;
        }
        // Leaving n, and every element that it closes.
        while (true) {
            if (n->type == XML_ELEMENT_NODE && ends_a_line(lower_ascii(element_name(n)))) out += '\n';
            if (n == root) return out;
            if (n->next) {
                n = n->next;
                break;
            }
            n = n->parent;
        }
    }
    return out;
}

HtmlFragment parse_html_fragment(std::string_view html) {
    HtmlFragment out;
    // Opening the body first keeps the parser from wrapping loose leading text in a paragraph
    // or taking it for head content.
    std::string input = "<body>";
    input.append(html);
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return out;
    out.doc.reset(htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, "UTF-8",
                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | XML_PARSE_HUGE));
    if (!out.doc) return out;
    // The parser's default depth limit stops it there and drops the rest of the
    // text; without it the tree may nest any depth, so it is flattened here, once.
    empty_void_elements(xmlDocGetRootElement(out.doc.get()));
    xmlNode* body = const_cast<xmlNode*>(find_body(xmlDocGetRootElement(out.doc.get())));
    if (body) out.flattened = flatten_deep_elements(body);
    out.body = body;
    return out;
}

std::string_view element_name(const xmlNode* n) {
    return n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

std::optional<std::string> attribute_of(const xmlNode* n, const char* key) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(key));
    if (!v) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

std::string text_of(const xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    if (!v) return {};
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

}  // namespace olvane::doc
