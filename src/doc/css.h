#pragma once
//! The little CSS the readers need: declarations of a style attribute and the
//! conversions of the editor's typography values.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvane::doc {

//! The declarations of a style attribute, in order, names lower-cased and both sides trimmed.
std::vector<std::pair<std::string, std::string>> parse_style(std::string_view style);
//! The value of the last declaration named `name`.
std::optional<std::string> style_value(const std::vector<std::pair<std::string, std::string>>& decls,
                                       std::string_view name);

//! A decimal number taking the whole text ("1.5", "-2", ".5"); no exponent, no blanks.
std::optional<double> parse_decimal(std::string_view text);
//! The shortest text that reads back as `value`, without exponent ("1.5", "12").
std::string shortest_number(double value);

//! A CSS line-height as the editor reads it: "150%" → "1.5", "1.5", "1.5em",
//! "1.5rem" → "1.5"; anything else (px, words) gives none.
std::optional<std::string> line_height_from_css(std::string_view value);
//! A CSS font-size as points text: pt or no unit rounded, px × 0.75, em/rem × 12,
//! % ÷ 100 × 12, each rounded; anything else gives none.
std::optional<std::string> font_size_from_css(std::string_view value);

}  // namespace olvane::doc
