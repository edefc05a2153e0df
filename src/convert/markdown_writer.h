#pragma once
//! The Markdown writer: the whole-book export, the file of one section
//! exported on its own, and the backups (the single file restore reads back,
//! and the one file per section of a custom backup folder).
#include <optional>
#include <string>
#include <string_view>

#include "doc/book.h"

namespace olvane::convert::markdown {

//! The Markdown of the book's nodes (reading order) with a header block dated
//! `date` ("YYYY-MM-DD"). Under the structure "chapter_section" parts are left out.
std::string book_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                          std::string_view structure, std::string_view date);

//! `book_markdown` dated today (local time): the book's Markdown export.
std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              std::string_view structure);

//! The plain text of a section: an editor document's blocks one per line,
//! HTML and plain text through `strip_html`.
std::string section_plain_text(const std::optional<doc::Section>& content);

//! `value` with a backslash before every double quote, for a quoted header value.
std::string quote_escaped(std::string_view value);

//! The file of one section exported on its own: front matter with title, book
//! and `date`, the title heading, then `body` trimmed and a closing line feed.
std::string section_file(std::string_view section_title, std::string_view book_title, std::string_view date,
                         std::string_view body);

//! What the header block of a backup file names.
struct BackupHeader {
    std::string title;
    std::string author;
    std::string created_at;
    std::string trigger;
};

//! The single-file backup text: front matter, the title, then every part,
//! chapter and section of `book` in the order given as "##"/"###"/"####"
//! headings, each section followed by its stored text (trimmed) as it was
//! written, so that a restore puts back exactly what was stored.
std::string backup_markdown(const doc::Book& book, const BackupHeader& header);

//! A section's content as the Markdown of its own backup file: an editor
//! document through its HTML, HTML and plain text as stored; no word of the
//! text is dropped. Empty for none.
std::string section_markdown(const std::optional<doc::Section>& content);

}  // namespace olvane::convert::markdown
