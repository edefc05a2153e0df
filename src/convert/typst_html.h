#pragma once
//! Typst markup of content stored as HTML (or plain text): paragraphs,
//! headings h1–h4, bulleted and numbered list items, quotations, line breaks,
//! page breaks, rules as scene breaks and bold, italic, underline and
//! strike-through. Everything else gives its text or nothing.
#include <string>
#include <string_view>

#include "doc/document.h"

namespace olvane::convert {

//! The markup of an HTML fragment, a rule given as `scene_break` (the
//! book's ornament; empty: nothing). Never fails.
std::string html_to_typst(std::string_view html, std::string_view scene_break = {});

//! The markup of a document read from HTML or plain text, by the same rules.
std::string html_document_to_typst(const doc::Document& document, std::string_view scene_break = {});

//! Appends the markup of one such block, a rule given as `scene_break`.
void html_block_to_typst(const doc::Block& block, std::string& out, std::string_view scene_break = {});

}  // namespace olvane::convert
