#pragma once
//! The EPUB 3 writer: a whole book (or one chapter with its sections) with
//! covers, front matter, part pages and navigation, or one section exported
//! on its own, cut into one content document per level-1 heading.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


#include "convert/layout_settings.h"
#include "result.h"
#include "doc/book.h"

namespace olvane::convert {

//! The book facts an EPUB carries besides its pages; empty and absent alike.
struct EpubBookMeta {
    std::string language;   //!< empty (or no well-formed tag): "en"
    std::string book_id;    //!< the package identifier when it is a UUID, else a fresh one
    std::string structure;  //!< "chapter_section" leaves part pages out
    std::optional<std::string> isbn;
    std::optional<std::string> publisher;
    std::string toc_depth;  //!< "chapters_sections" lists sections in the contents too
    std::optional<std::string> description;
    std::optional<std::string> subject;
    std::optional<std::filesystem::path> front_cover;
    std::optional<std::filesystem::path> back_cover;
    std::optional<std::string> rights;  //!< the book settings' rights statement; blank: one in the book's language
    //! A single document (a section on its own, `title` its title) is packed
    //! under the frame's subtitle, its book's title, and takes none of the facts above.
    DocumentFrame frame = {};
};

//! The fixed stylesheet every package starts with.
const std::string& epub_stylesheet();

//! The stylesheet of a book: the fixed one and the font rules for its body
//! and heading fonts (names quoted and escaped as CSS strings).
std::string epub_book_stylesheet(const std::string& body_font, const std::string& heading_font);

//! The package bytes of a book. Fails with "Nothing to export: …" when no
//! node yields a page. Framed as a single document: the section cut into one
//! content document per level-1 heading, the fixed stylesheet; fails with
//! "The document is empty – no content to export as EPUB." when it has no block.
//! A cover left out is named in `log`, when given.
Result<std::string> nodes_to_epub_bytes(const doc::Book& book, const std::string& title,
                                        const std::string& author, const EpubBookMeta& meta,
                                        const std::string& body_font, const std::string& heading_font,
                                        const std::string& scene_break_style, const std::string& scene_break_custom,
                                        std::vector<std::string>* log = nullptr);

//! Writes the book's package to `output` through a temporary file beside it
//! ("Cannot create EPUB file: …", a single document's "Failed to create EPUB
//! output file: …", when that fails).
Status nodes_to_epub(const doc::Book& book, const std::string& title,
                     const std::string& author, const std::filesystem::path& output, const EpubBookMeta& meta,
                     const std::string& body_font, const std::string& heading_font,
                     const std::string& scene_break_style, const std::string& scene_break_custom,
                     std::vector<std::string>* log = nullptr);

namespace epub {

//! The file-name part of a front-matter kind: "_" becomes "-", and only
//! lower-case letters, digits and "-" are kept ("section" when nothing is left).
std::string front_matter_file_kind(const std::string& kind);

//! The epub:type of a front-matter page of a kind.
std::string epub_type_for_front_matter(const std::string& kind);

}  // namespace epub

}  // namespace olvane::convert
