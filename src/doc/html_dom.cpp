#include "doc/html_dom.h"

#include <libxml/HTMLparser.h>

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

}  // namespace

HtmlFragment parse_html_fragment(std::string_view html) {
    HtmlFragment out;
    // Opening the body first keeps the parser from wrapping loose leading text in a paragraph
    // or taking it for head content.
    std::string input = "<body>";
    input.append(html);
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return out;
    out.doc.reset(htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, "UTF-8",
                                 HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!out.doc) return out;
    empty_void_elements(xmlDocGetRootElement(out.doc.get()));
    out.body = find_body(xmlDocGetRootElement(out.doc.get()));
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
