#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include <pugixml.hpp>
#include <zip.h>

#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/export_job.h"
#include "convert/export_nodes.h"
#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"
#include "doc/json_reader.h"
#include "support/files.h"
#include "support/golden.h"

namespace olvane::convert {
namespace {

using testing::book_of;
using testing::node;
using testing::doc_of;

using nlohmann::json;
using doc::NodeRow;
namespace fs = std::filesystem;


json para(const std::string& text, json attrs = json::object()) {
    json p{{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
    if (!attrs.empty()) p["attrs"] = attrs;
    return p;
}
json heading(const std::string& text, json level) {
    return {{"type", "heading"}, {"attrs", {{"level", level}}}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}

docx::Document book(const std::vector<NodeRow>& nodes, const BookLayoutSettings& layout = {},
                    bool single_chapter = false) {
    auto r = nodes_to_docx(book_of(nodes), "The Book", "Ann Author", "Body Serif", "Head Sans", layout, single_chapter);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(*r) : docx::Document{};
}

// One section on its own, framed as a single document.
docx::Document section_doc(const json& blocks, const std::string& title, const std::string& subtitle) {
    BookLayoutSettings single;
    single.frame = {FrameKind::SingleDocument, subtitle};
    auto r = nodes_to_docx(book_of({node("section", title, "body", {}, doc_of(blocks))}), title, "", "", "", single,
                           false);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(*r) : docx::Document{};
}

docx::Document blocks_doc(const json& blocks) { return section_doc(blocks, "", ""); }

std::string part_text(const docx::Document& d, const std::string& name) {
    for (const auto& e : docx::docx_parts(d))
        if (e.name == name) return e.bytes;
    ADD_FAILURE() << "no part " << name;
    return {};
}

// A parsed part; fails the test when the part is not well-formed.
struct Xml {
    pugi::xml_document xml;
    explicit Xml(const std::string& text) {
        auto r = xml.load_string(text.c_str());
        EXPECT_TRUE(r) << r.description();
    }
    pugi::xpath_node_set all(const char* path) const { return xml.select_nodes(path); }
    std::size_t count(const char* path) const { return all(path).size(); }
};

std::string texts(const pugi::xml_node& node) {
    std::string out;
    for (const auto& t : node.select_nodes(".//w:t")) out += t.node().text().get();
    return out;
}

std::string body_text(const docx::Document& d) {
    Xml x(part_text(d, "word/document.xml"));
    std::string out;
    for (const auto& p : x.all("//w:body/w:p")) out += texts(p.node()) + "|";
    return out;
}

std::string run_texts(const docx::Paragraph& p) {
    std::string out;
    for (const auto& r : p.runs) out += r.text;
    return out;
}

// ── Units and values ────────────────────────────────────────────────────────

TEST(DocxUnits, InchesBecomeTwipsTruncatedAndSaturated) {
    EXPECT_EQ(docx::page_twips(5.5), 7920u);
    EXPECT_EQ(docx::page_twips(8.5), 12240u);
    EXPECT_EQ(docx::page_twips(-1), 0u);
    EXPECT_EQ(docx::page_twips(std::nan("")), 0u);
    EXPECT_EQ(docx::page_twips(1e12), 4294967295u);
    EXPECT_EQ(docx::page_twips(0.0013), 1u);  // 1.872 twips
    EXPECT_EQ(docx::margin_twips(0.13), 187);
    EXPECT_EQ(docx::margin_twips(0.6), 864);
    EXPECT_EQ(docx::margin_twips(-0.0013), -1);
    EXPECT_EQ(docx::margin_twips(std::nan("")), 0);
    EXPECT_EQ(docx::margin_twips(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(docx::margin_twips(-1e12), std::numeric_limits<std::int32_t>::min());
}

TEST(DocxUnits, DefaultLayoutGivesPageAndMargins) {
    const auto d = book({});
    EXPECT_EQ(d.section.page_width, 7920u);
    EXPECT_EQ(d.section.page_height, 12240u);
    EXPECT_EQ(d.section.margin_top, 1080);
    EXPECT_EQ(d.section.margin_bottom, 1080);
    EXPECT_EQ(d.section.margin_left, 1080);
    EXPECT_EQ(d.section.margin_right, 864);
    EXPECT_EQ(d.section.gutter, 187);
    EXPECT_EQ(d.section.margin_header, 720);
    EXPECT_EQ(d.section.margin_footer, 720);
    EXPECT_TRUE(d.section.title_page);
    EXPECT_FALSE(d.section.type);
}

TEST(DocxColor, StoredColoursBecomeSixHexDigitsOrNothing) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"#8b0000", "8b0000"},         {"8B0000", "8B0000"},         {"##112233", "112233"},
        {"#fff", "ffffff"},            {"rgb(139, 0, 0)", "8b0000"}, {"rgba(0,255,16,0.5)", "00ff10"},
        {"rgb(300, 0, 0)", std::nullopt}, {"rgb(1,2)", std::nullopt}, {"red", std::nullopt},
        {"#12345", std::nullopt},      {"", std::nullopt},           {"\"/><w:b/>", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(docx::normalise_color(in), want) << in;
}

// ── Inline nodes ─────────────────────────────────────────────────────────────

docx::Run inline_of(const json& node) {
    auto block = doc::read_editor_block(json{{"type", "paragraph"}, {"content", json::array({node})}});
    EXPECT_TRUE(block.ok());
    return docx::convert_inline_node(block->inlines.at(0));
}

json text_with(json marks) { return {{"type", "text"}, {"text", "x"}, {"marks", marks}}; }
json text_style(json attrs) { return text_with(json::array({{{"type", "textStyle"}, {"attrs", attrs}}})); }

TEST(DocxInline, MarksBecomeRunProperties) {
    auto r = inline_of(text_with(json::array({{{"type", "bold"}}, {{"type", "italic"}}, {{"type", "code"}}})));
    EXPECT_TRUE(r.bold);
    EXPECT_TRUE(r.italic);
    EXPECT_EQ(r.style, "VerbatimChar");
    r = inline_of(text_with(json::array({{{"type", "underline"}}, {{"type", "strike"}}, {{"type", "highlight"}, {"attrs", {{"color", "#f00"}}}}, {{"type", "link"}, {"attrs", {{"href", "x"}}}}})));
    EXPECT_TRUE(r.underline);
    EXPECT_TRUE(r.strike);
    EXPECT_TRUE(r.highlight);
    EXPECT_FALSE(r.bold);
    EXPECT_EQ(r.text, "x");
}

TEST(DocxInline, TextStyleSizesFontsAndColours) {
    EXPECT_EQ(inline_of(text_style({{"fontSize", "12"}})).size, 24u);
    EXPECT_EQ(inline_of(text_style({{"fontSize", "+7"}})).size, 14u);
    EXPECT_FALSE(inline_of(text_style({{"fontSize", "12pt"}})).size);
    EXPECT_FALSE(inline_of(text_style({{"fontSize", ""}})).size);
    EXPECT_FALSE(inline_of(text_style({{"fontSize", "4294967296"}})).size);
    EXPECT_EQ(inline_of(text_style({{"color", "#8b0000"}})).color, "8b0000");
    EXPECT_FALSE(inline_of(text_style({{"color", "rgb(1, 2, x)"}})).color);
    EXPECT_EQ(inline_of(text_style({{"fontFamily", "Lora"}})).font, "Lora");
}

TEST(DocxInline, HardBreakIsATextWrappingBreak) {
    const auto r = inline_of({{"type", "hardBreak"}, {"marks", json::array({{{"type", "bold"}}})}});
    EXPECT_EQ(r.kind, docx::Run::Kind::LineBreak);
    EXPECT_FALSE(r.bold);
}

// ── Blocks ───────────────────────────────────────────────────────────────────

TEST(DocxBlock, ParagraphFormatting) {
    struct Case {
        json attrs;
        std::optional<std::string> jc;
        std::optional<std::int32_t> line;
        std::optional<std::int32_t> first_line;
    } cases[] = {
        {json::object(), "both", std::nullopt, std::nullopt},
        {{{"textAlign", "center"}}, "center", std::nullopt, std::nullopt},
        {{{"textAlign", "justify"}}, "both", std::nullopt, std::nullopt},
        {{{"textAlign", "middle"}}, "both", std::nullopt, std::nullopt},
        {{{"lineHeight", "1.15"}}, "both", 276, std::nullopt},
        {{{"lineHeight", "2.0"}}, "both", 480, std::nullopt},
        {{{"lineHeight", "tall"}}, "both", std::nullopt, std::nullopt},
        {{{"lineHeight", "1.5em"}}, "both", std::nullopt, std::nullopt},
        {{{"indent", true}}, "both", std::nullopt, 360},
        {{{"indent", nullptr}}, "both", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = blocks_doc(json::array({para("a", c.attrs)}));
        ASSERT_EQ(d.body.size(), 1u) << c.attrs;
        EXPECT_EQ(d.body[0].justification, c.jc) << c.attrs;
        EXPECT_EQ(d.body[0].line_spacing, c.line) << c.attrs;
        EXPECT_EQ(d.body[0].indent_first_line, c.first_line) << c.attrs;
    }
}

TEST(DocxBlock, HeadingLevelsAreClamped) {
    const std::pair<json, std::string> cases[] = {
        {0, "Heading1"}, {1, "Heading1"}, {3, "Heading3"}, {9, "Heading6"}, {2.0, "Heading1"}, {"2", "Heading1"}, {-2, "Heading1"},
    };
    for (const auto& [level, style] : cases) {
        const auto d = blocks_doc(json::array({heading("h", level)}));
        ASSERT_EQ(d.body.size(), 1u);
        EXPECT_EQ(d.body[0].style, style) << level;
        EXPECT_EQ(d.body[0].outline_level, static_cast<std::uint32_t>(style.back() - '1')) << level;
        EXPECT_EQ(d.body[0].justification, "left");
    }
}

TEST(DocxBlock, QuotesCodeRulesBreaksAndUnknownNodes) {
    const auto d = blocks_doc(json::array({
        {{"type", "blockquote"}, {"content", json::array({para("q", {{"textAlign", "right"}}), heading("qh", 2)})}},
        {{"type", "codeBlock"},
         {"content", json::array({{{"type", "text"}, {"text", "a\nb"}}, {{"type", "hardBreak"}}, {{"type", "text"}, {"text", "c"}}})}},
        {{"type", "horizontalRule"}},
        {{"type", "pageBreak"}},
        {{"type", "image"}, {"attrs", {{"src", "data:image/png;base64,AA=="}}}},
        {{"type", "mystery"}, {"content", json::array({para("deep", {})})}},
    }));
    ASSERT_EQ(d.body.size(), 6u);
    // A quotation's paragraphs take the Quote style, no formatting of their own.
    EXPECT_EQ(d.body[0].style, "Quote");
    EXPECT_FALSE(d.body[0].indent_left);
    EXPECT_FALSE(d.body[0].mark_italic);
    EXPECT_FALSE(d.body[0].justification);
    EXPECT_EQ(d.body[1].style, "Heading2");
    EXPECT_FALSE(d.body[1].indent_left);
    // Code is a paragraph of the code style: the run carries only its text.
    EXPECT_EQ(d.body[2].style, "SourceCode");
    EXPECT_EQ(d.body[2].runs.at(0).text, "a\nbc");
    EXPECT_FALSE(d.body[2].runs.at(0).style);
    EXPECT_FALSE(d.body[2].justification);
    EXPECT_EQ(d.body[3].runs.at(0).text, "* * *");  // the scene break's ornament
    EXPECT_EQ(d.body[3].justification, "center");
    EXPECT_EQ(d.body[4].runs.at(0).kind, docx::Run::Kind::PageBreak);
    EXPECT_EQ(run_texts(d.body[5]), "deep");
}

// Every style a document names is defined in its styles part, of the kind
// that names it: a book and a section on its own, each with a quotation, a
// code block and code inside a line. Code is set in a monospace face, flush
// left and unhyphenated, its lines kept.
TEST(DocxStyles, EveryStyleUsedIsDefinedAndCodeIsMonospace) {
    const json blocks = json::array({
        {{"type", "blockquote"}, {"content", json::array({para("q")})}},
        {{"type", "codeBlock"}, {"content", json::array({{{"type", "text"}, {"text", "var a = 1;\nvar b = a;"}}})}},
        {{"type", "paragraph"},
         {"content", json::array({{{"type", "text"}, {"text", "call "}},
                                  {{"type", "text"}, {"text", "f()"}, {"marks", json::array({{{"type", "code"}}})}}})}},
    });
    const std::pair<const char*, docx::Document> documents[] = {
        {"book", book({node("chapter", "One", "body", {}, doc_of(blocks))})},
        {"section", blocks_doc(blocks)},
    };
    for (const auto& [name, d] : documents) {
        SCOPED_TRACE(name);
        Xml document(part_text(d, "word/document.xml"));
        Xml styles(part_text(d, "word/styles.xml"));
        std::size_t named = 0;
        for (const auto& [element, type] : {std::pair{"pStyle", "paragraph"}, std::pair{"rStyle", "character"}}) {
            for (const auto& use : document.all((std::string("//w:") + element).c_str())) {
                ++named;
                const std::string id = use.node().attribute("w:val").as_string();
                EXPECT_EQ(styles.count(("//w:style[@w:styleId='" + id + "'][@w:type='" + type + "']").c_str()), 1u)
                    << element << " " << id;
            }
        }
        EXPECT_GE(named, 3u);
        EXPECT_EQ(document.count("//w:p[w:pPr/w:pStyle/@w:val='SourceCode'][count(.//w:br)=1]"), 1u);
        EXPECT_EQ(document.count("//w:r[w:rPr/w:rStyle/@w:val='VerbatimChar'][w:t='f()']"), 1u);
        const auto code = styles.xml.select_node("//w:style[@w:styleId='SourceCode']").node();
        EXPECT_STREQ(code.child("w:name").attribute("w:val").as_string(), "Source Code");
        EXPECT_STREQ(code.select_node("w:pPr/w:jc").node().attribute("w:val").as_string(), "left");
        EXPECT_TRUE(code.select_node("w:pPr/w:suppressAutoHyphens"));
        EXPECT_STREQ(code.select_node("w:pPr/w:ind").node().attribute("w:firstLine").as_string(), "0");
        EXPECT_STREQ(code.select_node("w:rPr/w:rFonts").node().attribute("w:ascii").as_string(), "Courier New");
        const auto verbatim = styles.xml.select_node("//w:style[@w:styleId='VerbatimChar']").node();
        EXPECT_STREQ(verbatim.child("w:name").attribute("w:val").as_string(), "Verbatim Char");
        EXPECT_STREQ(verbatim.select_node("w:rPr/w:rFonts").node().attribute("w:hAnsi").as_string(), "Courier New");
        EXPECT_FALSE(verbatim.child("w:pPr"));
    }
}

json list(const char* type, json items) {
    json out{{"type", type}, {"content", json::array()}};
    for (auto& item : items) out["content"].push_back({{"type", "listItem"}, {"content", item}});
    return out;
}

TEST(DocxList, ItemsJoinTheirParagraphsAndNestedItemsAreKept) {
    const auto d = blocks_doc(json::array({list(
        "bulletList",
        json::array({json::array({para("one", {})}),
                     json::array({para("two", {}), para("words", {}),
                                  list("orderedList", json::array({json::array({para("inner", {})})}))})}))}));
    ASSERT_EQ(d.body.size(), 3u);
    EXPECT_EQ(run_texts(d.body[0]), "one");
    EXPECT_EQ(run_texts(d.body[1]), "twowords");
    EXPECT_EQ(run_texts(d.body[2]), "inner");
    ASSERT_TRUE(d.body[0].numbering && d.body[2].numbering);
    EXPECT_EQ(d.body[0].numbering->level, 0u);
    EXPECT_EQ(d.body[2].numbering->level, 1u);
    EXPECT_NE(d.body[2].numbering->num_id, d.body[0].numbering->num_id);
}

TEST(DocxList, EveryOrderedListCountsFromOne) {
    const auto item = json::array({json::array({para("x", {})})});
    const auto d = blocks_doc(json::array({list("orderedList", item), para("between", {}), list("orderedList", item)}));
    ASSERT_EQ(d.body.size(), 3u);
    const auto first = d.body[0].numbering->num_id, second = d.body[2].numbering->num_id;
    EXPECT_NE(first, second);
    Xml numbering(part_text(d, "word/numbering.xml"));
    for (auto id : {first, second}) {
        const auto path = "//w:num[@w:numId='" + std::to_string(id) + "']";
        EXPECT_EQ(numbering.xml.select_node((path + "/w:abstractNumId/@w:val").c_str()).attribute().as_string(),
                  std::string("2"));
        EXPECT_EQ(numbering.count((path + "/w:lvlOverride[@w:ilvl='0']/w:startOverride[@w:val='1']").c_str()), 1u);
    }
    EXPECT_EQ(numbering.count("//w:abstractNum[@w:abstractNumId='1']/w:lvl[@w:ilvl='0']/w:lvlText[@w:val='\u2022']"), 1u);
    EXPECT_EQ(numbering.count("//w:abstractNum[@w:abstractNumId='2']/w:lvl[@w:ilvl='0']/w:lvlText[@w:val='%1.']"), 1u);
}

// ── Single section ───────────────────────────────────────────────────────────

TEST(DocxAst, TitleSubtitleAndA4Page) {
    const docx::Document d = section_doc(json::array({para("Body", {})}), "Section", "Book");
    const docx::Document* r = &d;
    ASSERT_EQ(r->body.size(), 3u);
    EXPECT_EQ(r->body[0].style, "Heading1");
    EXPECT_EQ(r->body[1].style, "Subtitle");
    EXPECT_TRUE(r->body[1].runs.at(0).italic);
    EXPECT_EQ(r->body[1].runs.at(0).color, "888888");
    EXPECT_EQ(r->section.page_width, 11906u);
    EXPECT_EQ(r->section.page_height, 16838u);
    EXPECT_EQ(r->section.margin_top, 1985);
    EXPECT_EQ(r->section.margin_header, 851);
    EXPECT_EQ(r->section.margin_footer, 992);
    EXPECT_FALSE(r->header_default || r->footer_default);
    EXPECT_FALSE(r->default_font);
    EXPECT_FALSE(r->styles.at(0).font);
    const auto empty = blocks_doc(json::array({para("first", {})}));
    ASSERT_EQ(empty.body.size(), 1u);
    EXPECT_EQ(run_texts(empty.body[0]), "first");
}

// ── Book ─────────────────────────────────────────────────────────────────────

TEST(DocxBook, EmptyBookHasApparatusButNoParagraphs) {
    const auto d = book({});
    EXPECT_TRUE(d.body.empty());
    // Normal, Heading 1 to 6, Quote, Source Code, Verbatim Char, Title, Subtitle,
    // the contents' TOC 1 to 3 and TOC Heading.
    EXPECT_EQ(d.styles.size(), 16u);
    EXPECT_EQ(d.default_font, "Body Serif");
    EXPECT_EQ(d.styles.at(0).id, "Normal");
    EXPECT_EQ(d.styles.at(0).font, "Body Serif");
    EXPECT_EQ(d.styles.at(7).id, "Quote");
    EXPECT_EQ(d.styles.at(8).id, "SourceCode");
    EXPECT_EQ(d.styles.at(9).id, "VerbatimChar");
    EXPECT_EQ(d.styles.at(10).id, "Title");
    EXPECT_EQ(d.styles.at(1).font, "Head Sans");
    EXPECT_TRUE(d.even_and_odd_headers);
    Xml settings(part_text(d, "word/settings.xml"));
    EXPECT_EQ(settings.count("//w:evenAndOddHeaders"), 1u);
    Xml styles(part_text(d, "word/styles.xml"));
    EXPECT_EQ(styles.count("//w:docDefaults/w:rPrDefault/w:rPr/w:rFonts[@w:ascii='Body Serif'][@w:cs='Body Serif']"), 1u);
    EXPECT_EQ(styles.count("//w:style[@w:styleId='Heading1']/w:name[@w:val='Heading 1']"), 1u);
}

TEST(DocxBook, RunningHeadsAndNumbersOnEverySectionAndEvenPages) {
    const auto d = book({node("section", "Preface", "front_matter", "foreword"), node("chapter", "One", "body"),
                         node("chapter", "Two", "body")});
    Xml x(part_text(d, "word/document.xml"));
    const auto sections = x.all("//w:sectPr");
    ASSERT_EQ(sections.size(), 3u);
    for (const auto& s : sections) {
        for (const char* type : {"default", "even", "first"}) {
            EXPECT_EQ(s.node().select_nodes((std::string("w:headerReference[@w:type='") + type + "']").c_str()).size(), 1u);
            EXPECT_EQ(s.node().select_nodes((std::string("w:footerReference[@w:type='") + type + "']").c_str()).size(), 1u);
        }
    }
    // The front matter's first page has no head or number; a chapter's opener has both.
    EXPECT_TRUE(sections[0].node().child("w:titlePg"));
    EXPECT_FALSE(sections[1].node().child("w:titlePg"));
    EXPECT_FALSE(sections[2].node().child("w:titlePg"));
    // Even pages have their number.
    Xml even_footer(part_text(d, "word/footer2.xml"));
    EXPECT_EQ(std::string(even_footer.xml.select_node("//w:instrText").node().text().get()), " PAGE ");
    Xml odd_header(part_text(d, "word/header1.xml"));
    EXPECT_EQ(std::string(odd_header.xml.select_node("//w:instrText").node().text().get()), " STYLEREF \"Heading 1\" ");
    Xml even_header(part_text(d, "word/header2.xml"));
    EXPECT_EQ(texts(even_header.xml.document_element()), "The Book");
    const auto chapter = book({node("chapter", "One", "body")}, {}, true);
    Xml chapter_even(part_text(chapter, "word/header2.xml"));
    EXPECT_EQ(chapter_even.count("//w:instrText"), 1u);
}

// The running head that each section's pages of `type` show: the text of the
// header part its reference names (with `field`, a head field's result as written).
std::vector<std::string> section_heads(const docx::Document& d, const std::string& type, bool field = true,
                                       const std::string& chapter_style = "Heading 1") {
    Xml x(part_text(d, "word/document.xml"));
    Xml rels(part_text(d, "word/_rels/document.xml.rels"));
    std::vector<std::string> heads;
    for (const auto& s : x.all("//w:sectPr")) {
        const std::string id =
            s.node().select_node(("w:headerReference[@w:type='" + type + "']").c_str()).node().attribute("r:id").as_string();
        const std::string target =
            rels.xml.select_node(("//*[@Id='" + id + "']").c_str()).node().attribute("Target").as_string();
        Xml header(part_text(d, "word/" + target));
        // The front matter's header is empty: no head on its pages.
        if (field && header.count("//w:t") + header.count("//w:instrText") > 0) {
            EXPECT_EQ(std::string(header.xml.select_node("//w:instrText").node().text().get()),
                      " STYLEREF \"" + chapter_style + "\" ")
                << target;
        }
        heads.push_back(texts(header.xml.document_element()));
    }
    return heads;
}

// A reader that does not work out the head's field shows its result: each
// section's own header has the chapter heading its pages come under, and
// sections under one heading share one header. A section of several headings
// keeps the empty result; the ones after it come under its last.
TEST(DocxBook, EachSectionsRunningHeadIsTheHeadingItsPagesComeUnder) {
    const auto d = book({
        node("section", "Preface", "front_matter", "foreword"),
        node("chapter", "One", "body"),
        node("part", "Part Two", "body"),  // a part page has no chapter heading of its own
        node("chapter", "", "body", {}, doc_of(json::array({heading("Found", 1), heading("Later", 1)}))),
        node("chapter", "Pic", "body", "illustration"),
        node("chapter", "Two", "body"),
        node("chapter", "Two\nLines\tand a tab", "body"),
    });
    // A book with parts: chapters and the content's first-rank headings are Heading 2.
    EXPECT_EQ(section_heads(d, "default", true, "Heading 2"),
              (std::vector<std::string>{"", "One", "One", "", "Later", "Two", "Two Lines and a tab"}));
    std::vector<std::string> even(7, "The Book");
    even[0] = "";  // the front matter has no running head
    EXPECT_EQ(section_heads(d, "even", false), even);
    EXPECT_EQ(d.own_headers.size(), 5u);
    EXPECT_EQ(part_text(d, "word/header1.xml").find("Preface"), std::string::npos);

    // Only a heading gives a head: a book without one keeps the shared header.
    const auto untitled = book({node("chapter", "", "body", {}, doc_of(json::array({para("a", {})}))),
                                node("chapter", " ", "body", {}, doc_of(json::array({para("b", {})})))});
    EXPECT_TRUE(untitled.own_headers.empty());
    EXPECT_EQ(section_heads(untitled, "default"), (std::vector<std::string>{"", ""}));

    // One chapter alone has its heading on both sides.
    const auto chapter = book({node("chapter", "Solo", "body")}, {}, true);
    EXPECT_EQ(section_heads(chapter, "default"), std::vector<std::string>{"Solo"});
    EXPECT_EQ(section_heads(chapter, "even"), std::vector<std::string>{"Solo"});
}

// How each section starts, and what it names for its pages. The first
// section opens the document on page 1 and needs no type; a part opens on an
// odd page, with a first page of its own (the part page and the blank page
// after it show no head); a chapter, the book's last one too, opens on an odd
// page where the layout opens chapters on a right-hand page, on the next page
// otherwise. A chapter that must open on an odd page has no first page of its
// own: LibreOffice sets the first-page heads of such a section on its first
// two pages, so the page after the opener would lose its head and number.
// Every section names each of its headers and footers itself (the first-page
// ones empty, the others' footers with the page number): LibreOffice takes
// none over from the section before.
TEST(DocxBook, ChaptersOpenOnOddPagesWithTheirHeadsAndPartsWithAFirstPageOfTheirOwn) {
    BookLayoutSettings next_page;
    next_page.recto_chapter_start = false;
    struct Case {
        const char* name;
        std::vector<NodeRow> nodes;
        BookLayoutSettings layout;
        std::vector<std::string> types;  // each section's w:type, "" for none
        std::vector<bool> first_pages;   // each section's w:titlePg
    };
    const Case cases[] = {
        {"front matter and chapters",
         {node("section", "Preface", "front_matter", "foreword"), node("chapter", "One", "body"),
          node("chapter", "Two", "body"), node("chapter", "Notes", "back_matter")},
         {},
         {"", "oddPage", "oddPage", "oddPage"},
         {true, false, false, false}},
        {"parts",
         {node("part", "Book One", "body"), node("chapter", "One", "body"), node("chapter", "Two", "body"),
          node("part", "Book Two", "body"), node("chapter", "Three", "body")},
         {},
         {"", "oddPage", "oddPage", "oddPage", "oddPage"},
         {true, false, false, true, false}},
        {"a chapter's sections flow on",
         {node("chapter", "One", "body"), node("section", "Scene", "body"), node("chapter", "Two", "body")},
         {},
         {"", "oddPage"},
         {false, false}},
        {"chapters on the next page",
         {node("section", "Preface", "front_matter", "foreword"), node("part", "Book One", "body"),
          node("chapter", "One", "body"), node("chapter", "Two", "body")},
         next_page,
         {"", "oddPage", "nextPage", "nextPage"},
         {true, true, true, true}},
        {"one chapter", {node("chapter", "One", "body")}, {}, {""}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = book(c.nodes, c.layout);
        Xml x(part_text(d, "word/document.xml"));
        Xml rels(part_text(d, "word/_rels/document.xml.rels"));
        auto part_of = [&](const pugi::xml_node& ref) {
            const std::string id = ref.attribute("r:id").as_string();
            const std::string target =
                rels.xml.select_node(("//*[@Id='" + id + "']").c_str()).node().attribute("Target").as_string();
            return part_text(d, "word/" + target);
        };
        std::vector<std::string> types;
        std::vector<bool> first_pages;
        for (const auto& s : x.all("//w:sectPr")) {
            const auto section = s.node();
            types.emplace_back(section.child("w:type").attribute("w:val").as_string());
            first_pages.push_back(bool(section.child("w:titlePg")));
            for (const char* kind : {"header", "footer"}) {
                for (const char* type : {"default", "even", "first"}) {
                    const std::string path = std::string("w:") + kind + "Reference[@w:type='" + type + "']";
                    const auto refs = section.select_nodes(path.c_str());
                    ASSERT_EQ(refs.size(), 1u) << "section " << types.size() << " " << path;
                    Xml part(part_of(refs.first().node()));
                    const auto texts = part.count("//w:t[string-length(.) > 0]") + part.count("//w:instrText");
                    if (std::string(type) == "first") {
                        EXPECT_EQ(texts, 0u) << "section " << types.size() << " " << path;
                    } else if (std::string(kind) == "footer") {
                        EXPECT_EQ(part.count("//w:instrText[.=' PAGE ']"), 1u) << "section " << types.size() << " " << path;
                    }
                }
            }
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(first_pages, c.first_pages);
    }
}

TEST(DocxBook, NumberingRestartsOnTheFirstBodySection) {
    // Front matter, then two chapters: the break after the front matter closes
    // the front matter; the one after chapter One closes the first body section.
    auto d = book({node("section", "Dedication", "front_matter", "dedication"), node("chapter", "One", "body"),
                   node("chapter", "Two", "body")});
    std::vector<const docx::Paragraph*> breaks;
    for (const auto& p : d.body)
        if (p.section) breaks.push_back(&p);
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_FALSE(breaks[0]->section->page_number_start);
    EXPECT_EQ(breaks[1]->section->page_number_start, 1u);
    EXPECT_FALSE(breaks[0]->section->type);
    EXPECT_EQ(breaks[1]->section->type, "oddPage");
    EXPECT_FALSE(d.section.page_number_start);

    // One chapter: its section is the document section.
    d = book({node("section", "Dedication", "front_matter", "dedication"), node("chapter", "One", "body")});
    EXPECT_EQ(d.section.page_number_start, 1u);

    // A part hidden by the structure clears the first-body flag.
    BookLayoutSettings layout;
    layout.structure = "chapter_section";
    d = book({node("section", "Dedication", "front_matter", "dedication"), node("part", "P", "body"),
              node("chapter", "One", "body"), node("chapter", "Two", "body")},
             layout);
    for (const auto& p : d.body) {
        if (p.section) {
            EXPECT_FALSE(p.section->page_number_start);
        }
    }
    EXPECT_FALSE(d.section.page_number_start);
}

TEST(DocxBook, NoSectionBreakWhereNothingPrecedes) {
    const auto d = book({node("chapter", "One", "body"), node("chapter", "Two", "body")});
    ASSERT_FALSE(d.body.empty());
    EXPECT_FALSE(d.body[0].section);
    EXPECT_EQ(d.body[0].style, "Heading1");
    std::size_t breaks = 0;
    for (const auto& p : d.body) breaks += p.section ? 1 : 0;
    EXPECT_EQ(breaks, 1u);
}

TEST(DocxBook, FrontMatterPages) {
    BookLayoutSettings deep;
    deep.toc_depth = "chapters_sections";
    const auto d = book({node("section", "Contents", "front_matter", "toc"),
                         node("section", "", "front_matter", "copyright", "<p>Ignored</p>"),  // HTML pages are set like JSON ones
                         node("section", "", "front_matter", "half_title"),
                         node("section", "", "front_matter", "title_page"),
                         node("section", "For Mum", "front_matter", "dedication"),
                         node("section", "Gone", "front_matter", "dedication", ""),
                         node("section", "Kept", "front_matter", "dedication", doc_of(json::array({para("To you", {})}))),
                         node("section", "", "front_matter", "foreword"), node("section", "Notes", "front_matter")},
                        deep);
    EXPECT_EQ(body_text(d),
              // The contents lists what follows it; the writer's copyright text stands alone.
              // The title page opens a section of its own on a right-hand page.
              "Contents|Notes|Ignored|The Book||The Book|Ann Author|For Mum||To you||Notes|");
    Xml x(part_text(d, "word/document.xml"));
    EXPECT_EQ(std::string(x.xml.select_node("//w:instrText[starts-with(., 'TOC')]").node().text().get()),
              "TOC \\o \"1-2\" \\h \\u \\z");
    EXPECT_EQ(x.count("//w:p[w:pPr/w:pStyle[@w:val='Title']]/w:r/w:rPr/w:sz[@w:val='72']"), 1u);
    const auto shallow = book({node("section", "Contents", "front_matter", "toc")});
    Xml y(part_text(shallow, "word/document.xml"));
    EXPECT_EQ(y.count("//w:instrText[. = 'TOC \\o \"1-1\" \\h \\u \\z']"), 1u);
}

TEST(DocxBook, ChapterHeadingsContentAndParts) {
    const auto d = book({
        node("part", "Part One", "body"),
        node("chapter", "One", "body", {}, doc_of(json::array({heading("One", 1), para("text", {})}))),
        node("chapter", "Two", "body", {}, doc_of(json::array({heading("Sub", 2)}))),
        node("chapter", "", "body", {}, doc_of(json::array({heading("Untitled", 1)}))),
        node("chapter", "Break", "body", "page_break", doc_of(json::array({para("after", {})}))),
        node("chapter", "Pic", "body", "illustration", doc_of(json::array({para("caption", {{"textAlign", "left"}})}))),
        node("chapter", "Html", "body", {}, "<p>One</p><p>Two<br>words</p>"),
        node("chapter", "Plain", "body", {}, "a < b & c\n\nnext"),
        node("chapter", "Null", "body", {}, " null "),
        node("section", "Elsewhere", "nowhere"),
    });
    EXPECT_EQ(body_text(d),
              "Part One|||One|text||Two|Sub||Untitled||after||caption||Html|One|Twowords||Plain|a < b & c|next||Null|");
    // The part opening: its title in the part heading style, then a page break.
    Xml x(part_text(d, "word/document.xml"));
    EXPECT_EQ(x.count("//w:body/w:p[1]/w:pPr/w:pStyle[@w:val='Heading1']"), 1u);
    EXPECT_EQ(x.count("//w:body/w:p[2]/w:r/w:br[@w:type='page']"), 1u);
    EXPECT_EQ(x.count("//w:p[w:r/w:t='One']/w:pPr/w:pStyle[@w:val='Heading2']"), 1u);
    EXPECT_EQ(x.count("//w:p[w:r/w:t='Sub']/w:pPr/w:pStyle[@w:val='Heading3']"), 1u);
    EXPECT_EQ(x.count("//w:p[w:r/w:t='caption']/w:pPr/w:jc[@w:val='center']"), 1u);
    // The HTML line break stays a break inside one paragraph.
    EXPECT_EQ(x.count("//w:p[w:r/w:t='Two']/w:r/w:br"), 1u);
}

TEST(DocxBook, LineFeedsTabsAndForbiddenCharacters) {
    const auto d = book({node("chapter", std::string("Bad\x01Title\x0b") + "\xef\xbf\xbe", "body", {},
                              doc_of(json::array({para("a\nb\tc\x1f", {})}))),
                         node("chapter", "Broken \xff utf", "body")});
    const auto xml = part_text(d, "word/document.xml");
    Xml x(xml);
    EXPECT_EQ(x.count("//w:t[. = 'BadTitle']"), 1u);
    EXPECT_EQ(x.count("//w:p[w:r/w:t='a']/w:r/w:br"), 1u);
    EXPECT_EQ(x.count("//w:p[w:r/w:t='a']/w:r/w:tab"), 1u);
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    EXPECT_EQ(xml.find('\x1f'), std::string::npos);
    EXPECT_EQ(x.count("//w:t[. = 'Broken \xef\xbf\xbd utf']"), 1u);
}

TEST(DocxBook, ValuesFromTheBookCannotChangeTheMarkup) {
    const auto d = nodes_to_docx(book_of({node("chapter", "</w:t><w:b/>", "body")}), "\"/><x", "A & B", "F\"ont<", "H'ead", {}, false);
    ASSERT_TRUE(d.ok());
    for (const auto& part : docx::docx_parts(*d)) {
        pugi::xml_document xml;
        EXPECT_TRUE(xml.load_string(part.bytes.c_str())) << part.name;
    }
    Xml x(part_text(*d, "word/document.xml"));
    EXPECT_EQ(x.count("//w:t[. = '</w:t><w:b/>']"), 1u);
    EXPECT_EQ(x.count("//w:b"), 0u);
}

TEST(DocxBook, TextThatIsNoEditorDocumentKeepsItsCharacters) {
    const auto d = book({node("chapter", "Broken", "body", {}, "{\"type\": ")});
    EXPECT_NE(body_text(d).find("{\"type\":"), std::string::npos);
}

TEST(DocxBook, HtmlSectionsKeepTheirStructure) {
    const docx::Document d = book({node("chapter", "One", "body", {},
                                        "<h2>Head</h2><p>First <strong>bold</strong> <em>it</em></p>"
                                        "<blockquote><p>Quoted</p></blockquote><ol><li>a</li></ol><p>Second<br>line</p>")});
    auto find = [&](const std::string& text) -> const docx::Paragraph* {
        for (const auto& p : d.body)
            if (run_texts(p) == text) return &p;
        return nullptr;
    };
    const docx::Paragraph* head = find("Head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->style, "Heading2");
    const docx::Paragraph* first = find("First bold it");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->runs.size(), 4u);
    EXPECT_TRUE(first->runs[1].bold);
    EXPECT_TRUE(first->runs[3].italic);
    const docx::Paragraph* quoted = find("Quoted");
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->style, "Quote");
    const docx::Paragraph* item = find("a");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->numbering.has_value());
    const docx::Paragraph* broken = find("Secondline");
    ASSERT_NE(broken, nullptr);
    ASSERT_EQ(broken->runs.size(), 3u);
    EXPECT_EQ(broken->runs[1].kind, docx::Run::Kind::LineBreak);
}

// ── Package ──────────────────────────────────────────────────────────────────

std::string two_section_book_json() {
    return doc_of(json::array({
        heading("Opening", 1),
        para("It began ", {{"indent", true}}),
        {{"type", "paragraph"},
         {"content", json::array({{{"type", "text"}, {"text", "bold"}, {"marks", json::array({{{"type", "bold"}}})}},
                                  {{"type", "hardBreak"}},
                                  {{"type", "text"}, {"text", "red"}, {"marks", json::array({{{"type", "textStyle"}, {"attrs", {{"color", "rgb(200, 0, 0)"}}}}})}}})}},
        list("bulletList", json::array({json::array({para("apple", {})}), json::array({para("pear", {})})})),
    }));
}

std::vector<NodeRow> two_section_book() {
    return {
        node("section", "Contents", "front_matter", "toc"),
        node("chapter", "Opening", "body", {}, two_section_book_json()),
        node("chapter", "Second", "body", {}, doc_of(json::array({para("The end.", {{"textAlign", "center"}})}))),
    };
}

std::string indented(const std::string& raw) {
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_string(raw.c_str()));
    std::ostringstream out;
    xml.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

TEST(DocxGolden, DocumentXmlOfATwoSectionBook) {
    testing::expect_golden(indented(part_text(book(two_section_book()), "word/document.xml")),
                           "docx/two_sections.document.xml");
}

// A book of lists, written by the export as a file: nested lists one level
// deeper, each list counting on its own, numbered notes at the back; its
// styles as the layout sets them. The writer has no footnote or endnote
// part: the book's notes are a section of the back matter.
TEST(DocxGolden, StylesNumberingAndNotesOfABookWithLists) {
    const json lists = json::array({
        heading("Fruit", 2),
        para("Before the lists."),
        list("bulletList",
             json::array({json::array({para("apple"),
                                       list("orderedList", json::array({json::array({para("seed")}),
                                                                        json::array({para("core")})}))}),
                          json::array({para("pear")})})),
        list("orderedList", json::array({json::array({para("first")}), json::array({para("second")})})),
        para("Between the lists."),
        list("orderedList", json::array({json::array({para("again")})})),
        {{"type", "blockquote"}, {"content", json::array({para("Quoted.")})}},
    });
    const json notes = json::array({list("orderedList", json::array({json::array({para("The first note.")}),
                                                                     json::array({para("The second note.")})}))});
    ExportJob job;
    job.format = "docx";
    job.book = book_of({node("chapter", "Lists", "body", {}, doc_of(lists)),
                        node("section", "Notes", "back_matter", {}, doc_of(notes))});
    job.title = "The Book";
    job.author = "Ann Author";
    job.styles.body_font = "Body Serif";
    job.styles.heading_font = "Head Sans";
    job.layout.font_size = 11;
    job.layout.line_height = 1.5;
    job.layout.first_line_indent = 0.3;
    job.layout.paragraph_spacing = 6;
    job.layout.language = "en-GB";
    testing::TempDir dir;
    job.output = dir.path() / "lists.docx";
    ExportLog log;
    const auto written = write_export(job, log);
    ASSERT_TRUE(written.ok()) << written.error();
    std::map<std::string, std::string> parts;
    for (auto& [name, bytes] : testing::unzip(testing::read_file(job.output))) parts[name] = std::move(bytes);
    EXPECT_EQ(parts.count("word/footnotes.xml") + parts.count("word/endnotes.xml"), 0u);
    testing::expect_golden(indented(parts["word/document.xml"]), "docx/lists.document.xml");
    testing::expect_golden(indented(parts["word/styles.xml"]), "docx/lists.styles.xml");
    testing::expect_golden(indented(parts["word/numbering.xml"]), "docx/lists.numbering.xml");
}

fs::path fresh_dir(const std::string& name) {
    const auto dir = fs::temp_directory_path() / ("olvane-docx-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

using testing::unzip;

docx::Document rich_book() {
    auto nodes = two_section_book();
    nodes.insert(nodes.begin(), node("section", "", "front_matter", "title_page"));
    nodes.push_back(node("part", "Part \xF0\x9F\x93\x96 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "body"));
    nodes.push_back(node("chapter", std::string(10000, 'T'), "body", {}, "<p>html &amp; <b>bold</b></p><img src=\"../x.png\">"));
    nodes.push_back(node("section", "Notes", "back_matter", {}, "plain\x02 text"));
    return book(nodes);
}

TEST(DocxPackage, PartsAreWellFormedForXmllint) {
    const auto bytes = docx::pack_docx(rich_book());
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    const auto entries = unzip(*bytes);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().first, "[Content_Types].xml");
    const auto dir = fresh_dir("xmllint");
    std::vector<std::string> argv = {"xmllint", "--noout"};
    for (const auto& [name, data] : entries) {
        const auto path = dir / (std::to_string(argv.size()) + ".xml");
        std::ofstream(path, std::ios::binary) << data;
        argv.push_back(path.string());
    }
    // 7 fixed parts, three shared headers, three footers and the running heads
    // of Contents, Opening, Second, the long title and Notes.
    EXPECT_EQ(entries.size(), 18u);
    EXPECT_TRUE(testing::run_tool(argv).has_value()) << "xmllint rejected a part in " << dir;
    // Every header and footer named in the relationships is in the archive, with its content type.
    Xml rels(entries[3].second);
    Xml types(entries[0].second);
    for (const auto& rel : rels.all("//*[local-name()='Relationship']")) {
        const std::string target = rel.node().attribute("Target").as_string();
        bool found = false;
        for (const auto& e : entries) found = found || e.first == "word/" + target;
        EXPECT_TRUE(found) << target;
        EXPECT_EQ(types.count(("//*[@PartName='/word/" + target + "']").c_str()), 1u) << target;
    }
    fs::remove_all(dir);
}

TEST(DocxPackage, ZipBuilderRefusesUnsafeNames) {
    for (const char* bad : {"", "/abs.xml", "a/../b.xml", "..", "a//b", "a\\b"}) {
        auto r = build_zip({{bad, "x", false}});
        EXPECT_FALSE(r.ok()) << bad;
    }
    EXPECT_FALSE(build_zip({{"a.xml", "1", false}, {"a.xml", "2", false}}).ok());
    auto ok = build_zip({{"mimetype", "application/epub+zip", true}, {"b/c.xml", std::string(100000, 'x'), false}});
    ASSERT_TRUE(ok.ok()) << ok.error();
    const auto entries = unzip(*ok);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "mimetype");
    EXPECT_EQ(entries[1].second.size(), 100000u);
}

TEST(DocxPackage, WriteFileReportsAnUnwritablePath) {
    const auto s = docx::write_docx_file(book({}), "/nonexistent-dir/x.docx");
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("Cannot write DOCX"), std::string::npos);
}

}  // namespace
}  // namespace olvane::convert

namespace olvane::convert {
namespace {

// The non-blank lines of one page as pdftotext lays it out.
std::vector<std::string> page_lines(const fs::path& pdf, int page) {
    std::vector<std::string> lines;
    std::istringstream in(testing::pdf_page_text(pdf, page));
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \f\t");
        if (first == std::string::npos) continue;
        const auto last = line.find_last_not_of(" \f\t");
        lines.push_back(line.substr(first, last - first + 1));
    }
    return lines;
}

// The lines of each page of the book as LibreOffice lays it out (in `dir`),
// into a PDF that keeps blank pages.
std::vector<std::vector<std::string>> office_pages(const docx::Document& d, const fs::path& dir) {
    const auto docx_path = dir / "book.docx";
    EXPECT_TRUE(docx::write_docx_file(d, docx_path).ok());
    const auto converted = testing::office_convert(
        {docx_path}, R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"false"}})", dir);
    EXPECT_TRUE(converted.has_value()) << "soffice failed";
    const auto pdf = dir / "book.pdf";
    if (!fs::exists(pdf)) {
        ADD_FAILURE() << "no PDF in " << dir;
        return {};
    }
    const auto info = testing::pdf_info(pdf);
    EXPECT_NE(info.find("Page size:       396 x 612 pts"), std::string::npos) << info;
    int pages = 0;
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pages:", 0) == 0) pages = std::stoi(line.substr(6));
    // Index 0 stays empty: the others are pages 1, 2, ...
    std::vector<std::vector<std::string>> lines(static_cast<std::size_t>(pages) + 1);
    for (int p = 1; p <= pages; ++p) lines[static_cast<std::size_t>(p)] = page_lines(pdf, p);
    return lines;
}

json numbered_paragraphs(int count, const std::string& of) {
    json text = json::array();
    for (int i = 0; i < count; ++i)
        text.push_back(para("Paragraph " + std::to_string(i) + " of " + of +
                                " long enough to run over several pages of a small trim size.",
                            {}));
    return text;
}

// One LibreOffice run on a representative book, with blank pages kept: the
// page size of the layout; each chapter opens on a right-hand page, with its
// running head and number like every page after it; numbers on the pages of
// every section, lower-case roman in the front matter, counted from 1 in the
// body; the chapter's heading at the head of odd pages and the book's title
// at the head of even ones.
TEST(DocxLibreOffice, BookOpensWithPageSizeHeadsAndNumbers) {
    const json long_text = numbered_paragraphs(90, "a chapter");
    const auto d = book({node("section", "", "front_matter", "title_page"),
                         node("section", "Foreword", "front_matter", "foreword", doc_of(long_text)),
                         node("chapter", "Alpha", "body", {}, doc_of(long_text)),
                         node("chapter", "Beta", "body", {}, doc_of(long_text))});
    const auto dir = fresh_dir("soffice");
    const auto lines = office_pages(d, dir);
    const int pages = static_cast<int>(lines.size()) - 1;
    ASSERT_GT(pages, 6);
    // The three nodes share their text: each opens on the page of its first paragraph.
    std::vector<int> openings;
    for (int p = 1; p <= pages; ++p)
        for (const auto& line : lines[static_cast<std::size_t>(p)])
            if (line.rfind("Paragraph 0 ", 0) == 0) openings.push_back(p);
    ASSERT_EQ(openings.size(), 3u);
    const int foreword = openings[0], alpha = openings[1], beta = openings[2];
    ASSERT_EQ(foreword, 2);
    ASSERT_GT(beta, alpha + 3);
    ASSERT_GT(pages, beta + 2);
    EXPECT_EQ(alpha % 2, 1);
    EXPECT_EQ(beta % 2, 1);
    // The title page has neither head nor number.
    ASSERT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[1].back(), "Ann Author");
    struct Page {
        int page;
        std::string head, number;
    };
    const int beta_number = beta - alpha + 1;
    const Page expected[] = {
        {foreword, "Foreword", "ii"},  // the front matter has no running head
        {alpha, "Alpha", "1"},
        {alpha + 1, "The Book", "2"},
        {alpha + 2, "Alpha", "3"},
        {alpha + 3, "The Book", "4"},
        {beta, "Beta", std::to_string(beta_number)},
        {beta + 1, "The Book", std::to_string(beta_number + 1)},
        {beta + 2, "Beta", std::to_string(beta_number + 2)},
    };
    const auto& second = lines[static_cast<std::size_t>(foreword + 1)];
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second.front(), "Foreword") << "a running head on the front matter";
    EXPECT_NE(second.front().rfind("The Book", 0), 0u) << "a running head on the front matter";
    for (const auto& want : expected) {
        const auto& page = lines[static_cast<std::size_t>(want.page)];
        ASSERT_FALSE(page.empty()) << "page " << want.page;
        EXPECT_EQ(page.front().substr(0, want.head.size()), want.head) << "page " << want.page;
        EXPECT_EQ(page.back(), want.number) << "page " << want.page;
    }
    // The front matter's page after the foreword's first, without a head.
    ASSERT_GE(lines[static_cast<std::size_t>(foreword + 1)].size(), 2u);
    EXPECT_EQ(lines[static_cast<std::size_t>(foreword + 1)].back(), "iii");
    if (!HasFailure()) fs::remove_all(dir);
}

// The pages of three chapters of three and more pages each, in one
// LibreOffice run: every chapter opens on an odd page; every page of a
// chapter, its opener too, has its running head (the chapter's title on odd
// pages, the book's on even ones) and its own number; the only blank page is
// the left-hand one a chapter may leave before the next opens.
TEST(DocxLibreOffice, EveryChapterOpensOnARightHandPageAndEveryPageHasItsHead) {
    // Lengths that end the chapters on odd and on even pages.
    const std::vector<std::pair<std::string, int>> chapters = {{"Alpha", 70}, {"Beta", 55}, {"Gamma", 60}};
    std::vector<NodeRow> nodes;
    for (const auto& [title, paragraphs] : chapters)
        nodes.push_back(node("chapter", title, "body", {}, doc_of(numbered_paragraphs(paragraphs, title))));
    const auto dir = fresh_dir("soffice-heads");
    const auto lines = office_pages(book(nodes), dir);
    const int pages = static_cast<int>(lines.size()) - 1;
    std::vector<int> openings;
    for (const auto& [title, paragraphs] : chapters) {
        const std::string first = "Paragraph 0 of " + title + " ";
        for (int p = 1; p <= pages; ++p)
            for (const auto& line : lines[static_cast<std::size_t>(p)])
                if (line.rfind(first, 0) == 0) openings.push_back(p);
    }
    ASSERT_EQ(openings.size(), chapters.size());
    openings.push_back(pages + 1);
    int blank = 0;
    for (std::size_t c = 0; c < chapters.size(); ++c) {
        const std::string& title = chapters[c].first;
        SCOPED_TRACE(title);
        const int opener = openings[c];
        EXPECT_EQ(opener % 2, 1) << "opens on page " << opener;
        ASSERT_GE(openings[c + 1] - opener, 3) << "the chapter runs over fewer than three pages";
        const auto& first = lines[static_cast<std::size_t>(opener)];
        ASSERT_GE(first.size(), 3u) << "page " << opener;
        EXPECT_EQ(first[1], title) << "page " << opener << ": the heading under the head";
        EXPECT_EQ(first[2].rfind("Paragraph 0 ", 0), 0u) << "page " << opener;
        for (int p = opener; p < openings[c + 1]; ++p) {
            const auto& page = lines[static_cast<std::size_t>(p)];
            if (page.empty() && p + 1 == openings[c + 1] && p % 2 == 0 && c + 1 < chapters.size()) {
                ++blank;
                continue;
            }
            ASSERT_GE(page.size(), 2u) << "page " << p << " is blank";
            EXPECT_EQ(page.front(), p % 2 ? title : "The Book") << "page " << p;
            EXPECT_EQ(page.back(), std::to_string(p)) << "page " << p;
        }
    }
    EXPECT_GT(blank, 0) << "no chapter ended on a right-hand page";
    if (!HasFailure()) fs::remove_all(dir);
}

// A book with the front matter of print: half title, title page, a
// copyright of several paragraphs, contents, then chapters.
docx::Document front_matter_book() {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "<p>Paragraph " + std::to_string(i) + " long enough to run over a line or two of a small page.</p>";
    return book({node("section", "Half Title", "front_matter", "half_title"),
                 node("section", "Title Page", "front_matter", "title_page"),
                 node("section", "Copyright", "front_matter", "copyright",
                      "<p>Copyright 2025 Ann Author, in a line long enough to wrap on a small page.</p>"
                      "<p>All rights reserved, in a second line long enough to wrap on the page.</p>"
                      "<p>First edition.</p>"),
                 node("section", "Contents", "front_matter", "toc"), node("chapter", "Alpha", "body", {}, text),
                 node("chapter", "Beta", "body", {}, text)});
}

// The document asks to have its fields updated on opening; the contents'
// cached entries stand one a paragraph in the contents' styles, its title
// is no heading of its own list and the half title none either; the
// copyright is set flush left, neither justified nor indented.
TEST(DocxWriter, ContentsUpdatedOnOpeningAndCopyrightSetFlush) {
    const auto d = front_matter_book();
    Xml settings(part_text(d, "word/settings.xml"));
    EXPECT_STREQ(settings.xml.select_node("//w:updateFields").node().attribute("w:val").as_string(), "true");
    Xml document(part_text(d, "word/document.xml"));
    const auto entries = document.all("//w:p[w:pPr/w:pStyle/@w:val='TOC1']");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].node().select_node("w:r/w:instrText"));
    EXPECT_EQ(std::string(entries[0].node().child_value("w:r")), "");
    EXPECT_TRUE(entries[1].node().select_node("w:r/w:fldChar[@w:fldCharType='end']"));
    EXPECT_EQ(document.count("//w:p[w:pPr/w:pStyle/@w:val='Heading1']"), 2u) << "only the chapters are headings";
    Xml styles(part_text(d, "word/styles.xml"));
    EXPECT_STREQ(styles.xml.select_node("//w:style[@w:styleId='TOCHeading']/w:pPr/w:outlineLvl")
                     .node()
                     .attribute("w:val")
                     .as_string(),
                 "9");
    int copyright = 0;
    for (const auto& p : document.all("//w:p[contains(., 'Ann Author, in') or contains(., 'All rights') or "
                                      "contains(., 'First edition')]")) {
        ++copyright;
        EXPECT_STREQ(p.node().select_node("w:pPr/w:jc").node().attribute("w:val").as_string(), "left");
        EXPECT_STREQ(p.node().select_node("w:pPr/w:ind").node().attribute("w:firstLine").as_string(), "0");
    }
    EXPECT_EQ(copyright, 3);
    // Without a contents page nothing asks for an update.
    Xml plain(part_text(book({node("chapter", "Alpha", "body", {}, "<p>Text.</p>")}), "word/settings.xml"));
    EXPECT_FALSE(plain.xml.select_node("//w:updateFields"));
}

// LibreOffice lays the front matter out as in print: the half title on
// page 1, its back blank, the title page on the right-hand page 3 and the
// copyright on its back; the copyright's lines flush with one another. Once
// the contents is updated (as Word does on opening) each chapter's entry
// carries the number printed on the chapter's first page.
TEST(DocxLibreOffice, TitlePageOnARectoCopyrightOnItsBackContentsNumberedOnUpdate) {
    const auto dir = fresh_dir("soffice-front");
    const auto d = front_matter_book();
    const auto lines = office_pages(d, dir);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[1], std::vector<std::string>{"The Book"}) << "the half title";
    EXPECT_TRUE(lines[2].empty()) << "the half title's back";
    EXPECT_EQ(lines[3], (std::vector<std::string>{"The Book", "Ann Author"})) << "the title page";
    ASSERT_FALSE(lines[4].empty());
    EXPECT_EQ(lines[4].front().rfind("Copyright 2025", 0), 0u) << "the title page's back";
    EXPECT_NE(std::find(lines[4].begin(), lines[4].end(), "First edition."), lines[4].end());
    const auto layout = testing::pdf_layout(dir / "book.pdf");
    ASSERT_GT(layout.size(), 4u);
    const auto& copyright = layout[3].lines;
    ASSERT_GE(copyright.size(), 5u);  // three paragraphs, two of them wrapped
    for (const auto& line : copyright)
        EXPECT_NEAR(line.words.front().x_min, copyright.front().words.front().x_min, 0.5) << line.text();

