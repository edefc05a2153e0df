#pragma once
//! Stored HTML parsed once, with libxml2's HTML parser, into its element tree,
//! for the readers that walk that tree: the document model and the export
//! sanitiser. No other place parses stored HTML.
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/text.h"

namespace olvane::doc {

struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

//! A parsed fragment: the tree and its body element (null when the parser
//! gave nothing, for example for a fragment too large for it).
struct HtmlFragment {
    std::unique_ptr<xmlDoc, XmlDocFree> doc;
    const xmlNode* body = nullptr;
    //! The first node of the fragment, or null for an empty one.
    const xmlNode* first() const { return body ? body->children : nullptr; }
};

//! Parses an HTML fragment as the body of a page; never fails.
HtmlFragment parse_html_fragment(std::string_view html);

//! The element's name as the parser gives it (lower case for HTML elements).
std::string_view element_name(const xmlNode* n);

using utils::lower_ascii;

//! An attribute's value with its entities decoded, or nothing when absent.
std::optional<std::string> attribute_of(const xmlNode* n, const char* key);

//! The text of a node and everything under it.
std::string text_of(const xmlNode* n);

}  // namespace olvane::doc
