#pragma once
//! Reads an HTML fragment into the model with libxml2's HTML parser: entities
//! are decoded by the parser, after the tags are read.
#include <cstddef>
#include <string_view>

#include "doc/document.h"

namespace olvane::doc {

//! The model of an HTML fragment, by the editor's rules: p, h1–h4 (h5, h6 become
//! paragraphs), blockquote, ul/ol/li, pre, hr, img (data URLs other than pictures dropped), page-break
//! divs; marks from b/strong, i/em, u, s/del/strike, code, a, mark, styled spans
//! and CSS; alignment, indent and line height from the style attribute. Text of
//! other elements lands in paragraphs. Elements nested too deeply are read as
//! their text; `flattened`, when given, receives how many. Never fails.
Document read_html(std::string_view html, std::size_t* flattened = nullptr);

}  // namespace olvane::doc
