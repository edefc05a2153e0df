#pragma once
//! Texts the writers put into a book where the writer gave none, in the
//! book's language.
#include <optional>
#include <string>
#include <string_view>

namespace olvane::convert {

//! "All rights reserved." in the language of `language` (a BCP 47 tag;
//! English for one without a translation).
std::string_view all_rights_reserved(std::string_view language);

//! The line a contents page shows where the writer cannot list the pages:
//! "[Table of contents — see section headings]" (RTF) and "See section
//! headings below." (HTML) in the language of `language`.
std::string_view contents_placeholder_rtf(std::string_view language);
std::string_view contents_placeholder_html(std::string_view language);

//! The rights statement of a book whose settings give none:
//! "Copyright © {author}. {all rights reserved}".
std::string default_rights(std::string_view author, std::string_view language);

//! The label of a front-matter page of `kind` ("title_page", …) in the
//! language of `language`, as the interface names it (English for a
//! language the program has no labels in); none for a kind it does not know.
std::optional<std::string_view> front_matter_label(std::string_view kind, std::string_view language);

//! Whether `title` is the English label of a page of `kind`: the title the
//! program gives a page it adds with no other language to hand (an imported
//! book's title page), which the book's language's label may stand for.
bool is_front_matter_label(std::string_view title, std::string_view kind);

//! "Cover", "Back Cover" and "Untitled" in the language of `language`.
std::string_view front_cover_label(std::string_view language);
std::string_view back_cover_label(std::string_view language);
std::string_view untitled_label(std::string_view language);

}  // namespace olvane::convert
