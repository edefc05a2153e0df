#pragma once
//! Rich Text Format of a book, a chapter or one section: one body font, fixed
//! sizes, alignment, bold/italic/underline/strike, simple lists, code styles,
//! rules and new pages; a book's page setup, running heads and page numbers.
//! No colours. The output is 7-bit ASCII.
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "convert/layout_settings.h"
#include "doc/book.h"
#include "doc/document.h"
#include "result.h"

namespace olvane::convert {

//! The whole book (or chapter) in the order given: a title block, then every
//! body and back-matter node on a new page with its bold title and content;
//! front matter by kind. With a layout: its trim size and margins, its body
//! font, the book's scene-break ornament, and a section per part and chapter
//! (opening on a right-hand page where the layout says so) with running heads
//! and page numbers; the title page has neither. A layout framed as a single document
//! gives its nodes' text alone, on the plain page. Never fails.
std::string nodes_to_rtf(const doc::Book& book, const std::string& title, const std::string& author,
                         const std::optional<BookLayoutSettings>& layout = std::nullopt);

//! Text for an RTF body: "\\", "{", "}" escaped, line feeds as "\line ",
//! carriage returns dropped, characters above U+007F as "\uN?" (UTF-16 units,
//! signed), invalid UTF-8 as U+FFFD.
std::string escape_rtf_text(std::string_view text);

}  // namespace olvane::convert
