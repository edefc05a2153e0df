/*
 * Checks the layer below the book: turning one stored text, be it an editor document, HTML or
 * plain text, into Typst markup, along with the escaping and unit helpers. A MarkupContext is
 * built from a layout and a caller's picture list, and each conversion adds its pictures to that
 * list, so reusing a context carries the numbering on. Two tables of cases live in JSON fixtures
 * and can be rewritten from the current output; the other tests state their expected markup in
 * place.
 */
#include <gtest/gtest.h>

#include <string>

#include "convert/layout_settings.h"
#include "convert/typst_escape.h"
#include "convert/typst_markup.h"
#include "convert/typst_units.h"
#include "convert/fixture.h"
#include "support/golden.h"

namespace olvane::convert {
namespace {

using nlohmann::json;

json fixture(const char* name) { return json::parse(testing::typst_fixture(name)); }

// Each case: an editor document, optional layout keys, and the exact markup.
TEST(TypstMarkup, EditorDocumentTable) {
    const json cases = fixture("json_markup_cases.json");
    // An empty table would let the loop pass without checking anything.
    ASSERT_GT(cases.size(), 0u);
    std::vector<std::string> outputs;
    for (const json& c : cases) {
        BookLayoutSettings layout;
        // The settings parser takes text, so the parsed layout object is written back to JSON
        // first. Cases without a layout run on the defaults.
        if (c.contains("layout")) layout = parse_book_layout_settings(c["layout"].dump());
        // A fresh list and context for each case, so pictures start at img_1 whatever the order of
        // the table.
        std::vector<TypstImage> images;
        MarkupContext ctx = MarkupContext::from(layout, images);
        auto markup = value_to_typst_markup(c["doc"], ctx);
        // Stops the whole test, not only this case. That also keeps an incomplete list from
        // reaching rewrite_golden_cases, which needs one output per case in table order.
        ASSERT_TRUE(markup.ok()) << c["name"] << ": " << markup.error();
        outputs.push_back(*markup);
        // While the files are being rewritten the old expectations are out of date, so they are
        // not compared; the outputs are still collected for the call after the loop.
        if (!testing::updating_golden_files()) {
            EXPECT_EQ(*markup, c["typst"].get<std::string>()) << c["name"];
        }
    }
    testing::rewrite_golden_cases(outputs, "typst/json_markup_cases.json", "typst");
}

// Stored HTML is read into the same blocks as an editor document and set by
// the same rules: every word stays, code keeps its lines, a rule is the
// book's scene break.
TEST(TypstMarkup, HtmlTable) {
    const json cases = fixture("html_markup_cases.json");
    ASSERT_GT(cases.size(), 0u);
    std::vector<std::string> outputs;
    for (const json& c : cases) {
        std::vector<TypstImage> images;
        BookLayoutSettings layout;
        MarkupContext ctx = MarkupContext::from(layout, images);
        // The added blanks and newline check that space around the HTML neither hides that it is
        // HTML nor turns up in the markup.
        auto markup = content_to_typst_inner("  " + c["html"].get<std::string>() + "\n", ctx);
        ASSERT_TRUE(markup.ok());
        outputs.push_back(*markup);
        if (!testing::updating_golden_files()) {
            EXPECT_EQ(*markup, c["typst"].get<std::string>()) << c["name"];
        }
    }
    testing::rewrite_golden_cases(outputs, "typst/html_markup_cases.json", "typst");
}

TEST(TypstMarkup, ImagesAreNumberedAcrossCalls) {
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAACXBIWXMAAAsSAAALEgHS3X78AAAAFUlEQVQI12M8YKnNgA0wMeAAg1MCAOl1ATQ4WzlJAAAAAElFTkSuQmCC";  // a 1×1 PNG
    const std::string two = R"({"type":"doc","content":[{"type":"image","attrs":{"src":"data:image/png;base64,)" + png +
                            R"("}},{"type":"image","attrs":{"src":"data:image/png;base64,)" + png + R"("}}]})";
    std::vector<TypstImage> images;
    BookLayoutSettings layout;
    // One context serves both calls. Two pictures from each make four in the list, although the
    // same bytes come back every time: equal pictures are not merged.
    MarkupContext ctx = MarkupContext::from(layout, images);
    auto first = content_to_typst_inner(two, ctx);
    auto second = content_to_typst_inner(two, ctx);
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[0].name, "img_1.png");
    EXPECT_EQ(images[3].name, "img_4.png");
    EXPECT_EQ(images[0].bytes.substr(0, 4), "\x89PNG");
    // The name in the markup has to agree with the list, so the second call starts at img_3 and
    // not again at img_1.
    EXPECT_NE(second->find("img_3.png"), std::string::npos);
}

