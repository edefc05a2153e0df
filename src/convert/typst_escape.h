#pragma once
//! The two escaping rules of every text the program puts into Typst source.
#include <string>
#include <string_view>

namespace olvane::convert {

//! Text made safe for Typst markup: a backslash before every character that
//! Typst 0.14 reads as markup (\ # [ ] $ < > @ * _ ` ~ / and the quotes
//! stay as they are), and before the line-start markers (= - + and the dot of
//! "1.") where a line begins, and before the "-" of "-?" (a soft hyphen);
//! every line end Typst knows starts a line.
std::string escape_typst(std::string_view text);

//! The length in bytes of the line end Typst reads at `i` (LF, CR, VT, FF,
//! NEL, U+2028, U+2029), or 0.
std::size_t typst_line_end_at(std::string_view text, std::size_t i);

//! Every line end replaced by a blank, for text that must stay on one line
//! (titles in headings and running heads).
std::string typst_one_line(std::string_view text);

//! Text made safe between double quotes in Typst code: backslashes doubled,
//! then a backslash before each double quote.
std::string escape_typst_string(std::string_view text);

}  // namespace olvane::convert
