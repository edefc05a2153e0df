/*
 * Splits the text of a style attribute into name and value pairs and turns typography values into
 * plain numbers written as text. A caller parses the attribute, looks a property up in the pairs
 * and passes its value to the converter for line height or font size. Both converters strip the
 * unit, read the rest as a strict decimal and give nothing when that fails.
 */
#include "doc/css.h"

#include <charconv>
#include <cmath>

#include "utils/text.h"

namespace olvane::doc {

namespace {

std::string_view trim(std::string_view s) { return utils::trim(s, utils::kCssSpace); }

std::string lower(std::string_view s) { return utils::lower_ascii(s); }

// Only `s` is folded to lower case, so `suffix` must be given in lower case.
bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_style(std::string_view style) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    // After a final semicolon `pos` equals the size and one empty declaration is read, which is
    // dropped for having no colon.
    while (pos <= style.size()) {
        std::size_t end = style.find(';', pos);
        if (end == std::string_view::npos) end = style.size();
        std::string_view decl = style.substr(pos, end - pos);
        // Splitting at the first colon keeps later ones in the value, as in an address.
        if (std::size_t colon = decl.find(':'); colon != std::string_view::npos) {
            std::string_view name = trim(decl.substr(0, colon));
            std::string_view value = trim(decl.substr(colon + 1));
            if (!name.empty()) out.emplace_back(lower(name), std::string(value));
        }
        pos = end + 1;
    }
    return out;
}

std::optional<std::string> style_value(const std::vector<std::pair<std::string, std::string>>& decls,
                                       std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [n, v] : decls)
        if (n == name) found = v;
    return found;
}

std::optional<double> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] >= '0' && text[j] <= '9') ++digits;
        else if (text[j] == '.' && !point) point = true;
        else return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    // `from_chars` accepts a leading minus but no plus, so the plus is cut off; the digit check
    // above guarantees that `text[0]` exists.
    std::string_view body = text.substr(text[0] == '+' ? 1 : 0);
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
    return value;
}

std::string shortest_number(double value) {
    char buf[400];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    std::string out(buf, ptr);
    // Rounding -0.3 gives negative zero, which would print as "-0".
    if (out == "-0") out = "0";
    return out;
}

std::optional<std::string> line_height_from_css(std::string_view value) {
    std::string_view v = trim(value);
    std::optional<double> n;
    if (ends_with_nocase(v, "%")) {
        n = parse_decimal(trim(v.substr(0, v.size() - 1)));
        if (n) *n /= 100;
    } else if (ends_with_nocase(v, "rem")) {
        // Tested before "em", since "1.5rem" ends in that too and would leave "1.5r", which is no
        // decimal.
        n = parse_decimal(trim(v.substr(0, v.size() - 3)));
    } else if (ends_with_nocase(v, "em")) {
        n = parse_decimal(trim(v.substr(0, v.size() - 2)));
    } else {
        n = parse_decimal(v);
    }
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return shortest_number(*n);
}

std::optional<std::string> font_size_from_css(std::string_view value) {
    std::string_view v = trim(value);
    std::optional<double> n;
    double factor = 1;
    std::size_t unit = 0;
    if (ends_with_nocase(v, "rem")) unit = 3, factor = 12;
    else if (ends_with_nocase(v, "em")) unit = 2, factor = 12;
    else if (ends_with_nocase(v, "pt")) unit = 2;
    else if (ends_with_nocase(v, "px")) unit = 2, factor = 0.75;
    else if (ends_with_nocase(v, "%")) unit = 1, factor = 0.12;
    // With an unknown unit nothing is cut, so "2cm" fails as a decimal. "15px" gives 15 × 0.75 =
    // 11.25 and so "11".
    n = parse_decimal(trim(v.substr(0, v.size() - unit)));
    if (!n) return std::nullopt;
    double points = std::round(*n * factor);
    if (!std::isfinite(points) || std::fabs(points) > 1e9) return std::nullopt;
    return shortest_number(points);
}

}  // namespace olvane::doc
