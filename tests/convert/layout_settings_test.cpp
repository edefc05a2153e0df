/*
 * Pins how the JSON of a book's layout becomes a BookLayoutSettings, and how the writers use the
 * line height in it. parse_book_layout_settings reads two families of keys into the same fields:
 * snake_case lengths taken as inches, and camelCase ones in millimetres that are divided by 25.4.
 * A value that does not read leaves the next key, or in the end the default, to fill the field, so
 * the parser has no error result to check. The last test skips the parser and hands bad line
 * heights straight to the DOCX, RTF and Typst writers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "convert/docx_writer.h"
#include "convert/export_nodes.h"
#include "convert/layout_settings.h"
#include "convert/rtf_writer.h"
#include "convert/typst_book.h"

namespace olvane::convert {
namespace {

// The numbers are written out here, so a changed default in the struct fails until this list
// changes too. Only header_style is compared with a freshly built BookLayoutSettings, which lets
// its default move freely. The input is streamed so that a failure names the JSON behind it.
void expect_defaults(const BookLayoutSettings& s, const std::string& input) {
    const BookLayoutSettings d;
    EXPECT_EQ(s.trim_width, 5.5) << input;
    EXPECT_EQ(s.trim_height, 8.5) << input;
    EXPECT_EQ(s.margin_top, 0.75) << input;
    EXPECT_EQ(s.margin_bottom, 0.75) << input;
    EXPECT_EQ(s.margin_inside, 0.75) << input;
    EXPECT_EQ(s.margin_outside, 0.6) << input;
    EXPECT_EQ(s.gutter, 0.13) << input;
    EXPECT_EQ(s.font_family, "Crimson Pro") << input;
    EXPECT_EQ(s.font_size, 12u) << input;
    EXPECT_EQ(s.first_line_indent, 0.2) << input;
    EXPECT_EQ(s.line_height, 1.3) << input;
    EXPECT_EQ(s.chapter_drop, 2.0) << input;
    EXPECT_TRUE(s.header_rule) << input;
    EXPECT_FALSE(s.heading_font.has_value()) << input;
    EXPECT_EQ(s.header_style, d.header_style) << input;
    EXPECT_EQ(s.structure, "part_chapter_section") << input;
}

TEST(LayoutSettings, AnythingButAnObjectGivesTheDefaults) {
    // The empty object stands among the broken inputs because it has no key to read and so ends at
    // the same values. The truncated object must come back as defaults too: nothing here catches
    // an exception from the parser.
    for (std::string input : {"{}", "null", "[1,2]", "", "not json", "{\"trimSize\":", "42", "\"text\""})
        expect_defaults(parse_book_layout_settings(input), input);
}

TEST(LayoutSettings, TheDialogsOwnDefaults) {
    auto s = parse_book_layout_settings(
        R"({"trimSize":"trade","marginTop":20,"marginBottom":20,"marginInner":22,"marginOuter":18,)"
        R"("bodySize":"12","lineSpacing":"1.5","headingFont":"Crimson Pro","bodyFont":"Lora"})");
    // Six inches reached through millimetres. EXPECT_EQ compares doubles exactly, so the rounding
    // of the division is part of the expected value; dividing in another order could change the
    // last digit and fail here.
    EXPECT_EQ(s.trim_width, 6.000000000000001);
    EXPECT_EQ(s.trim_height, 9.0);
    EXPECT_EQ(s.margin_top, 0.7874015748031497);
    EXPECT_EQ(s.margin_bottom, 0.7874015748031497);
    EXPECT_EQ(s.margin_inside, 0.8661417322834646);
    EXPECT_EQ(s.margin_outside, 0.7086614173228347);
    EXPECT_EQ(s.line_height, 1.5);
    EXPECT_EQ(s.heading_font, "Crimson Pro");
    EXPECT_EQ(s.font_family, "Lora");
}

struct Case {
    const char* json;
    // A pointer to member lets one table check different fields of type double; font_size and the
    // flags have other types and are tested apart.
    double BookLayoutSettings::*field;
    double expected;
};

// Precedence is settled field by field: trim_width 6 beside "a4" gives width 6, while the height
// still comes from a4 as 297 / 25.4. A value of the wrong JSON type counts as absent, so
// margin_top "1" gives way to marginTop 50.8, which is 2 inches. Custom page sizes must be above
// zero, but margins may be zero or negative. Size names are case-sensitive, and lineSpacing is
// read only from a string that is a number from its first character on.
TEST(LayoutSettings, LengthsAndTrimSizes) {
    const Case cases[] = {
        {R"({"trim_width": 6, "trimSize": "a4"})", &BookLayoutSettings::trim_width, 6},
        {R"({"trim_width": 6, "trimSize": "a4"})", &BookLayoutSettings::trim_height, 297 / 25.4},
        {R"({"trimSize": "custom", "customWidth": 0, "customHeight": 200})", &BookLayoutSettings::trim_width, 5.5},
        {R"({"trimSize": "custom", "customWidth": 0, "customHeight": 200})", &BookLayoutSettings::trim_height, 200 / 25.4},
        {R"({"customWidth": 127})", &BookLayoutSettings::trim_width, 5},
        {R"({"customWidth": -3})", &BookLayoutSettings::trim_width, 5.5},
        {R"({"trimSize": "letter"})", &BookLayoutSettings::trim_width, 5.5},
        {R"({"trimSize": "A4"})", &BookLayoutSettings::trim_height, 8.5},
        {R"({"trimSize": "pocket"})", &BookLayoutSettings::trim_width, 107.95 / 25.4},
        {R"({"trimSize": "digest"})", &BookLayoutSettings::trim_height, 215.9 / 25.4},
        {R"({"trimSize": 5, "customHeight": 254})", &BookLayoutSettings::trim_height, 10},
        {R"({"marginTop": 0})", &BookLayoutSettings::margin_top, 0},
        {R"({"marginTop": "20"})", &BookLayoutSettings::margin_top, 0.75},
        {R"({"marginTop": -5})", &BookLayoutSettings::margin_top, -5 / 25.4},
        {R"({"margin_top": 1, "marginTop": 50.8})", &BookLayoutSettings::margin_top, 1},
        {R"({"margin_top": "1", "marginTop": 50.8})", &BookLayoutSettings::margin_top, 2},
        {R"({"gutter": 0.25})", &BookLayoutSettings::gutter, 0.25},
        {R"({"first_line_indent": 0})", &BookLayoutSettings::first_line_indent, 0},
        {R"({"chapter_drop": 1.5})", &BookLayoutSettings::chapter_drop, 1.5},
        {R"({"lineSpacing": 1.5})", &BookLayoutSettings::line_height, 1.3},
        {R"({"lineSpacing": "2.0"})", &BookLayoutSettings::line_height, 2.0},
        {R"({"lineSpacing": "+1.25e0"})", &BookLayoutSettings::line_height, 1.25},
        {R"({"lineSpacing": " 2"})", &BookLayoutSettings::line_height, 1.3},
        {R"({"line_height": 1.2, "lineSpacing": "2.0"})", &BookLayoutSettings::line_height, 1.2},
        // Spacing that cannot be set keeps the default.
        {R"({"lineSpacing": "inf"})", &BookLayoutSettings::line_height, 1.3},
        {R"({"lineSpacing": "NaN"})", &BookLayoutSettings::line_height, 1.3},
        {R"({"lineSpacing": "-1"})", &BookLayoutSettings::line_height, 1.3},
        {R"({"lineSpacing": "0"})", &BookLayoutSettings::line_height, 1.3},
        {R"({"line_height": 0})", &BookLayoutSettings::line_height, 1.3},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_book_layout_settings(c.json).*c.field, c.expected) << c.json;
}

TEST(LayoutSettings, SizesFlagsAndTexts) {
    // The default is 12, so a result of 12 shows that the value was refused. bodySize has to be a
    // string of a whole number, with a leading plus allowed; the bare number 11 is not taken.
    EXPECT_EQ(parse_book_layout_settings(R"({"bodySize": 11})").font_size, 12u);
    EXPECT_EQ(parse_book_layout_settings(R"({"bodySize": "+11"})").font_size, 11u);
    EXPECT_EQ(parse_book_layout_settings(R"({"bodySize": "11pt"})").font_size, 12u);
    EXPECT_EQ(parse_book_layout_settings(R"({"bodySize": "11.5"})").font_size, 12u);
    // A size past 2^32-1 does not read (it is no size modulo anything).
    EXPECT_EQ(parse_book_layout_settings(R"({"bodySize": "4294967307"})").font_size, 12u);
    // The largest value 32 unsigned bits hold still reads. The one refused above, 4294967307, is
    // 2^32 + 11 and would come out as a believable 11 if it wrapped.
    EXPECT_EQ(parse_book_layout_settings(R"({"bodySize": "4294967295"})").font_size, 4294967295u);
    EXPECT_EQ(parse_book_layout_settings(R"({"bodySize": "99999999999999999999"})").font_size, 12u);
    // A fractional font_size is passed over and not rounded, which leaves the field to bodySize.
    EXPECT_EQ(parse_book_layout_settings(R"({"font_size": 10.5, "bodySize": "10"})").font_size, 10u);
    EXPECT_EQ(parse_book_layout_settings(R"({"paragraph_spacing": -3})").paragraph_spacing, 0u);
    EXPECT_EQ(parse_book_layout_settings(R"({"paragraph_spacing": 6})").paragraph_spacing, 6u);
    // Here the camelCase key wins, the reverse of the lengths and fonts. The default is true, so
    // false can only have come from headerRule in this line and, as "no" is not a boolean, from
    // header_rule in the next.
    EXPECT_FALSE(parse_book_layout_settings(R"({"headerRule": false, "header_rule": true})").header_rule);
    EXPECT_FALSE(parse_book_layout_settings(R"({"headerRule": "no", "header_rule": false})").header_rule);
    // An empty heading font is a value of its own, distinct from the default, where the optional
    // holds nothing.
    EXPECT_EQ(parse_book_layout_settings(R"({"headingFont": ""})").heading_font, "");
    EXPECT_EQ(parse_book_layout_settings(R"({"bodyFont": ""})").font_family, "");
    EXPECT_EQ(parse_book_layout_settings(R"({"font_family": "Lora", "bodyFont": "Inter"})").font_family, "Lora");
    auto s = parse_book_layout_settings(
        R"({"header_style":"upcase","numbering_position":"none","recto_chapter_start":false,)"
        R"("scene_break_style":"custom","scene_break_custom":" ~ ","structure":"chapter_section","toc_depth":"x"})");
    EXPECT_EQ(s.header_style, "upcase");
    EXPECT_EQ(s.numbering_position, "none");
    EXPECT_FALSE(s.recto_chapter_start);
    EXPECT_EQ(s.scene_break_style, "custom");
    EXPECT_EQ(s.scene_break_custom, " ~ ");
    EXPECT_EQ(s.structure, "chapter_section");
    // These texts are stored as they come: even "x" is kept as a depth, so code that uses the
    // field has to cope with it.
    EXPECT_EQ(s.toc_depth, "x");
}

TEST(LayoutSettings, CopiesAreIndependent) {
    BookLayoutSettings a = parse_book_layout_settings(R"({"headingFont":"Lora"})");
    BookLayoutSettings b = a;
    b.heading_font = "Inter";
    b.font_family = "Roboto";
    EXPECT_EQ(a.heading_font, "Lora");
    EXPECT_EQ(a.font_family, "Crimson Pro");
}

// A line spacing that cannot be set gives every writer the one default of the
// layout: the DOCX, RTF and Typst outputs are those of a layout that names it.
TEST(LayoutSettings, EveryWriterSpacesUnsettableLinesByTheOneDefault) {
    const doc::Book book = testing::book_of({testing::node("chapter", "One", "body", {}, "<p>Words.</p>")});
    BookLayoutSettings named;
    named.line_height = kDefaultLineHeight;
    // Gives the line spacing of the default style, or nothing if the export fails or has no such
    // style.
    auto docx_line = [&](const BookLayoutSettings& l) -> std::optional<std::int32_t> {
        auto d = nodes_to_docx(book, "T", "A", "serif", "serif", l, false);
        EXPECT_TRUE(d.ok()) << d.error();
        if (!d.ok()) return std::nullopt;
        for (const docx::Style& s : d->styles)
            if (s.is_default) return s.line_spacing;
        return std::nullopt;
    };
    auto typst = [&](const BookLayoutSettings& l) {
        auto s = typst_book_source(book, "T", "A", l, false);
        EXPECT_TRUE(s.ok()) << s.error();
        return s.ok() ? s->main : std::string();
    };
    // Word counts line spacing in 240ths of a line, so 1.3 becomes 312 and 1.5 becomes 360.
    // Asserting the number first also keeps the loop below from comparing two empty results as
    // equal.
    ASSERT_EQ(docx_line(named), std::optional<std::int32_t>(312));
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0, 0.0}) {
        BookLayoutSettings l;
        // Set directly on the field, because the parser would already have put the default in its
        // place.
        l.line_height = bad;
        EXPECT_EQ(l.settable_line_height(), kDefaultLineHeight) << bad;
        EXPECT_EQ(docx_line(l), docx_line(named)) << bad;
        EXPECT_EQ(nodes_to_rtf(book, "T", "A", l), nodes_to_rtf(book, "T", "A", named)) << bad;
        EXPECT_EQ(typst(l), typst(named)) << bad;
    }
    BookLayoutSettings set;
    set.line_height = 1.5;
    EXPECT_EQ(set.settable_line_height(), 1.5);
    EXPECT_EQ(docx_line(set), std::optional<std::int32_t>(360));
    // Shows that line height does reach the RTF, without which the equalities in the loop would
    // prove nothing.
    EXPECT_NE(nodes_to_rtf(book, "T", "A", set), nodes_to_rtf(book, "T", "A", named));
}

}  // namespace
}  // namespace olvane::convert
