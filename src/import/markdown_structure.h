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

//! The title of the section that keeps a manuscript's text standing before
//! its first heading (and the text under a heading taken as the book title).
inline constexpr const char* kOpeningTitle = "Opening";

//! One heading line and the raw text under it.
struct ParsedHeading {
    std::string title;
    std::string content;    //!< the lines under it, joined with "\n" and trimmed
    int level = 1;          //!< the number of "#" characters, 1 to 6
    std::size_t line = 0;   //!< 0-based index of its line
    bool opening = false;   //!< the text before the first heading, under no heading of the file
};

//! The headings of `text` in order, first the text before the first heading
//! when there is any (an `opening` entry); without any heading, one
//! "Section" holding all non-blank text (or nothing for a blank text).
//! Lines end at LF, CRLF or a lone CR.
std::vector<ParsedHeading> parse_markdown_structure(std::string_view text);

//! A heading with the text under it already converted: what the tree is
//! built of, whatever the manuscript's format.
struct HeadingBlock {
    std::string title;
    int level = 1;
    bool opening = false;  //!< text under no heading of the file
    std::string html;      //!< the text under the heading as HTML
    std::uint64_t words = 0;  //!< the words of that text
};

//! The tree made of the headings and the detected book title (empty when
//! none): a single top heading above deeper ones becomes the title. Text
//! under no heading, and the text under the title heading, becomes the
//! first section of the tree ("Opening").
struct ImportTree {
    std::vector<ImportNode> structure;
    std::string title;
};
ImportTree build_import_tree(std::vector<HeadingBlock> headings);
//! The same of Markdown headings: their text is converted to HTML here.
ImportTree build_import_tree(std::vector<ParsedHeading> headings);

//! The text under one heading as HTML: paragraphs, quotations, lists and
//! scene breaks ("<hr>").
std::string markdown_block_to_html(std::string_view text);

//! One line's inline Markdown (strong, emphasis, code) as HTML, escaped.
std::string format_inline(std::string_view line);

//! Words separated by Unicode white space.
std::uint64_t count_words(std::string_view text);

}  // namespace olvane::import
