#pragma once
//! Typst markup of content stored as HTML (or plain text): paragraphs,
//! headings h1–h4, list items, line breaks, page breaks and bold, italic,
//! underline and strike-through. Everything else gives its text or nothing.
#include <string>
#include <string_view>

#include "doc/document.h"

namespace olvane::convert {

//! The markup of an HTML fragment. Never fails.
std::string html_to_typst(std::string_view html);

//! The markup of a document read from HTML or plain text, by the same rules.
std::string html_document_to_typst(const doc::Document& document);

//! Appends the markup of one such block.
void html_block_to_typst(const doc::Block& block, std::string& out);

}  // namespace olvane::convert
