#pragma once
//! The one HTML writer: a document model as HTML, and books and sections as
//! standalone HTML documents: the HTML export (a title page, front matter
//! with publishing roles, body and back matter as sections, part title pages
//! with their text, page breaks), the page the Pandoc route hands to Pandoc,
//! and a section exported on its own. All share one page frame; each use has its
//! own stylesheet (resources/html/).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "convert/export_html_reader.h"
#include "convert/layout_settings.h"
#include "doc/book.h"

namespace olvane::convert::html {

//! The HTML of a document model. With `pictures`, images whose picture was
//! checked are written with their data address; otherwise images give nothing.
std::string document_to_html(const doc::Document& document, bool pictures = false);

//! The plain text of one editor node (its own text, or its children's run together).
std::string editor_block_text(const nlohmann::json& node);
//! The inline HTML of one block: escaped text wrapped in its marks, hard breaks.
std::string editor_inlines_to_html(const nlohmann::json& block);
//! The items of one list block as "  <li>…</li>\n" lines.
std::string editor_list_items(const nlohmann::json& list);
std::string editor_block_to_html(const nlohmann::json& block);
std::string editor_doc_to_html(const nlohmann::json& doc);

//! A section's stored content as HTML: a JSON document is converted, any
//! other text is taken to be HTML already (trimmed, not escaped).
std::string content_to_html_str(const std::optional<std::string>& content);

//! Which page a book is written as.
enum class HtmlUse {
    //! The HTML export: front matter by its kind, sections with ids, all
    //! pictures the sanitiser lets through.
    BookExport,
    //! Pandoc's input: the book in the rows' order, parts, chapters and
    //! sections as h2/h3/h4, only embedded pictures (Pandoc fetches the others).
    PandocInput,
};

//! The book's own texts that the page shows.
struct HtmlBookMeta {
    std::string title;
    std::string author;
    std::string language;
    std::string structure;  //!< under "chapter_section" parts are left out
    //! A single document (a section on its own) is its own page, whatever the use.
    DocumentFrame frame = {};
};

//! A node's stored content as HTML safe to write into an exported file:
//! an editor document is written from its model with its checked pictures,
//! stored HTML keeps only allowed markup and pictures that decode. With `embedded_images_only`,
//! only images embedded as data addresses stay.
std::string section_html(const std::optional<doc::Section>& content, bool embedded_images_only = false);

//! The standalone document of the book's nodes, as `use` asks. Never fails.
//! Framed as a single document, the page of a section's HTML as the editor
//! sends it: its title heads it, the frame's subtitle (its book) below, the
//! markup sanitised; `pictures_left_out`, when given, is set to the number of
//! embedded pictures left out because they do not decode.
std::string book_to_html(const doc::Book& book, const HtmlBookMeta& meta, HtmlUse use,
                         std::size_t* pictures_left_out = nullptr);

}  // namespace olvane::convert::html
