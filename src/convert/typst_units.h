#pragma once
//! Numbers, lengths and colours written into Typst code. Only values that are
//! plainly a number with a known unit or a known colour form get through, so
//! text from a book can never become code.
#include <optional>
#include <string>
#include <string_view>

namespace olvane::convert {

//! `value` with exactly `decimals` digits after the point ("5.5000").
std::string fixed_decimals(double value, int decimals);

//! A CSS length as a Typst length: "1.5rem" → "1.5em", "16px" → "12pt",
//! "%", "vh", "vw" → "1em", em/pt/in/cm/mm kept, a bare number in pt.
//! Anything else — also a unit after something that is no number — gives none.
std::optional<std::string> css_to_typst_unit(std::string_view css);

//! A CSS colour as a Typst colour expression: "#hex" (3, 4, 6 or 8 digits) →
//! rgb("#…"), a numeric rgb()/rgba() → rgb(…), a basic named colour → its
//! Typst name. Anything else gives none.
std::optional<std::string> css_to_typst_colour(std::string_view css);

}  // namespace olvane::convert
