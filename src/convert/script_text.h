#pragma once
//! What a text's characters alone say of its script and language: the
//! helpers the font lists and the writers' language marks share.

#include <cstddef>
#include <string>
#include <string_view>

namespace olvane::convert {

//! The code point at `i` of UTF-8 `text`, which moves past it; a stray byte stands for itself.
char32_t next_code_point(std::string_view text, std::size_t& i);

//! The CJK variant for a language tag ("JP", "KR", "TC", "HK", else "SC"):
//! its region picks traditional Chinese.
std::string_view cjk_variant(std::string_view language);

//! The language of a passage of a book in `book_language` (a BCP 47 tag),
//! where its script alone tells it and it is not the book's: "ja" for text
//! holding kana in a book that is not Japanese (its Han characters then take
//! the Japanese forms, not the Chinese); empty otherwise.
std::string passage_language(std::string_view text, std::string_view book_language);

}  // namespace olvane::convert
