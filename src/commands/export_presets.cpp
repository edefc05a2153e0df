/*
 * Loads the built-in export presets from JSON resource texts and turns a chosen one into layout
 * settings. Each text is read key by key through a small reader that gathers all failures in one
 * flag, checked once at the end. The listing and the search by id both go through the same parsed
 * list, so they agree on which presets exist. The raw texts are kept after the first use, but the
 * presets are parsed again on each call.
 */
#include "commands/export_presets.h"

#include <cmath>
#include <limits>

#include "utils/resources.h"

namespace olvane::commands::export_presets {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Reads one key of a preset object; the first missing or mistyped key
// makes the whole text invalid.
class PresetReader {
public:
    // Keeps a reference only, so the JSON object must outlive the reader.
    explicit PresetReader(const json& object) : j_(object) {}

    // On failure the field stays as it was and the flag is cleared; later reads still run, so the
    // caller needs just one check at the end.
    void text(const char* key, std::string& field) {
        const json* v = find(key);
        if (!v || !v->is_string()) return invalid();
        field = v->get<std::string>();
    }
    // Whole numbers are accepted as well, so 6 and 6.0 read the same.
    void number(const char* key, double& field) {
        const json* v = find(key);
        // Non-finite lengths would reach the typesetter as nonsense.
        if (!v || !v->is_number() || !std::isfinite(v->get<double>())) return invalid();
        field = v->get<double>();
    }
    void u32(const char* key, std::uint32_t& field) {
        const json* v = find(key);
        // Refuses negative numbers and anything written with a fraction, so both -1 and 11.0 make
        // the preset invalid.
        if (!v || !v->is_number_unsigned()) return invalid();
        auto n = v->get<std::uint64_t>();
        // Checked before narrowing: 4294967296 would otherwise wrap to 0.
        if (n > std::numeric_limits<std::uint32_t>::max()) return invalid();
        field = static_cast<std::uint32_t>(n);
    }
    // The default covers an absent key only. A key that is present with another type, such as the
    // text "yes", still makes the preset invalid.
    void flag(const char* key, bool& field, std::optional<bool> when_missing = std::nullopt) {
        const json* v = find(key);
        if (!v && when_missing) {
            field = *when_missing;
            return;
        }
        if (!v || !v->is_boolean()) return invalid();
        field = v->get<bool>();
    }
    bool ok() const { return ok_; }

private:
    const json* find(const char* key) const {
        auto it = j_.find(key);
        return it == j_.end() ? nullptr : &*it;
    }
    // Nothing sets the flag back, so a later good key cannot hide an earlier bad one.
    void invalid() { ok_ = false; }
    const json& j_;
    bool ok_ = true;
};

}  // namespace

const std::vector<std::string_view>& builtin_preset_texts() {
    // Filled on the first call and only once, even when several threads arrive together.
    static const std::vector<std::string_view> texts = utils::resource_texts("export_presets");
    return texts;
}

std::optional<ExportPreset> read_preset(std::string_view text) {
    // The last argument turns exceptions off; malformed text comes back as a discarded value,
    // tested next.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    ExportPreset p;
    PresetReader r(j);
    r.text("id", p.id);
    r.text("name", p.name);
    r.text("format", p.format);
    r.number("trim_width", p.trim_width);
    r.number("trim_height", p.trim_height);
    r.number("margin_top", p.margin_top);
    r.number("margin_bottom", p.margin_bottom);
    r.number("margin_inside", p.margin_inside);
    r.number("margin_outside", p.margin_outside);
    r.number("gutter", p.gutter);
    r.text("font_family", p.font_family);
    r.u32("font_size", p.font_size);
    r.number("line_height", p.line_height);
    r.number("first_line_indent", p.first_line_indent);
    r.u32("paragraph_spacing", p.paragraph_spacing);
    r.text("header_style", p.header_style);
    r.flag("header_rule", p.header_rule);
    r.text("numbering_position", p.numbering_position);
    r.number("chapter_drop", p.chapter_drop);
    // The one key that may be missing; chapters then start on a right-hand page.
    r.flag("recto_chapter_start", p.recto_chapter_start, true);
    r.text("typography", p.typography);
    // One bad key rejects the whole preset, so a partly filled one is never handed out.
    if (!r.ok()) return std::nullopt;
    return p;
}

