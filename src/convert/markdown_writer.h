#pragma once
//! The one Markdown writer: the whole-book and chapter exports and the file
//! of one section exported on its own (the backups have their own writer). A
//! document is written block by block as Markdown that a Markdown reader
//! reads back with the same paragraphs, headings, lists, quotations and
//! scene breaks; text that Markdown would take for markup is escaped.
#include <optional>
#include <string>
#include <string_view>

#include "convert/layout_settings.h"
#include "doc/book.h"

namespace olvane::convert::markdown {

struct MarkdownOptions {
    //! Added to the level of the headings inside a text (clamped to 1–6), so
    //! they sit below the heading of the node they belong to.
    int heading_shift = 0;
    //! Every picture is written with its address as stored (stored markup,
    //! whose pictures are not decoded); otherwise only pictures that were checked.
    bool stored_pictures = false;
};

//! The Markdown of a document's blocks, blocks apart by one empty line, no
//! closing line feed.
std::string document_markdown(const doc::Document& document, const MarkdownOptions& options = {});

//! `value` as a YAML double-quoted scalar, quotes included: backslash and
//! double quote escaped, control characters dropped.
std::string yaml_quoted(std::string_view value);

//! The Markdown of the book's nodes (reading order) with a header block dated
//! `date` ("YYYY-MM-DD"): parts, chapters and sections as headings by their
//! depth, each node's own text under its heading. Under the structure
//! "chapter_section" part headings are left out (their text stays).
//!
//! Framed as a single document (a section on its own): front matter with the
//! title, the frame's subtitle as its book and the date, the title heading,
//! then the nodes' text with every picture as stored — or `as_written`, the
//! Markdown the editor sent, in its stead — trimmed, and a closing line feed.
std::string book_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                          std::string_view structure, std::string_view date, const DocumentFrame& frame = {},
                          std::optional<std::string_view> as_written = std::nullopt);

//! `book_markdown` in the layout's structure and frame, dated today (local time): every Markdown export.
std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              const BookLayoutSettings& layout,
                              std::optional<std::string_view> as_written = std::nullopt);

//! The plain text of a section: its blocks one per line.
std::string section_plain_text(const std::optional<doc::Section>& content);

}  // namespace olvane::convert::markdown
