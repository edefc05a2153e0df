// `get_resolved_layout` answers the layout an export of the book sets: a
// preset's page with the book's typography over it, or the book's own layout,
// resolved by the code the export jobs run. The interface shows these figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "convert/pdf_tools.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

// Millimetres in an inch. The layout is answered in inches while some settings are in millimetres,
// so a width of 152.4 mm is expected as 152.4 / 25.4 = 6.
constexpr double kMm = 25.4;

void set_settings(testing::TestCore& t, const std::string& settings) {
    // Writes the column directly, which lets a test store text that is not JSON. The whole column
    // is replaced, so no case inherits a setting from the one before it.
    auto set = t.pool().exec("UPDATE books SET settings_json = ? WHERE id = 'b'", {settings});
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(set.ok()) << set.error();
}

Json layout(testing::TestCore& t, const std::optional<std::string>& preset, const std::string& typography = "fiction") {
    Json args = {{"bookId", "b"}, {"typography", typography}};
    // Without a preset the key is still sent, as null. Both branches are wrapped in Json because
    // the conditional needs one common type.
    args["presetId"] = preset ? Json(*preset) : Json(nullptr);
    return t.ok("get_resolved_layout", args);
}

struct PresetCase {
    const char* name;
    const char* settings;
    const char* typography;
    const char* font;
    std::uint32_t size;
    double line_height;
    std::uint32_t spacing;
};

// The preset's page, the style's leading and spacing, then the book's own body
// font, size and line spacing where its settings hold them as readable text.
TEST(ResolvedLayout, APresetTakesTheBooksTypographyOverItsPage) {
    testing::TestCore t;
    testing::add_stored_book(t, "b", "Book", "Ann", {});
    // Font size and line spacing count only when stored as text that reads in full: "11" gives 11,
    // while "11.5" and the number 14 both leave the preset's 12. Likewise "1.5" is taken and the
    // number 1.6 is not. The style supplies 1.15 and 0 for fiction, 1.2 and 4 for nonfiction; a
    // line spacing of "2.0" replaces the leading but leaves the paragraph spacing at 4.
    const PresetCase cases[] = {
        {"the preset alone", "{}", "fiction", "EB Garamond", 12, 1.15, 0},
        {"settings that are no JSON", "{oops", "nonfiction", "EB Garamond", 12, 1.2, 4},
        {"the book's font, size and spacing", R"({"bodyFont":"Lora","bodySize":"11","lineSpacing":"1.5"})", "fiction",
         "Lora", 11, 1.5, 0},
        {"the book's spacing over non-fiction", R"({"lineSpacing":"2.0"})", "nonfiction", "EB Garamond", 12, 2.0, 4},
        {"sizes that do not read", R"({"bodySize":"11.5","lineSpacing":1.6})", "fiction", "EB Garamond", 12, 1.15, 0},
        {"a size given as a number", R"({"bodySize":14,"bodyFont":""})", "fiction", "", 12, 1.15, 0},
        {"a page of its own, which the preset's replaces", R"({"trimSize":"a4","marginTop":30,"headerRule":false})",
         "fiction", "EB Garamond", 12, 1.15, 0},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.name);
        set_settings(t, c.settings);
        const Json l = layout(t, "kdp-5.5x8.5", c.typography);
        EXPECT_EQ(l["font_family"], c.font);
        EXPECT_EQ(l["font_size"], c.size);
        EXPECT_DOUBLE_EQ(l["line_height"].get<double>(), c.line_height);
        EXPECT_EQ(l["paragraph_spacing"], c.spacing);
        // The page is the preset's whatever the book says.
        EXPECT_DOUBLE_EQ(l["trim_width"].get<double>(), 5.5);
        EXPECT_DOUBLE_EQ(l["trim_height"].get<double>(), 8.5);
        EXPECT_DOUBLE_EQ(l["margin_top"].get<double>(), 0.75);
        EXPECT_DOUBLE_EQ(l["margin_outside"].get<double>(), 0.6);
        EXPECT_DOUBLE_EQ(l["gutter"].get<double>(), 0.13);
        EXPECT_EQ(l["header_rule"], true);
    }
}

struct OwnCase {
    const char* name;
    const char* settings;
    // Expected values in inches, in the order the rows list them.
    double trim_width, trim_height, top, bottom, inside, outside, gutter;
    const char* font;
    std::uint32_t size;
    double line_height, indent;
};

