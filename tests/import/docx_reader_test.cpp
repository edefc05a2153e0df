/*
 * Builds small DOCX packages, most of them in memory, and checks what the reader turns them into:
 * Markdown, HTML, or blocks cut at the headings. String helpers produce WordprocessingML
 * fragments, make_docx or make_zip packs them, and the converters' output is compared as exact
 * text, so a changed space or tag fails a test. Plain conversions sit in one table that runs each
 * body through both converters. Separate tests cover package lookup, refused input, resource caps,
 * notes and pictures, and files on disk. Results are checked with ok() before they are
 * dereferenced, because a failed one carries an error message instead of a value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "import/docx_fixture.h"
#include "import/docx_reader.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane::import {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using olvane::testing::DocxParts;
using olvane::testing::make_docx;
using olvane::testing::make_zip;
using olvane::testing::numbering_xml;
using olvane::testing::para;
using olvane::testing::run;
using olvane::testing::styled;
using olvane::testing::styles_xml;

// One row of the conversion table. The same body has to satisfy both expected strings, which
// differ in more than syntax: Markdown drops bold, italic, underline, list markers and horizontal
// rules, while HTML keeps them.
struct Case {
    const char* name;
    // The XML that goes inside the document body, written with the "w" prefix that the helpers
    // use.
    std::string body;
    // Each block ends in a blank line, the last one included, so even a single paragraph is
    // expected as "Hello\n\n". Characters that Markdown would read as markers are expected with a
    // backslash, for instance "1\\." at the start of a paragraph.
    std::string markdown;
    // Blocks follow each other with no whitespace between them. A list item that also carries a
    // heading style is a list item here but "# H" in the Markdown, so neither string can be
    // derived from the other.
    std::string html;
    // Further package parts as path and content, such as word/styles.xml or word/numbering.xml.
    // Rows that leave it empty show what the reader concludes from the body alone, for example a
    // level 2 heading from the style id "Heading2".
    DocxParts extra = {};
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Case. Without it a failing row would be printed as the raw bytes of the struct instead of by its
// name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A paragraph at list level 0. Where no numbering part describes the ids, the rows expect bullets,
// and neighbouring paragraphs share one list even when their ids differ: ids 1, 1 and 2 give a
// single <ul> with three items. Id "0" means no list, and an id that an existing numbering part
// doesn't define, such as "9", gives a plain paragraph too.
std::string numbered(const std::string& id, const std::string& text) {
    return para("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + id + "\"/></w:numPr>", run(text));
}

// A paragraph style whose properties are passed as raw XML. Rows use it to chain styles: "Scene"
// is based on "Mid", whose outline level 1 counts from zero, so the paragraph becomes <h2>. "Mid"
// is declared after "Scene", so lookup can't depend on declaration order. Two styles based on each
// other must end as a plain paragraph and not loop, and outline level 9 stands for body text.
std::string style(const std::string& id, const std::string& inside) {
    return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\">" + inside + "</w:style>";
}

// Character styles are inherited in the same way: "StrongEmphasis" takes bold from "Strong" and
// adds italic. A nearer setting wins, so <w:b w:val="0"/> on the run, or "false" in a derived
// style, switches the inherited bold off. A run naming an undefined style stays plain.
std::string char_style(const std::string& id, const std::string& inside) {
    return "<w:style w:type=\"character\" w:styleId=\"" + id + "\">" + inside + "</w:style>";
}

// Like numbered, but at a chosen level. In the nested list row, id 1 gives "one", then "sub a" and
// "sub b" one level down, then "two". After an ordinary paragraph the next item of id 1 continues
// the count, hence <ol start="3">. Going straight from level 0 to level 2 opens just one nested
// list, not two.
std::string item(const std::string& id, int level, const std::string& text) {
    return para("<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + id + "\"/></w:numPr>",
                run(text));
}

// word/numbering.xml of list definitions, each given by its levels' formats,
// and the list instances (numId, definition) that show them.
std::string numbering_with(const std::vector<std::vector<std::string>>& definitions,
                           const std::vector<std::pair<std::string, int>>& instances, const std::string& extra = "") {
    // The namespace has to be declared on this root, because it is a separate XML part and
    // inherits nothing from the main document.
    std::string xml = std::string("<w:numbering xmlns:w=\"") + olvane::testing::kWordNs + "\">";
    // A definition's position in the vector becomes its abstractNumId, and that is the number the
    // second member of an instance refers to. Reordering the definitions therefore changes which
    // formats the instances show.
    for (std::size_t d = 0; d < definitions.size(); ++d) {
        xml += "<w:abstractNum w:abstractNumId=\"" + std::to_string(d) + "\">";
        // The position within a definition is the list level. {"decimal", "lowerLetter"} makes
        // level 0 count 1, 2, 3 and level 1 count a, b, c, both starting at 1.
        for (std::size_t l = 0; l < definitions[d].size(); ++l)
            xml += "<w:lvl w:ilvl=\"" + std::to_string(l) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" +
                   definitions[d][l] + "\"/></w:lvl>";
        xml += "</w:abstractNum>";
    }
    // Instances come after all the definitions, the order WordprocessingML prescribes for this
    // part. Paragraphs cite the numId written here, not the abstractNumId, so two instances may
    // share one definition.
    for (const auto& [id, d] : instances)
        xml += "<w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"" + std::to_string(d) + "\"/></w:num>";
    // The extra XML lands behind the instances, still inside the root element.
    return xml + extra + "</w:numbering>";
}

// Builds a footnotes or endnotes part from pairs of id and paragraphs. The two kinds have separate
// id spaces but share one running number in the output, given in order of citation: footnote 1,
// endnote 1 and footnote 2 come out as ¹, ² and ³. A citation of an id the part lacks, 9 in that
// row, leaves no mark and uses up no number.
std::string notes_xml(const char* element, const std::vector<std::pair<std::string, std::string>>& notes) {
    // The root is the plural of the element name, so "footnote" is wrapped in "footnotes".
    std::string root = std::string(element) + "s";
    // Word stores the separator line as a note of its own with a special type. It is added here so
    // that the reader meets an entry no text cites, and the expected outputs contain nothing for
    // it.
    std::string xml = "<w:" + root + " xmlns:w=\"" + olvane::testing::kWordNs + "\"><w:" + element +
                      " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" + element + ">";
    // The explicit std::string is needed on the opening tag, since a literal and a const char*
    // can't be added. In the closing tag the left operand is already a string.
    for (const auto& [id, paragraphs] : notes)
        xml += "<w:" + std::string(element) + " w:id=\"" + id + "\">" + paragraphs + "</w:" + element + ">";
    return xml + "</w:" + root + ">";
}

// A note's first paragraph, as Word writes it: the number mark, then the text.
std::string note_para(const std::string& text, const char* ref = "footnoteRef") {
    // The reader replaces the mark element with the note's number, and the text run brings its own
    // leading space, so "A note." is expected as "¹ A note." with one space. For endnotes the
    // caller passes "endnoteRef", so that the mark fits the part it stands in.
    return para("<w:pStyle w:val=\"FootnoteText\"/>",
                std::string("<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:") + ref + "/></w:r>" +
                    run(" " + text));
}

// A DrawingML picture in a run of its own. It must begin with exactly <w:r> and end with </w:r>: a
// later test cuts 5 characters off the front and 6 off the back to reuse the inside, and run
// properties or an attribute on the run would break that cut.
const std::string kPicture =
    "<w:r><w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
    "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
    "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"/></a:graphicData></a:graphic></wp:inline>"
    "</w:drawing></w:r>";
// The older VML form of a picture, with the same outer run so that it can be cut the same way. The
// imagedata element is what sets it apart from the horizontal rule below, which also sits in
// w:pict but is expected as <hr> and isn't counted as a picture.
const std::string kVmlPicture =
    "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:imagedata r:id=\"rId5\" "
    "xmlns:r=\"r\"/></v:shape></w:pict></w:r>";
// A horizontal line as Pandoc writes one for a Markdown "***".
const std::string kRule =
    "<w:p><w:r><w:pict><v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" style=\"width:0;height:1.5pt\" o:hralign=\"center\" "
    "o:hrstd=\"t\" o:hr=\"t\"/></w:pict></w:r></w:p>";

// Rows expect a break only between two pieces of content. Breaks at the very start and end of the
// document vanish, and one in the middle of a paragraph splits it in two. A break after "H"
// followed by a paragraph holding another break gives a single mark before "d". A pageBreakBefore
// property counts like a break run.
const std::string kBreak = "<w:r><w:br w:type=\"page\"/></w:r>";
// The HTML mark stands between paragraphs, never inside a <p>, even when the break was in the
// middle of one.
const std::string kBreakHtml = "<div data-page-break=\"\"></div>";
// Markdown has no page break of its own, so an HTML block is expected. Its closing blank line ends
// that block, and the Markdown after it is parsed as Markdown again.
const std::string kBreakMd = "<div style=\"page-break-after: always\"></div>\n\n";

// Needs no state or setup; it exists to tie the parameter type to the suite that TEST_P and the
// instantiation below name.
class DocxConversions : public ::testing::TestWithParam<Case> {};

// Packs the row once and feeds the same bytes to both converters, so a difference between the
// outputs comes from the converters and not from the package.
TEST_P(DocxConversions, MarkdownAndHtml) {
    const Case& c = GetParam();
    std::string bytes = make_docx(c.body, c.extra);
    auto md = docx_bytes_to_markdown(bytes);
    // ASSERT rather than EXPECT, because the next line dereferences the result. A failed Markdown
    // conversion also ends the row before HTML is tried.
    ASSERT_TRUE(md.ok()) << md.error();
    EXPECT_EQ(*md, c.markdown);
    auto html = docx_bytes_to_html(bytes);
    ASSERT_TRUE(html.ok()) << html.error();
    EXPECT_EQ(*html, c.html);
}

// Levels are clamped to 1 through 6: "Heading 12" and outline level 7 both give <h6>, and
// "heading0" gives <h1>. Bare numeric style ids count as headings for "3" but not for "7". In the
// list style row, id 7 leads to definition 1, which links by the style "Outline" to definition 2
// and its capital letters; id 8 has a start of 2 that its override replaces with 5. A drop cap
// frame is joined to the next paragraph, while dropCap "none" stays a paragraph. Moved text is
// read only at its new place.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocxConversions,
    ::testing::Values(
        Case{"plain", para("", run("Hello")), "Hello\n\n", "<p>Hello</p>"},
        Case{"heading styles",
             styled("Heading2", "Two") + styled("heading 3", "Three") + styled("HEADING1", "One") +
                 styled("Heading 9", "Nine") + styled("heading0", "Zero") + styled("Heading 12", "Twelve"),
             "## Two\n\n### Three\n\n# One\n\n###### Nine\n\n# Zero\n\n###### Twelve\n\n",
             "<h2>Two</h2><h3>Three</h3><h1>One</h1><h6>Nine</h6><h1>Zero</h1><h6>Twelve</h6>"},
        Case{"numeric style ids", styled("3", "Three") + styled("7", "Seven"), "### Three\n\nSeven\n\n",
             "<h3>Three</h3><p>Seven</p>"},
        Case{"outline levels",
             para("<w:outlineLvl w:val=\"0\"/>", run("A")) + para("<w:outlineLvl w:val=\"7\"/>", run("B")),
             "# A\n\n###### B\n\n", "<h1>A</h1><h6>B</h6>"},
        Case{"title and subtitle are paragraphs", styled("Title", "T") + styled("Subtitle", "S"), "T\n\nS\n\n",
             "<p>T</p><p>S</p>"},
        Case{"title with outline level", para("<w:pStyle w:val=\"Title\"/><w:outlineLvl w:val=\"1\"/>", run("T")),
             "## T\n\n", "<h2>T</h2>"},
        Case{"numbered paragraphs become one bullet list",
             para("", run("a")) + numbered("1", "1") + numbered("1", "2") + numbered("2", "3") + para("", run("b")),
             "a\n\n1\n\n2\n\n3\n\nb\n\n", "<p>a</p><ul><li>1</li><li>2</li><li>3</li></ul><p>b</p>"},
        Case{"a list item styled as a heading",
             para("<w:pStyle w:val=\"Heading1\"/><w:numPr><w:numId w:val=\"1\"/></w:numPr>", run("H")), "# H\n\n",
             "<ul><li>H</li></ul>"},
        Case{"empty paragraphs write nothing", para("", "") + para("", run("  ")) + para("", run("x")), "x\n\n",
             "<p>x</p>"},
        Case{"bold italic underline",
             para("", run("b", "<w:b/>") + run("i", "<w:i/>") + run("u", "<w:u w:val=\"single\"/>") +
                          run("all", "<w:b/><w:i/><w:u w:val=\"single\"/>")),
             "biuall\n\n", "<p><strong>b</strong><em>i</em><u>u</u><strong><em><u>all</u></em></strong></p>"},
        Case{"formatting switched off is off",
             para("", run("a", "<w:b w:val=\"false\"/><w:u w:val=\"none\"/>") + run("b", "<w:i w:val=\"0\"/>") +
                          run("c", "<w:b w:val=\"off\"/><w:i w:val=\"false\"/>") +
                          run("d", "<w:b w:val=\"true\"/><w:i w:val=\"1\"/><w:u w:val=\"double\"/>") +
                          run("e", "<w:b w:val=\"on\"/>")),
             "abcde\n\n", "<p>abc<strong><em><u>d</u></em></strong><strong>e</strong></p>"},
        Case{"formatting from character styles",
             para("", run("strong", "<w:rStyle w:val=\"Strong\"/>") + run(" ") +
                          run("emphasis", "<w:rStyle w:val=\"Emphasis\"/>") + run(" ") +
                          run("both", "<w:rStyle w:val=\"StrongEmphasis\"/>") + run(" ") +
                          run("unbolded", "<w:rStyle w:val=\"Strong\"/><w:b w:val=\"0\"/>") + run(" ") +
                          run("plain", "<w:rStyle w:val=\"NoFormat\"/>") + run(" ") +
                          run("missing", "<w:rStyle w:val=\"Nowhere\"/>")),
             "strong emphasis both unbolded plain missing\n\n",
             "<p><strong>strong</strong> <em>emphasis</em> <strong><em>both</em></strong> unbolded plain missing</p>",
             {{"word/styles.xml",
               styles_xml(char_style("Strong", "<w:rPr><w:b/></w:rPr>") + char_style("Emphasis", "<w:rPr><w:i/></w:rPr>") +
                          char_style("StrongEmphasis", "<w:basedOn w:val=\"Strong\"/><w:rPr><w:i/></w:rPr>") +
                          char_style("NoFormat", "<w:basedOn w:val=\"Strong\"/><w:rPr><w:b w:val=\"false\"/></w:rPr>"))}}},
        Case{"ampersand", para("", run("A & B")), "A & B\n\n", "<p>A &amp; B</p>"},
        Case{"markup in text stays text", para("", run("&lt;script&gt;alert(1)&lt;/script&gt;")),
             "\\<script>alert(1)\\</script>\n\n", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        Case{"markdown markers stay literal text",
             para("", run("- not a list")) + para("", run("> not a quote")) + para("", run("1. not numbered")) +
                 para("", run("snake_case *stars* [x] `c` \\")) + para("", run("# no heading")) +
                 para("", run("+ plus")) + styled("Heading1", "A *starred* title"),
             "\\- not a list\n\n\\> not a quote\n\n1\\. not numbered\n\nsnake\\_case \\*stars\\* \\[x\\] \\`c\\` "
             "\\\\\n\n\\# no heading\n\n\\+ plus\n\n# A \\*starred\\* title\n\n",
             "<p>- not a list</p><p>&gt; not a quote</p><p>1. not numbered</p><p>snake_case *stars* [x] `c` \\</p>"
             "<p># no heading</p><p>+ plus</p><h1>A *starred* title</h1>"},
        Case{"breaks", para("", "<w:r><w:t>line one</w:t><w:br/><w:t>- two</w:t><w:br w:type=\"page\"/></w:r>"),
             "line one\\\n\\- two\n\n", "<p>line one<br>- two</p>"},
        Case{"page breaks",
             para("", kBreak) + para("", run("a")) + para("", kBreak) + para("", run("b") + kBreak + run("c", "<w:i/>")) +
                 para("<w:pStyle w:val=\"Heading1\"/><w:pageBreakBefore/>", run("H") + kBreak) + para("", kBreak) +
                 para("", run("d")) + para("", kBreak),
             "a\n\n" + kBreakMd + "b\n\n" + kBreakMd + "c\n\n" + kBreakMd + "# H\n\n" + kBreakMd + "d\n\n",
             "<p>a</p>" + kBreakHtml + "<p>b</p>" + kBreakHtml + "<p><em>c</em></p>" + kBreakHtml + "<h1>H</h1>" +
                 kBreakHtml + "<p>d</p>"},
        Case{"tracked changes",
             para("", run("kept ") + "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>new</w:t></w:r></w:ins>"),
             "kept new\n\n", "<p>kept new</p>"},
        Case{"hyperlink text without the link",
             para("", run("see ") + "<w:hyperlink r:id=\"rId9\" xmlns:r=\"x\"><w:r><w:t>here</w:t></w:r></w:hyperlink>"),
             "see here\n\n", "<p>see here</p>"},
        Case{"tables flatten row by row",
             "<w:tbl><w:tr><w:tc>" + para("", run("a")) + "</w:tc><w:tc>" + para("", run("b")) + "</w:tc></w:tr><w:tr><w:tc>" +
                 para("", run("c")) + "</w:tc><w:tc>" + para("", run("d")) + "</w:tc></w:tr></w:tbl>",
             "a\n\nb\n\nc\n\nd\n\n", "<p>a</p><p>b</p><p>c</p><p>d</p>"},
        Case{"table closes a list", numbered("1", "x") + "<w:tbl><w:tr><w:tc>" + para("", run("c")) + "</w:tc></w:tr></w:tbl>",
             "x\n\nc\n\n", "<ul><li>x</li></ul><p>c</p>"},
        Case{"content control with a bare run",
             "<w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t xml:space=\"preserve\">  Name  </w:t></w:r>" + para("", run("p")) +
                 "</w:sdtContent></w:sdt>",
             "Name\n\np\n\n", "<p>  Name  </p><p>p</p>"},
        Case{"table of contents is skipped",
             "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/></w:docPartObj></w:sdtPr>"
             "<w:sdtContent>" +
                 para("", run("Contents")) + "</w:sdtContent></w:sdt>" + para("", run("Body")),
             "Body\n\n", "<p>Body</p>"},
        Case{"other body children close a list", numbered("1", "x") + "<w:bookmarkStart w:id=\"0\"/>" + numbered("1", "y"),
             "x\n\ny\n\n", "<ul><li>x</li></ul><ul><li>y</li></ul>"},
        Case{"tabs, hyphens and symbols",
             para("", "<w:r><w:t>separated by a</w:t><w:tab/><w:t>tab, an e</w:t><w:noBreakHyphen/><w:t>mail, </w:t>"
                      "<w:sym w:font=\"Symbol\" w:char=\"F061\"/><w:sym w:font=\"Symbol\" w:char=\"F0AE\"/>"
                      "<w:sym w:font=\"Symbol\" w:char=\"F0B7\"/><w:sym w:font=\"Arial\" w:char=\"F041\"/>"
                      "<w:sym w:font=\"Arial\" w:char=\"2192\"/><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/>"
                      "<w:sym w:font=\"Arial\" w:char=\"zz\"/><w:sym w:font=\"Arial\" w:char=\"0007\"/></w:r>"),
             "separated by a tab, an e\u2011mail, \u03B1\u2192\u2022A\u2192\uF0FC\n\n",
             "<p>separated by a tab, an e\u2011mail, \u03B1\u2192\u2022A\u2192\uF0FC</p>"},
        Case{"runs inside any wrapper",
             para("", run("the king of ") +
                          "<w:smartTag w:uri=\"urn:schemas-microsoft-com:office:smarttags\" w:element=\"country-region\">"
                          "<w:smartTagPr><w:attr w:name=\"n\" w:val=\"v\"/></w:smartTagPr><w:smartTag w:element=\"place\">"
                          "<w:r><w:t>Egypt</w:t></w:r></w:smartTag></w:smartTag>" +
                          run(" died in ") +
                          "<w:customXml w:element=\"date\"><w:customXmlPr/><w:r><w:t>May</w:t></w:r></w:customXml>" +
                          run(", said ") +
                          "<w:sdt><w:sdtPr><w:alias w:val=\"Author\"/></w:sdtPr><w:sdtContent><w:r><w:t>Mara</w:t></w:r>"
                          "</w:sdtContent></w:sdt>" +
                          run(" in ") +
                          "<w:fldSimple w:instr=\" REF chapter \"><w:r><w:t>chapter 2</w:t></w:r></w:fldSimple>" +
                          run(", ") + "<w:dir w:val=\"rtl\"><w:r><w:t>right</w:t></w:r></w:dir>" + run(" to ") +
                          "<w:bdo w:val=\"rtl\"><w:r><w:t>left</w:t></w:r></w:bdo>" +
                          "<w:hyperlink w:anchor=\"x\"><w:smartTag w:element=\"p\"><w:r><w:t>.</w:t></w:r></w:smartTag>"
                          "</w:hyperlink>"),
             "the king of Egypt died in May, said Mara in chapter 2, right to left.\n\n",
             "<p>the king of Egypt died in May, said Mara in chapter 2, right to left.</p>"},
        Case{"a tracked move reads once, at its new place",
             para("", run("Keep ") + "<w:moveFromRangeStart w:id=\"1\" w:name=\"m\"/><w:moveFrom w:id=\"2\">"
                                     "<w:r><w:t>moved </w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/>" +
                          run("this.")) +
                 para("", "<w:moveToRangeStart w:id=\"3\" w:name=\"m\"/><w:moveTo w:id=\"4\"><w:r><w:t>moved</w:t>"
                          "</w:r></w:moveTo><w:moveToRangeEnd w:id=\"3\"/>" +
                          run(" here")) +
                 para("", "<w:moveFrom w:id=\"5\"><w:r><w:t>A whole paragraph moved away.</w:t></w:r></w:moveFrom>"),
             "Keep this.\n\nmoved here\n\n", "<p>Keep this.</p><p>moved here</p>"},
        Case{"numbered and nested lists",
             item("1", 0, "one") + item("1", 1, "sub a") + item("1", 1, "sub b") + item("1", 0, "two") +
                 para("", run("break")) + item("1", 0, "three") + item("2", 0, "dot") + item("2", 1, "deeper") +
                 item("2", 2, "deepest") + item("2", 0, "back") + item("2", 2, "two deeper") + item("3", 0, "restart"),
             "one\n\nsub a\n\nsub b\n\ntwo\n\nbreak\n\nthree\n\ndot\n\ndeeper\n\ndeepest\n\nback\n\ntwo deeper\n\n"
             "restart\n\n",
             "<ol><li>one<ol type=\"a\"><li>sub a</li><li>sub b</li></ol></li><li>two</li></ol><p>break</p>"
             "<ol start=\"3\"><li>three</li></ol><ul><li>dot<ul><li>deeper<ul><li>deepest</li></ul></li></ul></li>"
             "<li>back<ul><li>two deeper</li></ul></li></ul><ol type=\"I\"><li>restart</li></ol>",
             {{"word/numbering.xml",
               numbering_with({{"decimal", "lowerLetter"}, {"bullet", "bullet", "bullet", "bullet"}, {"upperRoman"}},
                              {{"1", 0}, {"2", 1}, {"3", 2}},
                              "")},
              {"word/styles.xml", styles_xml("")}}},
        Case{"a list shown through a list style takes that style's levels",
             item("7", 0, "linked") + item("7", 0, "again") + item("8", 0, "start override"),
             "linked\n\nagain\n\nstart override\n\n",
             "<ol type=\"A\"><li>linked</li><li>again</li></ol><ol start=\"5\"><li>start override</li></ol>",
             {{"word/numbering.xml",
               std::string("<w:numbering xmlns:w=\"") + olvane::testing::kWordNs +
                   "\"><w:abstractNum w:abstractNumId=\"1\"><w:numStyleLink w:val=\"Outline\"/></w:abstractNum>"
                   "<w:abstractNum w:abstractNumId=\"2\"><w:styleLink w:val=\"Outline\"/><w:lvl w:ilvl=\"0\">"
                   "<w:numFmt w:val=\"upperLetter\"/></w:lvl></w:abstractNum><w:abstractNum w:abstractNumId=\"3\">"
                   "<w:lvl w:ilvl=\"0\"><w:start w:val=\"2\"/><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
                   "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"8\"><w:abstractNumId "
                   "w:val=\"3\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride></w:num>"
                   "</w:numbering>"}}},
        Case{"quotation styles",
             para("", run("before")) + styled("Quote", "q1") + styled("IntenseQuote", "q2") + styled("BlockText", "q3") +
                 styled("Zitat", "q4") + styled("MyQuote", "q5") + para("", run("after")) + styled("Quote", "alone"),
             "before\n\nq1\n\nq2\n\nq3\n\nq4\n\nq5\n\nafter\n\nalone\n\n",
             "<p>before</p><blockquote><p>q1</p><p>q2</p><p>q3</p><p>q4</p><p>q5</p></blockquote><p>after</p>"
             "<blockquote><p>alone</p></blockquote>",
             {{"word/styles.xml", styles_xml(style("Zitat", "<w:name w:val=\"Intense Quote\"/>") +
                                             style("MyQuote", "<w:name w:val=\"Epigraph\"/><w:basedOn w:val=\"Zitat\"/>"))}}},
        Case{"scene breaks",
             para("", run("a")) + para("", run("* * *")) + para("", run("***")) + para("", run(" # ")) + kRule +
                 para("", run("b")) + para("", run("## not a break")),
             "a\n\n\\* \\* \\*\n\n\\*\\*\\*\n\n\\#\n\nb\n\n\\## not a break\n\n",
             "<p>a</p><hr><hr><hr><hr><p>b</p><p>## not a break</p>"},
        Case{"a drop cap joins its paragraph",
             "<w:p><w:pPr><w:framePr w:dropCap=\"drop\" w:lines=\"3\" w:wrap=\"around\" w:vAnchor=\"text\" "
             "w:hAnchor=\"text\"/></w:pPr><w:r><w:t>D</w:t></w:r></w:p>" +
                 para("", run("rop cap.")) +
                 "<w:p><w:pPr><w:framePr w:dropCap=\"margin\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>O</w:t></w:r></w:p>" +
                 para("", run("nce more.")) +
                 "<w:p><w:pPr><w:framePr w:dropCap=\"none\" w:w=\"2000\"/></w:pPr><w:r><w:t>A frame.</w:t></w:r></w:p>",
             "Drop cap.\n\nOnce more.\n\nA frame.\n\n", "<p>Drop cap.</p><p><strong>O</strong>nce more.</p><p>A frame.</p>"},
        Case{"footnotes and endnotes numbered at the end",
             para("", run("Text") + "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference "
                                    "w:id=\"1\"/></w:r>" +
                          run(" and more") + "<w:r><w:endnoteReference w:id=\"1\"/></w:r>" + run(".")) +
                 para("", run("Again") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" +
                          "<w:r><w:footnoteReference w:id=\"9\"/></w:r>"),
             "Text\u00B9 and more\u00B2.\n\nAgain\u00B3\n\n\u00B9 A note.\n\n\u00B2 An endnote.\n\nIts second "
             "paragraph.\n\n\u00B3 Last.\n\n",
             "<p>Text\u00B9 and more\u00B2.</p><p>Again\u00B3</p><p>\u00B9 A note.</p><p>\u00B2 An endnote.</p><p>Its "
             "second paragraph.</p><p>\u00B3 <em>Last</em>.</p>",
             {{"word/footnotes.xml",
               notes_xml("footnote", {{"1", note_para("A note.")},
                                      {"2", para("", "<w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> "
                                                     "</w:t></w:r>" + run("Last", "<w:i/>") + run("."))}})},
              {"word/endnotes.xml",
               notes_xml("endnote", {{"1", note_para("An endnote.", "endnoteRef") + para("", "") +
                                               para("", run("Its second paragraph."))}})}}},
        Case{"a single-space run is kept", para("", run("a") + run(" ") + run("b")), "a b\n\n", "<p>a b</p>"},
        Case{"styles based on a heading are headings",
             styled("Chapter", "C") + styled("Scene", "S") + styled("Body", "B"), "# C\n\n## S\n\nB\n\n",
             "<h1>C</h1><h2>S</h2><p>B</p>",
             {{"word/styles.xml",
               styles_xml(style("Heading1", "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>") +
                          style("Chapter", "<w:basedOn w:val=\"Heading1\"/>") +
                          style("Scene", "<w:basedOn w:val=\"Mid\"/>") +
                          style("Mid", "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr>") +
                          style("Body", "<w:basedOn w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>"))}}},
        Case{"localised heading style through its outline level", styled("berschrift2", "Zwei"), "## Zwei\n\n",
             "<h2>Zwei</h2>",
             {{"word/styles.xml", styles_xml(style("berschrift2", "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr>"))}}},
        Case{"style cycles end", styled("A", "x"), "x\n\n", "<p>x</p>",
             {{"word/styles.xml",
               styles_xml(style("A", "<w:basedOn w:val=\"B\"/>") + style("B", "<w:basedOn w:val=\"A\"/>"))}}},
        Case{"list styles from the numbering",
             styled("ListBullet", "one") + styled("ListBullet", "two") + numbered("0", "off") + numbered("9", "unknown"),
             "one\n\ntwo\n\noff\n\nunknown\n\n", "<ul><li>one</li><li>two</li></ul><p>off</p><p>unknown</p>",
             {{"word/styles.xml", styles_xml(style("ListBullet", "<w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr>"))},
              {"word/numbering.xml", numbering_xml({"3"})}}},
        Case{"numbered heading styles stay headings", styled("Heading1", "H"), "# H\n\n", "<h1>H</h1>",
             {{"word/styles.xml", styles_xml(style("Heading1", "<w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr>"))},
              {"word/numbering.xml", numbering_xml({"3"})}}}));

// The prefix is the document's own choice; only the namespace it is bound to counts. A reader that
// compared names with "w:" literally would find no body here. The XML is written out by hand
// because the fragment helpers always use "w".
TEST(DocxReader, OtherNamespacePrefix) {
    std::string doc = std::string("<x:document xmlns:x=\"") + olvane::testing::kWordNs +
                      "\"><x:body><x:p><x:pPr><x:pStyle x:val=\"Heading1\"/></x:pPr><x:r><x:t>H</x:t></x:r></x:p></x:body></x:document>";
    // The package holds just this one part, with no relationships, so the reader also has to fall
    // back on the usual path word/document.xml.
    std::string bytes = make_zip({{"word/document.xml", doc}});
    auto md = docx_bytes_to_markdown(bytes);
    ASSERT_TRUE(md.ok()) << md.error();
    EXPECT_EQ(*md, "# H\n\n");
}

// The main part may lie anywhere if the package relationships point to it. The type is recognised
// by its "/officeDocument" ending, as the rest of it is made up, and the leading slash of the
// target has to be dropped to match the entry name main/doc.xml.
TEST(DocxReader, MainPartFoundThroughRelationships) {
    std::string bytes = make_zip({{"_rels/.rels",
                                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                   "<Relationship Id=\"r\" Type=\"http://x/officeDocument\" Target=\"/main/doc.xml\"/></Relationships>"},
                                  {"main/doc.xml", olvane::testing::document_xml(para("", run("found")))}});
    auto md = docx_bytes_to_markdown(bytes);
    ASSERT_TRUE(md.ok()) << md.error();
    EXPECT_EQ(*md, "found\n\n");
}

// Each package is broken in one way and must be refused with a message that names that reason, by
// both converters alike.
TEST(DocxReader, RefusesBrokenPackages) {
    // The last member is a fragment that the error has to contain, not the full message, so the
    // wording around it can change.
    struct Refusal {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // Two hundred nested content controls, each made of two elements, go well past the 64 levels
    // named in the expected error. The XML is well formed, so depth is the only ground for
    // refusal.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "<w:sdt><w:sdtContent>";
    for (int i = 0; i < 200; ++i) deep += "</w:sdtContent></w:sdt>";
    // The truncated archive keeps its first 60 bytes and so starts like a real ZIP file, but a
    // ZIP's directory stands at the end and is lost. The later rows are intact archives, each
    // reaching a further step: finding the part, parsing it, recognising the root, finding the
    // body.
    std::vector<Refusal> cases = {
        {"not a zip", "just some text, not an archive", "not a ZIP package"},
        {"empty", "", "not a ZIP package"},
        {"truncated zip", make_docx(para("", run("x"))).substr(0, 60), "not a ZIP package"},
        {"no main part", make_zip({{"other.xml", "<a/>"}}), "word/document.xml is missing"},
        {"malformed xml", make_zip({{"word/document.xml", "<w:document><w:body>"}}), "is not well-formed XML"},
        {"not a document", make_zip({{"word/document.xml", "<html/>"}}), "holds no WordprocessingML document"},
        {"no body", make_zip({{"word/document.xml", std::string("<w:document xmlns:w=\"") + olvane::testing::kWordNs + "\"/>"}}),
         "has no document body"},
        {"deep nesting", make_docx(deep), "deeper than 64 levels"},
    };
    // The name is streamed into every check because the line number is the same for all rows.
    for (const auto& c : cases) {
        auto md = docx_bytes_to_markdown(c.bytes);
        // A row that is wrongly accepted stops the whole test here, so the rows after it aren't
        // tried.
        ASSERT_FALSE(md.ok()) << c.name;
        EXPECT_THAT(md.error(), StartsWith("Failed to parse DOCX: ")) << c.name;
        EXPECT_THAT(md.error(), HasSubstr(c.says)) << c.name;
        auto html = docx_bytes_to_html(c.bytes);
        ASSERT_FALSE(html.ok()) << c.name;
        // Both converters must give the identical text, not merely refuse with the same prefix.
        EXPECT_EQ(html.error(), md.error()) << c.name;
    }
}

// Shows the two size caps separately, one with each converter: first the cap on a single part,
// then the cap on the sum.
TEST(DocxReader, ZipBombIsRefusedBeforeItInflates) {
    // 64 MiB of one repeated paragraph deflates to well under 1 MiB.
    std::string body;
    std::string p = para("", run("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    // The loop starts its last append below 64 MiB, so the body can overshoot by less than one
    // paragraph. Reserving that much avoids reallocating a large string.
    body.reserve((64u << 20) + p.size());
    while (body.size() < (64u << 20)) body += p;
    std::string bytes = make_docx(body);
    // Guards the premise of the test: the archive itself is small, so a refusal has to come from
    // the unpacked size.
    ASSERT_LT(bytes.size(), 1u << 20);
    DocxLimits limits;
    // The main part unpacks to at least 64 MiB, four times this cap.
    limits.max_part_bytes = 16u << 20;
    auto md = docx_bytes_to_markdown(bytes, limits);
    ASSERT_FALSE(md.ok());
    EXPECT_EQ(md.error(), "Failed to parse DOCX: the document is too large");

    // Raised above the size of the part so that this cap no longer applies, which leaves the total
    // of 8 MiB as the one that refuses the package.
    limits.max_part_bytes = 256u << 20;
    limits.max_total_bytes = 8u << 20;
    auto total = docx_bytes_to_html(bytes, limits);
    ASSERT_FALSE(total.ok());
    EXPECT_EQ(total.error(), "Failed to parse DOCX: the document is too large");
}

// Covers the caps on what is built after unpacking. The package is tiny, so the caps on unpacked
// size play no part.
TEST(DocxReader, WhatTheReaderBuildsIsCapped) {
    struct Cap {
        const char* name;
        DocxLimits limits;
    };
    // Starts from the default limits and lets the caller change one of them, so each row fails
    // through its own cap and no other.
    auto with = [](auto set) {
        DocxLimits l;
        set(l);
        return l;
    };
    // Ten paragraphs of ten words under two headings: each cap just below what it takes.
    std::string body = styled("Heading1", "One");
    // With the two headings this makes 12 paragraphs. The words of one paragraph take 48 bytes
    // including spaces, so the whole document has 10 * 48 + 6 = 486 bytes of bare text.
    for (int i = 0; i < 10; ++i) body += para("", run("one two three four five six seven eight nine ten"));
    body += styled("Heading1", "Two");
    std::string bytes = make_docx(body);
    // Eleven is one less than the 12 paragraphs. The bare text of 486 bytes would fit into 500,
    // but the output doesn't: with blank lines and heading markers the Markdown is 514 bytes, and
    // with tags the HTML is 574. A cap that counted only the words would let this row through.
    std::vector<Cap> caps = {
        {"parsed tree", with([](DocxLimits& l) { l.max_tree_bytes = 4096; })},
        {"paragraphs", with([](DocxLimits& l) { l.max_paragraphs = 11; })},
        {"text", with([](DocxLimits& l) { l.max_text_bytes = 500; })},
    };
    for (const auto& c : caps) {
        EXPECT_EQ(docx_bytes_to_markdown(bytes, c.limits).error(), "Failed to parse DOCX: the document is too large") << c.name;
        EXPECT_EQ(docx_bytes_to_html(bytes, c.limits).error(), "Failed to parse DOCX: the document is too large") << c.name;
        EXPECT_EQ(docx_bytes_to_headings(bytes, c.limits).error(), "Failed to parse DOCX: the document is too large") << c.name;
    }
    // Checked apart from the rows above because it is tried only with the function that cuts at
    // headings. Two headings against a cap of one are refused, not shortened to one.
    DocxLimits headings;
    headings.max_headings = 1;
    EXPECT_EQ(docx_bytes_to_headings(bytes, headings).error(), "Failed to parse DOCX: the document is too large");
    // At the caps themselves everything passes.
    DocxLimits enough;
    // Exactly the 12 paragraphs and 2 headings of the body. These caps are inclusive, so a
    // comparison changed from "greater" to "greater or equal" would fail here.
    enough.max_paragraphs = 12;
    enough.max_headings = 2;
    enough.max_text_bytes = 1000;
    EXPECT_TRUE(docx_bytes_to_markdown(bytes, enough).ok());
    EXPECT_TRUE(docx_bytes_to_html(bytes, enough).ok());
    auto blocks = docx_bytes_to_headings(bytes, enough);
    ASSERT_TRUE(blocks.ok()) << blocks.error();
    // The document begins with a heading, so there is no extra block for text before it.
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].title, "One");
    // Ten paragraphs of ten words; the word in the title isn't counted.
    EXPECT_EQ((*blocks)[0].words, 100u);
    // A heading with nothing after it still gets its block, with an empty body.
    EXPECT_EQ((*blocks)[1].html, "");
}

// Headings cut the text wherever they stand, here also inside a table cell and on a numbered
// paragraph. The plain HTML conversion treats that last kind as a list item, so the two functions
// differ on it by intent.
TEST(DocxReader, HeadingsCutTheBodyAndKeepTheTextBeforeThem) {
    // Ends with a heading that holds only spaces. It must produce no block, which is why four are
    // expected although five paragraphs carry a heading style or precede one as the opening.
    std::string body = para("", run("For ") + run("Mara", "<w:i/>")) + styled("Heading1", "One") +
                       para("", run("a *b*")) + "<w:tbl><w:tr><w:tc>" + styled("Heading2", "In a table") +
                       para("", run("cell")) + "</w:tc></w:tr></w:tbl>" +
                       para("<w:pStyle w:val=\"Heading1\"/><w:numPr><w:numId w:val=\"1\"/></w:numPr>", run("Listed")) +
                       para("", "<w:r><w:t>x</w:t><w:br/><w:t>y</w:t></w:r>") + styled("Heading1", "   ");
    auto blocks = docx_bytes_to_headings(make_docx(body));
    ASSERT_TRUE(blocks.ok()) << blocks.error();
    std::vector<std::string> got;
    // Flattens every block into one string, so that a mismatch in title, level, opening flag, HTML
    // or word count appears in a single readable list.
    for (const auto& b : *blocks)
        got.push_back(b.title + "/" + std::to_string(b.level) + (b.opening ? "/opening" : "") + ": " + b.html + " (" +
                      std::to_string(b.words) + ")");
    // Text before the first heading becomes a block titled "Opening" with level 0. The line break
    // counts as a gap between words, so "x<br>y" has two, and the asterisks in "a *b*" stay
    // unescaped because the body is HTML.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Opening/0/opening: <p>For <em>Mara</em></p> (2)",
                       "One/1: <p>a *b*</p> (2)",
                       "In a table/2: <p>cell</p> (1)",
                       "Listed/1: <p>x<br>y</p> (2)",
                   }));
}

// Notes go to the end of the block that cites them rather than the end of the document, and their
// numbers run on from block to block. Pictures leave no trace in the HTML but are reported through
// the counts.
TEST(DocxReader, NotesEndTheSectionThatCitesThemAndPicturesAreCounted) {
    std::string cite1 = "<w:r><w:footnoteReference w:id=\"1\"/></w:r>";
    std::string cite2 = "<w:r><w:footnoteReference w:id=\"2\"/></w:r>";
    // Word writes one picture twice here, as a modern choice and as a fallback for older readers.
    // The cuts remove the outer <w:r> and </w:r>, 11 characters together, because both versions
    // must sit inside the run opened by this string. Counting both would give 4 pictures instead
    // of 3.
    std::string alternate =
        "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
        "<mc:Choice Requires=\"wps\">" +
        kPicture.substr(5, kPicture.size() - 11) + "</mc:Choice><mc:Fallback>" + kVmlPicture.substr(5, kVmlPicture.size() - 11) +
        "</mc:Fallback></mc:AlternateContent></w:r>";
    // The second citation stands in a heading, so its mark belongs to the title "Two²" while the
    // note itself closes that heading's body.
    std::string body = para("", run("Before") + kPicture) + styled("Heading1", "One") + para("", run("a") + cite1) +
                       para("", kVmlPicture + run("b")) + para("", alternate) + kRule +
                       para("<w:pStyle w:val=\"Heading1\"/>", run("Two") + cite2) + para("", run("c"));
    DocxParts notes = {{"word/footnotes.xml",
                        notes_xml("footnote", {{"1", note_para("First note.")}, {"2", note_para("On the title.")}})}};
    // Starts from values no result should have, so the checks below fail if the function adds to
    // the struct or leaves a member untouched.
    DocxCounts counts{99, 99};
    auto blocks = docx_bytes_to_headings(make_docx(body, notes), {}, &counts);
    ASSERT_TRUE(blocks.ok()) << blocks.error();
    std::vector<std::string> got;
    for (const auto& b : *blocks) got.push_back(b.title + ": " + b.html + " (" + std::to_string(b.words) + ")");
    // Note text counts as words, and so does the number standing before it: "a¹", "b" and "¹ First
    // note." make 1 + 1 + 3 = 5. The rule adds none, and the paragraph that held only a picture
    // disappears.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Opening: <p>Before</p> (1)",
                       "One: <p>a\u00B9</p><p>b</p><hr><p>\u00B9 First note.</p> (5)",
                       "Two\u00B2: <p>c</p><p>\u00B2 On the title.</p> (5)",
                   }));
    // One in the opening, the VML one, and the alternatives of one picture once.
    EXPECT_EQ(counts.pictures_left_out, 3u);
    // Must have been reset from 99, even though the document has no equations.
    EXPECT_EQ(counts.equations, 0u);
}

// One note cited a hundred thousand times: every citation is a copy of
// it, and each is counted against the cap on the text written as it is
// made. Under a ceiling of 1 GiB of memory the reader refuses the file; the
// copies written in full would take some 2.4 GB.
TEST(DocxReader, ANoteCitedOverAndOverIsRefusedAsItsCopiesAreMade) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the ceiling";
#endif
    // 4,800 repetitions of five bytes make exactly 24,000. Times 100,000 citations, that is the
    // 2.4 GB mentioned above.
    std::string words;
    while (words.size() < 24'000) words += "tide ";
    std::string cites;
    for (int i = 0; i < 100'000; ++i) cites += "<w:r><w:footnoteReference w:id=\"1\"/></w:r>";
    const std::string bytes = make_docx(styled("Heading1", "One") + para("", run("Text") + cites),
                                        {{"word/footnotes.xml", notes_xml("footnote", {{"1", note_para(words)}})}});
    // The repeated citations compress well, so the archive stays under 1 MiB and its own size
    // can't be the reason for the refusal.
    ASSERT_LT(bytes.size(), 1u << 20);
    // In this style the child process runs the test binary again up to the death test instead of
    // continuing from a bare fork, which matters if other threads exist. The setup above is
    // therefore repeated in each child, before its ceiling is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must run only as the statement of a death test: it lowers the memory limit of the process
    // and ends it.
    auto under_ceiling = [&](auto convert) {
        // Soft and hard limit are both 1 GiB. The limit is on address space, so memory counts once
        // it is reserved, even if it is never touched.
        rlimit ceiling{1ull << 30, 1ull << 30};
        setrlimit(RLIMIT_AS, &ceiling);
        auto out = convert();
        // Exit code 0 stands for the expected refusal, and 3 for a conversion that returned
        // anything else. A child that dies from an uncaught allocation failure matches neither.
        // _Exit leaves at once, without static destructors or exit handlers.
        std::_Exit(!out.ok() && out.error() == "Failed to parse DOCX: the document is too large" ? 0 : 3);
    };
    // One child for each conversion, so none of them inherits memory used by another. The empty
    // pattern accepts whatever the child prints.
    EXPECT_EXIT(under_ceiling([&] { return docx_bytes_to_headings(bytes); }), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(under_ceiling([&] { return docx_bytes_to_html(bytes); }), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(under_ceiling([&] { return docx_bytes_to_markdown(bytes); }), ::testing::ExitedWithCode(0), "");
}

// The main part is valid, so the number of entries is the only thing wrong: 1 + 30 = 31 against a
// cap of 20. The message quotes the cap, not the number found.
TEST(DocxReader, TooManyEntries) {
    DocxParts parts = {{"word/document.xml", olvane::testing::document_xml(para("", run("x")))}};
    for (int i = 0; i < 30; ++i) parts.push_back({"junk/" + std::to_string(i), ""});
    DocxLimits limits;
    limits.max_entries = 20;
    auto md = docx_bytes_to_markdown(make_zip(parts, true), limits);
    ASSERT_FALSE(md.ok());
    EXPECT_EQ(md.error(), "Failed to parse DOCX: the package has more than 20 entries");
}

// Trouble with the file itself is reported as "Failed to read", distinct from the "Failed to
// parse" used for bad content.
TEST(DocxReader, FileErrors) {
    olvane::testing::TempDir dir;
    auto missing = docx_to_markdown(dir.path() / "missing.docx");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), StartsWith("Failed to read DOCX: "));
    // A directory exists and can be found, unlike the path before it, yet has to end in the same
    // kind of error.
    auto folder = docx_to_html(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_THAT(folder.error(), StartsWith("Failed to read DOCX: "));
    // The entities stand for the text "<b>" in the document, and the HTML has to escape it again,
    // not emit a tag.
    auto file = olvane::testing::write_file(dir.path() / "ok.docx", make_docx(para("", run("&lt;b&gt;"))));
    auto html = docx_to_html(file);
    ASSERT_TRUE(html.ok()) << html.error();
    EXPECT_EQ(*html, "<p>&lt;b&gt;</p>");
}

}  // namespace
}  // namespace olvane::import

namespace olvane::import {
namespace {

// Saved by LibreOffice from lighthouse.fodt (make-lighthouse-docx.sh): its
// headings are plain paragraphs with an outline level and a numbering
// reference of 0, which switches numbering off.
TEST(DocxReader, FileSavedByLibreOffice) {
    auto path = std::filesystem::path(OLVANE_FIXTURES_DIR) / "import" / "lighthouse.docx";
    auto md = docx_to_markdown(path);
    ASSERT_TRUE(md.ok()) << md.error();
    // The emphasis that shows in the HTML below is absent here, and the two list items are plain
    // paragraphs. The line break inside a paragraph becomes a backslash at the end of the line.
    EXPECT_EQ(*md,
              "The Lighthouse Keeper\n\n# Chapter One\n\nThe sea was grey and the wind was cold.\n\n## The Crossing\n\n"
              "a rope\n\na lamp\n\nShe wrote \\<script> in the ledger & slept.\\\nNext line.\n\n# Chapter Two\n\nnorth\n\n"
              "south\n\nThe end.\n\n");
    auto html = docx_to_html(path);
    ASSERT_TRUE(html.ok()) << html.error();
    // The headings must come out as <h1> and <h2>. If numbering reference 0 were taken for a list,
    // they would be expected as list items, as numbered headings are in the table above.
    EXPECT_EQ(*html,
              "<p>The Lighthouse Keeper</p><h1>Chapter One</h1><p>The sea was <strong>grey</strong> and the "
              "<em>wind</em> was <u>cold</u>.</p><h2>The Crossing</h2><ul><li>a rope</li><li>a lamp</li></ul>"
              "<p>She wrote &lt;script&gt; in the ledger &amp; slept.<br>Next line.</p><h1>Chapter Two</h1>"
              "<p>north</p><p>south</p><p>The end.</p>");
}

}  // namespace
}  // namespace olvane::import
