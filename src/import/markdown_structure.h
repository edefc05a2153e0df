#pragma once
//! The structure of a Markdown manuscript: its headings, the tree of parts,
//! chapters and sections they make, and the HTML of the text under each.
//! The Markdown itself is read by md4c (CommonMark); this module only maps
//! what it finds onto the book's tree.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_preview.h"
#include "result.h"

namespace olvane::import {

//! The title of the block that keeps a manuscript's text standing before its
//! first heading (and the text under a heading taken as the book title). Its
//! node in the tree is untitled: the manuscript gave it no heading.
inline constexpr const char* kOpeningTitle = "Opening";

//! The error of a manuscript beyond one of the reader's limits.
inline constexpr const char* kDocumentTooLarge = "the document is too large";

//! What the Markdown reader accepts of one manuscript, the DOCX reader's
//! figures: beyond any of them the file is refused, so a small file of
//! heading lines cannot turn into a book of half a million sections.
struct MarkdownLimits {
    std::uint64_t max_paragraphs = 500'000;     //!< blocks written (paragraphs, items, rules, code)
    std::uint64_t max_headings = 20'000;        //!< headings, each a node of an imported book
    std::uint64_t max_text_bytes = 52'428'800;  //!< HTML the conversion writes
    //! Lines and the quotation and list markers on them: the parser holds
    //! all of a file's blocks at once, so this bounds its memory.
    std::uint64_t max_parser_blocks = 2'000'000;
};

//! One heading line and the raw text under it.
struct ParsedHeading {
    std::string title;
    std::string content;    //!< the lines under it, joined with "\n" and trimmed
    int level = 1;          //!< 1 to 6
    std::size_t line = 0;   //!< 0-based index of its (first) line
    bool opening = false;   //!< the text before the first heading, under no heading of the file
};

//! The headings of `text` in order, first the text before the first heading
//! when there is any (an `opening` entry); without any heading, one
//! "Section" holding all the text (or nothing for a blank text). Headings
//! are those of CommonMark ("#" lines and underlined lines), never a line
//! inside a code block or a quotation. Lines end at LF, CRLF or a lone CR.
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
    std::uint64_t pictures_left_out = 0;  //!< pictures of the file the book does not get
    std::string author;                   //!< the author the file names, empty when none
};
//! A `named_title` (the front matter's) names the book instead: a single top
//! heading of other words stays in the tree as a heading.
ImportTree build_import_tree(std::vector<HeadingBlock> headings, std::string_view named_title = {});
//! The same of Markdown headings: their text is converted to HTML here.
ImportTree build_import_tree(std::vector<ParsedHeading> headings);

//! How a manuscript file is read.
struct MarkdownOptions {
    //! A ".txt" file: when no blank line separates its paragraphs, each line is one.
    bool plain_text = false;
    //! Where the manuscript lies: pictures are taken from files in it (or
    //! below it); empty leaves every picture out.
    std::filesystem::path picture_dir;
    MarkdownLimits limits;
};

//! A whole manuscript: YAML front matter at the top is not book text and its
//! `title` names the book; then the structure and tree above. Fails with
//! `kDocumentTooLarge` beyond a limit.
Result<ImportTree> markdown_to_import_tree(std::string text, const MarkdownOptions& options = {});

//! A whole manuscript read as the book import reads it, before its blocks
//! become a tree.
struct ManuscriptBlocks {
    std::vector<HeadingBlock> blocks;
    std::string title;   //!< the front matter's `title`, empty without one
    std::string author;  //!< the front matter's `author` (names joined with ", "), empty without one
    std::uint64_t pictures_left_out = 0;
};
Result<ManuscriptBlocks> markdown_to_blocks(std::string text, const MarkdownOptions& options = {});

//! The blocks of a manuscript as the HTML of one section: each heading an
//! "<hN>" element before its text, so the section holds the same blocks the
//! book import spreads over its nodes.
std::string section_html(const std::vector<HeadingBlock>& blocks);

//! The text under one heading as HTML: paragraphs (their lines joined),
//! quotations, lists, code, scene breaks ("<hr>"), links; pictures are left out.
std::string markdown_block_to_html(std::string_view text);

//! One line's inline Markdown (strong, emphasis, code, links) as HTML, escaped.
std::string format_inline(std::string_view line);

//! A note's number as superscript digits: plain text that every writer and
//! font carries, and that stays part of the word it follows.
std::string note_mark(std::uint64_t n);

//! Words separated by Unicode white space.
std::uint64_t count_words(std::string_view text);

}  // namespace olvane::import
