// The whole-book HTML and Markdown writers against golden files, and the
// HTML readers behind them: the allowed markup and the reader's text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/export_nodes.h"
#include "convert/export_html_reader.h"
#include "convert/html_writer.h"
#include "convert/markdown_writer.h"
#include "support/files.h"
#include "support/golden.h"

namespace olvane {
namespace {

using convert::html::book_to_html;
using convert::html::HtmlUse;
using convert::html::section_html;
using convert::export_html_reader::sanitize_html;
using convert::export_html_reader::strip_html;
using convert::markdown::section_plain_text;
using convert::markdown::book_markdown;
using ::testing::HasSubstr;
using ::testing::Not;
using doc::NodeRow;
using testing::book_of;

NodeRow node(std::string id, std::string type, std::string title, std::string zone,
                   std::optional<std::string> subtype = std::nullopt, std::optional<std::string> content = std::nullopt,
                   std::optional<std::string> parent = std::nullopt) {
    NodeRow n;
    n.id = std::move(id);
    n.type = std::move(type);
    n.title = std::move(title);
    n.zone = std::move(zone);
    n.subtype = std::move(subtype);
    n.content = std::move(content);
    n.parent_id = std::move(parent);
    return n;
}

// The raw string needs its delimiter j because the link address contains )" and would end a plain
// R"( literal early. The blocks are picked for their edges: a heading level beyond h6, a heading
// without attrs, text with two marks, bare < and &, a script address, and an empty paragraph.
const char* kSceneDoc = R"j({"type":"doc","content":[
  {"type":"heading","attrs":{"level":9},"content":[{"type":"text","text":"Deep"}]},
  {"type":"heading","content":[{"type":"text","text":"No level"}]},
  {"type":"paragraph","content":[
    {"type":"text","text":"Bold then italic","marks":[{"type":"bold"},{"type":"italic"}]},
    {"type":"text","text":" and 5 < 6 & 7"},
    {"type":"hardBreak"},
    {"type":"text","text":"linked","marks":[{"type":"link","attrs":{"href":"javascript:alert(1)"}}]}]},
  {"type":"paragraph"},
  {"type":"bulletList","content":[
    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"one"}]}]},
    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]},
  {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"Quoted"}]}]},
  {"type":"codeBlock","content":[{"type":"text","text":"if (a < b) {}"}]},
  {"type":"horizontalRule"},
  {"type":"image","attrs":{"src":"data:image/png;base64,AAAA"}}
]})j";

