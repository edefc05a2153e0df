#pragma once
//! The structure of a Markdown manuscript: its headings, the tree of parts,
//! chapters and sections they make, and the HTML of the text under each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_preview.h"

namespace olvane::import {

//! One heading line and the raw text under it.
struct ParsedHeading {
    std::string title;
    std::string content;    //!< the lines under it, joined with "\n" and trimmed
    int level = 1;          //!< the number of "#" characters, 1 to 6
    std::size_t line = 0;   //!< 0-based index of its line
};

//! The headings of `text` in order; without any heading, one "Section"
//! holding all non-blank text (or nothing for a blank text).
std::vector<ParsedHeading> parse_markdown_structure(std::string_view text);

//! The tree made of the headings and the detected book title (empty when
//! none): a single top heading above deeper ones becomes the title.
struct ImportTree {
    std::vector<ImportNode> structure;
    std::string title;
};
ImportTree build_import_tree(std::vector<ParsedHeading> headings);

//! The text under one heading as HTML: paragraphs, quotations and lists.
std::string markdown_block_to_html(std::string_view text);

//! One line's inline Markdown (strong, emphasis, code) as HTML, escaped.
std::string format_inline(std::string_view line);

//! Words separated by Unicode white space.
std::uint64_t count_words(std::string_view text);

}  // namespace olvane::import
