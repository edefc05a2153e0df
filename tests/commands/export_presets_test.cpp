// The built-in presets, their reading rules, the lookup, the layout a preset
// gives with each typography style, and the book settings a preset export honours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/export_common.h"
#include "commands/export_presets.h"
#include "support/files.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using namespace commands::export_presets;
using commands::export_common::book_structure;
using convert::BookLayoutSettings;
using convert::StyleTexts;

// A preset export's step: the book's typography over the preset's page.
void apply_book_settings(const std::string& settings, BookLayoutSettings& layout, StyleTexts& styles) {
    // One parsed object feeds both the layout and the style texts, so the two can't disagree about
    // what the settings say. Text that isn't JSON gets through here too: the "not json" case below
    // ends with the preset's values and the default styles.
    const auto j = convert::settings_object(settings);
    // This has to run on a layout the preset has already filled, because it writes the book's
    // values over what it finds. With Typography the page stays the preset's: a marginTop of "2"
    // and a trimSize of "6x9" leave a kdp-5x8 page at 0.75 and 5.0.
    convert::apply_book_settings(j, layout, convert::SettingsUse::Typography);
    styles = convert::style_texts(j);
}

TEST(ExportPresets, ListIsTheSevenBuiltInPresetsExactly) {
    const std::string expected = testing::read_file(fs::path(OLVANE_FIXTURES_DIR) / "export" / "presets.json");
    ASSERT_FALSE(expected.empty());
    // The comparison is on the dumped text, so key order, two-space indentation, number spelling
    // and the final newline all count, not just the values. A change to a built-in preset needs
    // the same change in the fixture.
    EXPECT_EQ(get_export_presets().dump(2) + "\n", expected);
}

TEST(ExportPresets, EveryPresetHasAllKeysAndEpubPresetsStartChaptersOnTheRight) {
    auto list = get_export_presets();
    ASSERT_EQ(list.size(), 7u);
    for (const auto& p : list) EXPECT_EQ(p.size(), 21u) << p["id"];
    EXPECT_EQ(list[5]["id"], "apple-epub");
    EXPECT_EQ(list[5]["recto_chapter_start"], true);
    EXPECT_EQ(list[6]["recto_chapter_start"], true);
    // The number kinds must survive the trip to JSON: a width of five inches is written as 5.0,
    // not 5, while the font size stays an integer.
    EXPECT_EQ(list[0]["trim_width"].dump(), "5.0");
    EXPECT_TRUE(list[0]["font_size"].is_number_integer());
    // The stored text of preset 5, apple-epub, doesn't have this key, yet the list above shows it
    // as true. The value is therefore filled in when the text is read, which is also why that
    // preset still counts 21 keys.
    EXPECT_THAT(builtin_preset_texts()[5], ::testing::Not(::testing::HasSubstr("recto_chapter_start")));
}

// Builds a variant of the first built-in preset with one key changed. An empty value removes the
// key; anything else is parsed as JSON, so a text value must bring its own quotes, as "\"0.1\""
// does for the gutter.
std::string preset_text_with(const std::string& key, const std::string& value_or_remove) {
    auto j = nlohmann::ordered_json::parse(builtin_preset_texts()[0]);
    if (value_or_remove.empty()) j.erase(key);
    else j[key] = nlohmann::ordered_json::parse(value_or_remove);
    return j.dump(2);
}

// Edits the raw text for values that can't pass through the JSON library, such as 1e999, which its
// parser refuses as out of range. It changes the first match, and the searched text must occur,
// since replace throws when find returns npos.
std::string replaced(std::string_view text, const std::string& from, const std::string& to) {
    std::string s(text);
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(ReadPreset, AcceptsOnlyCompleteWellTypedTexts) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    // Each row changes one thing in a text that otherwise reads, so a wrong result points at one
    // rule. The 32-bit row uses 4294967296, one more than the largest unsigned 32-bit value. Whole
    // numbers are fine in float fields, but a fraction is not fine in an integer field.
    const Case cases[] = {
        {"built-in text", std::string(builtin_preset_texts()[0]), true},
        {"missing header_rule", preset_text_with("header_rule", ""), false},
        {"missing name", preset_text_with("name", ""), false},
        {"missing recto_chapter_start", preset_text_with("recto_chapter_start", ""), true},
        {"fractional font size", preset_text_with("font_size", "11.5"), false},
        {"negative spacing", preset_text_with("paragraph_spacing", "-1"), false},
        {"font size over 32 bits", preset_text_with("font_size", "4294967296"), false},
        {"integer float field", preset_text_with("trim_width", "6"), true},
        {"text in a float field", preset_text_with("gutter", "\"0.1\""), false},
        {"infinite line height", replaced(builtin_preset_texts()[0], "\"line_height\": 1.3", "\"line_height\": 1e999"),
         false},
        {"number as a flag", preset_text_with("header_rule", "1"), false},
        {"extra key", preset_text_with("bleed", "0.125"), true},
        {"trailing text", std::string(builtin_preset_texts()[0]) + " x", false},
        {"trailing white space", std::string(builtin_preset_texts()[0]) + " \n", true},
        {"not an object", "[1]", false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_preset(c.text).has_value(), c.valid) << c.what;
    // Being valid without the key isn't enough; the reader must also settle on a value, and a
    // missing recto_chapter_start means true.
    auto missing_recto = read_preset(preset_text_with("recto_chapter_start", ""));
    ASSERT_TRUE(missing_recto);
    EXPECT_TRUE(missing_recto->recto_chapter_start);
}

TEST(FindPreset, MatchesIdsByteForByte) {
    auto p = find_preset("kdp-6x9");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->name, "KDP Paperback 6\u00d79\"");
    EXPECT_EQ(p->margin_inside, 0.8);
    // A different case, a leading space and an empty id all miss, so ids are neither trimmed nor
    // folded. The error repeats the id as given; for the empty id the message ends right after the
    // colon and space.
    for (const char* id : {"KDP-6x9", " kdp-6x9", "", "nope"}) {
        auto missing = find_preset(id);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), std::string("Unknown export preset: ") + id);
    }
}

