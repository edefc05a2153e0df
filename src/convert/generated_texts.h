#pragma once
//! Texts the writers put into a book where the writer gave none, in the
//! book's language.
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

}  // namespace olvane::convert
