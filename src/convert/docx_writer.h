#pragma once
//! The DOCX writer: a whole book, one chapter with its sections, or one
//! section exported on its own. It builds a `docx::Document` from the
//! document model; `docx::pack_docx` / `docx::write_docx_file` package it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "convert/docx_document.h"
#include "convert/layout_settings.h"
#include "doc/document.h"
#include "result.h"
#include "doc/book.h"

namespace olvane::convert {

//! The book: styles with its fonts, page size and margins from the layout,
//! running heads and page numbers in every section (numbers restart at 1 on
//! the first body section), an odd-page section break before every part and
//! a next-page one before every chapter (whose first page shows neither head
//! nor number, its others both), the front-matter pages and a contents field. With
//! `single_chapter` the even-page head shows the current chapter title too.
//! A layout framed as a single document sets its section on an A4 page
//! under its title and the frame's subtitle, in plain styles, without
//! running heads: the fonts and typography are the book's, not the section's.
Result<docx::Document> nodes_to_docx(const doc::Book& book, const std::string& title,
                                     const std::string& author, const std::string& body_font,
                                     const std::string& heading_font, const BookLayoutSettings& layout,
                                     bool single_chapter);

namespace docx {

//! Inches to twips for a page size: truncated, negative and NaN give 0, saturating.
std::uint32_t page_twips(double inches);
//! Inches to twips for a margin: truncated, saturating at the int32 limits, NaN gives 0.
std::int32_t margin_twips(double inches);

//! A stored colour as six hex digits ("#8b0000", "#fff", "rgb(139, 0, 0)"),
//! or none when it is no colour a word processor can read.
std::optional<std::string> normalise_color(std::string_view color);

//! Justification of a paragraph or heading from its `textAlign`; none for other values.
std::optional<std::string> node_alignment(const doc::Block& block);

//! One inline node as a run.
Run convert_inline_node(const doc::Inline& node);

//! Appends the paragraphs of one block (lists: one per item, nested items
//! one level deeper; each list counts on its own).
void convert_block_node(Document& document, const doc::Block& block);

}  // namespace docx

}  // namespace olvane::convert