// A book with every kind of front-matter page, parts, chapters, sections,
// page breaks, an illustration, imported HTML with hostile markup, and back matter.
std::vector<NodeRow> golden_book() {
    // These rows feed six golden files, so a change here means checking the HTML, Pandoc and
    // Markdown outputs together. The stored texts cover the different forms: none, "", "null",
    // HTML, editor JSON and plain words. Row s3 holds brackets that look like JSON inside HTML,
    // and zz sits in a zone that is neither front matter, body nor back matter. A parent's row
    // stands before the rows that name it.
    return {
        node("ht", "section", "Half Title", "front_matter", "half_title", "<p>ignored</p>"),
        node("tp", "section", "Title Page", "front_matter", "title_page"),
        node("toc", "section", "Contents", "front_matter", "toc"),
        node("cp", "section", "Copyright", "front_matter", "copyright", ""),
        node("de", "section", "Dedication", "front_matter", "dedication", "<p>For you</p>"),
        node("ep", "section", "Epigraph", "front_matter", "epigraph"),
        node("pr", "section", "Preface", "front_matter", "preface",
             R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Why & how"}]}]})"),
        node("ac", "section", "Acknowledgements", "front_matter", "acknowledgements", "<p>Thanks</p>"),
        node("rv", "section", "Reviews", "front_matter", "reviews", "<p>Great</p>"),
        node("nt", "section", "  ", "front_matter", std::nullopt, "plain words"),
        node("p1", "part", "Part One", "body"),
        node("c1", "chapter", "Chapter 1: The Start", "body", std::nullopt, std::nullopt, "p1"),
        node("s1", "section", "Scene 1", "body", std::nullopt, kSceneDoc, "c1"),
        node("pb", "section", " ", "body", "page_break", std::nullopt, "c1"),
        node("il", "section", "Map", "body", "illustration",
             R"j(<p><img src="asset://localhost/%2Fhome%2Fa%2Fmap%20one.png" onerror="steal()"></p>)j", "c1"),
        node("im", "section", "Imported", "body", std::nullopt,
             "<p onclick=\"x()\">5 &lt; 6 and 7 &gt; 3</p><script>alert('x')</script>"
             "<p>Second<br>line <a href=\"javascript:evil()\">here</a> <a href=\"https://example.org/\">site</a></p>"
             "<ul><li>a</li><li>b</li></ul>\n\n\n\n<blockquote>Said</blockquote>",
             "c1"),
        node("p2", "part", "   ", "body"),
        node("c2", "chapter", "Chapter 2", "body", std::nullopt, std::nullopt, "p2"),
        node("s2", "section", "Empty", "body", std::nullopt, "null", "c2"),
        node("s3", "section", "Scene \"quoted\" #3", "body", std::nullopt, "<p>Not JSON: [1, 2]</p>", "c2"),
        node("af", "section", "Afterword", "back_matter", std::nullopt, "<p>Thanks &amp; bye</p>"),
        node("zz", "section", "Elsewhere", "attic", std::nullopt, "<p>never</p>"),
    };
}

// The title carries both quotes and an ampersand, so the golden file also pins how the title is
// escaped wherever the page prints it.
TEST(HtmlDocument, MatchesGoldenFile) {
    testing::expect_golden(book_to_html(book_of(golden_book()),
                                        {"My \"Book\" & Co", "A. Writer", "en", "part_chapter_section"},
                                        HtmlUse::BookExport),
                           "export/book.html");
}

// The rows still contain two parts with chapters under them, so the golden file fixes what becomes
// of those chapters once their parts are gone. The empty author and the language "de" vary the
// page head as well.
TEST(HtmlDocument, ChapterSectionStructureLeavesPartsOut) {
    testing::expect_golden(
        book_to_html(book_of(golden_book()), {"My Book", "", "de", "chapter_section"}, HtmlUse::BookExport),
        "export/book_chapter_section.html");
}

TEST(HtmlDocument, EmptyListGivesOnlyTheTitlePage) {
    // With no rows at all the cover still appears, so it is built from the title and author passed
    // in and not from a title_page node. An empty author leaves an empty paragraph behind and does
    // not remove the element.
    const std::string doc = book_to_html(book_of({}), {"T", "", "en", "part_chapter_section"}, HtmlUse::BookExport);
    EXPECT_THAT(doc, HasSubstr("<body>\n<section class=\"front-matter title-page\" role=\"doc-cover\">\n  <h1>T</h1>\n"
                               "  <p class=\"author\"></p>\n</section>\n</body>\n</html>"));
    // The substring check above would also accept a trailing newline; this one pins that the
    // document ends exactly at the closing html tag.
    EXPECT_EQ(doc.back(), '>');
}

TEST(HtmlDocument, HostileMarkupNeverReachesTheFile) {
    // The golden rows supply the script element, both event handlers and the javascript:
    // addresses, some through HTML and one through the editor document. The fifth string searched
    // for below comes in through the language argument, which tries to close the lang attribute
    // and add another.
    const std::string doc =
        book_to_html(book_of(golden_book()), {"T", "", "en\" onload=\"x", "part_chapter_section"}, HtmlUse::BookExport);
    // The last needle ends in a raw quote followed by x, so the escaped form onload=&quot;x passes
    // here and is required by the next check.
    for (const char* bad : {"<script", "onclick", "onerror", "javascript:", "onload=\"x"})
        EXPECT_THAT(doc, Not(HasSubstr(bad))) << bad;
    EXPECT_THAT(doc, HasSubstr("<html lang=\"en&quot; onload=&quot;x\">"));
}

// The Pandoc route's input page: every zone in the rows' order, parts,
// chapters and sections as h2/h3/h4, only embedded pictures.
TEST(PandocInputDocument, MatchesGoldenFile) {
    // Rows and book details are the same as in HtmlDocument.MatchesGoldenFile and only HtmlUse
    // differs, so comparing the two golden files shows exactly what the Pandoc input does
    // differently.
    testing::expect_golden(book_to_html(book_of(golden_book()),
                                        {"My \"Book\" & Co", "A. Writer", "en", "part_chapter_section"},
                                        HtmlUse::PandocInput),
                           "export/pandoc_input.html");
    testing::expect_golden(
        book_to_html(book_of(golden_book()), {"My Book", "", "de", "chapter_section"}, HtmlUse::PandocInput),
        "export/pandoc_input_chapter_section.html");
}

// The date is an argument and not read from the clock, which keeps the golden file valid on every
// day.
TEST(MarkdownDocument, MatchesGoldenFile) {
    testing::expect_golden(
        book_markdown(book_of(golden_book()), "My \"Book\" & Co", "A. Writer", "part_chapter_section", "2026-12-14"),
        "export/book.md");
}

TEST(MarkdownDocument, ChapterSectionStructureAndNoAuthor) {
    testing::expect_golden(book_markdown(book_of(golden_book()), "My Book", "", "chapter_section", "2026-12-14"),
                           "export/book_chapter_section.md");
}

TEST(MarkdownDocument, NoFrontMatterMeansNoOpeningRule) {
    // The book title takes the single #, so a section without a chapter above it becomes ##. An
    // empty author keeps its line in the metadata block but prints no italic line under the title.
    std::vector<NodeRow> nodes{node("s", "section", "Only", "body", std::nullopt, "<p>Text</p>")};
    EXPECT_EQ(book_markdown(book_of(nodes), "T", "", "part_chapter_section", "2026-01-02"),
              "---\ntitle: \"T\"\nauthor: \"\"\ndate: 2026-01-02\n---\n\n# T\n\n## Only\n\nText\n\n");
    // The counterpart with an author and no rows: the *Me* line appears, and the text ends after
    // it with a blank line.
    EXPECT_EQ(book_markdown(book_of({}), "T", "Me", "part_chapter_section", "2026-01-02"),
              "---\ntitle: \"T\"\nauthor: \"Me\"\ndate: 2026-01-02\n---\n\n# T\n\n*Me*\n\n");
}

// An 8x8 PNG that decodes, and a PNG signature followed by zeros that does not.
#define GOOD_PNG "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAACXBIWXMAAAsSAAALEgHS3X78AAAAFUlEQVQI12M8YKnNgA0wMeAAg1MCAOl1ATQ4WzlJAAAAAElFTkSuQmCC"
// Both pictures are macros because the cases below join them with neighbouring string literals,
// which a const char* would not allow. A check of the signature alone would accept this one, so it
// proves that the picture is really decoded.
#define BAD_PNG "data:image/png;base64,iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAA"

// One row of a table test: the name is printed when the row fails, and text is the expected
// result. For strip_html that is plain text, for sanitize_html it is HTML again.
struct TextCase {
    const char* name;
    const char* html;
    const char* text;
};

TEST(StripHtml, ReadsTagsBeforeEntitiesAndKeepsEveryWord) {
    // Tags must be read before entities are decoded. Decoding first would turn "5 &lt; 6 and 7
    // &gt; 3" into a line where everything from < to > could be cut out as a tag. Paragraphs,
    // headings and quotes are set apart by a blank line, breaks and list items by one line feed.
    // The asset address loses its prefix and is percent-decoded, so %2F becomes / and %20 a space.
    const TextCase cases[] = {
        {"escaped brackets stay text", "<p>5 &lt; 6 and 7 &gt; 3</p>", "5 < 6 and 7 > 3"},
        {"raw brackets that open no tag", "<p>a < b and c > d</p>", "a < b and c > d"},
        {"two paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo"},
        {"break between words", "<p>a<br>b</p>", "a\nb"},
        {"self-closing break", "a<br/>b<br />c", "a\nb\nc"},
        {"list items", "<ul><li>x</li><li>y</li></ul>", "x\ny"},
        {"headings and quotes", "<h1>H</h1><blockquote>Q</blockquote>tail", "H\n\nQ\n\ntail"},
        {"entities", "Tom &amp; Jerry &quot;hi&quot; it&#39;s&nbsp;ok", "Tom & Jerry \"hi\" it's\u00a0ok"},
        {"image with asset prefix", "<p>x</p><img src=\"asset://localhost/%2Fhome%2Fa%2Fmy%20pic.png\">",
         "x\n\n![image](/home/a/my pic.png)"},
        {"blank lines collapse", "<p>a</p>\n\n\n\n\n<p>b</p>\n\n", "a\n\nb"},
        {"scripts and styles are no words", "<style>p{}</style><p>kept</p><script>var x=1;</script>", "kept"},
        {"unclosed tag at the end", "words <b", "words"},
        {"empty", "", ""},
        {"plain text", "just text", "just text"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_html(c.html), c.text) << c.name;
}

// Turns stored text into the optional section the writers take, using the same doc::read_section
// for JSON, HTML and plain text.
std::optional<doc::Section> section(const std::string& stored) { return doc::read_section(stored).section; }

TEST(PlainText, EditorDocumentsHtmlAndNothing) {
    EXPECT_EQ(section_plain_text(std::nullopt), "");
    EXPECT_EQ(section_plain_text(section(" null ")), "");
    EXPECT_EQ(section_plain_text(section("")), "");
    // Blocks are joined by one line feed, but nothing is put in for a hard break or between list
    // items, hence "7linked" and "onetwo". The empty paragraph, the rule and the image add no
    // line.
    EXPECT_EQ(section_plain_text(section(kSceneDoc)),
              "Deep\nNo level\nBold then italic and 5 < 6 & 7linked\nonetwo\nQuoted\nif (a < b) {}");
    // Valid JSON that is no editor document counts as text and comes back unchanged.
    EXPECT_EQ(section_plain_text(section("[1,2]")), "[1,2]");
}

TEST(SanitizeHtml, KeepsBookMarkupAndDropsActiveContent) {
    // Script text goes with its element, while unknown elements and controls lose their tags but
    // keep their words. The javascript: scheme is recognised despite a leading space, mixed case
    // and a tab inside it, and the link stays without its address. Images end in two ways: an
    // embedded Base64 picture that does not decode disappears completely, whereas an address of a
    // refused kind leaves an empty <img/>. Kept images are written self-closing.
    const TextCase cases[] = {
        {"plain markup unchanged", "<p>Hi <strong>there</strong> <em>you</em></p>",
         "<p>Hi <strong>there</strong> <em>you</em></p>"},
        {"script removed with its text", "<p>a</p><script>alert(1)</script>", "<p>a</p>"},
        {"event handler removed", "<p onclick=\"x()\" class=\"c\">a</p>", "<p class=\"c\">a</p>"},
        {"javascript link loses its address", "<a href=\" JaVa\tScript:x()\">a</a>", "<a>a</a>"},
        {"web link kept", "<a href=\"https://e.org/?a=1&amp;b=2\">a</a>", "<a href=\"https://e.org/?a=1&amp;b=2\">a</a>"},
        {"embedded image kept", "<img src=\"" GOOD_PNG "\" alt=\"x\">", "<img src=\"" GOOD_PNG "\" alt=\"x\"/>"},
        {"embedded image that does not decode left out", "<p>a<img src=\"" BAD_PNG "\" alt=\"x\">b</p>", "<p>ab</p>"},
        {"embedded SVG claimed as PNG left out",
         "<img src=\"data:image/png;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=\">", ""},
        {"embedded image not in Base64 left out", "<img src=\"data:image/png,raw\">", ""},
        {"svg data image dropped", "<img src=\"data:image/svg+xml,<svg onload=x>\">", "<img/>"},
        {"unknown element unwrapped", "<custom-tag>inner</custom-tag>", "inner"},
        {"iframe dropped", "<iframe src=\"file:///etc/passwd\"></iframe>after", "after"},
        {"drawing gives its text, its handler and script go",
         "<svg onload=\"x()\"><text>drawn</text><script>alert(1)</script></svg>", "drawn"},
        {"formula gives its text", "<p>a <math><mi>x</mi></math></p>", "<p>a x</p>"},
        {"button gives its text", "<button onclick=\"x()\">press</button>", "press"},
        {"text area gives its text", "<textarea name=\"t\">typed</textarea>", "typed"},
        {"object gives its fallback text", "<object data=\"file:///etc/passwd\">fallback</object>", "fallback"},
        {"frame gives its text", "<iframe src=\"file:///etc/passwd\" onload=\"x()\">framed</iframe>", "framed"},
        {"choice list gives its text", "<select><option value=\"1\">one</option></select>", "one"},
        {"form gives its text, no input", "<form action=\"https://e.org/\"><input value=\"v\">label</form>", "label"},
        {"style with url dropped", "<p style=\"background:url(x)\">a</p><p style=\"text-align: center\">b</p>",
         "<p>a</p><p style=\"text-align: center\">b</p>"},
        {"escaped text stays escaped", "5 &lt; 6 &amp; <b>7</b>", "5 &lt; 6 &amp; <b>7</b>"},
        {"attribute quotes escaped", "<span title='a\"b'>t</span>", "<span title=\"a&quot;b\">t</span>"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_html(c.html), c.text) << c.name;
}

// The HTML export writes stored HTML through the sanitiser: text nested past
// what the parser used to follow, and the text after it, reach the page.
TEST(SanitizeHtml, DeeplyNestedTextIsKept) {
    // The larger depth would exhaust the stack of a walk that recurses once per level.
    for (const int depth : {300, 100000}) {
        std::string html;
        for (int i = 0; i < depth; ++i) html += "<div>";
        html += "deep <b>words</b>";
        for (int i = 0; i < depth; ++i) html += "</div>";
        const std::string page = sanitize_html(html + "<p>after</p>");
        // The search is for the two words with no tag between them, so at these depths the text is
        // expected without its <b>, while the paragraph after the nest must return with its tags.
        EXPECT_NE(page.find("deep words"), std::string::npos) << depth;
        EXPECT_NE(page.find("<p>after</p>"), std::string::npos) << depth;
    }
}

TEST(SanitizeHtml, EmbeddedOnlyDropsFileAndWebImages) {
    // The second argument limits images to embedded ones. File and web images lose their address
    // but keep an empty element, and the data picture passes unchanged.
    EXPECT_EQ(sanitize_html("<img src=\"/etc/passwd\"><img src=\"http://e.org/a.png\"><img src=\"" GOOD_PNG "\">", true),
              "<img/><img/><img src=\"" GOOD_PNG "\"/>");
}

// Only the pictures that are written and do not decode are counted, for the export log.
TEST(SanitizeHtml, CountsTheEmbeddedPicturesItLeavesOut) {
    // One undecodable picture stands at the top level and one inside a blockquote, so the count
    // has to reach nested elements. The last image is a file path, which is kept here and never
    // counted.
    const std::string html = "<p>x</p><img src=\"" BAD_PNG "\"><img src=\"" GOOD_PNG "\"><blockquote><img src=\"" BAD_PNG
                             "\"></blockquote><img src=\"/etc/passwd\">";
    const auto everything = convert::export_html_reader::sanitize_html_counting(html);
    EXPECT_EQ(everything.pictures_left_out, 2u);
    EXPECT_EQ(everything.html, "<p>x</p><img src=\"" GOOD_PNG "\"/><blockquote></blockquote><img src=\"/etc/passwd\"/>");
    // In embedded-only mode the file image loses its address too, yet the count stays at 2,
    // because that image was refused for its kind and not for failing to decode.
    EXPECT_EQ(convert::export_html_reader::sanitize_html_counting(html, true).pictures_left_out, 2u);
    EXPECT_EQ(convert::export_html_reader::sanitize_html_counting("<p>none</p>").pictures_left_out, 0u);
}

TEST(SectionHtml, EditorDocumentsAreConvertedAndNullIsEmpty) {
    EXPECT_EQ(section_html(section("null")), "");
    EXPECT_EQ(section_html(std::nullopt), "");
    // The text "<b>" typed in the editor must come out as escaped characters and not as a bold
    // tag. Each converted paragraph ends with a line feed.
    EXPECT_EQ(section_html(section(
                  R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"<b>"}]}]})")),
              "<p>&lt;b&gt;</p>\n");
}

}  // namespace
}  // namespace olvane
