#pragma once
//! A section's text in a folder backup: the Markdown of its file, written from
//! the model and read back into the model, and the stored text a restore
//! keeps of it. The writer and the reader belong together: what one writes,
//! the other reads back with the same blocks, marks and text (see
//! `section_outline`). Markdown has no form for what Markdown does not know
//! (underline, list numbering by letters, a page break, runs of blanks at a
//! line's ends, an empty link): such things are written as the HTML or the
//! character references that carry them.
#include <optional>
#include <string>
#include <string_view>

#include "doc/book.h"
#include "doc/document.h"

namespace olvane::backup {

//! The Markdown file of a node's content, pictures by the address stored; no
//! word of the text is dropped. Empty for none.
std::string section_markdown(const std::optional<doc::Section>& content);
//! The Markdown of a document, blocks one empty line apart, no closing line feed.
std::string document_markdown(const doc::Document& document);

//! A section file read back into the model (CommonMark, with the HTML and
//! references the writer uses; HTML blocks of other kinds are read as HTML).
doc::Document read_section_markdown(std::string_view markdown);

//! What a restore keeps of a document, one line per block: kinds, heading
//! levels, list numbering and looseness, code languages, pictures, and the
//! text of each block as runs of the same marks (bold, italic, underline,
//! strike, code, links by address). A code block's closing line feed ends its
//! last line, it adds none. Two documents with the same outline are the same
//! section to a restore.
std::string section_outline(const doc::Document& document);

//! The stored text a restore writes for a section file: the HTML of its
//! document where HTML reads back with the same outline, else the editor's
//! JSON document. Empty for a file that holds no block.
std::string restored_text(std::string_view markdown);

//! The HTML of a document in the editor's elements.
std::string document_html(const doc::Document& document);
//! The editor's JSON document of a document.
std::string document_editor_json(const doc::Document& document);

}  // namespace olvane::backup
