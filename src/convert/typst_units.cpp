/*
 * Turns CSS lengths and colours, and plain doubles, into text that can stand in Typst code. Each
 * converter trims its input, matches it against a short list of known forms and gives nothing when
 * none fits, so the caller has to handle an empty result. Numbers pass through doc::parse_decimal
 * before they are used, and colour components are also held to a range. No state is kept between
 * calls.
 */
#include "convert/typst_units.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "doc/css.h"
#include "utils/text.h"

namespace olvane::convert {

namespace {

std::string_view trim(std::string_view s) { return utils::trim(s, " \t\n\r"); }

std::string lower(std::string_view s) { return utils::lower_ascii(s); }

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test has to come first: with a suffix longer than the text the subtraction would
    // wrap round and substr would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One rgb() component: an integer 0–255 or a percentage 0–100.
std::optional<std::string> rgb_component(std::string_view part) {
    part = trim(part);
    if (ends_with(part, "%")) {
        auto v = doc::parse_decimal(trim(part.substr(0, part.size() - 1)));
        if (!v || *v < 0 || *v > 100) return std::nullopt;
        return doc::shortest_number(*v) + "%";
    }
    auto v = doc::parse_decimal(part);
    if (!v || *v < 0 || *v > 255) return std::nullopt;
    // The range is checked before rounding, so the integer stays within 0–255; 127.5 becomes 128.
    return std::to_string(static_cast<int>(std::lround(*v)));
}

// The alpha of rgba(): a fraction 0–1 or a percentage.
std::optional<std::string> alpha_component(std::string_view part) {
    part = trim(part);
    if (ends_with(part, "%")) return rgb_component(part);
    auto v = doc::parse_decimal(part);
    if (!v || *v < 0 || *v > 1) return std::nullopt;
    // Written as a percentage because Typst reads a bare integer here on a 0–255 scale: 0.5
    // becomes "50%".
    return doc::shortest_number(*v * 100) + "%";
}

}  // namespace

std::string fixed_decimals(double value, int decimals) {
    std::string s = fmt::format("{:.{}f}", value, decimals);
    // Rounding a tiny negative number must not print "-0.0000".
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::optional<std::string> css_to_typst_unit(std::string_view css) {
    std::string_view v = trim(css);
    if (v.empty()) return std::nullopt;
    auto number_before = [&](std::size_t unit) { return doc::parse_decimal(trim(v.substr(0, v.size() - unit))); };
    // Must come before the "em" test below, which "1.5rem" would also match, leaving "1.5r" as its
    // number.
    if (v.size() >= 3 && ends_with(v, "rem")) {
        if (!number_before(3)) return std::nullopt;
        return std::string(trim(v.substr(0, v.size() - 3))) + "em";
    }
    if (ends_with(v, "px")) {
        auto n = number_before(2);
        if (!n) return std::nullopt;
        // CSS counts 96 px to the inch and Typst 72 pt, hence 0.75.
        return doc::shortest_number(*n * 0.75) + "pt";
    }
    // The number is only checked, then dropped: "50%" and "200vh" both give "1em".
    if (ends_with(v, "vh") || ends_with(v, "vw") || ends_with(v, "%")) {
        if (!number_before(ends_with(v, "%") ? 1 : 2)) return std::nullopt;
        return std::string("1em");
    }
    for (std::string_view unit : {"em", "pt", "in", "cm", "mm"}) {
        if (ends_with(v, unit)) {
            if (!number_before(unit.size())) return std::nullopt;
            return std::string(v);
        }
    }
    if (doc::parse_decimal(v)) return std::string(v) + "pt";
    return std::nullopt;
}

std::optional<std::string> css_to_typst_colour(std::string_view css) {
    std::string_view v = trim(css);
    if (v.empty()) return std::nullopt;
    if (v.front() == '#') {
        std::string_view hex = v.substr(1);
        if (hex.size() != 3 && hex.size() != 4 && hex.size() != 6 && hex.size() != 8) return std::nullopt;
        for (char c : hex)
            if (!hex_digit(c)) return std::nullopt;
        // Only hex digits get this far, so no quote can end the Typst string early.
        return "rgb(\"" + std::string(v) + "\")";
    }
    const std::string l = lower(v);
    for (std::string_view fn : {"rgba(", "rgb("}) {
        if (l.rfind(fn, 0) != 0) continue;
        if (l.back() != ')') return std::nullopt;
        // The prefix and the closing bracket have both matched, so the length cannot go below
        // zero. The parts are views into `l`, which must outlive them.
        std::string_view inner = std::string_view(l).substr(fn.size(), l.size() - fn.size() - 1);
        std::vector<std::string_view> parts;
        for (std::size_t pos = 0;;) {
            std::size_t comma = inner.find(',', pos);
            parts.push_back(inner.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
            if (comma == std::string_view::npos) break;
            pos = comma + 1;
        }
        // The count is not tied to the name: rgb() may carry an alpha and rgba() may lack one.
        // Components separated by spaces count as one part and are refused.
        if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
        std::string out = "rgb(";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            auto c = i < 3 ? rgb_component(parts[i]) : alpha_component(parts[i]);
            if (!c) return std::nullopt;
            out += (i ? ", " : "") + *c;
        }
        return out + ")";
    }
    // The CSS basic colours that Typst also names.
    static constexpr std::string_view kNamed[] = {"black", "gray",   "silver", "white", "navy",   "blue",
                                                  "aqua",  "teal",   "purple", "fuchsia", "maroon", "red",
                                                  "orange", "yellow", "olive", "green", "lime"};
    // Compared in lower case and returned that way, so "Red" gives the Typst name red.
    for (std::string_view n : kNamed)
        if (l == n) return l;
    return std::nullopt;
}

}  // namespace olvane::convert
