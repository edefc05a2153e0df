/*
 * Pins the Markdown that two converters make of HTML, down to odd input. html_to_markdown decodes
 * entities before it looks for tags, so an escaped bracket acts as markup and can swallow text;
 * html_to_markdown_keeping_text decodes after the tags are dealt with and so keeps the words. Each
 * has a table of named cases run as a parameterised suite. The first is also compared with fixture
 * files and run on a very deep input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "convert/markdown_html.h"
#include "support/golden.h"

namespace olvane {
namespace {

using convert::html_to_markdown;
using convert::html_to_markdown_keeping_text;

struct Case {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    std::string html;
    std::string markdown;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HtmlToMarkdown : public ::testing::TestWithParam<Case> {};

TEST_P(HtmlToMarkdown, Converts) { EXPECT_EQ(html_to_markdown(GetParam().html), GetParam().markdown); }

// Must stand above the table, which builds its asset_image row from it.
const std::string kAsset(convert::kLocalAssetPrefix);

// Many rows hold behaviour that a full HTML parser would not have. Tags are matched loosely: a
// link tag counts as a list item, and upper-case P and BR vanish while STRONG still gives bold.
// Opening marks are written each time but closed once, hence "****x**" for nested bold. Entities
// are decoded with the ampersand first, so a doubly escaped bracket also ends up as a tag. In
// invalid_percent_utf8 the expected literal is split because the "a" after it would be read as
// another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToMarkdown,
    ::testing::Values(
        Case{"heading_and_marks", "<h1>Title</h1><p>First <strong>bold</strong> and <em>it</em>.</p>",
             "# Title\n\nFirst **bold** and _it_."},
        Case{"bullet_list", "<ul><li><p>One</p></li><li><p>Two</p></li></ul>", "- One\n\n- Two"},
        Case{"ordered_list_uses_hyphens", "<ol><li><p>One</p></li><li><p>Two</p></li></ol>", "- One\n\n- Two"},
        Case{"quote_marks_first_paragraph", "<blockquote><p>A</p><p>B</p></blockquote>", "> A\n\nB"},
        Case{"line_break", "<p>Line one<br>Line two</p>", "Line one\nLine two"},
        Case{"break_forms", "a<br/>b<br />c", "a\nb\nc"},
        Case{"attributes", "<p style=\"text-align: center\">Centered</p><h2 id=\"x\">Sub</h2>", "Centered\n\n## Sub"},
        Case{"all_heading_levels", "<h4>d</h4><h5>e</h5><h6>f</h6>", "#### d\n\n##### e\n\n###### f"},
        Case{"inline_tags_reduced_to_text",
             "<p><a href=\"https://example.org\">link</a> <code>c</code> <u>u</u> <s>s</s></p>", "link c u s"},
        Case{"asset_image", "<img src=\"" + kAsset + "%2FUsers%2Fme%2Fa%20b.png\">", "![image](/Users/me/a b.png)"},
        Case{"data_url_image", "<p>x</p><img src=\"data:image/png;base64,AAAA\">", "x\n\n![image](data:image/png;base64,AAAA)"},
        Case{"invalid_percent_utf8", "<img src=\"%FFa%2\">", "![image](\xEF\xBF\xBD" "a%2)"},
        Case{"image_without_src", "<img alt=\"x\">", ""},
        Case{"image_with_empty_src", "<img src=\"\">", "![image]()"},
        Case{"image_with_single_quotes", "<img src='a.png'>", ""},
        Case{"escaped_less_than_opens_tag", "<p>5 &lt; 6</p>", "5"},
        Case{"escaped_brackets_swallow_text", "<p>x &lt; y and z &gt; w</p><p>next</p>", "x  w\n\nnext"},
        Case{"escaped_greater_than_dropped", "<h2>T</h2>a &gt; b", "## T\n\na  b"},
        Case{"double_escaped_ampersand", "<p>Tom &amp;amp; Jerry</p>", "Tom &amp; Jerry"},
        Case{"double_escaped_brackets", "<p>&amp;lt;tag&amp;gt;</p>", ""},
        Case{"upper_case_tags", "<P>Upper</P><BR>tail", "Uppertail"},
        Case{"upper_case_strong_still_bold", "<STRONG>x</STRONG>", "**x**"},
        Case{"unicode_lower_case_tag", "<\xC4\xB0MG src=\"a.png\">", ""},
        Case{"nested_bold", "<p><b><b>x</b></b></p>", "****x**"},
        Case{"closing_without_opening", "<p>a</em>b</strong></p>", "ab"},
        Case{"link_tag_is_list_item", "<link rel=\"stylesheet\">x", "- x"},
        Case{"li_with_attributes", "<li class=\"task\">Do</li>", "- Do"},
        Case{"strong_with_attributes_writes_nothing", "<strong class=\"x\">y</strong>", "y"},
        Case{"tag_with_padding", "< em >x</em>", "_x_"},
        Case{"bare_greater_than", "a > b", "a  b"},
        Case{"unclosed_tag_loses_rest", "keep <p never closed", "keep"},
        Case{"quote_and_nbsp", "<p>It&#39;s&nbsp;here &quot;now&quot;</p>", "It's here \"now\""},
        Case{"other_entities_untouched", "<p>&mdash; &#8212;</p>", "&mdash; &#8212;"},
        Case{"white_space_only", "  \n\t \n ", ""},
        Case{"empty_paragraph", "<p></p>", ""},
        Case{"empty", "", ""},
        Case{"plain_text_lines", "  one  \n\n\n\n   two\r\nthree \n", "one\n\ntwo\nthree"},
        Case{"json_document_text", "{\"type\":\"doc\",\"content\":[]}", "{\"type\":\"doc\",\"content\":[]}"},
        Case{"unicode_white_space_trimmed", "\xE2\x80\x83<p>wide\xE2\x80\x83</p>\xC2\xA0", "wide"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct KeepCase {
    const char* name;
    std::string html;
    std::string markdown;
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class HtmlToMarkdownKeepingText : public ::testing::TestWithParam<KeepCase> {};

TEST_P(HtmlToMarkdownKeepingText, KeepsEveryWord) {
    EXPECT_EQ(html_to_markdown_keeping_text(GetParam().html), GetParam().markdown);
}

// A "<" opens a tag here only if a ">" follows before the next "<". In "x <a b" followed by an em
// tag the first bracket therefore stays as text and the em still becomes "_y_". Entities are
// decoded once: a doubly escaped ampersand keeps one level of escaping.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToMarkdownKeepingText,
    ::testing::Values(
        KeepCase{"escaped_less_than", "<p>5 &lt; 6</p>", "5 < 6"},
        KeepCase{"escaped_brackets", "<p>x &lt; y and z &gt; w</p><p>next</p>", "x < y and z > w\n\nnext"},
        KeepCase{"escaped_tag_text", "<p>&lt;b&gt;not bold&lt;/b&gt;</p>", "<b>not bold</b>"},
        KeepCase{"double_escaped", "<p>Tom &amp;amp; Jerry &amp;lt;</p>", "Tom &amp; Jerry &lt;"},
        KeepCase{"bare_brackets_in_plain_text", "a > b and 3 < 4", "a > b and 3 < 4"},
        KeepCase{"unclosed_tag_kept", "keep <p never closed", "keep <p never closed"},
        KeepCase{"second_bracket_before_close", "x <a b <em>y</em>", "x <a b _y_"},
        KeepCase{"markup_still_converted", "<h2>T</h2><p><strong>B</strong> &amp; <em>i</em></p>", "## T\n\n**B** & _i_"},
        KeepCase{"image_address_entities", "<img src=\"a&amp;b.png\">", "![image](a&b.png)"}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// Binary mode keeps line endings as they are on disk, which an exact comparison needs. A file that
// cannot be opened gives an empty string and no error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every fixtures/markdown/NAME.html sits beside the exact Markdown it gives.
TEST(HtmlToMarkdownGolden, MatchesFixtures) {
    const std::filesystem::path dir = std::filesystem::path(OLVANE_FIXTURES_DIR) / "markdown";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".html") continue;
        // NAME.html is compared with markdown/NAME.md, so a new fixture pair needs no change here.
        testing::expect_golden(html_to_markdown(read_file(entry.path())),
                               "markdown/" + entry.path().stem().string() + ".md");
        ++checked;
    }
    // Without a minimum, a folder that lost its fixtures would pass with nothing compared.
    EXPECT_GE(checked, 2);
}

TEST(HtmlToMarkdownLarge, DeepNestingAndLongInputNeedNoStack) {
    std::string html;
    // Opens 600,000 elements and closes none, so a converter that called itself for each level
    // would run out of stack.
    for (int i = 0; i < 200000; ++i) html += "<blockquote><ul><li>";
    html += "core";
    auto md = html_to_markdown(html);
    EXPECT_NE(md.find("core"), std::string::npos);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(md.rfind("> - ", 0), 0u);
}

}  // namespace
}  // namespace olvane
