#pragma once
//! Reading a Word manuscript (.docx): its body as Markdown for the import
//! preview, or as HTML for inserting into a section.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "import/markdown_structure.h"
#include "result.h"

namespace olvane::import {

//! What the reader accepts of a package; beyond any of these it refuses the
//! file ("the document is too large") instead of inflating, parsing or
//! walking it. A few kilobytes of deflated XML can stand for gigabytes.
struct DocxLimits {
    std::uint64_t max_entries = 10'000;               //!< entries in the ZIP directory
    std::uint64_t max_part_bytes = 52'428'800;        //!< inflated size of one part read (the import limit)
    std::uint64_t max_total_bytes = 52'428'800;       //!< inflated size of all parts read
    std::uint64_t max_tree_bytes = 160ull << 20;      //!< the parsed main part, estimated from its markup
    std::uint64_t max_paragraphs = 500'000;           //!< paragraphs walked
    std::uint64_t max_headings = 20'000;              //!< headings, each a node of an imported book
    std::uint64_t max_text_bytes = 52'428'800;        //!< text the conversion writes
    std::size_t max_depth = 64;                       //!< element nesting below the body
};

//! The body as Markdown: one paragraph per non-empty paragraph, headings as
//! "#" lines, line breaks as hard breaks; characters Markdown would read as
//! markup are escaped, so the text reads back as written.
//! Errors: "Failed to read DOCX: …" and "Failed to parse DOCX: …".
Result<std::string> docx_to_markdown(const std::filesystem::path& path);
//! The body as HTML: paragraphs, headings, bullet and numbered lists (nested
//! by their levels), quotations, scene breaks, bold, italic, underline and
//! line breaks; footnotes and endnotes numbered at the end; all text escaped.
Result<std::string> docx_to_html(const std::filesystem::path& path);

//! What a book import tells the writer of a DOCX file besides its text.
struct DocxCounts {
    std::uint64_t pictures_left_out = 0;  //!< pictures the text leaves out
    std::uint64_t equations = 0;          //!< equations, kept as their text
    //! Footnote and endnote parts that could not be read (not well-formed,
    //! or beyond the limits): the notes they hold are missing.
    std::uint64_t notes_parts_unread = 0;
};

//! The body cut at its headings, for a book import: each heading's title and
//! level with the HTML (as `docx_to_html` writes it) and the words of the
//! paragraphs under it; the text before the first heading comes first, as an
//! `opening` block. The text of the document stays text: nothing in it is
//! read as Markdown. The notes a block cites end its HTML. The pictures the
//! text leaves out and the equations are counted into `counts` when given.
Result<std::vector<HeadingBlock>> docx_to_headings(const std::filesystem::path& path, DocxCounts* counts = nullptr);

//! The same conversions of a package already in memory; only the parse
//! errors ("Failed to parse DOCX: …") can occur.
Result<std::string> docx_bytes_to_markdown(std::string_view bytes, const DocxLimits& limits = {});
Result<std::string> docx_bytes_to_html(std::string_view bytes, const DocxLimits& limits = {});
Result<std::vector<HeadingBlock>> docx_bytes_to_headings(std::string_view bytes, const DocxLimits& limits = {},
                                                         DocxCounts* counts = nullptr);

}  // namespace olvane::import
