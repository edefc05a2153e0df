#pragma once
//! Books and sections as standalone HTML documents: the HTML export (a title
//! page, front matter with publishing roles, body and back matter as
//! sections, part title pages and page breaks), the page the Pandoc route
//! hands to Pandoc, and the single-section export. All share one page frame;
//! each use has its own stylesheet (resources/html/).
#include <optional>
#include <string>
#include <string_view>

#include "convert/export_html_reader.h"
#include "doc/book.h"

namespace olvane::convert::html {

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
};

//! A section's stored content as HTML safe to write into an exported file:
//! an editor document is written from its model, stored HTML keeps only
//! allowed markup and pictures that decode. With `embedded_images_only`,
//! only images embedded as data addresses stay.
std::string section_html(const std::optional<doc::Section>& content, bool embedded_images_only = false);

//! The standalone document of the book's nodes, as `use` asks. Never fails.
std::string book_to_html(const doc::Book& book, const HtmlBookMeta& meta, HtmlUse use);

//! The page of one section's HTML as the editor sends it: the section's title
//! heads it, the book's title below; the markup is sanitised. Answers how
//! many embedded pictures were left out because they do not decode.
export_html_reader::SanitizedHtml section_page(std::string_view section_title, std::string_view book_title,
                                               std::string_view html);

}  // namespace olvane::convert::html
