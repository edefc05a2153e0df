#include "convert/layout_settings.h"

#include <charconv>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

namespace olvane::convert {

namespace {

using nlohmann::json;

constexpr double kMmPerInch = 25.4;

const json* key(const json& j, const char* name) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

std::optional<double> number(const json& j, const char* name) {
    const json* v = key(j, name);
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

// A JSON integer that is not negative, modulo 2^32.
std::optional<std::uint32_t> whole(const json& j, const char* name) {
    const json* v = key(j, name);
    if (v && v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    return std::nullopt;
}

std::optional<std::string> text(const json& j, const char* name) {
    const json* v = key(j, name);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<bool> flag(const json& j, const char* name) {
    const json* v = key(j, name);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

// "+"? digits, fitting 64 bits unsigned, taken modulo 2^32.
std::optional<std::uint32_t> body_size(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// A standard decimal floating-point text with nothing around it.
// (Independent of the process locale, unlike strtod.)
std::optional<double> decimal_text(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// A line spacing is a factor of the font size: infinities, not-a-number and
// factors of zero or less cannot be set and keep the current value.
bool usable_line_height(double v) { return std::isfinite(v) && v > 0; }

void apply_trim(const json& j, BookLayoutSettings& s) {
    auto custom = [&](const char* name) -> std::optional<double> {
        auto mm = number(j, name);
        if (mm && *mm > 0) return *mm / kMmPerInch;
        return std::nullopt;
    };
    auto named = text(j, "trimSize");
    auto dimension = [&](bool width) -> std::optional<double> {
        if (!named) return custom(width ? "customWidth" : "customHeight");
        const std::string& n = *named;
        if (n == "a4") return (width ? 210.0 : 297.0) / kMmPerInch;
        if (n == "trade") return (width ? 152.4 : 228.6) / kMmPerInch;
        if (n == "pocket") return (width ? 107.95 : 174.5) / kMmPerInch;
        if (n == "digest") return (width ? 139.7 : 215.9) / kMmPerInch;
        if (n == "custom") return custom(width ? "customWidth" : "customHeight");
        return std::nullopt;
    };
    if (auto w = number(j, "trim_width")) s.trim_width = *w;
    else if (auto d = dimension(true)) s.trim_width = *d;
    if (auto h = number(j, "trim_height")) s.trim_height = *h;
    else if (auto d = dimension(false)) s.trim_height = *d;
}

void apply_margin(const json& j, const char* inch_key, const char* mm_key, double& field) {
    if (auto in = number(j, inch_key)) field = *in;
    else if (auto mm = number(j, mm_key)) field = *mm / kMmPerInch;
}

}  // namespace

BookLayoutSettings parse_book_layout_settings(std::string_view settings_json) {
    const json j = json::parse(settings_json.begin(), settings_json.end(), nullptr, false);
    if (j.is_discarded()) return {};
    return book_layout_settings_from(j);
}

BookLayoutSettings book_layout_settings_from(const nlohmann::json& j) {
    BookLayoutSettings s;
    if (!j.is_object()) return s;

    apply_trim(j, s);
    apply_margin(j, "margin_top", "marginTop", s.margin_top);
    apply_margin(j, "margin_bottom", "marginBottom", s.margin_bottom);
    apply_margin(j, "margin_inside", "marginInner", s.margin_inside);
    apply_margin(j, "margin_outside", "marginOuter", s.margin_outside);
    if (auto v = number(j, "gutter")) s.gutter = *v;
    // The dialog's own key wins for the header rule.
    if (auto v = flag(j, "headerRule")) s.header_rule = *v;
    else if (auto v2 = flag(j, "header_rule")) s.header_rule = *v2;
    if (auto v = text(j, "font_family")) s.font_family = *v;
    else if (auto v2 = text(j, "bodyFont")) s.font_family = *v2;
    if (auto v = whole(j, "font_size")) s.font_size = *v;
    else if (auto t = text(j, "bodySize"))
        if (auto size = body_size(*t)) s.font_size = *size;
    if (auto v = number(j, "first_line_indent")) s.first_line_indent = *v;
    if (auto v = whole(j, "paragraph_spacing")) s.paragraph_spacing = *v;
    if (auto v = text(j, "header_style")) s.header_style = *v;
    if (auto v = text(j, "numbering_position")) s.numbering_position = *v;
    if (auto v = number(j, "chapter_drop")) s.chapter_drop = *v;
    if (auto v = number(j, "line_height"); v && usable_line_height(*v)) {
        s.line_height = *v;
    } else if (!v) {
        if (auto t = text(j, "lineSpacing"))
            if (auto f = decimal_text(*t); f && usable_line_height(*f)) s.line_height = *f;
    }
    if (auto v = text(j, "headingFont")) s.heading_font = *v;
    if (auto v = flag(j, "recto_chapter_start")) s.recto_chapter_start = *v;
    if (auto v = text(j, "scene_break_style")) s.scene_break_style = *v;
    if (auto v = text(j, "scene_break_custom")) s.scene_break_custom = *v;
    if (auto v = text(j, "structure")) s.structure = *v;
    if (auto v = text(j, "toc_depth")) s.toc_depth = *v;
    return s;
}

}  // namespace olvane::convert
