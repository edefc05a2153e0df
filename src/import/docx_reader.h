#pragma once
//! Reading a Word manuscript (.docx): its body as Markdown for the import
//! preview, or as HTML for inserting into a section.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace olvane::import {

//! What the reader accepts of a package; beyond any of these it refuses the
//! file instead of inflating or walking it.
struct DocxLimits {
    std::uint64_t max_entries = 10'000;            //!< entries in the ZIP directory
    std::uint64_t max_part_bytes = 256ull << 20;   //!< inflated size of one part read
    std::uint64_t max_total_bytes = 256ull << 20;  //!< inflated size of all parts read
    std::size_t max_depth = 64;                    //!< element nesting below the body
};

//! The body as Markdown: one paragraph per non-empty paragraph, headings as
//! "#" lines. Errors: "Failed to read DOCX: …" and "Failed to parse DOCX: …".
Result<std::string> docx_to_markdown(const std::filesystem::path& path);
//! The body as HTML: paragraphs, headings, one level of bullet lists, bold,
//! italic, underline and line breaks; all text escaped.
Result<std::string> docx_to_html(const std::filesystem::path& path);

//! The same conversions of a package already in memory; only the parse
//! errors ("Failed to parse DOCX: …") can occur.
Result<std::string> docx_bytes_to_markdown(std::string_view bytes, const DocxLimits& limits = {});
Result<std::string> docx_bytes_to_html(std::string_view bytes, const DocxLimits& limits = {});

}  // namespace olvane::import
