#pragma once
//! Section content as EPUB XHTML: blocks and inline runs of the document model
//! become elements of a pugixml tree (so every value from the book is escaped
//! by the serialiser), embedded pictures become package files, and fragments
//! are wrapped into complete content documents.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "doc/document.h"
#include "result.h"
#include "utils/node_order.h"

namespace olvane::convert::epub {

inline constexpr const char* kXhtmlNs = "http://www.w3.org/1999/xhtml";
inline constexpr const char* kOpsNs = "http://www.idpf.org/2007/ops";

//! A file of the package beside the content documents (pictures, covers).
struct EpubImage {
    std::string path;  //!< inside "OEBPS", e.g. "images/img_1.png"
    std::string bytes;
    std::string media_type;
};

//! What every renderer of one export shares: the pictures collected so far
//! (numbered through the whole book) and the book's scene-break setting.
struct RenderContext {
    std::vector<EpubImage>* images = nullptr;
    std::string scene_break_style = "asterisks";
    std::string scene_break_custom;
    //! The book's language: a passage in another (`passage_language`) is marked with its own.
    std::string language = "en";
};

//! Text as XML can hold it (invalid UTF-8 replaced, forbidden characters removed).
std::string clean_text(std::string_view text);

//! Appends a text node (cleaned) to `parent`.
void append_text(pugi::xml_node parent, std::string_view text);
//! Sets an attribute to a cleaned value.
void set_attr(pugi::xml_node node, const char* name, std::string_view value);

//! The style declarations of a paragraph or heading: alignment (left, center,
//! right, justify), first-line indent and a line height that is a plain CSS
//! number or length; empty when there are none.
std::string block_style(const doc::Block& block);

//! A value as a quoted CSS string ('…'), quotes and backslashes escaped.
std::string css_string(std::string_view value);

//! Appends the XHTML of one block.
void render_block(pugi::xml_node parent, const doc::Block& block, RenderContext& context);
//! Appends the XHTML of several blocks, one line each.
void render_blocks(pugi::xml_node parent, const std::vector<doc::Block>& blocks, RenderContext& context,
                   std::size_t first = 0);
//! Appends the inline content of a block (text with its marks, hard breaks).
void render_inlines(pugi::xml_node parent, const std::vector<doc::Inline>& inlines);
//! Appends the scene-break element of a style.
void render_scene_break(pugi::xml_node parent, const std::string& style, const std::string& custom);

//! Adds a checked picture to the list and answers its package path; the
//! media type is the picture's kind (WebP is stored as PNG). None when a
//! WebP cannot be converted.
std::optional<std::string> add_embedded_image(const doc::Picture& checked, std::vector<EpubImage>& images);

//! The XHTML of one block as text (for tests and single fragments).
std::string render_block_node(const doc::Block& block, RenderContext& context);

//! A complete content document under construction: fill `body()`, then `text()`.
class XhtmlPage {
public:
    //! `title` blank gives the word for "Untitled" in `language`; an empty `epub_type` gives a bare body.
    XhtmlPage(std::string_view title, std::string_view epub_type, std::string_view language);
    pugi::xml_node head() { return head_; }
    pugi::xml_node body() { return body_; }
    //! The document: XML declaration, doctype, then the html element.
    std::string text();

private:
    pugi::xml_document doc_;
    pugi::xml_node head_;
    pugi::xml_node body_;
};

//! The DPUB-ARIA role of an epub:type, empty where there is none.
std::string_view aria_role(std::string_view epub_type);

//! A language tag as the package may carry it: the value when it is a
//! well-formed tag (letters, digits and hyphens, subtags of 1 to 8), else "en".
std::string package_language(std::string_view language);

}  // namespace olvane::convert::epub
