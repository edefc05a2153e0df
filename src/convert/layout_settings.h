#pragma once
//! The print layout of one export: trim size, margins, fonts, paragraph rules,
//! running heads, page numbers, chapter openings, scene breaks, structure and
//! contents depth. Lengths are inches, sizes points.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace olvane::convert {

//! What a writer sets around the nodes it is given.
enum class FrameKind {
    Book,            //!< a book's (or a chapter's) pages: its title block, front matter, openings, running heads
    SingleDocument,  //!< one section on its own: the plain page each format gives a document, under its title
};

struct DocumentFrame {
    FrameKind kind = FrameKind::Book;
    std::string subtitle;  //!< a single document's second title: the book it comes from
};

//! The line spacing (a factor of the font size) of a layout that names none it can set.
inline constexpr double kDefaultLineHeight = 1.3;

struct BookLayoutSettings {
    double trim_width = 5.5;
    double trim_height = 8.5;
    double margin_top = 0.75;
    double margin_bottom = 0.75;
    double margin_inside = 0.75;
    double margin_outside = 0.6;
    double gutter = 0.13;  //!< added to margin_inside by the writers
    bool header_rule = true;
    std::string font_family = "Crimson Pro";
    std::uint32_t font_size = 12;
    double first_line_indent = 0.2;
    std::uint32_t paragraph_spacing = 0;  //!< points added between paragraphs; 0: none
    std::string header_style = "italic";  //!< "italic", "upcase" or "none"
    std::string numbering_position = "footer-center";  //!< "footer-center", "header-outside", "none"
    double chapter_drop = 2.0;
    double line_height = kDefaultLineHeight;
    std::optional<std::string> heading_font;  //!< absent: the body font
    bool recto_chapter_start = true;
    std::string scene_break_style = "asterisks";  //!< asterisks, line, fleuron, blank, custom
    std::string scene_break_custom;
    std::string structure = "part_chapter_section";
    std::string toc_depth = "chapters";  //!< "chapters" or "chapters_sections"
    std::string language = "en";  //!< the book's language tag (hyphenation, PDF metadata)
    //! Never read from settings: the export table frames a section's job as a single document.
    DocumentFrame frame;
    //! Never read from settings: a PDF made with a print preset goes to a print service, whose
    //! PDF/X preflight refuses annotations, so its links are set as plain text (the outline stays).
    bool for_print = false;
    bool single_document() const { return frame.kind == FrameKind::SingleDocument; }
    //! `line_height` when it can be set, else the default: what every writer spaces lines by.
    double settable_line_height() const {
        return std::isfinite(line_height) && line_height > 0 ? line_height : kDefaultLineHeight;
    }
};

//! Fonts and scene breaks the DOCX and EPUB writers name besides the layout:
//! the book's "bodyFont", "headingFont", "scene_break_style" and
//! "scene_break_custom", each a text, else the default shown.
struct StyleTexts {
    std::string body_font = "serif";
    std::string heading_font = "serif";
    std::string scene_break_style = "asterisks";
    std::string scene_break_custom;
};

//! Which of a book's settings a layout takes.
enum class SettingsUse {
    WholeLayout,  //!< the book's own layout: every key
    Typography,   //!< over a preset's page: fonts, size, spacing, scene breaks, structure and contents depth
};

//! The one reader of a book's settings: every layout key under each of its
//! stored spellings (inch keys first, then the dialog's millimetre and text
//! keys; the dialog's own header-rule key first), each only when its value
//! reads. A value that is no object changes nothing.
void apply_book_settings(const nlohmann::json& settings, BookLayoutSettings& layout, SettingsUse use);

//! The writers' font and scene-break texts of a book's settings.
StyleTexts style_texts(const nlohmann::json& settings);

//! A book's `settings_json` as an object: an empty one for text that is no JSON object.
nlohmann::json settings_object(std::string_view settings_json);

//! "bodySize": decimal digits with an optional leading "+", at most 2^32-1.
std::optional<std::uint32_t> parse_body_size(std::string_view text);
//! "lineSpacing": a decimal number with an optional "+" and exponent, finite and above 0.
std::optional<double> parse_line_spacing(std::string_view text);

//! The scene-break ornament of the layout as plain text, for the writers
//! that set it as a centred line: "* * *", a fleuron, a rule of three em
//! dashes, a blank, or the writer's own mark (when it is not blank).
std::string scene_break_text(const BookLayoutSettings& layout);

//! A book's `settings_json` read over the defaults (`SettingsUse::WholeLayout`).
//! Never fails; text that is not JSON gives the defaults.
BookLayoutSettings parse_book_layout_settings(std::string_view settings_json);

//! The same, from settings already parsed; a value that is no object gives the defaults.
BookLayoutSettings book_layout_settings_from(const nlohmann::json& settings);

}  // namespace olvane::convert
