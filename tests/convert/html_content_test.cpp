/*
 * Checks two functions that take content as one string, which may be editor JSON, HTML or plain
 * text: one turns it into HTML, the other counts its words. Both are table-driven: a row holds an
 * input and its expected result, and a parameterised test runs once per row. Small builders
 * assemble the editor JSON as text, so a row can also hold malformed or unusual members. Missing
 * content and very deep nesting have tests of their own, outside the tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "convert/html_writer.h"
#include "doc/reader_text.h"

namespace olvane {
namespace {

using nlohmann::json;

// One conversion row. The name becomes the test's suffix, so it must be unique in its table and
// use only letters, digits and underscores.
struct Case {
    const char* name;
    std::string content;
    std::string html;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a raw
// byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ContentToHtml : public ::testing::TestWithParam<Case> {};
// The comparison is exact, so the newline after each block and the indent of list items are part
// of the expectation.
TEST_P(ContentToHtml, Converts) { EXPECT_EQ(convert::html::content_to_html_str(GetParam().content), GetParam().html); }

// Blocks are pasted in as they are: the caller puts commas between them, and an empty string gives
// an empty content array.
std::string doc(const std::string& blocks) { return R"({"type":"doc","content":[)" + blocks + "]}"; }
std::string para(const std::string& inlines) { return R"({"type":"paragraph","content":[)" + inlines + "]}"; }
// The text is not JSON-escaped here, so a quote or backslash must arrive already escaped. Empty
// marks leave the member out altogether.
std::string text(const std::string& t, const std::string& marks = "") {
    return R"({"type":"text","text":")" + t + "\"" + (marks.empty() ? "" : ",\"marks\":[" + marks + "]") + "}";
}

// The first mark ends up innermost: bold then italic gives em around strong. Heading levels 9 and
// 0 are clamped to 6 and 1, while a missing, string or negative level falls back to 2. The code
// block row needs the J delimiter because its text contains a parenthesis followed by a quote,
// which would end a plain raw string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentToHtml,
    ::testing::Values(
        Case{"html_is_trimmed_not_escaped", "  <p>a &amp; <b>b</b></p>\n", "<p>a &amp; <b>b</b></p>"},
        Case{"null", " null ", ""}, Case{"empty", "", ""},
        Case{"json_not_a_doc", "[1,2]", "[1,2]"}, Case{"object_without_doc_type", R"({"type":"x"})", R"({"type":"x"})"},
        Case{"paragraph_escapes_text", doc(para(text("a < b & c > d"))), "<p>a &lt; b &amp; c &gt; d</p>\n"},
        Case{"empty_paragraph", doc(R"({"type":"paragraph"})"), "<p></p>\n"},
        Case{"marks_wrap_in_order", doc(para(text("x", R"({"type":"bold"},{"type":"italic"})"))),
             "<p><em><strong>x</strong></em></p>\n"},
        Case{"all_marks_and_unknown", doc(para(text("x", R"({"type":"underline"},{"type":"strike"},{"type":"code"},{"type":"link"})"))),
             "<p><code><s><u>x</u></s></code></p>\n"},
        Case{"hard_break", doc(para(text("a") + R"(,{"type":"hardBreak"},)" + text("b"))), "<p>a<br/>b</p>\n"},
        Case{"heading_levels",
             doc(R"({"type":"heading","attrs":{"level":9},"content":[{"type":"text","text":"a"}]},)"
                 R"({"type":"heading","attrs":{"level":0},"content":[{"type":"text","text":"b"}]},)"
                 R"({"type":"heading","content":[{"type":"text","text":"c"}]},)"
                 R"({"type":"heading","attrs":{"level":"3"},"content":[{"type":"text","text":"d"}]},)"
                 R"({"type":"heading","attrs":{"level":-1},"content":[{"type":"text","text":"e"}]})"),
             "<h6>a</h6>\n<h1>b</h1>\n<h2>c</h2>\n<h2>d</h2>\n<h2>e</h2>\n"},
        Case{"code_block", doc(R"J({"type":"codeBlock","content":[{"type":"text","text":"if (a<b)"}]})J"),
             "<pre><code>if (a&lt;b)</code></pre>\n"},
        Case{"blockquote", doc(R"({"type":"blockquote","content":[)" + para(text("q")) + "]}"),
             "<blockquote>\n<p>q</p>\n</blockquote>\n"},
        Case{"lists",
             doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + para(text("one")) + "]}]}," +
                 R"({"type":"orderedList","content":[{"type":"listItem","content":[)" + para(text("two")) + "]}]}"),
             "<ul>\n  <li><p>one</p></li>\n</ul>\n<ol>\n  <li><p>two</p></li>\n</ol>\n"},
        Case{"rule", doc(R"({"type":"horizontalRule"})"), "<hr/>\n"},
        Case{"unknown_block_with_text", doc(R"({"type":"callout","content":[)" + para(text("a")) + "," + para(text("b")) + "]}"),
             "<p>ab</p>\n"},
        Case{"unknown_block_without_text", doc(R"({"type":"image","attrs":{"src":"x"}},{"type":"pageBreak"})"), ""},
        Case{"odd_members_are_ignored", doc(R"(3,"s",{"type":"paragraph","content":{"x":1}},{"type":"paragraph","content":[7,{"text":5}]})"),
             "<p></p>\n<p></p>\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ContentToHtml, MissingContentIsEmpty) { EXPECT_EQ(convert::html::content_to_html_str(std::nullopt), ""); }

// Wraps one paragraph in 5000 quotations, from the inside out. Only the survival of the innermost
// paragraph is asserted, not how many quotation tags come out.
TEST(ContentToHtml, HostileNestingEndsAsText) {
    std::string inner = para(text("deep"));
    for (int i = 0; i < 5000; ++i) inner = R"({"type":"blockquote","content":[)" + inner + "]}";
    std::string html = convert::html::content_to_html_str(doc(inner));
    EXPECT_NE(html.find("<p>deep</p>"), std::string::npos);
}

struct WordCase {
    const char* name;
    std::string content;
    std::size_t words;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class ReaderWords : public ::testing::TestWithParam<WordCase> {};
// The doc before the colons is the namespace, not the builder above, since lookup of a name before
// :: ignores functions.
TEST_P(ReaderWords, CountsWhatAReaderSees) { EXPECT_EQ(doc::reader_word_count(GetParam().content), GetParam().words); }

// Inline marks do not split a word, but hard breaks, paragraph ends and non-breaking spaces do.
// The Markdown row gives 7: Title, item, one, quoted, first, bold and it; its markers and image
// add nothing. In the comparison row the bare < and > count as words, also giving 7. The unicode
// literal is split because a hex escape would otherwise swallow the following b or c as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderWords,
    ::testing::Values(
        WordCase{"json_document", doc(para(text("one two")) + "," + para(text("three"))), 3},
        WordCase{"json_marks_split_no_word", doc(para(text("bo") + "," + text("ld", R"({"type":"bold"})"))), 1},
        WordCase{"json_hard_break_splits", doc(para(text("a") + R"(,{"type":"hardBreak"},)" + text("b"))), 2},
        WordCase{"json_empty", doc(""), 0},
        WordCase{"html_paragraphs", "<p>one</p><p>two <strong>thr</strong>ee</p>", 3},
        WordCase{"html_entities", "<p>Tom&nbsp;&amp;&nbsp;Jerry</p>", 3},
        WordCase{"html_image_only", "<p><img src=\"x.png\"></p>", 0},
        WordCase{"markdown_markers", "# Title\n\n- item one\n> quoted\n1. first\n**bold** _it_\n![image](/a b.png)", 7},
        WordCase{"plain", "  just   plain\ttext\n", 3},
        WordCase{"comparison_is_not_html", "x < y and a > b", 7},
        WordCase{"unicode_space", "a\xE2\x80\x83" "b\xC2\xA0" "c", 3},
        WordCase{"blank", " \n\t ", 0}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace olvane
