/*
 * Parses HTML strings into the document model and checks the blocks, inline runs and marks that
 * come out, then the CSS helpers that turn style values into the model's own strings. Most tests
 * follow one path: markup in, blocks by position, text through block_text or document_text. The
 * later ones push nesting, malformed bytes and numeric ranges to their ends, where the rule is
 * that visible words survive and the parsed tree stays bounded in depth.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "doc/css.h"
#include "doc/html_dom.h"
#include "doc/html_reader.h"

namespace olvane::doc {
namespace {

// Joins the mark names in the order they are held, so a comparison checks the order as well as the
// set. A run without marks gives an empty string.
std::string marks_of(const Inline& in) {
    std::string out;
    for (const Mark& m : in.marks) out += (out.empty() ? "" : ",") + m.type_name;
    return out;
}

TEST(HtmlReader, ReadsBlocksAndDecodesReferencesAfterTags) {
    Document d = read_html(
        "<h1>A &copy; Title</h1><p>5 &lt; 6 &amp; &#8212; &#x2014; &nbsp;x</p><h5>Small</h5>"
        "<blockquote><p>Quoted</p></blockquote><ul><li>One</li><li><p>Two</p></li></ul>"
        "<ol start=\"4\"><li>Four</li></ol><pre><code class=\"language-js\">a &lt; b\n  c</code></pre><hr>"
        "<div data-page-break=\"\" style=\"x\">— page break —</div>");
    ASSERT_EQ(d.blocks.size(), 9u);
    EXPECT_EQ(d.blocks[0].kind, BlockKind::Heading);
    EXPECT_EQ(d.blocks[0].level, 1u);
    EXPECT_EQ(block_text(d.blocks[0]), "A \u00a9 Title");
    EXPECT_EQ(block_text(d.blocks[1]), "5 < 6 & \u2014 \u2014 \u00a0x");
    // Level five has no heading in the model: the block becomes a paragraph, and only source_tag
    // still tells that it was an h5.
    EXPECT_EQ(d.blocks[2].kind, BlockKind::Paragraph);
    EXPECT_EQ(d.blocks[2].source_tag, "h5");
    EXPECT_EQ(d.blocks[3].kind, BlockKind::Blockquote);
    EXPECT_EQ(block_text(d.blocks[3]), "Quoted");
    ASSERT_EQ(d.blocks[4].children.size(), 2u);
    // Bare text in a list item gets a paragraph of its own whose source_tag is "li", while a
    // written paragraph keeps "p". That difference is what tells a tight item from a loose one
    // later.
    EXPECT_EQ(d.blocks[4].children[0].children[0].source_tag, "li");
    EXPECT_EQ(d.blocks[4].children[1].children[0].source_tag, "p");
    EXPECT_EQ(d.blocks[5].kind, BlockKind::OrderedList);
    EXPECT_EQ(d.blocks[5].start, 4);
    EXPECT_EQ(d.blocks[6].kind, BlockKind::CodeBlock);
    EXPECT_EQ(d.blocks[6].language, "js");
    // The line break and the two blanks of indentation survive here, whereas in an ordinary
    // paragraph the same white space would shrink to one blank.
    EXPECT_EQ(block_text(d.blocks[6]), "a < b\n  c");
    EXPECT_EQ(d.blocks[7].kind, BlockKind::HorizontalRule);
    EXPECT_EQ(d.blocks[8].kind, BlockKind::PageBreak);
}

TEST(HtmlReader, MarksFromElementsAndStyles) {
    Document d = read_html(
        "<p><b><i>bi</i></b><b style=\"font-weight: normal\">n</b><span style=\"font-weight:600\">w</span>"
        "<strong><span style=\"font-weight:400\">c</span></strong><u>u</u><del>d</del>"
        "<span style=\"text-decoration: underline line-through\">t</span><code><b>k</b></code>"
        "<a href=\"https://x.org\">l</a><a href=\"javascript:alert(1)\">j</a><a href=\"/rel\">r</a>"
        "<mark data-color=\"#fef08a\">h</mark><mark style=\"background-color: #bbf7d0\">g</mark>"
        "<span style=\"font-family: 'Lora', serif; color: &quot;red&quot;; font-size: 16px\">s</span></p>");
    ASSERT_EQ(d.blocks.size(), 1u);
    const auto& in = d.blocks[0].inlines;
    // Each lettered piece of the markup must stay a run of its own, from "bi" at index 0 to "s" at
    // 13. The indexes below depend on this count, hence the assertion that stops the test.
    ASSERT_EQ(in.size(), 14u);
    EXPECT_EQ(marks_of(in[0]), "italic,bold");  // innermost first
    // A style outranks its element: the normal weight takes bold away from the b tag here, and the
    // weight of 400 does the same inside strong at index 3.
    EXPECT_EQ(marks_of(in[1]), "");
    EXPECT_EQ(marks_of(in[2]), "bold");
    EXPECT_EQ(marks_of(in[3]), "");
    EXPECT_EQ(marks_of(in[4]), "underline");
    EXPECT_EQ(marks_of(in[5]), "strike");
    // One declaration yields two marks, and their order is the reader's own: the style names
    // underline first, the run holds strike first.
    EXPECT_EQ(marks_of(in[6]), "strike,underline");
    // Code stands alone, so the bold element inside it leaves no mark.
    EXPECT_EQ(marks_of(in[7]), "code");
    EXPECT_EQ(marks_of(in[8]), "link");
    EXPECT_EQ(in[8].marks[0].href, "https://x.org");
    // A script address costs the run its link mark but not its text, so the run still counts among
    // the fourteen. The relative address after it stays a link.
    EXPECT_EQ(marks_of(in[9]), "");
    EXPECT_EQ(marks_of(in[10]), "link");
    // A highlight takes its colour from the data attribute or from the background style; both end
    // in the same field.
    EXPECT_EQ(in[11].marks[0].color, "#fef08a");
    EXPECT_EQ(in[12].marks[0].color, "#bbf7d0");
    // The three style properties are gathered in a single mark. The family list keeps its quotes,
    // the colour loses the ones decoded from the references, and 16px becomes 12 points at three
    // quarters of a point to the pixel.
    const Mark& s = in[13].marks[0];
    EXPECT_EQ(s.font_family, "'Lora', serif");
    EXPECT_EQ(s.color, "red");
    EXPECT_EQ(s.font_size, "12");
}

TEST(HtmlReader, BlockStyles) {
    Document d = read_html(
        "<p style=\"text-indent: 2rem; text-align: justify; line-height: 150%\">a</p>"
        "<p style=\"line-height: 24px; text-align: middle\">b</p><h2 style=\"line-height:1.50em;text-indent:1em\">c</h2>");
    ASSERT_EQ(d.blocks.size(), 3u);
    EXPECT_TRUE(d.blocks[0].indent);
    EXPECT_EQ(d.blocks[0].text_align, "justify");
    EXPECT_EQ(d.blocks[0].line_height, "1.5");
    // A height in pixels cannot be turned into a multiple of the font size here, so it is left
    // absent rather than guessed. The alignment "middle" is likewise no accepted value and leaves
    // the field unset.
    EXPECT_FALSE(d.blocks[1].line_height.has_value());
    EXPECT_FALSE(d.blocks[1].text_align.has_value());
    EXPECT_EQ(d.blocks[2].line_height, "1.5");
    EXPECT_FALSE(d.blocks[2].indent);  // indent belongs to paragraphs only
}

TEST(HtmlReader, ImagesLooseTextAndWhiteSpace) {
    Document d = read_html(
        "loose <em>text</em>\n<p>  two   spaces\n here <br> after  </p><img src=\"data:image/png;base64,AAAA\">"
        "<img src=\"/pics/a.png\" alt=\"A\"><div>in div</div><p>a<img src=\"b.png\">c</p>");
    ASSERT_EQ(d.blocks.size(), 8u);
    // Text outside any block element is gathered into a paragraph with an empty source_tag, and
    // the em element does not split it from the words before.
    EXPECT_EQ(d.blocks[0].source_tag, "");
    EXPECT_EQ(block_text(d.blocks[0]), "loose text");
    // The paragraph holds text, a break and text. Runs of blanks and the newline inside it become
    // one blank each, and blanks at the paragraph's ends and on both sides of the break go
    // altogether.
    ASSERT_EQ(d.blocks[1].inlines.size(), 3u);
    EXPECT_EQ(d.blocks[1].inlines[0].text, "two spaces here");
    EXPECT_EQ(d.blocks[1].inlines[1].kind, InlineKind::HardBreak);
    EXPECT_EQ(d.blocks[1].inlines[2].text, "after");
    // Embedded pictures are kept like the editor's.
    EXPECT_EQ(d.blocks[2].kind, BlockKind::Image);
    EXPECT_EQ(d.blocks[2].image.src, "data:image/png;base64,AAAA");
    EXPECT_EQ(d.blocks[3].kind, BlockKind::Image);
    EXPECT_EQ(d.blocks[3].image.src, "/pics/a.png");
    EXPECT_EQ(d.blocks[3].image.alt, "A");
    EXPECT_EQ(d.blocks[4].source_tag, "div");
    // An image inside a paragraph splits it; both halves stay paragraphs.
    EXPECT_EQ(block_text(d.blocks[5]), "a");
    EXPECT_EQ(d.blocks[6].kind, BlockKind::Image);
    EXPECT_EQ(block_text(d.blocks[7]), "c");
    EXPECT_EQ(d.blocks[7].source_tag, "p");
}

TEST(HtmlReader, VoidElementsKeepTheTextAfterThem) {
    // These elements have no end tag, so a reader that took what follows for their content could
    // lose " after". A bare attribute is added to each to keep the markup realistic for all seven.
    for (const char* tag : {"embed", "source", "track", "wbr", "area", "param", "col"}) {
        SCOPED_TRACE(tag);
        Document d = read_html(std::string("<p>before <") + tag + " src=\"x\"> after</p><p>next</p>");
        // The parser may close the paragraph at a table element; the words stay either way.
        const std::string text = document_text(d);
        EXPECT_TRUE(text == "before after\nnext" || text == "before\nafter\nnext") << text;
    }
}

TEST(HtmlReader, HostileInputNeverCrashes) {
    // Deeper than the reader follows elements, within what the parser builds: the text stays.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "<div><span>";
    deep += "bottom";
    // A hundred pairs make 200 open elements, none of them closed, and the word at the bottom must
    // still be found.
    Document d = read_html(deep);
    EXPECT_NE(document_text(d).find("bottom"), std::string::npos);
    std::string deeper;
    for (int i = 0; i < 20000; ++i) deeper += "<div><blockquote>";
    // With 40,000 open elements nothing is asserted about the result; the call only has to return.
    read_html(deeper);
    EXPECT_TRUE(read_html("").blocks.empty());
    // Either reading of a lone bracket is accepted, as nothing or as the character itself.
    EXPECT_TRUE(read_html("<").blocks.empty() || document_text(read_html("<")) == "<");
    // The length is passed because a string built from the bare literal would end at its zero byte
    // and never reach the two invalid UTF-8 bytes.
    read_html(std::string("<p>\0\xff\xfe</p>", 9));
    read_html("<p>unclosed <b>bold");
}

// Text under `depth` nested elements, then a paragraph after them.
std::string nested_html(int depth, const std::string& open, const std::string& close) {
    std::string html;
    for (int i = 0; i < depth; ++i) html += open;
    // The script sits between two paragraphs so that flattening has to do two things at once:
    // leave out what is not visible, and keep the words on either side apart.
    html += "<p>deep words</p><script>hidden()</script><p>more deep</p>";
    for (int i = 0; i < depth; ++i) html += close;
    return html + "<p>words after</p>";
}

TEST(HtmlReader, TextNestedPastAnyBoundIsFlattenedNeverDropped) {
    const std::pair<int, const char*> cases[] = {{300, "div"}, {300, "blockquote"}, {1000, "span"}, {200000, "div"}};
    for (const auto& [depth, element] : cases) {
        const std::string html = nested_html(depth, std::string("<") + element + ">", std::string("</") + element + ">");
        std::size_t flattened = 0;
        const std::string text = document_text(read_html(html, &flattened));
        for (const char* words : {"deep words", "more deep", "words after"})
            EXPECT_NE(text.find(words), std::string::npos) << element << " × " << depth << ": " << words;
        EXPECT_EQ(text.find("hidden"), std::string::npos) << element << " × " << depth;
        // Finding these words joined would mean that flattening had lost the boundary between the
        // two paragraphs.
        EXPECT_EQ(text.find("deep wordsmore"), std::string::npos) << element << " × " << depth;
        EXPECT_GT(flattened, 0u) << element << " × " << depth;
        // The tree every reader walks is bounded, whatever the input.
        const HtmlFragment fragment = parse_html_fragment(html);
        std::size_t deepest = 0;
        // The walk keeps its own stack instead of recursing, so measuring the depth puts no strain
        // on the call stack. The body counts as depth 0, and each element one more than its
        // parent.
        std::vector<std::pair<const xmlNode*, std::size_t>> pending{{fragment.body, 0}};
        while (!pending.empty()) {
            // The pair is copied, not referenced, since pop_back on the next line destroys the
            // element it came from.
            auto [n, d] = pending.back();
            pending.pop_back();
            deepest = std::max(deepest, d);
            for (const xmlNode* c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) pending.emplace_back(c, d + 1);
        }
        EXPECT_LE(deepest, static_cast<std::size_t>(kMaxHtmlDepth)) << element << " × " << depth;
    }
    // Starts at 1 so that the expected 0 proves the reader resets the counter itself even when
    // nothing is flattened.
    std::size_t flattened = 1;
    read_html("<div><p>shallow</p></div>", &flattened);
    EXPECT_EQ(flattened, 0u);
}

TEST(Css, Conversions) {
    // Sizes come out as points in text form. Pixels are multiplied by 0.75, while em and percent
    // are taken of a 12 point base: 1.5em is 18, and 120% is 14.4, given as 14. A bare number
    // passes through as points, and a keyword gives nothing.
    EXPECT_EQ(font_size_from_css("16px"), "12");
    EXPECT_EQ(font_size_from_css("1.5em"), "18");
    EXPECT_EQ(font_size_from_css("120%"), "14");
    EXPECT_EQ(font_size_from_css("12pt"), "12");
    EXPECT_EQ(font_size_from_css("11"), "11");
    EXPECT_FALSE(font_size_from_css("large").has_value());
    EXPECT_EQ(line_height_from_css("150%"), "1.5");
    EXPECT_EQ(line_height_from_css("1.50em"), "1.5");
    EXPECT_EQ(line_height_from_css("2"), "2");
    EXPECT_FALSE(line_height_from_css("24px").has_value());
    EXPECT_FALSE(line_height_from_css("normal").has_value());
    EXPECT_EQ(shortest_number(9.75), "9.75");
    EXPECT_EQ(shortest_number(12.0), "12");
    // Exponents and infinity are refused although the C library's number parsers take them; a sign
    // and a missing leading zero are fine.
    EXPECT_FALSE(parse_decimal("1e5").has_value());
    EXPECT_FALSE(parse_decimal("inf").has_value());
    EXPECT_EQ(parse_decimal("-.5"), -0.5);
    // Property names match whatever their case and the last declaration wins, so blue replaces
    // red. The empty declaration between the semicolons is passed over, and a property without a
    // value reads as an empty string.
    auto decls = parse_style("color: red; COLOR : blue;;font-size:");
    EXPECT_EQ(style_value(decls, "color"), "blue");
    EXPECT_EQ(style_value(decls, "font-size"), "");
}

// A list's first number as written, when an integer of HTML's range holds
// it; a number beyond that range starts nothing.
TEST(HtmlReader, OrderedListStartsWithinRange) {
    struct Case {
        std::string start;
        std::optional<std::int64_t> read;
    };
    // The bounds are those of a signed 32-bit integer: 2147483647 is kept and one more is absent,
    // though the 64-bit field could hold it, so the limit comes from the reader and not from the
    // type. A fraction is cut off, 3.7 giving 3. The strings of 74 and over 400 digits must end as
    // absent, not wrap round to some other number.
    const Case cases[] = {
        {"3", 3},
        {"3.7", 3},
        {"-2", -2},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"2147483648", std::nullopt},
        {"3" + std::string(73, '0'), std::nullopt},
        {"-9" + std::string(400, '9'), std::nullopt},
        {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        const Document d = read_html("<ol start=\"" + c.start + "\"><li>a</li></ol>");
        ASSERT_EQ(d.blocks.size(), 1u) << c.start;
        // A start that is refused does not cost the list its kind; only the number is missing.
        EXPECT_EQ(d.blocks[0].kind, BlockKind::OrderedList) << c.start;
        EXPECT_EQ(d.blocks[0].start, c.read) << c.start;
    }
}

}  // namespace
}  // namespace olvane::doc