TEST(PresetToLayoutSettings, EveryPresetWithEveryTypography) {
    struct Style {
        const char* typography;
        std::optional<double> line_height;  // none: the preset's own
        std::optional<std::uint32_t> spacing;
    };
    // An empty optional means the typography leaves the preset's value alone. Fiction's spacing of
    // 0 is a real value and not an absence: value_or below gives 0 for it, whatever the preset
    // has. "Fiction" and " fiction" show that a near match counts as no typography at all.
    const Style styles[] = {{"fiction", 1.15, 0u}, {"nonfiction", 1.2, 4u}, {"Fiction", {}, {}},
                            {"poetry", {}, {}},    {"", {}, {}},           {" fiction", {}, {}}};
    for (const auto& p : builtin_presets()) {
        for (const auto& s : styles) {
            SCOPED_TRACE(p.id + " / " + s.typography);
            const BookLayoutSettings l = preset_to_layout_settings(p, s.typography);
            EXPECT_EQ(l.trim_width, p.trim_width);
            EXPECT_EQ(l.trim_height, p.trim_height);
            EXPECT_EQ(l.margin_top, p.margin_top);
            EXPECT_EQ(l.margin_bottom, p.margin_bottom);
            EXPECT_EQ(l.margin_inside, p.margin_inside);
            EXPECT_EQ(l.margin_outside, p.margin_outside);
            EXPECT_EQ(l.gutter, p.gutter);
            EXPECT_EQ(l.font_family, p.font_family);
            EXPECT_EQ(l.font_size, p.font_size);
            EXPECT_EQ(l.first_line_indent, p.first_line_indent);
            EXPECT_EQ(l.header_style, p.header_style);
            EXPECT_EQ(l.header_rule, p.header_rule);
            EXPECT_EQ(l.numbering_position, p.numbering_position);
            EXPECT_EQ(l.chapter_drop, p.chapter_drop);
            EXPECT_EQ(l.recto_chapter_start, p.recto_chapter_start);
            EXPECT_EQ(l.line_height, s.line_height.value_or(p.line_height));
            EXPECT_EQ(l.paragraph_spacing, s.spacing.value_or(p.paragraph_spacing));
            // These last five values come out the same for each preset and typography. A book's
            // own settings can change them later in an export.
            EXPECT_FALSE(l.heading_font.has_value());
            EXPECT_EQ(l.scene_break_style, "asterisks");
            EXPECT_EQ(l.scene_break_custom, "");
            EXPECT_EQ(l.structure, "part_chapter_section");
            EXPECT_EQ(l.toc_depth, "chapters");
        }
    }
}

TEST(PresetToLayoutSettings, Kdp5x8AndAppleEpubExamples) {
    auto kdp = find_preset("kdp-5x8");
    ASSERT_TRUE(kdp.ok());
    auto nonfiction = preset_to_layout_settings(*kdp, "nonfiction");
    EXPECT_EQ(nonfiction.font_size, 11u);
    EXPECT_EQ(nonfiction.font_family, "EB Garamond");
    EXPECT_EQ(nonfiction.line_height, 1.2);
    EXPECT_EQ(nonfiction.paragraph_spacing, 4u);
    // An unknown typography keeps the preset's own 1.3, where nonfiction above replaced it with
    // 1.2.
    EXPECT_EQ(preset_to_layout_settings(*kdp, "poetry").line_height, 1.3);
    auto apple = find_preset("apple-epub");
    ASSERT_TRUE(apple.ok());
    auto l = preset_to_layout_settings(*apple, "fiction");
    EXPECT_EQ(l.line_height, 1.15);
    // One sum stands for five checks: as long as no margin is negative, a total of 0.0 means each
    // of them is zero.
    EXPECT_EQ(l.margin_top + l.margin_bottom + l.margin_inside + l.margin_outside + l.gutter, 0.0);
    EXPECT_EQ(l.header_style, "none");
    EXPECT_EQ(l.numbering_position, "none");
    EXPECT_EQ(l.chapter_drop, 0.0);
    EXPECT_TRUE(l.recto_chapter_start);
}