std::vector<ExportPreset> builtin_presets() {
    std::vector<ExportPreset> out;
    // A text that does not parse is skipped, so its preset is absent from the list while the
    // others stay usable.
    for (std::string_view text : builtin_preset_texts())
        if (auto p = read_preset(text)) out.push_back(std::move(*p));
    return out;
}

// Keys come out in the order they are assigned here, with the same names the reading function
// expects. A new field belongs in both.
ordered_json to_json(const ExportPreset& p) {
    ordered_json j = ordered_json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["format"] = p.format;
    j["trim_width"] = p.trim_width;
    j["trim_height"] = p.trim_height;
    j["margin_top"] = p.margin_top;
    j["margin_bottom"] = p.margin_bottom;
    j["margin_inside"] = p.margin_inside;
    j["margin_outside"] = p.margin_outside;
    j["gutter"] = p.gutter;
    j["font_family"] = p.font_family;
    j["font_size"] = p.font_size;
    j["line_height"] = p.line_height;
    j["first_line_indent"] = p.first_line_indent;
    j["paragraph_spacing"] = p.paragraph_spacing;
    j["header_style"] = p.header_style;
    j["header_rule"] = p.header_rule;
    j["numbering_position"] = p.numbering_position;
    j["chapter_drop"] = p.chapter_drop;
    j["recto_chapter_start"] = p.recto_chapter_start;
    j["typography"] = p.typography;
    return j;
}

ordered_json get_export_presets() {
    ordered_json list = ordered_json::array();
    for (const auto& p : builtin_presets()) list.push_back(to_json(p));
    return list;
}

Result<ExportPreset> find_preset(std::string_view id) {
    // The list is a temporary that lasts for the loop, and the match is returned by value, so
    // nothing points into it afterwards. If two presets share an id, the first one wins.
    for (auto& p : builtin_presets())
        if (p.id == id) return p;
    return fail("Unknown export preset: " + std::string(id));
}

// Copies the page geometry, font and header values straight from the preset; line height and
// paragraph spacing depend on the typography argument.
convert::BookLayoutSettings preset_to_layout_settings(const ExportPreset& p, std::string_view typography) {
    convert::BookLayoutSettings s;
    s.trim_width = p.trim_width;
    s.trim_height = p.trim_height;
    s.margin_top = p.margin_top;
    s.margin_bottom = p.margin_bottom;
    s.margin_inside = p.margin_inside;
    s.margin_outside = p.margin_outside;
    s.gutter = p.gutter;
    s.font_family = p.font_family;
    s.font_size = p.font_size;
    s.first_line_indent = p.first_line_indent;
    s.header_style = p.header_style;
    s.header_rule = p.header_rule;
    s.numbering_position = p.numbering_position;
    s.chapter_drop = p.chapter_drop;
    s.recto_chapter_start = p.recto_chapter_start;
    // The argument decides here, not the preset's own typography field. For a preset with line
    // height 1.4 and spacing 6, "fiction" gives 1.15 and 0, "nonfiction" gives 1.2 and 4, and any
    // other text keeps 1.4 and 6.
    if (typography == "fiction") {
        s.line_height = 1.15;
        s.paragraph_spacing = 0;
    } else if (typography == "nonfiction") {
        s.line_height = 1.2;
        s.paragraph_spacing = 4;
    } else {
        s.line_height = p.line_height;
        s.paragraph_spacing = p.paragraph_spacing;
    }
    // The values from here on come from no preset field and are the same for each preset.
    s.heading_font = std::nullopt;
    s.scene_break_style = "asterisks";
    s.scene_break_custom.clear();
    s.structure = "part_chapter_section";
    s.toc_depth = "chapters";
    return s;
}

}  // namespace olvane::commands::export_presets
