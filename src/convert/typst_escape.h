#pragma once
//! The two escaping rules of every text the program puts into Typst source.
#include <string>
#include <string_view>

namespace olvane::convert {

//! Text made safe for Typst markup: a backslash before every character that
//! Typst 0.14 reads as markup (\ # [ ] $ < > @ * _ ` ~ / and the quotes
//! stay as they are), and before the line-start markers (= - + and the dot of
//! "1.") where a line begins.
std::string escape_typst(std::string_view text);

//! Text made safe between double quotes in Typst code: backslashes doubled,
//! then a backslash before each double quote.
std::string escape_typst_string(std::string_view text);

}  // namespace olvane::convert