TEST(BookStructure, OnlyATextUnderStructureCounts) {
    EXPECT_EQ(book_structure(std::nullopt), "part_chapter_section");
    EXPECT_EQ(book_structure(std::string("not json")), "part_chapter_section");
    EXPECT_EQ(book_structure(std::string("{}")), "part_chapter_section");
    EXPECT_EQ(book_structure(std::string("[1]")), "part_chapter_section");
    // A value of the wrong type is treated like a missing one and gives the default, with no
    // error.
    EXPECT_EQ(book_structure(std::string(R"({"structure":3})")), "part_chapter_section");
    EXPECT_EQ(book_structure(std::string(R"({"structure":"chapter_section"})")), "chapter_section");
}

TEST(ApplyBookSettings, EachKeyOnlyWhenItsTextReads) {
    struct Case {
        const char* settings;
        // What the layout should hold after the settings are applied. Kdp-5x8 with fiction starts
        // at size 11 and line height 1.15, so a row expecting those two values says that its
        // setting was ignored.
        std::uint32_t font_size;
        double line_height;
    };
    // Both settings are read from JSON texts, so the bare numbers 14 and 1.5 are ignored. The
    // whole text must be a number: "1.5x" fails, and "11.5" fails as a body size because that has
    // to be whole. A leading plus is accepted. The largest body size is 4294967295, and one more
    // is ignored, not wrapped round.
    const Case cases[] = {
        {R"({"bodySize":"14"})", 14, 1.15},
        {R"({"bodySize":"+14"})", 14, 1.15},
        {R"({"bodySize":"11.5"})", 11, 1.15},
        {R"({"bodySize":14})", 11, 1.15},
        {R"({"bodySize":"4294967296"})", 11, 1.15},
        {R"({"bodySize":"4294967295"})", 4294967295u, 1.15},
        {R"({"bodySize":""})", 11, 1.15},
        {R"({"lineSpacing":"1.5"})", 11, 1.5},
        {R"({"lineSpacing":"+2"})", 11, 2.0},
        {R"({"lineSpacing":"NaN"})", 11, 1.15},
        {R"({"lineSpacing":"inf"})", 11, 1.15},
        {R"({"lineSpacing":"-infinity"})", 11, 1.15},
        // One rule with the book's own layout: a spacing of zero or less cannot be set.
        {R"({"lineSpacing":"-1.5"})", 11, 1.15},
        {R"({"lineSpacing":"0"})", 11, 1.15},
        {R"({"lineSpacing":"1e999"})", 11, 1.15},
        {R"({"lineSpacing":"1.5x"})", 11, 1.15},
        {R"({"lineSpacing":1.5})", 11, 1.15},
        {R"({"marginTop":"2","trimSize":"6x9"})", 11, 1.15},
        {"not json", 11, 1.15},
    };
    auto preset = find_preset("kdp-5x8");
    ASSERT_TRUE(preset.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // A fresh layout for each row, because settings are written in place and a value from one
        // row would otherwise show up in the next.
        BookLayoutSettings l = preset_to_layout_settings(*preset, "fiction");
        StyleTexts styles;
        apply_book_settings(c.settings, l, styles);
        EXPECT_EQ(l.font_size, c.font_size);
        EXPECT_EQ(l.line_height, c.line_height);
        EXPECT_EQ(l.margin_top, 0.75);
        EXPECT_EQ(l.trim_width, 5.0);
        EXPECT_EQ(styles.body_font, "serif");
    }
}

TEST(ApplyBookSettings, FontsAndSceneBreaksReachLayoutAndStyles) {
    BookLayoutSettings l;
    StyleTexts styles;
    apply_book_settings(R"({"bodyFont":"Cardo","headingFont":"Inter","scene_break_style":"custom",
        "scene_break_custom":"~","toc_depth":"chapters_sections"})",
                        l, styles);
    // The same key lands in two places: the layout that sets the page and the style texts. Both
    // are checked so that they can't drift apart.
    EXPECT_EQ(l.font_family, "Cardo");
    EXPECT_EQ(l.heading_font, "Inter");
    EXPECT_EQ(l.scene_break_style, "custom");
    EXPECT_EQ(l.scene_break_custom, "~");
    EXPECT_EQ(l.toc_depth, "chapters_sections");
    EXPECT_EQ(styles.body_font, "Cardo");
    EXPECT_EQ(styles.heading_font, "Inter");
    EXPECT_EQ(styles.scene_break_style, "custom");
    EXPECT_EQ(styles.scene_break_custom, "~");

    BookLayoutSettings untouched;
    StyleTexts defaults;
    // Null and a number both count as not set. The two targets then fall back differently: the
    // layout keeps Crimson Pro and no heading font, while the style texts say serif for both.
    apply_book_settings(R"({"bodyFont":null,"headingFont":7})", untouched, defaults);
    EXPECT_EQ(untouched.font_family, "Crimson Pro");
    EXPECT_FALSE(untouched.heading_font.has_value());
    EXPECT_EQ(defaults.body_font, "serif");
    EXPECT_EQ(defaults.heading_font, "serif");
}

}  // namespace
}  // namespace olvane
