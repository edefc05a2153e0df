#pragma once
//! Small text helpers shared by the whole program: byte-level trimming,
//! ASCII case and percent-decoding. Unicode White_Space is in white_space.h.
#include <string>
#include <string_view>

namespace olvane::utils {

//! The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

//! Appends `c` as UTF-8; NUL, a surrogate or a value past U+10FFFF is
//! written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

//! The ASCII white space of C's isspace: space, tab, LF, VT, FF and CR.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
//! The white space of CSS: space, tab, LF, CR and FF.
inline constexpr std::string_view kCssSpace = " \t\n\r\f";

//! `s` without the bytes of `set` at either end.
std::string_view trim(std::string_view s, std::string_view set = kAsciiSpace);

//! ASCII letters lower-cased, every other byte kept.
std::string lower_ascii(std::string_view s);

//! "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; quotes stay.
std::string escape_html(std::string_view text);

//! The value of a hexadecimal digit ("0"–"9", "a"–"f", "A"–"F"); -1 for any other character.
int hex_value(char c);

//! Percent-decoding to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace olvane::utils
