/*
 * Checks the RTF writer at two depths. Whole exports run through `write_export` and are compared
 * with golden files, while smaller inputs go straight to `nodes_to_rtf` or `escape_rtf_text` and
 * are compared with RTF written out in the tests. Small builders put together the editor's JSON
 * tree from the inside out: text, paragraph, list item, list. `body` then cuts away the shared
 * header and the closing brace, so a block test sees only what its own blocks produced. A change
 * to the writer's header therefore fails many tests at once, until `kHeader` follows it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "convert/export_nodes.h"
#include "convert/convert_job.h"
#include "convert/rtf_writer.h"
#include "support/files.h"
#include "support/golden.h"

namespace olvane::convert {
namespace {

using Json = nlohmann::json;
using doc::NodeRow;
using testing::book_of;

// Compared byte for byte, line ends included. Styles `\s11` to `\s16` are heading levels 1 to 6,
// so a level is the style number less 10 and `\outlinelevel` is one less again. Sizes after `\fs`
// are in half points: `\fs22` is 11 points.
const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033"
    "{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}{\\f1\\fmodern\\fcharset0 Courier New;}}\n"
    "{\\stylesheet{\\ql\\fs22 Normal;}{\\s1\\ql\\li360\\fi0\\hyphpar0\\f1\\fs20 Source Code;}"
    "{\\*\\cs2\\f1\\fs20 Verbatim Char;}"
    "{\\s11\\keepn\\outlinelevel0\\b\\fs40\\snext0 heading 1;}{\\s12\\keepn\\outlinelevel1\\b\\fs32\\snext0 heading 2;}"
    "{\\s13\\keepn\\outlinelevel2\\b\\fs26\\snext0 heading 3;}{\\s14\\keepn\\outlinelevel3\\b\\fs24\\snext0 heading 4;}"
    "{\\s15\\keepn\\outlinelevel4\\b\\fs22\\snext0 heading 5;}{\\s16\\keepn\\outlinelevel5\\b\\fs20\\snext0 heading 6;}}\n";

// Binary mode keeps the line ends as they are stored. A file that cannot be opened gives an empty
// string, not an error, so a wrong name shows up only in whatever reads the result.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(OLVANE_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body of one section on its own: what its RTF holds between the header and the last brace.
std::string body(const Json& content) {
    // With this frame the section's title "S" is not written: the empty document below expects an
    // empty body. Under the default layout a heading for the section would come before the blocks.
    BookLayoutSettings single;
    single.frame.kind = FrameKind::SingleDocument;
    const std::string r =
        nodes_to_rtf(book_of({testing::node("section", "S", "body", {}, testing::doc_of(content))}), "S", "", single);
    // `rfind` from position 0 matches only at the start, so this is a prefix test. It has to be an
    // EXPECT, as the ASSERT macros need a function returning void. After a mismatch the cut below
    // is still made, in the wrong place, and a result shorter than the header makes `substr`
    // throw.
    EXPECT_EQ(r.rfind(kHeader, 0), 0u);
    // The 1 is the last brace, which closes the group that `{\rtf1` opened.
    return r.substr(kHeader.size(), r.size() - kHeader.size() - 1);
}

// Marks are listed from the outside in: bold then italic is expected as `{\b {\i Hi}}`. Lists are
// built with an explicit `Json::array`, because nlohmann's library turns a bare braced list into
// an object when each element is a pair starting with a string.
Json text(const std::string& t, Json marks = Json::array()) {
    Json n = {{"type", "text"}, {"text", t}};
    // Text without marks gets no "marks" key at all, not an empty array.
    if (!marks.empty()) n["marks"] = marks;
    return n;
}
// `content` must already be an array of inline nodes, even for a single text.
Json para(Json content, Json attrs = Json::object()) { return {{"type", "paragraph"}, {"attrs", attrs}, {"content", content}}; }
Json list(const char* type, std::vector<Json> items) {
    Json l = {{"type", type}, {"content", Json::array()}};
    for (auto& i : items) l["content"].push_back(i);
    return l;
}
// An item holds blocks, not text: its words need a paragraph around them, and a nested list stands
// beside that paragraph in the same array.
Json item(Json content) { return {{"type", "listItem"}, {"content", content}}; }

// The file the export writes for `job` as an RTF.
std::string exported_rtf(ExportJob job) {
    // The file is read back into a string before `dir` goes out of scope. Format and output are
    // set here whatever the job held, so callers fill in only the book and its scope.
    testing::TempDir dir;
    job.format = "rtf";
    job.output = dir.path() / "out.rtf";
    ExportLog log;
    const auto written = write_export(job, log);
    EXPECT_TRUE(written.ok()) << written.error();
    return testing::read_file(job.output);
}

// A book with its layout: the page, the book's font and language, the prose's
// spacing and indents; front matter of each kind, chapters and their sections.
TEST(RtfWriter, TwoChapterBookGolden) {
    auto job = read_convert_job(fixture("typst/two_chapter_book.json"));
    // Must be an ASSERT: the next line dereferences the job.
    ASSERT_TRUE(job.ok()) << job.error();
    testing::expect_golden(exported_rtf(std::move(*job)), "rtf/two_chapter_book.rtf");
}

// A section on its own, without a layout: every kind of block and mark.
TEST(RtfWriter, SingleSectionGolden) {
    const Json content = Json::array({
        {{"type", "heading"}, {"attrs", {{"level", 1}, {"textAlign", "center"}}}, {"content", Json::array({text("The Storm")})}},
        para(Json::array({text("Plain, "), text("bold", Json::array({{{"type", "bold"}}})), text(", "),
                          text("italic", Json::array({{{"type", "italic"}}})), text(", "),
                          text("under", Json::array({{{"type", "underline"}}})), text(", "),
                          text("struck", Json::array({{{"type", "strike"}}})), text(", "),
                          text("code()", Json::array({{{"type", "code"}}})), text(" and "),
                          text("a link", Json::array({{{"type", "link"}, {"attrs", {{"href", "https://example.org/"}}}}})),
                          {{"type", "hardBreak"}}, text("after the break.")})),
        para(Json::array({text("Braces {like} these, a back\\slash, caf\xc3\xa9 \xe2\x80\x94 and \xf0\x9f\x98\x80.")}),
             {{"textAlign", "right"}}),
        para(Json::array({text("Justified.")}), {{"textAlign", "justify"}}),
        {{"type", "heading"}, {"attrs", {{"level", 3}}}, {"content", Json::array({text("Lists")})}},
        list("bulletList", {item(Json::array({para(Json::array({text("apple")})),
                                              list("orderedList", {item(Json::array({para(Json::array({text("seed")}))})),
                                                                   item(Json::array({para(Json::array({text("core")}))}))})})),
                            item(Json::array({para(Json::array({text("pear")}))}))}),
        list("orderedList", {item(Json::array({para(Json::array({text("first")}))})),
                             item(Json::array({para(Json::array({text("second")}))}))}),
        {{"type", "blockquote"},
         {"content", Json::array({para(Json::array({text("Quoted.")})),
                                  list("bulletList", {item(Json::array({para(Json::array({text("quoted item")}))}))})})}},
        {{"type", "horizontalRule"}},
        {{"type", "codeBlock"}, {"content", Json::array({text("int main() {\n    return 0;\n}")})}},
        {{"type", "image"}, {"attrs", {{"src", "pictures/left-out.png"}, {"alt", "left out"}}}},
        {{"type", "paragraph"}},
        para(Json::array({text("The end.")})),
    });
    // Built by hand rather than read from JSON, so the fields not set here keep the defaults of
    // `ExportJob`.
    ExportJob job;
    job.scope = ExportScope::Section;
    job.book = book_of({testing::node("section", "The Storm", "body", {}, testing::doc_of(content))});
    job.title = "The Storm";
    job.subtitle = "The Book";
    testing::expect_golden(exported_rtf(std::move(job)), "rtf/single_section.rtf");
}

TEST(RtfWriter, Escaping) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a{b}c\\d", "a\\{b\\}c\\\\d"},
        {"one\r\ntwo", "one\\line two"},
        {"caf\xc3\xa9", "caf\\u233?"},
        {"\xe2\x80\x94", "\\u8212?"},
        {"\xef\xbf\xbd", "\\u-3?"},
        // Outside the basic plane: a surrogate pair, not a "?".
        {"\xf0\x9f\x98\x80", "\\u-10179?\\u-8704?"},
        {"bad \xff byte", "bad \\u-3? byte"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_rtf_text(c.in), c.out) << c.in;
}

// The expected strings fix the limits too. A heading without a level counts as 1 and level 7 is
// held at 6. A link without an address opens no group, yet the code mark beside it still applies.
// Each list level indents by 360 more, 720 then 1080, with `\fi-360` hanging the marker to the
// left. A code block loses its final newline, a quotation keeps its paragraphs in one group, and
// an image leaves an empty paragraph.
TEST(RtfWriter, Blocks) {
    struct Case {
        const char* what;
        Json content;
        std::string rtf;
    } cases[] = {
        {"empty document", Json::array(), ""},
        {"marks in order", Json::array({para(Json::array({text("Hi", Json::array({{{"type", "bold"}}, {{"type", "italic"}}}))}))}),
         "{\\pard\\ql\\fs22 {\\b {\\i Hi}}\\par}\r\n"},
        {"marks without an opening", Json::array({para(Json::array({text("x", Json::array({{{"type", "link"}}, {{"type", "code"}}}))}))}),
         "{\\pard\\ql\\fs22 {\\cs2\\f1\\fs20 x}\\par}\r\n"},
        {"heading level 2 centred",
         Json::array({{{"type", "heading"}, {"attrs", {{"level", 2}, {"textAlign", "center"}}}, {"content", Json::array({text("T")})}}}),
         "{\\pard\\s12\\outlinelevel1\\qc\\keepn\\b\\fs28 T\\par}\r\n"},
        {"heading without level",
         Json::array({{{"type", "heading"}, {"content", Json::array({text("T")})}}}), "{\\pard\\s11\\outlinelevel0\\ql\\keepn\\b\\fs32 T\\par}\r\n"},
        {"heading level 7", Json::array({{{"type", "heading"}, {"attrs", {{"level", 7}}}, {"content", Json::array({text("T")})}}}),
         "{\\pard\\s16\\outlinelevel5\\ql\\keepn\\b\\fs20 T\\par}\r\n"},
        {"hard break and justify",
         Json::array({para(Json::array({text("a"), {{"type", "hardBreak"}}, text("b")}), {{"textAlign", "justify"}})}),
         "{\\pard\\qj\\fs22 a\\line b\\par}\r\n"},
        {"two ordered lists count from 1 each",
         Json::array({list("orderedList", {item(Json::array({para(Json::array({text("a")}))})), item(Json::array({para(Json::array({text("b")}))})),
                                           item(Json::array({para(Json::array({text("c")}))}))}),
                      list("orderedList", {item(Json::array({para(Json::array({text("d")}))}))})}),
         "{\\pard\\li720\\fi-360\\fs22 1. a\\par}\r\n{\\pard\\li720\\fi-360\\fs22 2. b\\par}\r\n"
         "{\\pard\\li720\\fi-360\\fs22 3. c\\par}\r\n{\\pard\\li720\\fi-360\\fs22 1. d\\par}\r\n"},
        {"nested list items keep their words",
         Json::array({list("bulletList", {item(Json::array({para(Json::array({text("outer")})),
                                                            list("bulletList", {item(Json::array({para(Json::array({text("inner")}))}))})}))})}),
         "{\\pard\\li720\\fi-360\\fs22 \\'95 outer\\par}\r\n{\\pard\\li1080\\fi-360\\fs22 \\'95 inner\\par}\r\n"},
        {"code block of two lines",
         Json::array({{{"type", "codeBlock"}, {"content", Json::array({text("x = 1;\r\ny = {2}\n")})}}}),
         "{\\pard\\s1\\ql\\li360\\fi0\\hyphpar0\\f1\\fs20 x = 1;\\line y = \\{2\\}\\par}\r\n"},
        {"quotation",
         Json::array({{{"type", "blockquote"}, {"content", Json::array({para(Json::array({text("q1")})), para(Json::array({text("q2")}))})}}}),
         "{\\pard\\li720\\i\\fs22 q1\\par q2\\par }\r\n"},
        {"rule, page break and image", Json::array({{{"type", "horizontalRule"}}, {{"type", "pageBreak"}}, {{"type", "image"}, {"attrs", {{"src", "x"}}}}}),
         "{\\pard\\brdrb\\brdrs\\brdrw10 \\par}\r\n{\\pard\\ql\\fs22 \\par}\r\n{\\pard\\ql\\fs22 \\par}\r\n"},
    };
    // `what` names the failing case, since one loop runs them all.
    for (const auto& c : cases) EXPECT_EQ(body(c.content), c.rtf) << c.what;
}

// Unlike `testing::node`, this takes the content as the stored string, or none, so a test can pass
// HTML, plain words or broken JSON. The id is copied from the title before the title is moved
// away; the other order would leave it unspecified.
NodeRow node(std::string zone, std::optional<std::string> subtype, std::string title, std::optional<std::string> content) {
    NodeRow n;
    n.id = title;
    n.type = "section";
    n.title = std::move(title);
    n.zone = std::move(zone);
    n.subtype = std::move(subtype);
    n.content = std::move(content);
    return n;
}

// One node for each path through the writer. The half title prints the book's title and ignores
// its own content, and a title page follows although no node asks for one. The node in an unknown
// zone, "Lost", is left out entirely. Content that is the word "null" gives a heading and no
// paragraph.
TEST(RtfWriter, NodesByZoneAndKind) {
    const std::vector<NodeRow> nodes = {
        node("front_matter", "half_title", "Half", std::string("<p>never</p>")),
        node("front_matter", "foreword", "Foreword", std::string("<p>First</p><p>Second</p>")),
        node("front_matter", "dedication", "Dedication", std::string("For <b>you</b>")),
        node("front_matter", "toc", "Contents", std::nullopt),
        node("body", std::nullopt, "One", std::string("plain words")),
        node("elsewhere", std::nullopt, "Lost", std::string("x")),
        node("back_matter", std::nullopt, "", std::string("null")),
    };
    // The braces in the title show that it is escaped wherever it is printed.
    const std::string rtf = nodes_to_rtf(book_of(nodes), "T{1}", "");
    EXPECT_EQ(rtf, kHeader + "{\\pard\\qc\\sb4320\\fs48 T\\{1\\}\\par}\r\n"  // the half title, on a page of its own
                             "\\page {\\pard\\qc\\sb4000\\b\\fs48 T\\{1\\}\\par}\r\n"
                             "\\page {\\pard\\s11\\outlinelevel0\\qc\\sb1440\\sa480\\keepn\\b\\fs32 Foreword\\par}\r\n"
                             "{\\pard\\ql\\fs22 First\\par}\r\n{\\pard\\ql\\fs22 Second\\par}\r\n"
                             // The dedication's own paragraphs placed as the page sets them, no empty one after.
                             "\\page {\\i{\\pard\\qc\\sb4320\\sl-336\\slmult0\\fs28 For <b>you</b>\\par}\r\n}\r\n"
                             "\\page {\\pard\\b\\fs36 Contents\\par}\r\n"
                             "{\\pard\\i\\fs20 [Table of contents \\u8212? see section headings]\\par}\r\n"
                             // Sections flow on under their smaller headings, a level below the chapters'.
                             "{\\pard\\s12\\outlinelevel1\\sb360\\sa120\\keepn\\b\\fs26 One\\par}\r\n{\\pard\\ql\\fs22 plain words\\par}\r\n"
                             "{\\pard\\s12\\outlinelevel1\\sb360\\sa120\\keepn\\b\\fs26 \\par}\r\n}");
    EXPECT_EQ(rtf.find("never"), std::string::npos);
    // Everything beyond ASCII must have been escaped. The `unsigned char` matters: where plain
    // char is signed, bytes from 0x80 up are negative and would pass this comparison.
    for (unsigned char c : rtf) EXPECT_LT(c, 0x80);
}

// The contents page keeps the writer's own title over a line in the book's language.
TEST(RtfWriter, ContentsPlaceholderInTheBooksLanguage) {
    const std::pair<std::string, std::string> cases[] = {
        {"fr-CA", "[Table des mati\\u232?res \\u8212? voir les titres des sections]"},
        {"de", "[Inhaltsverzeichnis \\u8212? siehe die Abschnitts\\u252?berschriften]"},
        {"en-GB", "[Table of contents \\u8212? see section headings]"},
        {"xx", "[Table of contents \\u8212? see section headings]"},
    };
    for (const auto& [language, line] : cases) {
        BookLayoutSettings layout;
        layout.language = language;
        const std::string rtf = nodes_to_rtf(book_of({node("front_matter", "toc", "Sommaire", std::nullopt)}), "T", "A", layout);
        // Title and line are searched for as one string, so they must also stand directly after
        // each other.
        EXPECT_NE(rtf.find("{\\pard\\b\\fs36 Sommaire\\par}\r\n{\\pard\\i\\fs20 " + line + "\\par}"), std::string::npos)
            << language << "\n" << rtf;
    }
}

// The second section opens like JSON but does not parse, so its text is expected as plain words
// with the brace escaped.
TEST(RtfWriter, HtmlSectionsKeepTheirStructureAndBrokenJsonItsWords) {
    const std::string rtf = nodes_to_rtf(
        book_of({node("body", std::nullopt, "C",
                      std::string("<h2>Head</h2><p>Some <strong>bold</strong></p><blockquote><p>Q</p></blockquote>"
                                  "<ol><li>a</li></ol><ul><li>b</li></ul>")),
                 node("body", std::nullopt, "D", std::string("{not json"))}),
        "T", "A");
    EXPECT_NE(rtf.find("{\\pard\\li720\\fi-360\\fs22 1. a\\par}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("{\\pard\\li720\\fi-360\\fs22 \\'95 b\\par}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("Some {\\b bold}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("{\\pard\\li720\\i\\fs22 Q"), std::string::npos) << rtf;
    // `\ql` tells this heading from the section's own title, which is written without it. The size
    // is left open, and the next check finds the words.
    EXPECT_NE(rtf.find("\\ql\\keepn\\b\\fs"), std::string::npos) << rtf;  // the heading
    EXPECT_NE(rtf.find(" Head\\par}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\{not json"), std::string::npos);
}

}  // namespace
}  // namespace olvane::convert
