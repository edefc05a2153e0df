#pragma once
//! Unicode White_Space handling shared by the converters and the backups:
//! trimming, word counting and UTF-8-safe shortening.
#include <cstddef>
#include <string>
#include <string_view>

namespace olvane::utils {

//! Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

//! `s` without White_Space at either end.
std::string_view trim_white_space(std::string_view s);

//! Whether `s` is empty or White_Space only.
bool is_blank(std::string_view s);

//! The number of maximal runs of characters that are not White_Space.
std::size_t count_runs(std::string_view s);

//! At most `max_bytes` bytes of `s`, cut before a character, never inside one.
std::string_view truncate_utf8(std::string_view s, std::size_t max_bytes);

}  // namespace olvane::utils