// Without a preset: the book's own layout, every key under each of its
// spellings, and the program's defaults for what the settings leave out.
TEST(ResolvedLayout, WithoutAPresetTheBooksOwnLayoutWithTheProgramsDefaults) {
    testing::TestCore t;
    testing::add_stored_book(t, "b", "Book", "Ann", {});
    // Margins such as marginTop are millimetres: 25.4 gives 1 and 12.7 gives 0.5. A stored 0 is a
    // value, not a gap, so marginOuter 0 stays 0 and does not become 0.6. Where both spellings are
    // present the inch keys win: trim_height 7 over customHeight 0, margin_inside 1 over
    // marginInner 10, font_size 10 over bodySize "12". customWidth 127 gives 5, but under the
    // unknown trim name "A4" it is ignored. A line_height of 0 falls back to 1.3.
    const OwnCase cases[] = {
        {"no settings", "{}", 5.5, 8.5, 0.75, 0.75, 0.75, 0.6, 0.13, "Crimson Pro", 12, 1.3, 0.2},
        {"settings without margins", R"({"trimSize":"trade","bodySize":"11"})", 152.4 / kMm, 9, 0.75, 0.75, 0.75, 0.6,
         0.13, "Crimson Pro", 11, 1.3, 0.2},
        {"the dialog's defaults",
         R"({"trimSize":"trade","marginTop":20,"marginBottom":20,"marginInner":22,"marginOuter":18,"bodyFont":"Crimson Pro","bodySize":"12","lineSpacing":"1.5","first_line_indent":0.25})",
         152.4 / kMm, 9, 20 / kMm, 20 / kMm, 22 / kMm, 18 / kMm, 0.13, "Crimson Pro", 12, 1.5, 0.25},
        {"a pocket book",
         R"({"trimSize":"pocket","marginTop":25.4,"marginBottom":12.7,"marginInner":19.05,"marginOuter":0,"bodyFont":"Lora","bodySize":"+10","lineSpacing":"1.2"})",
         107.95 / kMm, 174.5 / kMm, 1, 0.5, 0.75, 0, 0.13, "Lora", 10, 1.2, 0.2},
        {"a custom trim and inch keys",
         R"({"trimSize":"custom","customWidth":127,"customHeight":0,"trim_height":7,"gutter":0,"font_size":10,"bodySize":"12","margin_inside":1,"marginInner":10})",
         5, 7, 0.75, 0.75, 1, 0.6, 0, "Crimson Pro", 10, 1.3, 0.2},
        {"an unknown trim name", R"({"trimSize":"A4","customWidth":100})", 5.5, 8.5, 0.75, 0.75, 0.75, 0.6, 0.13,
         "Crimson Pro", 12, 1.3, 0.2},
        {"a line spacing the writers cannot set", R"({"line_height":0})", 5.5, 8.5, 0.75, 0.75, 0.75, 0.6, 0.13,
         "Crimson Pro", 12, 1.3, 0.2},
    };
    for (const OwnCase& c : cases) {
        SCOPED_TRACE(c.name);
        set_settings(t, c.settings);
        const Json l = layout(t, std::nullopt);
        // The expected values come from divisions by 25.4, so they are compared to within a few
        // units in the last place, not exactly.
        EXPECT_DOUBLE_EQ(l["trim_width"].get<double>(), c.trim_width);
        EXPECT_DOUBLE_EQ(l["trim_height"].get<double>(), c.trim_height);
        EXPECT_DOUBLE_EQ(l["margin_top"].get<double>(), c.top);
        EXPECT_DOUBLE_EQ(l["margin_bottom"].get<double>(), c.bottom);
        EXPECT_DOUBLE_EQ(l["margin_inside"].get<double>(), c.inside);
        EXPECT_DOUBLE_EQ(l["margin_outside"].get<double>(), c.outside);
        EXPECT_DOUBLE_EQ(l["gutter"].get<double>(), c.gutter);
        EXPECT_EQ(l["font_family"], c.font);
        EXPECT_EQ(l["font_size"], c.size);
        EXPECT_DOUBLE_EQ(l["line_height"].get<double>(), c.line_height);
        EXPECT_DOUBLE_EQ(l["first_line_indent"].get<double>(), c.indent);
    }
}

TEST(ResolvedLayout, ThePdfOfTheBooksOwnLayoutHasItsPage) {
    testing::TestCore t;
    testing::add_stored_book(t, "b", "Book", "Ann",
                             {{"c", "chapter", "One", std::nullopt, 0}, {"s", "section", "Scene", "c", 0, "<p>Kilo.</p>"}});
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body'").ok());
    set_settings(t, R"({"trimSize":"trade","bodySize":"11"})");
    // The expected page is taken from the command's answer and not from constants, which ties the
    // figures shown to the user to the file the export writes.
    const Json l = layout(t, std::nullopt);
    const auto file = t.data_dir() / "exports" / "own.pdf";
    t.ok("export_full_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", file.string()}});
    // A PDF point is 1/72 inch, so 6 by 9 inches becomes "432 x 648 pts". Rounding absorbs the
    // conversion from millimetres, and the g format prints no trailing decimals.
    const std::string points = fmt::format("{:g} x {:g} pts", std::round(l["trim_width"].get<double>() * 72),
                                           std::round(l["trim_height"].get<double>() * 72));
    EXPECT_THAT(testing::pdf_info(file), ::testing::HasSubstr(points));
}

TEST(ResolvedLayout, AnUnknownBookOrPresetIsRefused) {
    testing::TestCore t;
    testing::add_stored_book(t, "b", "Book", "Ann", {});
    // presetId and typography are left out here: the unknown book is reported without them.
    EXPECT_EQ(t.err("get_resolved_layout", {{"bookId", "nobody"}}), "Book not found: nobody");
    EXPECT_EQ(t.err("get_resolved_layout", {{"bookId", "b"}, {"presetId", "nope"}}), "Unknown export preset: nope");
    // A number where text is expected must fail, but the wording is left open.
    EXPECT_FALSE(t.err("get_resolved_layout", {{"bookId", 3}}).empty());
}

}  // namespace
}  // namespace olvane