    const auto updated = dir / "updated.pdf";
    ASSERT_TRUE(testing::office_update_indexes_to_pdf(dir / "book.docx", updated)) << "the update failed";
    // Each chapter's first page and its folio.
    std::map<std::string, std::string> folios;
    std::map<std::string, std::string> entries;
    const int pages = static_cast<int>(lines.size()) - 1;
    for (int p = 1; p <= pages; ++p) {
        std::istringstream in(testing::pdf_page_text(updated, p));
        std::vector<std::string> page;
        for (std::string line; std::getline(in, line);)
            if (line.find_first_not_of(" \f") != std::string::npos) page.push_back(line);
        for (const char* chapter : {"Alpha", "Beta"}) {
            for (const auto& line : page) {
                if (line.find("Paragraph 0 ") != std::string::npos && page.size() > 2 &&
                    page[1].find(chapter) != std::string::npos) {
                    const auto folio = page.back().substr(page.back().find_first_not_of(' '));
                    folios[chapter] = folio;
                }
                const auto at = line.find(chapter);
                const auto dots = line.find("...");
                if (at != std::string::npos && dots != std::string::npos && dots > at)
                    entries[chapter] = line.substr(line.find_last_of(". ") + 1);
            }
        }
    }
    for (const char* chapter : {"Alpha", "Beta"}) {
        SCOPED_TRACE(chapter);
        ASSERT_TRUE(folios.count(chapter)) << "no first page found";
        ASSERT_TRUE(entries.count(chapter)) << "no numbered contents entry";
        EXPECT_EQ(entries[chapter], folios[chapter]);
    }
    EXPECT_EQ(folios["Alpha"], "1");
    EXPECT_EQ(entries.size(), 2u);
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace olvane::convert
