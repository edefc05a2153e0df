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
    if (out.doc) out.body = find_body(xmlDocGetRootElement(out.doc.get()));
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
