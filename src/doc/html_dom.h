#pragma once
//! Stored HTML parsed once, with libxml2's HTML parser, into its element tree,
//! for the readers that walk that tree: the document model and the export
//! sanitiser. No other place parses stored HTML.
#include <libxml/tree.h>

#include <cstddef>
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
    //! How many elements stood deeper than `kMaxHtmlDepth` and were replaced by their text.
    std::size_t flattened = 0;
    //! The first node of the fragment, or null for an empty one.
    const xmlNode* first() const { return body ? body->children : nullptr; }
};

//! Deepest nesting of elements under the body that the tree keeps; an element
//! deeper than this is replaced by its text, so every walk over the tree is bounded.
inline constexpr int kMaxHtmlDepth = 256;

//! Parses an HTML fragment as the body of a page, at any depth; never fails.
HtmlFragment parse_html_fragment(std::string_view html);

//! The element's name as the parser gives it (lower case for HTML elements).
std::string_view element_name(const xmlNode* n);

using utils::lower_ascii;

//! An attribute's value with its entities decoded, or nothing when absent.
std::optional<std::string> attribute_of(const xmlNode* n, const char* key);

//! Whether an element (its lower-case name) holds no text for any reader:
//! scripts, style sheets, the head and its parts, templates. The document
//! model and the export sanitiser skip exactly these, so every output has the
//! same words; everything else gives its text.
bool is_skipped_element(std::string_view name);

//! The text of a node and everything under it.
std::string text_of(const xmlNode* n);

//! The text a reader sees in a node and everything under it: no script or
//! style text, a line feed after each block and line break. Iterative.
std::string visible_text_of(const xmlNode* n);

}  // namespace olvane::doc