TEST(TypstMarkup, Dispatch) {
    std::vector<TypstImage> images;
    BookLayoutSettings layout;
    MarkupContext ctx = MarkupContext::from(layout, images);
    for (const char* empty : {"", "   ", "\n\t"}) {
        auto r = content_to_typst_inner(empty, ctx);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, "") << empty;
    }
    // Plain text keeps its words (paragraphs, "#" headings).
    auto plain = content_to_typst_inner("Just some words\n\n# Head\n\nline\nnext *", ctx);
    ASSERT_TRUE(plain.ok());
    // A blank line parts paragraphs and "# Head" becomes a Typst heading. The single newline after
    // "line" becomes a forced break, a space and a backslash, since Typst would otherwise read it
    // as a space. The star is escaped so that it does not start bold text.
    EXPECT_EQ(*plain, "Just some words\n\n= Head\nline \\\nnext \\*\n\n");
    // Text that is no editor document is set as the text it is.
    auto bad = content_to_typst_inner("{oops", ctx);
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(*bad, "{oops\n\n");
    std::string deep = R"({"type":"paragraph"})";
    // Wraps the paragraph in 200 quotations, well past the limit of 128. Unlike "{oops" this is
    // valid JSON, so it is reported as an error and not set as text.
    for (int i = 0; i < 200; ++i) deep = R"({"type":"blockquote","content":[)" + deep + "]}";
    auto too_deep = content_to_typst_inner(R"({"type":"doc","content":[)" + deep + "]}", ctx);
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error(), "Section JSON is nested deeper than 128 levels");
}

TEST(TypstMarkup, ContentUnderAChapterTitle) {
    std::vector<TypstImage> images;
    BookLayoutSettings layout;
    MarkupContext ctx = MarkupContext::from(layout, images);
    const std::string doc =
        R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"One"}]},)"
        R"({"type":"paragraph","content":[{"type":"text","text":"Body"}]}]})";
    // The text already present shows that render_node_content_typst appends to its output and does
    // not replace it. The leading level-1 heading is left out, because the caller has set the
    // title itself.
    std::string out = "X";
    ASSERT_TRUE(render_node_content_typst(doc, ctx, out).ok());
    EXPECT_EQ(out, "XBody\n\n");
    auto whole = content_to_typst_inner(doc, ctx);
    ASSERT_TRUE(whole.ok());
    // The same document through content_to_typst_inner keeps its heading, and with it the break to
    // a recto page. Which of the two functions is called decides whether a title is repeated.
    EXPECT_EQ(whole->rfind("#pagebreak(weak: true, to: \"odd\")\n", 0), 0u);
    EXPECT_NE(whole->find("= One\n"), std::string::npos);

    // A level-1 heading later in the document, or a level-2 first, stays.
    const std::string level2 = R"({"type":"doc","content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"S"}]}]})";
    out.clear();
    ASSERT_TRUE(render_node_content_typst(level2, ctx, out).ok());
    EXPECT_EQ(out, "== S\n");
    // "null" counts as no content even with blanks around it, and must not be printed as a word.
    for (const char* nothing : {"null", "", "  ", " null "}) {
        out.clear();
        ASSERT_TRUE(render_node_content_typst(nothing, ctx, out).ok());
        EXPECT_EQ(out, "") << nothing;
    }
    out = "kept";
    ASSERT_TRUE(render_node_content_typst("{oops", ctx, out).ok());
    EXPECT_EQ(out, "kept{oops\n\n");
    out.clear();
    ASSERT_TRUE(render_node_content_typst("<p>html</p>", ctx, out).ok());
    EXPECT_EQ(out, "html\n\n");
}

