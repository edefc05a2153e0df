/*
 * Reads a book's stored settings, a JSON object, into the layout values the writers use. Text
 * first goes through settings_object, which replaces anything unusable with an empty object;
 * apply_book_settings then writes over a layout that already holds defaults or a preset's values.
 * The trim size is worked out on its own, because a named size sets two fields at once. The other
 * fields go through one table, each row listing its spellings by precedence. A value that does not
 * read leaves its field as it was.
 */
#include "convert/layout_settings.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/white_space.h"

namespace olvane::convert {

namespace {

using nlohmann::json;

constexpr double kMmPerInch = 25.4;

// The pointer refers into `j`, so it must not outlive it. A key holding JSON null still gives a
// pointer; the callers' type checks turn it away.
const json* key(const json& j, const char* name) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

// Integers count as well as fractions, but a number stored as text does not.
std::optional<double> number(const json& j, const char* name) {
    const json* v = key(j, name);
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<std::string> text(const json& j, const char* name) {
    const json* v = key(j, name);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// A line spacing is a factor of the font size: infinities, not-a-number and
// factors of zero or less cannot be set and keep the current value.
bool usable_line_height(double v) { return std::isfinite(v) && v > 0; }

// A number under "trim_width" or "trim_height" is taken before "trimSize" is considered. Width and
// height are settled separately, so one may come from its inch key and the other from the name:
// {"trimSize": "a4", "trim_width": 6} gives 6 by 297 / 25.4, about 11.69 inches.
void apply_trim(const json& j, BookLayoutSettings& s) {
    // Custom sizes are millimetres. Zero or less counts as not given, so the current trim stays.
    auto custom = [&](const char* name) -> std::optional<double> {
        auto mm = number(j, name);
        if (mm && *mm > 0) return *mm / kMmPerInch;
        return std::nullopt;
    };
    auto named = text(j, "trimSize");
    auto dimension = [&](bool width) -> std::optional<double> {
        // Without a text under "trimSize" the custom sizes still count; with a name not listed
        // below, they are ignored and the trim stays unchanged.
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

// One stored key of a layout field. Where a field has several spellings (the
// converters' inch keys and the dialog's own), the first that reads wins.
struct SettingKey {
    const char* key;
    bool typography;  //!< also read over a preset's page
    // Answers whether the value was taken. On false the layout must be untouched, because
    // apply_book_settings then tries the next spelling.
    bool (*apply)(const json& value, BookLayoutSettings& s);
};

// The field is a template argument, so each instance is a plain function that fits
// SettingKey::apply and one table can hold fields of different types.
template <double BookLayoutSettings::*Field>
bool inches(const json& v, BookLayoutSettings& s) {
    if (!v.is_number()) return false;
    s.*Field = v.get<double>();
    return true;
}

// Converts on the way in: a "marginTop" of 19.05 is stored as 0.75 inches.
template <double BookLayoutSettings::*Field>
bool millimetres(const json& v, BookLayoutSettings& s) {
    if (!v.is_number()) return false;
    s.*Field = v.get<double>() / kMmPerInch;
    return true;
}

template <std::string BookLayoutSettings::*Field>
bool text_of(const json& v, BookLayoutSettings& s) {
    if (!v.is_string()) return false;
    s.*Field = v.get<std::string>();
    return true;
}

template <bool BookLayoutSettings::*Field>
bool flag_of(const json& v, BookLayoutSettings& s) {
    if (!v.is_boolean()) return false;
    s.*Field = v.get<bool>();
    return true;
}

// A JSON integer that is not negative, modulo 2^32.
template <std::uint32_t BookLayoutSettings::*Field>
bool whole_of(const json& v, BookLayoutSettings& s) {
    // The parser keeps only integers written without a minus sign as unsigned, so 12 reads while
    // 12.0 and -3 are refused and the next spelling gets its turn.
    if (!v.is_number_unsigned()) return false;
    s.*Field = static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return true;
}

bool line_height_number(const json& v, BookLayoutSettings& s) {
    if (!v.is_number() || !usable_line_height(v.get<double>())) return false;
    s.line_height = v.get<double>();
    return true;
}

// Takes text only: a JSON number under "bodySize" is refused and the size stays.
bool body_size_text(const json& v, BookLayoutSettings& s) {
    if (!v.is_string()) return false;
    auto size = parse_body_size(v.get_ref<const std::string&>());
    if (size) s.font_size = *size;
    return size.has_value();
}

bool line_spacing_text(const json& v, BookLayoutSettings& s) {
    if (!v.is_string()) return false;
    auto spacing = parse_line_spacing(v.get_ref<const std::string&>());
    if (spacing) s.line_height = *spacing;
    return spacing.has_value();
}

// Not a text_of instance, because heading_font is an optional and does not match that template's
// parameter. An empty text still makes it present, which differs from absent.
bool heading_font_text(const json& v, BookLayoutSettings& s) {
    if (!v.is_string()) return false;
    s.heading_font = v.get<std::string>();
    return true;
}

// An initializer_list does not own its elements. They last here because the table has static
// storage and is initialised in place, so define rows there rather than building them inside a
// function.
struct SettingField {
    std::initializer_list<SettingKey> keys;
};

// Every layout field the stored settings hold, with its spellings in the order they count.
const SettingField kSettingFields[] = {
    {{{"margin_top", false, inches<&BookLayoutSettings::margin_top>},
      {"marginTop", false, millimetres<&BookLayoutSettings::margin_top>}}},
    {{{"margin_bottom", false, inches<&BookLayoutSettings::margin_bottom>},
      {"marginBottom", false, millimetres<&BookLayoutSettings::margin_bottom>}}},
    {{{"margin_inside", false, inches<&BookLayoutSettings::margin_inside>},
      {"marginInner", false, millimetres<&BookLayoutSettings::margin_inside>}}},
    {{{"margin_outside", false, inches<&BookLayoutSettings::margin_outside>},
      {"marginOuter", false, millimetres<&BookLayoutSettings::margin_outside>}}},
    {{{"gutter", false, inches<&BookLayoutSettings::gutter>}}},
    // The dialog's own key wins for the header rule.
    {{{"headerRule", false, flag_of<&BookLayoutSettings::header_rule>},
      {"header_rule", false, flag_of<&BookLayoutSettings::header_rule>}}},
    {{{"font_family", false, text_of<&BookLayoutSettings::font_family>},
      {"bodyFont", true, text_of<&BookLayoutSettings::font_family>}}},
    {{{"font_size", false, whole_of<&BookLayoutSettings::font_size>}, {"bodySize", true, body_size_text}}},
    {{{"first_line_indent", false, inches<&BookLayoutSettings::first_line_indent>}}},
    {{{"paragraph_spacing", false, whole_of<&BookLayoutSettings::paragraph_spacing>}}},
    {{{"header_style", false, text_of<&BookLayoutSettings::header_style>}}},
    {{{"numbering_position", false, text_of<&BookLayoutSettings::numbering_position>}}},
    {{{"chapter_drop", false, inches<&BookLayoutSettings::chapter_drop>}}},
    {{{"line_height", false, line_height_number}, {"lineSpacing", true, line_spacing_text}}},
    {{{"headingFont", true, heading_font_text}}},
    {{{"recto_chapter_start", false, flag_of<&BookLayoutSettings::recto_chapter_start>}}},
    {{{"scene_break_style", true, text_of<&BookLayoutSettings::scene_break_style>}}},
    {{{"scene_break_custom", true, text_of<&BookLayoutSettings::scene_break_custom>}}},
    {{{"structure", true, text_of<&BookLayoutSettings::structure>}}},
    {{{"toc_depth", true, text_of<&BookLayoutSettings::toc_depth>}}},
};

}  // namespace

// Checking the limit after each digit keeps the 64-bit product from overflowing, however long the
// text: "4294967295" reads, "4294967296" does not. "+" alone, "11.5" and "12pt" give nothing.
std::optional<std::uint32_t> parse_body_size(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// std::from_chars accepts no leading "+", so it is removed by hand first.
std::optional<double> parse_line_spacing(std::string_view s) {
    // A standard decimal text with nothing around it, whatever the process locale.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The end pointer must reach the end of the text, which refuses "1.5pt". from_chars also reads
    // "inf" and "nan", so the value itself is checked too.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !usable_line_height(v)) return std::nullopt;
    return v;
}

void apply_book_settings(const nlohmann::json& j, BookLayoutSettings& s, SettingsUse use) {
    if (!j.is_object()) return;
    if (use == SettingsUse::WholeLayout) apply_trim(j, s);
    for (const SettingField& field : kSettingFields)
        for (const SettingKey& k : field.keys) {
            // Over a preset, a stored "font_family" is passed over and "bodyFont" decides, even
            // where both are present.
            if (use == SettingsUse::Typography && !k.typography) continue;
            auto it = j.find(k.key);
            // Stops only at a spelling that read: {"font_size": "12", "bodySize": "11"} gives 11,
            // because the text under "font_size" is refused.
            if (it != j.end() && k.apply(*it, s)) break;
        }
}

// Reads one spelling for each text, so "font_family" has no effect here. A stored empty text
// replaces the default.
StyleTexts style_texts(const nlohmann::json& j) {
    StyleTexts out;
    if (!j.is_object()) return out;
    auto text = [&](const char* key, std::string& field) {
        auto it = j.find(key);
        if (it != j.end() && it->is_string()) field = it->get<std::string>();
    };
    text("bodyFont", out.body_font);
    text("headingFont", out.heading_font);
    text("scene_break_style", out.scene_break_style);
    text("scene_break_custom", out.scene_break_custom);
    return out;
}

nlohmann::json settings_object(std::string_view settings_json) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // which the next line replaces. Valid JSON that is an array, number or text is replaced as
    // well.
    json j = json::parse(settings_json.begin(), settings_json.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return json::object();
    return j;
}

BookLayoutSettings parse_book_layout_settings(std::string_view settings_json) {
    return book_layout_settings_from(settings_object(settings_json));
}

// Starts from the struct's own defaults, so an empty object yields exactly those.
BookLayoutSettings book_layout_settings_from(const nlohmann::json& j) {
    BookLayoutSettings s;
    apply_book_settings(j, s, SettingsUse::WholeLayout);
    return s;
}

// The result is never empty: "blank" gives one space, and an unknown style or a blank custom mark
// falls through to the asterisks. A custom mark is returned with its surrounding blanks.
std::string scene_break_text(const BookLayoutSettings& layout) {
    const std::string& style = layout.scene_break_style;
    if (style == "fleuron") return "\u2767";
    if (style == "line") return "\u2014\u2014\u2014";
    if (style == "blank") return " ";
    if (style == "custom" && !utils::trim_white_space(layout.scene_break_custom).empty()) return layout.scene_break_custom;
    return "* * *";
}

}  // namespace olvane::convert
