#pragma once
//! The built-in print and e-book presets, their lookup, and the print
//! layout a preset gives with a typography style.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/layout_settings.h"
#include "result.h"

namespace olvane::commands::export_presets {

//! One named built-in layout; fields in the order its JSON form lists them.
struct ExportPreset {
    std::string id;
    std::string name;
    std::string format;  //!< what the preset is meant for: "pdf" or "epub"
    double trim_width = 0;
    double trim_height = 0;
    double margin_top = 0;
    double margin_bottom = 0;
    double margin_inside = 0;
    double margin_outside = 0;
    double gutter = 0;
    std::string font_family;
    std::uint32_t font_size = 0;
    double line_height = 0;
    double first_line_indent = 0;
    std::uint32_t paragraph_spacing = 0;
    std::string header_style;
    bool header_rule = false;
    std::string numbering_position;
    double chapter_drop = 0;
    bool recto_chapter_start = true;
    std::string typography;  //!< informative only; exports take the caller's style
};

//! Reads one preset from its JSON text; nothing when the text is not a
//! complete, well-typed preset (only `recto_chapter_start` may be missing).
std::optional<ExportPreset> read_preset(std::string_view text);

//! The seven built-in preset texts, in list order.
const std::vector<std::string_view>& builtin_preset_texts();

//! Every built-in preset that reads, in list order; read anew on each call.
std::vector<ExportPreset> builtin_presets();

//! The preset's JSON form with its 21 keys in declared order.
nlohmann::ordered_json to_json(const ExportPreset& preset);

//! The answer of `get_export_presets`.
nlohmann::ordered_json get_export_presets();

//! The first built-in preset whose id equals `id` byte for byte, or
//! "Unknown export preset: {id}".
Result<ExportPreset> find_preset(std::string_view id);

//! The layout of `preset`: "fiction" and "nonfiction" replace its line
//! height and paragraph spacing, any other style keeps them.
convert::BookLayoutSettings preset_to_layout_settings(const ExportPreset& preset, std::string_view typography);

}  // namespace olvane::commands::export_presets