// A passage whose kana tell that it is Japanese is set in Japanese, with the
// Japanese CJK face, in a book of another language; elsewhere nothing changes.
TEST(TypstMarkup, JapanesePassagesAreSetInJapanese) {
    struct Case {
        std::string language, text;
        // True where the passage should be wrapped in a text call that switches language and font.
        bool wrapped;
    };
    const std::vector<Case> cases = {
        {"en", "\u96e8\u306e\u591c\u3002", true},      // 雨の夜。
        {"fr", "\u30ab\u30bf\u30ab\u30ca", true},      // katakana alone
        {"zh", "\u96e8\u306e\u591c\u3002", true},
        {"en", "\u96e8\u591c\u3002", false},             // Han alone: the book's own face
        {"ja", "\u96e8\u306e\u591c\u3002", false},      // the book's language already
        {"ja-JP", "\u96e8\u306e\u591c\u3002", false},
        {"en", "Plain words.", false},
    };
    for (const Case& c : cases) {
        BookLayoutSettings layout;
        layout.language = c.language;
        layout.font_family = "Inter";
        std::vector<TypstImage> images;
        MarkupContext ctx = MarkupContext::from(layout, images);
        // Nested braces give an object when every element is a pair starting with a string, and an
        // array otherwise. The extra pair around each "content" value is what makes it an array,
        // so it cannot be dropped.
        const json doc = {{"type", "doc"},
                          {"content",
                           {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", c.text}}}}},
                            {{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", {{{"type", "text"}, {"text", c.text}}}}}}}};
        auto markup = value_to_typst_markup(doc, ctx);
        ASSERT_TRUE(markup.ok());
        const std::string open = "#text(lang: \"ja\", font: (\"Inter\", \"Liberation Sans\", ";
        if (c.wrapped) {
            // The fallback faces follow the book's own font: Inter is a sans face, so Liberation
            // Sans and the sans Japanese face are expected. Paragraph and heading are wrapped
            // separately, and the heading mark stays outside the call.
            EXPECT_EQ(markup->rfind(open, 0), 0u) << c.language << ": " << *markup;
            EXPECT_NE(markup->find("\"Noto Sans CJK JP\", \"Noto Emoji\"))[" + c.text + "]\n\n"), std::string::npos) << *markup;
            EXPECT_NE(markup->find("== " + open), std::string::npos) << *markup;
        } else {
            EXPECT_EQ(markup->find("lang:"), std::string::npos) << c.language << ": " << *markup;
            EXPECT_EQ(markup->rfind(c.text + "\n\n", 0), 0u) << *markup;
        }
    }
}

TEST(TypstEscape, StringsAndMarkup) {
    EXPECT_EQ(escape_typst_string(R"(a\b"c)"), R"(a\\b\"c)");
    EXPECT_EQ(escape_typst(""), "");
    EXPECT_EQ(escape_typst("plain words, 3.14 and 'quotes'"), "plain words, 3.14 and 'quotes'");
    // Markers count only at the start of a line: "-" and "2." are escaped here, while the "3.14"
    // above and the signs in the next check stay as they are.
    EXPECT_EQ(escape_typst("line\n- item\n2. two"), "line\n\\- item\n2\\. two");
    EXPECT_EQ(escape_typst("a - b = c + d"), "a - b = c + d");
    EXPECT_EQ(escape_typst("\\u{41}"), "\\\\u{41}");
    // Typst reads "-?" as a soft hyphen anywhere in a line, so this pair is escaped in the middle
    // of text too.
    EXPECT_EQ(escape_typst("Really-? No -?"), "Really\\-? No \\-?");
    // Every line end Typst reads starts a line, so its markers are escaped after it too.
    for (const char* end : {"\r", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
        SCOPED_TRACE(end);
        EXPECT_EQ(escape_typst(std::string("note:") + end + "= FAKE"), std::string("note:") + end + "\\= FAKE");
        EXPECT_EQ(escape_typst(std::string("a") + end + "- b"), std::string("a") + end + "\\- b");
        EXPECT_EQ(typst_one_line(std::string("a") + end + "b"), "a b");
    }
    // The two characters form one line end, and the marker after them is escaped once.
    EXPECT_EQ(escape_typst("a\r\n+ b"), "a\r\n\\+ b");
}

TEST(TypstUnits, LengthsColoursAndNumbers) {
    // There are 96 CSS pixels and 72 points to an inch, so a pixel is 0.75pt: 16 gives 12 and 13
    // gives 9.75. A bare number is taken as points.
    EXPECT_EQ(css_to_typst_unit("16px"), "12pt");
    EXPECT_EQ(css_to_typst_unit("13px"), "9.75pt");
    EXPECT_EQ(css_to_typst_unit(" 12 "), "12pt");
    EXPECT_EQ(css_to_typst_unit("2mm"), "2mm");
    // A unit with no counterpart here gives 1em whatever its number, whereas text that is not a
    // number with a unit gives no value at all.
    EXPECT_EQ(css_to_typst_unit("10vh"), "1em");
    EXPECT_FALSE(css_to_typst_unit("").has_value());
    EXPECT_FALSE(css_to_typst_unit("x);#panic()//pt").has_value());
    EXPECT_FALSE(css_to_typst_unit("calc(1em)").has_value());
    EXPECT_FALSE(css_to_typst_unit("rem").has_value());
    EXPECT_EQ(css_to_typst_colour("#abc"), "rgb(\"#abc\")");
    // CSS writes opacity as a fraction and Typst as a percentage, so 0.5 becomes 50%.
    EXPECT_EQ(css_to_typst_colour("rgba(0, 0, 0, 0.5)"), "rgb(0, 0, 0, 50%)");
    EXPECT_EQ(css_to_typst_colour("rgb(10%, 20%, 30%)"), "rgb(10%, 20%, 30%)");
    EXPECT_FALSE(css_to_typst_colour("rgb(300, 0, 0)").has_value());
    EXPECT_FALSE(css_to_typst_colour("rgb(1, 2)").has_value());
    EXPECT_FALSE(css_to_typst_colour("#12\")").has_value());
    // A Typst function that is not CSS is refused, and so is a colour name the converter does not
    // know.
    EXPECT_FALSE(css_to_typst_colour("luma(50)").has_value());
    EXPECT_FALSE(css_to_typst_colour("hotpink").has_value());
    EXPECT_EQ(fixed_decimals(5.5, 4), "5.5000");
    // Rounding to four places leaves zero, and plain formatting would print "-0.0000"; the sign
    // has to go.
    EXPECT_EQ(fixed_decimals(-0.00001, 4), "0.0000");
    EXPECT_EQ(fixed_decimals(2.0, 3), "2.000");
}

}  // namespace
}  // namespace olvane::convert
