// A book's DOCX and RTF as a publisher opens them: styles that set the whole
// book, headings by depth, parts and chapters on odd pages with
// their sections flowing on, front matter without running heads, the layout's
// page in RTF.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/export_nodes.h"
#include "convert/pdf_tools.h"
#include "convert/rtf_writer.h"
#include "convert/zip_parts.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using testing::node;
using doc::NodeRow;

// Finds a part by its exact name. A missing part records a non-fatal failure and yields an empty
// string, so the caller runs on with an empty document and its own checks fail after this one; the
// first message in the output names the real cause.
std::string part_of(const docx::Document& d, const std::string& name) {
    for (const auto& e : docx::docx_parts(d))
        if (e.name == name) return e.bytes;
    ADD_FAILURE() << "no part " << name;
    return {};
}

BookLayoutSettings layout() {
    BookLayoutSettings s;
    s.font_size = 11;
    s.line_height = 1.4;
    s.first_line_indent = 0.3;
    s.language = "en-GB";
    return s;
}

// The order of the rows matters: the two sections stand after Orchard and before Frost, so they
// belong to Orchard, and the part stands above both chapters. The expected heading levels, section
// breaks and running heads all follow from this order.
std::vector<NodeRow> parted_book() {
    return {
        node("section", "Dedication", "front_matter", "dedication", "<p>For Ada.</p>"),
        node("section", "Foreword", "front_matter", "foreword", "<p>Before.</p>"),
        node("part", "Part One", "body"),
        node("chapter", "Orchard", "body", {}, "<p>Gate.</p>"),
        node("section", "Morning", "body", {}, "<p>Dew.</p>"),
        node("section", "Evening", "body", {}, "<p>Dusk.</p>"),
        node("chapter", "Frost", "body", {}, "<p>Rime.</p>"),
    };
}

// ASSERT macros return without a value, so they can't be used in a function that returns a
// document. A writer error is therefore recorded with EXPECT, and an empty document goes back for
// the caller's own checks to fail on.
docx::Document parted_docx() {
    auto d = nodes_to_docx(testing::book_of(parted_book()), "The Glass Orchard", "Mira Ostrow", "EB Garamond", "", layout(), false);
    EXPECT_TRUE(d.ok()) << d.error();
    return d.ok() ? std::move(*d) : docx::Document{};
}

TEST(DocxPublisher, StylesCarryTheBooksTypography) {
    pugi::xml_document styles;
    ASSERT_TRUE(styles.load_string(part_of(parted_docx(), "word/styles.xml").c_str()));
    // Looked up by styleId, the name that paragraphs refer to. The w:default flag below makes this
    // the style of any paragraph that names none, which is how body text gets the book's font,
    // size and indent without formatting of its own.
    auto normal = styles.select_node("//w:style[@w:styleId='Normal']").node();
    ASSERT_TRUE(normal);
    EXPECT_STREQ(normal.attribute("w:default").as_string(), "1");
    EXPECT_STREQ(normal.select_node("w:rPr/w:rFonts").node().attribute("w:ascii").as_string(), "EB Garamond");
    // w:sz counts half-points: 11 pt x 2 = 22.
    EXPECT_STREQ(normal.select_node("w:rPr/w:sz").node().attribute("w:val").as_string(), "22");
    // With no exact rule set, w:line counts 240ths of a line: 1.4 x 240 = 336.
    EXPECT_STREQ(normal.select_node("w:pPr/w:spacing").node().attribute("w:line").as_string(), "336");
    // Indents are in twips, 1440 to the inch: 0.3 x 1440 = 432.
    EXPECT_STREQ(normal.select_node("w:pPr/w:ind").node().attribute("w:firstLine").as_string(), "432");
    for (const char* id : {"Heading1", "Heading2", "Heading3"}) {
        auto h = styles.select_node(("//w:style[@w:styleId='" + std::string(id) + "']").c_str()).node();
        ASSERT_TRUE(h) << id;
        EXPECT_TRUE(h.select_node("w:pPr/w:keepNext")) << id;
        EXPECT_TRUE(h.select_node("w:rPr/w:b")) << id;
        // Both attributes are asked of the same w:spacing element, so a heading with space on one
        // side alone fails.
        EXPECT_TRUE(h.select_node("w:pPr/w:spacing[@w:before][@w:after]")) << id;
        // 22 is the body's size in half-points, so a heading has to be larger than the text and
        // not merely bold. A style without w:sz reads as 0 and fails too.
        EXPECT_GT(h.select_node("w:rPr/w:sz").node().attribute("w:val").as_int(), 22) << id;
        EXPECT_STREQ(h.child("w:basedOn").attribute("w:val").as_string(), "Normal") << id;
    }
    auto quote = styles.select_node("//w:style[@w:styleId='Quote']").node();
    ASSERT_TRUE(quote);
    EXPECT_TRUE(quote.select_node("w:rPr/w:i"));
    // 720 twips is half an inch on the left.
    EXPECT_STREQ(quote.select_node("w:pPr/w:ind").node().attribute("w:left").as_string(), "720");

    // A quotation takes the Quote style rather than formatting of its own.
    using nlohmann::json;
    // Built from the inside out: text in a paragraph in a blockquote. The json::array calls keep
    // one-element contents as arrays; bare braces round a single json value can turn into a plain
    // copy of it, depending on the compiler.
    const json text = {{"type", "text"}, {"text", "Q"}};
    const json paragraph = {{"type", "paragraph"}, {"content", json::array({text})}};
    const json quote_block = {{"type", "blockquote"}, {"content", json::array({paragraph})}};
    auto quoted = nodes_to_docx(
        testing::book_of({node("chapter", "C", "body", {}, testing::doc_of(json::array({quote_block})))}), "T", "A", "Lora",
        "", layout(), false);
    ASSERT_TRUE(quoted.ok());
    pugi::xml_document doc;
    doc.load_string(part_of(*quoted, "word/document.xml").c_str());
    // The two queries belong together. The paragraph must name the Quote style and must carry no
    // w:ind of its own, so that a change to the style's indent reaches the quotations already in
    // the book.
    EXPECT_TRUE(doc.select_node("//w:p[w:r/w:t='Q']/w:pPr/w:pStyle[@w:val='Quote']"));
    EXPECT_FALSE(doc.select_node("//w:p[w:r/w:t='Q']/w:pPr/w:ind"));
}

TEST(DocxPublisher, HeadingsByDepthPartsAndChaptersOnOddPagesSectionsFlowOn) {
    const auto d = parted_docx();
    pugi::xml_document doc;
    doc.load_string(part_of(d, "word/document.xml").c_str());
    // The text goes into the XPath between single quotes, so it can't hold an apostrophe. A
    // paragraph that is absent or names no style gives an empty string, because pugixml's null
    // nodes can be chained; the comparison then fails without a crash.
    auto style_of = [&](const char* text) {
        return std::string(doc.select_node(("//w:p[w:r/w:t='" + std::string(text) + "']/w:pPr/w:pStyle").c_str())
                               .node()
                               .attribute("w:val")
                               .as_string());
    };
    EXPECT_EQ(style_of("Part One"), "Heading1");
    EXPECT_EQ(style_of("Orchard"), "Heading2");
    EXPECT_EQ(style_of("Morning"), "Heading3");
    EXPECT_EQ(style_of("Frost"), "Heading2");
    // Sections: front matter | part | chapter with its two sections | chapter.
    EXPECT_EQ(doc.select_nodes("//w:sectPr").size(), 4u);
    // The part and the chapters after it open on an odd page.
    std::vector<std::string> types;
    // A section without w:type reads as an empty string. That is what the front matter gives,
    // since it starts the document and has no break before it to describe.
    for (auto s : doc.select_nodes("//w:sectPr")) types.emplace_back(s.node().child("w:type").attribute("w:val").as_string());
    EXPECT_EQ(types, (std::vector<std::string>{"", "oddPage", "oddPage", "oddPage"}));
    // No break between a chapter and its sections.
    std::string order;
    // Spells the body out as one string, with a bar for each paragraph that ends a section. Such a
    // paragraph adds its bar and not its text. The last section's properties lie outside any
    // paragraph, so four sections show three bars. Only the first w:t of a paragraph is taken,
    // which is enough for these one-run texts. The title "Dedication" is absent from the expected
    // string: that page shows its text without a heading.
    for (auto p : doc.select_nodes("//w:body/w:p")) {
        const std::string text = p.node().select_node(".//w:t").node().text().as_string();
        if (p.node().select_node("w:pPr/w:sectPr")) order += "|";
        else if (!text.empty()) order += text + " ";
    }
    // The dedication stored as HTML keeps its own words.
    EXPECT_EQ(order, "For Ada. Foreword Before. |Part One |Orchard Gate. Morning Dew. Evening Dusk. |Frost Rime. ");
    // The running head shows the chapters' level.
    pugi::xml_document header;
    // STYLEREF takes the style's display name, "Heading 2" with a space, where paragraphs use the
    // id "Heading2". With a part in the book the chapters sit at the second level, so a field on
    // Heading 1 would show the part's title over all the chapters.
    header.load_string(part_of(d, "word/header1.xml").c_str());
    EXPECT_STREQ(header.select_node("//w:instrText").node().text().as_string(), " STYLEREF \"Heading 2\" ");
}

TEST(DocxPublisher, FrontMatterHasNoRunningHeadAndRomanNumbers) {
    const auto d = parted_docx();
    pugi::xml_document doc;
    doc.load_string(part_of(d, "word/document.xml").c_str());
    pugi::xml_document rels;
    rels.load_string(part_of(d, "word/_rels/document.xml.rels").c_str());
    // The parentheses make the index count across the whole document. Without them it would count
    // within each parent, and the [2] used further down would match nothing, as no parent holds
    // two w:sectPr.
    auto front = doc.select_node("(//w:sectPr)[1]").node();
    EXPECT_STREQ(front.child("w:pgNumType").attribute("w:fmt").as_string(), "lowerRoman");
    for (const char* type : {"default", "even"}) {
        // A section points to its header by relationship id, and the id leads to a file name
        // through document.xml.rels. Without a reference both strings stay empty and part_of is
        // asked for "word/", which it reports as missing, so the two negative checks below don't
        // pass merely because no header was found.
        const std::string id =
            front.select_node(("w:headerReference[@w:type='" + std::string(type) + "']").c_str()).node().attribute("r:id").as_string();
        // Target is relative to the folder of document.xml, hence the "word/" put before it when
        // the part is loaded.
        const std::string target =
            rels.select_node(("//*[@Id='" + id + "']").c_str()).node().attribute("Target").as_string();
        pugi::xml_document header;
        header.load_string(part_of(d, "word/" + target).c_str());
        EXPECT_FALSE(header.select_node("//w:instrText")) << type;
        EXPECT_FALSE(header.select_node("//w:t")) << type;
    }
    // The body's numbers are arabic, from 1.
    auto body = doc.select_node("(//w:sectPr)[2]").node();
    // No w:fmt means the format's default, decimal. The explicit start is needed because a section
    // otherwise carries on the count from the one before, here the front matter's.
    EXPECT_FALSE(body.child("w:pgNumType").attribute("w:fmt"));
    EXPECT_STREQ(body.child("w:pgNumType").attribute("w:start").as_string(), "1");
}

TEST(DocxPublisher, CoreProperties) {
    const auto d = parted_docx();
    pugi::xml_document core;
    ASSERT_TRUE(core.load_string(part_of(d, "docProps/core.xml").c_str()));
    EXPECT_STREQ(core.select_node("//dc:title").node().text().as_string(), "The Glass Orchard");
    EXPECT_STREQ(core.select_node("//dc:creator").node().text().as_string(), "Mira Ostrow");
    EXPECT_STREQ(core.select_node("//dc:language").node().text().as_string(), "en-GB");
    // The part alone isn't enough: a reader finds it through the package's relationships and
    // learns its type from [Content_Types].xml, so both must mention it.
    EXPECT_NE(part_of(d, "_rels/.rels").find("docProps/core.xml"), std::string::npos);
    EXPECT_NE(part_of(d, "[Content_Types].xml").find("/docProps/core.xml"), std::string::npos);
}

// The paragraphs of document.xml with their text and properties.
struct DocxParagraph {
    // A property the paragraph doesn't set is an empty string, which is not the same as "0": an
    // empty first_line leaves the style's 432 twips in force, while "0" overrides them and sets
    // the line flush.
    std::string text, style, first_line, justification;
};
// Takes direct children of w:body, so paragraphs inside tables are left out. Each paragraph gives
// one entry, empty ones included, in document order.
std::vector<DocxParagraph> paragraphs_of(const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    std::vector<DocxParagraph> out;
    for (const auto& x : doc.select_nodes("//w:body/w:p")) {
        const auto p = x.node();
        DocxParagraph d;
        // Joins the runs, so a text split by formatting still compares as one string. Tabs and
        // line breaks are elements of their own and leave no trace in it.
        for (const auto& t : p.select_nodes(".//w:t")) d.text += t.node().text().as_string();
        d.style = p.select_node("w:pPr/w:pStyle").node().attribute("w:val").value();
        d.first_line = p.select_node("w:pPr/w:ind").node().attribute("w:firstLine").value();
        d.justification = p.select_node("w:pPr/w:jc").node().attribute("w:val").value();
        out.push_back(d);
    }
    return out;
}

// Returns the first paragraph whose whole text matches, or null. The pointer leads into the
// caller's vector, so the vector must outlive it and stay unchanged, and a temporary can't be
// passed if the result is to be read later.
const DocxParagraph* find_paragraph(const std::vector<DocxParagraph>& ps, const std::string& text) {
    for (const auto& p : ps)
        if (p.text == text) return &p;
    return nullptr;
}

// What a print service and a word processor need of the book's DOCX.
TEST(DocxPublisher, PrintMasterDetails) {
    // Inside and outside margins differ here, so the sheet has a distinct inner and outer side
    // that must change places on facing pages.
    BookLayoutSettings s = layout();
    s.margin_inside = 0.75;
    s.margin_outside = 0.5;
    s.gutter = 0.13;
    s.language = "fr-FR";
    s.scene_break_style = "fleuron";
    s.font_family = "EB Garamond";
    std::vector<NodeRow> nodes = {
        node("section", "Copyright", "front_matter", "copyright", "<p>\u00a9 2026 Mira Ostrow. Tous droits r\u00e9serv\u00e9s.</p>"),
        node("section", "Epigraph", "front_matter", "epigraph", "<p>Words of another.</p>"),
        node("section", "Table des mati\u00e8res", "front_matter", "toc"),
        node("part", "Part One", "body"),
        node("chapter", "Orchard", "body", {}, "<p>Gate.</p><p>Path.</p><hr/><p>Later.</p><p>Again.</p>"),
        node("section", "Morning", "body", {}, "<p>Dew.</p>"),
        node("chapter", "Frost", "body", {}, "<p>Rime.</p>"),
    };
    // The fonts passed as arguments are the generic "serif", while the layout names EB Garamond.
    // The layout's family has to win, because a word processor would take "serif" for the name of
    // an installed font.
    auto d = nodes_to_docx(testing::book_of(nodes), "The Glass Orchard", "Mira Ostrow", "serif", "serif", s, false);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_NE(part_of(*d, "word/settings.xml").find("<w:mirrorMargins/>"), std::string::npos);
    const std::string styles = part_of(*d, "word/styles.xml");
    EXPECT_NE(styles.find("<w:lang w:val=\"fr-FR\"/>"), std::string::npos) << styles.substr(0, 600);
    EXPECT_EQ(styles.find("\"serif\""), std::string::npos) << "a generic family named as a font";
    EXPECT_NE(styles.find("w:ascii=\"EB Garamond\""), std::string::npos);

    const std::string xml = part_of(*d, "word/document.xml");
    const auto ps = paragraphs_of(xml);
    // The writer's copyright text once, no generated one above it; the epigraph without a heading.
    EXPECT_EQ(xml.find("All rights reserved"), std::string::npos);
    // This text says in French what the generated line would say, so a second, generated notice
    // would show up as the English phrase or as a duplicate above the writer's own. The comparison
    // is on the full paragraph, so the text must also arrive unaltered.
    EXPECT_NE(find_paragraph(ps, "\u00a9 2026 Mira Ostrow. Tous droits r\u00e9serv\u00e9s."), nullptr);
    EXPECT_EQ(find_paragraph(ps, "Epigraph"), nullptr);
    ASSERT_NE(find_paragraph(ps, "Words of another."), nullptr);
    EXPECT_EQ(find_paragraph(ps, "Words of another.")->justification, "right");
    // The scene break as a centred ornament; flush left after it and after a heading only.
    const DocxParagraph* ornament = find_paragraph(ps, "\u2767");
    ASSERT_NE(ornament, nullptr);
    EXPECT_EQ(ornament->justification, "center");
    // The zero has to be written out. Normal indents first lines, so a paragraph that left the
    // attribute away would inherit the indent. "Gate.", "Dew." and "Rime." follow headings, and
    // "Later." follows the ornament.
    for (const char* flush : {"Gate.", "Later.", "Dew.", "Rime."}) {
        ASSERT_NE(find_paragraph(ps, flush), nullptr) << flush;
        EXPECT_EQ(find_paragraph(ps, flush)->first_line, "0") << flush;
    }
    // These follow ordinary paragraphs and carry no indent themselves; the empty value shows that
    // the style's indent applies.
    for (const char* indented : {"Path.", "Again."}) EXPECT_EQ(find_paragraph(ps, indented)->first_line, "") << indented;
    // The contents reads before any update: its entries, no placeholder.
    EXPECT_EQ(xml.find("Right-click"), std::string::npos);
    std::string contents;
    // Collects the entries by style prefix, leaving out the heading of the contents itself. Texts
    // are joined with bars, so finding "Part One" at position 0 proves that it is the first entry
    // and that no front matter comes before it.
    for (const auto& p : ps)
        if (p.style.rfind("TOC", 0) == 0 && p.style != "TOCHeading") contents += p.text + "|";
    EXPECT_EQ(contents.find("Part One"), 0u) << contents;
    EXPECT_NE(contents.find("Orchard"), std::string::npos) << contents;
    EXPECT_NE(contents.find("Frost"), std::string::npos) << contents;
    EXPECT_EQ(contents.find("Copyright"), std::string::npos) << contents;
}

// A copyright page the writer left empty gets the generated lines, in the
// book's language as the EPUB's page and the PDF's have them.
TEST(DocxPublisher, TheGeneratedCopyrightLinesAreInTheBooksLanguage) {
    // Tags with and without a region are mixed on purpose of coverage: "de" and "pl" must work as
    // well as "fr-FR" and "pt-BR".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fr-FR", "Tous droits r\u00e9serv\u00e9s."},
        {"de", "Alle Rechte vorbehalten."},
        {"pl", "Wszelkie prawa zastrze\u017cone."},
        {"tr-TR", "T\u00fcm haklar\u0131 sakl\u0131d\u0131r."},
        {"pt-BR", "Todos os direitos reservados."},
        {"en-GB", "All rights reserved."},
        {"", "All rights reserved."},  // no language: English
    };
    for (const auto& [language, reserved] : cases) {
        BookLayoutSettings s = layout();
        s.language = language;
        const std::vector<NodeRow> nodes = {
            node("section", "Copyright", "front_matter", "copyright"),
            node("chapter", "Orchard", "body", {}, "<p>Gate.</p>"),
        };
        auto d = nodes_to_docx(testing::book_of(nodes), "The Glass Orchard", "Mira Ostrow", "", "", s, false);
        ASSERT_TRUE(d.ok()) << d.error();
        const auto ps = paragraphs_of(part_of(*d, "word/document.xml"));
        // The first line is the same in all the languages; the reservation of rights below is what
        // changes with them.
        EXPECT_NE(find_paragraph(ps, "Copyright \u00a9 Mira Ostrow"), nullptr) << language;
        EXPECT_NE(find_paragraph(ps, reserved), nullptr) << language;
        // For English and for no language the English sentence is the expected one, so its absence
        // can be asked of the other cases alone.
        if (reserved != "All rights reserved.") {
            EXPECT_EQ(find_paragraph(ps, "All rights reserved."), nullptr) << language;
        }
    }
}

// Parts and chapters open a page, sections flow on; headings by depth, the
// book's indents, justification, line spacing and language.
TEST(RtfPublisher, SectionsFlowOnInTheBooksTypography) {
    BookLayoutSettings s = layout();
    s.language = "fr";
    const std::string rtf = nodes_to_rtf(
        testing::book_of({node("part", "Part One", "body"),
                          node("chapter", "Meadow", "body", {}, "<p>Gate.</p><p>Path.</p>"),
                          node("section", "Morning", "body", {}, "<p>Dew.</p><hr/><p>Dusk.</p><p>Night.</p>")}),
        "The Glass Orchard", "Mira Ostrow", s);
    // Returns what stands before the first occurrence of the text on its line, which works because
    // the writer starts each paragraph on a new line. On the first line rfind gives npos, and npos
    // + 1 wraps to 0, the start of the string. If the text is missing, the failure is recorded and
    // the tail of the output comes back.
    auto before = [&](const std::string& text) {
        const auto at = rtf.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        const auto line = rtf.rfind('\n', at);
        return rtf.substr(line + 1, at - line - 1);
    };
    // The part opens a section of its own on an odd page, without head or
    // number, and the body's numbers count from it; the chapter opens one
    // on an odd page with its heads and numbers.
    EXPECT_NE(rtf.find("\\sect\\sectd\\sbkodd\\pgnrestart\\pgnstarts1{\\headerl\\pard\\qc\\par}{\\headerr\\pard\\qc\\par}"
                       "{\\footerl\\pard\\par}{\\footerr\\pard\\par}\n"
                       "{\\pard\\s11\\outlinelevel0\\qc\\sb1440\\sa480\\keepn\\b\\fs40 Part One\\par}"),
              std::string::npos)
        << rtf;
    // \headerl serves left-hand pages and holds the book's title; \headerr serves right-hand pages
    // and holds the chapter's. \chpgn prints the page number. There is no \pgnrestart here, unlike
    // at the part, so the chapter counts on from it.
    EXPECT_NE(rtf.find("\\sect\\sectd\\sbkodd{\\headerl\\pard\\qc\\i\\fs18 The Glass Orchard\\par}"
                       "{\\headerr\\pard\\qc\\i\\fs18 Meadow\\par}{\\footerl\\pard\\qc\\fs20\\chpgn\\par}"
                       "{\\footerr\\pard\\qc\\fs20\\chpgn\\par}\n"
                       "{\\pard\\s12\\outlinelevel1\\qc\\sb1440\\sa480\\keepn\\b\\fs32 Meadow\\par}"),
              std::string::npos)
        << rtf;
    // New pages come from the section breaks alone. A \page beside an \sbkodd would start one page
    // more than the break needs.
    EXPECT_EQ(rtf.find("\\page"), std::string::npos);
    // The scene break is the book's ornament between blank lines, no rule.
    EXPECT_NE(rtf.find("{\\pard\\qc\\sb220\\sa220\\keepn\\fs22 * * *\\par}"), std::string::npos);
    // \brdr is the common prefix of RTF's border words, so one search covers a rule drawn on any
    // side.
    EXPECT_EQ(rtf.find("\\brdr"), std::string::npos);
    EXPECT_EQ(before("Morning").find("\\page"), std::string::npos) << "a section opens a page";
    EXPECT_NE(before("Morning").find("\\fs26"), std::string::npos) << before("Morning");
    // 1.4 x 11 pt = 15.4 pt exactly; a 0.3 in indent except after a heading or a break.
    for (const char* flush : {"Gate.", "Dew.", "Dusk."})
        EXPECT_EQ(before(flush), "{\\pard\\qj\\sl-308\\slmult0\\fs22 ") << flush;
    // \sl counts twips, and a negative value means an exact height: 15.4 pt x 20 = 308. The flush
    // paragraphs above have the same prefix without \fi, since \pard has already reset the indent
    // to zero. Whole prefixes are compared, so any added control word fails here.
    for (const char* indented : {"Path.", "Night."})
        EXPECT_EQ(before(indented), "{\\pard\\qj\\sl-308\\slmult0\\fi432\\fs22 ") << indented;
    // A bare "fr" must find a language id as well as a tag with a region does, and the file must
    // not name a second default beside it.
    EXPECT_NE(rtf.find("\\deflang1036"), std::string::npos);
    EXPECT_EQ(rtf.find("\\deflang1033"), std::string::npos);
    s.language = "en-GB";
    EXPECT_NE(nodes_to_rtf(testing::book_of({node("chapter", "A", "body", {}, "<p>x</p>")}), "T", "A", s).find("\\deflang2057"),
              std::string::npos);
}

TEST(RtfPublisher, PageSetupFontAndFooterNumbers) {
    BookLayoutSettings s;
    s.trim_width = 6;
    s.trim_height = 9;
    s.margin_top = 0.75;
    s.margin_bottom = 0.5;
    s.margin_inside = 0.8;
    s.margin_outside = 0.6;
    s.gutter = 0.125;
    s.font_family = "EB {Garamond};";
    const std::string rtf = nodes_to_rtf(testing::book_of(parted_book()), "The Glass Orchard", "Mira Ostrow", s);
    // Braces group and a semicolon ends a font table entry in RTF, so the ones in the family name
    // have to be dropped. Left in, they would unbalance the file or cut the name short; the one
    // semicolon expected is the entry's own.
    EXPECT_NE(rtf.find("{\\f0\\froman\\fcharset0 EB Garamond;}"), std::string::npos) << rtf.substr(0, 300);
    // All in twips, inches x 1440: 6 gives 8640, 9 gives 12960, inside 0.8 gives 1152, outside 0.6
    // gives 864, top 0.75 gives 1080, bottom 0.5 gives 720 and the gutter 0.125 gives 180. The
    // inside margin is written as the left one, and \margmirror swaps the two on left-hand pages.
    EXPECT_NE(rtf.find("\\paperw8640\\paperh12960\\margl1152\\margr864\\margt1080\\margb720\\gutter180\\margmirror"),
              std::string::npos)
        << rtf.substr(0, 300);
    // \facingp is what makes a reader use separate left and right heads and footers.
    EXPECT_NE(rtf.find("\\margmirror\\facingp\n"), std::string::npos);
    // The title page shows no number, nor does the dedication; the other
    // front matter's are roman; each page opens on a right-hand page.
    EXPECT_NE(rtf.find("\\sectd{\\headerl\\pard\\qc\\par}{\\headerr\\pard\\qc\\par}{\\footerl\\pard\\par}{\\footerr\\pard\\par}"),
              std::string::npos);
    // The dedication: its section is set to roman numbering but its footers are empty, so the page
    // counts without showing it. \sb4320 puts 3 inches above the text.
    EXPECT_NE(rtf.find("\\sect\\sectd\\sbkodd\\pgnlcrm{\\headerl\\pard\\qc\\par}{\\headerr\\pard\\qc\\par}"
                       "{\\footerl\\pard\\par}{\\footerr\\pard\\par}\n{\\i{\\pard\\qc\\sb4320"),
              std::string::npos);
    // The foreword: the same empty heads, but a footer with \chpgn, so its roman number shows.
    EXPECT_NE(rtf.find("\\sect\\sectd\\sbkodd\\pgnlcrm{\\headerl\\pard\\qc\\par}{\\headerr\\pard\\qc\\par}"
                       "{\\footerl\\pard\\qc\\fs20\\chpgn\\par}"),
              std::string::npos);
    // Without a layout the text alone, as before.
    EXPECT_EQ(nodes_to_rtf(testing::book_of(parted_book()), "T", "A").find("\\paperw"), std::string::npos);
}

// LibreOffice opens the book's RTF, blank pages kept: the layout's page;
// the title page without head or number; every chapter on a right-hand page,
// each of its pages (the opener too) with its running head (the chapter's
// title on odd pages, the book's on even ones) and its number, counted from
// 1 in the body; the only blank page the left-hand one a chapter may leave
// before the next; the book's scene-break ornament.
TEST(RtfPublisher, LibreOfficeSetsChaptersOnRightHandPagesWithHeadsAndNumbers) {
    BookLayoutSettings s;
    s.trim_width = 6;
    s.trim_height = 9;
    s.scene_break_style = "custom";
    s.scene_break_custom = "~ o ~";
    // Numbers the paragraphs so that the test can find a chapter's start by "Paragraph 0 of". The
    // break goes before the middle one: with 85 paragraphs, before number 42.
    auto paragraphs = [](const std::string& of, int count, bool scene_break) {
        std::string html;
        for (int i = 0; i < count; ++i) {
            if (scene_break && i == count / 2) html += "<hr/>";
            html += "<p>Paragraph " + std::to_string(i) + " of " + of + " long enough to run over a line or two.</p>";
        }
        return html;
    };
    // Lengths that end the chapters on odd and on even pages.
    const std::vector<std::pair<std::string, int>> chapters = {{"Alpha", 70}, {"Beta", 85}, {"Gamma", 85}};
    std::vector<NodeRow> nodes = {node("section", "Dedication", "front_matter", "dedication", "<p>For Ada.</p>")};
    for (const auto& [title, count] : chapters)
        nodes.push_back(node("chapter", title, "body", {}, paragraphs(title, count, title == "Beta")));
    // The process id keeps test processes that run at once apart, and the removal clears what an
    // earlier run with the same id left. The folder is deleted at the end only if nothing failed,
    // so a failing run leaves its files to look at.
    const fs::path dir = fs::temp_directory_path() / ("olvane-rtf-soffice-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before LibreOffice opens it.
    std::ofstream(dir / "book.rtf", std::ios::binary) << nodes_to_rtf(testing::book_of(nodes), "The Glass Orchard", "Mira Ostrow", s);
    // By default LibreOffice leaves automatically inserted blank pages out of the PDF. Page
    // indexes would then no longer match the left and right sides, and the odd-page checks below
    // would mean nothing.
    const auto converted = olvane::testing::office_convert(
        {dir / "book.rtf"}, R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"false"}})", dir);
    ASSERT_TRUE(converted.has_value()) << "soffice failed";
    const fs::path pdf = dir / "book.pdf";
    const std::string info = olvane::testing::pdf_info(pdf);
    // In points, 72 to the inch: 6 x 72 = 432 and 9 x 72 = 648.
    EXPECT_NE(info.find("Page size:       432 x 648 pts"), std::string::npos) << info;
    const auto pages = olvane::testing::pdf_layout(pdf);
    ASSERT_GT(pages.size(), 8u);
    // Takes page numbers from 1, as a reader counts them, and pages outside the PDF must not be
    // asked for.
    auto text_of = [&](std::size_t page) {
        std::vector<std::string> lines;
        for (const auto& l : pages[page - 1].lines) lines.push_back(l.text());
        return lines;
    };
    ASSERT_FALSE(text_of(1).empty());
    EXPECT_EQ(text_of(1).back(), "Mira Ostrow") << "the title page shows a number";
    std::vector<std::size_t> openings;
    // The space after the title ends the match at the whole word. The pages are gathered in
    // chapter order, and the size check that follows stops the test if an opening is missing or
    // found twice, before anything indexes into the list.
    for (const auto& [title, count] : chapters)
        for (std::size_t p = 1; p <= pages.size(); ++p)
            for (const auto& line : text_of(p))
                if (line.rfind("Paragraph 0 of " + title + " ", 0) == 0) openings.push_back(p);
    ASSERT_EQ(openings.size(), chapters.size());
    // An end mark one past the last page, so that openings[c + 1] exists for the last chapter too.
    // It has to come after the size check, which counts real openings.
    openings.push_back(pages.size() + 1);
    int blank = 0;
    bool ornament = false;
    for (std::size_t c = 0; c < chapters.size(); ++c) {
        const std::string& title = chapters[c].first;
        SCOPED_TRACE(title);
        const std::size_t opener = openings[c];
        EXPECT_EQ(opener % 2, 1u) << "opens on page " << opener;
        // Three pages or more give each chapter at least one left-hand and one right-hand page, so
        // both heads are tested.
        ASSERT_GE(openings[c + 1] - opener, 3u);
        for (std::size_t p = opener; p < openings[c + 1]; ++p) {
            const auto lines = text_of(p);
            // An empty page is accepted in one place: just before the next chapter, on an even
            // page, and not after the last chapter. Elsewhere it falls through to the line count
            // below and fails.
            if (lines.empty() && p + 1 == openings[c + 1] && p % 2 == 0 && c + 1 < chapters.size()) {
                ++blank;
                continue;
            }
            // A head, at least one line of text and a number; with fewer, front() and back() below
            // might be the same line.
            ASSERT_GE(lines.size(), 3u) << "page " << p;
            EXPECT_EQ(lines.front(), p % 2 ? title : "The Glass Orchard") << "page " << p;
            // If the first chapter opened on page 5, page 7 would show 7 - 5 + 1 = 3. The first
            // opening is odd, so printed and physical numbers are odd together and the heads match
            // the printed number as well.
            EXPECT_EQ(lines.back(), std::to_string(p - openings[0] + 1)) << "page " << p;
            for (const auto& line : lines) ornament = ornament || line == "~ o ~";
        }
    }
    // Without a blank page in the run, the branch that allows one was never used, and the chapter
    // lengths above no longer cover both endings.
    EXPECT_GT(blank, 0) << "no chapter ended on a right-hand page";
    EXPECT_TRUE(ornament) << "no scene-break ornament";
    EXPECT_TRUE(olvane::testing::keep_page_png(pdf, static_cast<int>(openings[0]), "rtf-libreoffice-opener"));
    if (!HasFailure()) fs::remove_all(dir);
}

// LibreOffice opens a book's RTF set at 5.5 x 8.5 in EB Garamond 11 pt: the
// half title alone on page 1, its back blank, the title page on page 3 and
// the whole copyright low on its back, the dedication centred and the
// epigraph set to the right on right-hand pages of their own, no page that
// holds only a number; read back, its parts, chapters and sections are
// headings of levels 1, 2 and 3.
TEST(RtfPublisher, LibreOfficeSetsTheFrontMatterAsInPrintAndFindsTheHeadings) {
    BookLayoutSettings s;
    s.font_family = "EB Garamond";
    s.font_size = 11;
    s.line_height = 1.4;
    std::string copyright;
    for (const char* line : {"Copyright \u00a9 2025 Mira Ostrow.", "All rights reserved. No part of this book may be "
                             "reproduced in any form without the written permission of the publisher.",
                             "This is a work of fiction. Names, characters, places and incidents are the work of the "
                             "author's imagination.",
                             "First edition.", "Printed on paper from responsible sources."})
        copyright += std::string("<p>") + line + "</p>";
    // Half title and title page have no content of their own, so what pages 1 and 3 show must come
    // from the title and author passed to the writer.
    const std::vector<NodeRow> nodes = {
        node("section", "Half Title", "front_matter", "half_title"),
        node("section", "Title Page", "front_matter", "title_page"),
        node("section", "Copyright", "front_matter", "copyright", copyright),
        node("section", "Dedication", "front_matter", "dedication", "<p>For Ada,</p><p>who planted the orchard.</p>"),
        node("section", "Epigraph", "front_matter", "epigraph", "<p>Everything ripens at its time.</p>"),
        node("part", "Part One", "body"),
        node("chapter", "Orchard", "body", {}, "<p>Gate.</p>"),
        node("section", "Morning", "body", {}, "<p>Dew.</p>"),
        node("chapter", "Frost", "body", {}, "<p>Rime.</p>"),
    };
    const fs::path dir = fs::temp_directory_path() / ("olvane-rtf-front-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "book.rtf", std::ios::binary)
        << nodes_to_rtf(testing::book_of(nodes), "The Glass Orchard", "Mira Ostrow", s);
    ASSERT_TRUE(olvane::testing::office_convert(
        {dir / "book.rtf"}, R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"false"}})", dir));
    const auto pages = olvane::testing::pdf_layout(dir / "book.pdf");
    ASSERT_GE(pages.size(), 8u);
    auto text_of = [&](std::size_t page) {
        std::vector<std::string> lines;
        for (const auto& l : pages[page - 1].lines) lines.push_back(l.text());
        return lines;
    };
    for (std::size_t p = 1; p <= pages.size(); ++p) {
        const auto lines = text_of(p);
        // A page counts as bare if its one line consists of digits and the letters of small roman
        // numerals. A single short word made of those letters would count too, so the sample texts
        // avoid that.
        const bool folio_only = lines.size() == 1 && lines[0].find_first_not_of("0123456789ivxlc") == std::string::npos;
        EXPECT_FALSE(folio_only) << "page " << p << " holds only its number " << lines[0];
    }
    // Whole pages are compared, so a heading such as "Half Title" or a page number would fail here
    // and on page 3.
    EXPECT_EQ(text_of(1), std::vector<std::string>{"The Glass Orchard"});
    EXPECT_TRUE(text_of(2).empty());
    EXPECT_EQ(text_of(3), (std::vector<std::string>{"The Glass Orchard", "Mira Ostrow"}));
    const auto copyright_page = text_of(4);
    ASSERT_FALSE(copyright_page.empty());
    EXPECT_EQ(copyright_page.front(), "Copyright \u00a9 2025 Mira Ostrow.");
    EXPECT_EQ(copyright_page.back(), "Printed on paper from responsible sources.");
    // Low on the page: its last line in the bottom fifth of the text block.
    const double foot = (s.trim_height - s.margin_bottom) * 72;
    EXPECT_GT(pages[3].lines.back().words.back().y_max, foot - (s.trim_height - s.margin_top - s.margin_bottom) * 72 / 5);
    // Right-hand pages: the middle of the text block as the title page's centred lines show it.
    const auto& title_line = pages[2].lines.front().words;
    const double middle = (title_line.front().x_min + title_line.back().x_max) / 2;
    // On a right-hand page the outside margin is the right one, so the text ends that far from the
    // trim.
    const double right = (s.trim_width - s.margin_outside) * 72;
    std::size_t dedication = 0, epigraph = 0;
    for (std::size_t p = 1; p <= pages.size(); ++p) {
        const auto lines = text_of(p);
        // The text must be the page's first line, which also rules out a heading above it. A page
        // not found stays 0, and the assertions below stop the test before 0 - 1 is used as an
        // index.
        if (!lines.empty() && lines.front() == "For Ada,") dedication = p;
        if (!lines.empty() && lines.front() == "Everything ripens at its time.") epigraph = p;
    }
    ASSERT_EQ(dedication, 5u);
    ASSERT_EQ(epigraph, 7u);
    for (const auto& line : pages[dedication - 1].lines) {
        EXPECT_NEAR((line.words.front().x_min + line.words.back().x_max) / 2, middle, 2) << line.text();
        // At least two inches below the top margin, asked of both lines of the dedication.
        EXPECT_GT(line.words.front().y_min, s.margin_top * 72 + 2 * 72) << "a third of the way down";
    }
    for (const auto& line : pages[epigraph - 1].lines) EXPECT_NEAR(line.words.back().x_max, right, 2) << line.text();

    // Read back as a word processor's document: the headings by their styles' outline levels.
    ASSERT_TRUE(olvane::testing::office_convert({dir / "book.rtf"}, "docx", dir));
    std::map<std::string, std::string> parts;
    {
        std::ifstream in(dir / "book.docx", std::ios::binary);
        for (auto& [name, bytes] : olvane::testing::unzip(std::string(std::istreambuf_iterator<char>(in), {})))
            parts[name] = std::move(bytes);
    }
    // Checked first because at() throws on a missing part, which would hide the reason for the
    // failure.
    ASSERT_TRUE(parts.count("word/document.xml") && parts.count("word/styles.xml"));
    pugi::xml_document document, styles;
    ASSERT_TRUE(document.load_string(parts.at("word/document.xml").c_str()));
    ASSERT_TRUE(styles.load_string(parts.at("word/styles.xml").c_str()));
    // Gives the paragraph's own outline level if it has one, otherwise that of the style it names;
    // levels inherited through w:basedOn aren't followed. A paragraph without a level gives -1 and
    // a text that isn't found gives -2, so lost body text can't pass for text that is no heading.
    auto level_of = [&](const std::string& text) -> int {
        for (const auto& x : document.select_nodes("//w:body/w:p")) {
            std::string t;
            for (const auto& r : x.node().select_nodes(".//w:t")) t += r.node().text().get();
            if (t != text) continue;
            if (auto own = x.node().select_node("w:pPr/w:outlineLvl")) return own.node().attribute("w:val").as_int();
            const std::string id = x.node().select_node("w:pPr/w:pStyle").node().attribute("w:val").as_string();
            const auto lvl = styles.select_node(("//w:style[@w:styleId='" + id + "']/w:pPr/w:outlineLvl").c_str());
            return lvl ? lvl.node().attribute("w:val").as_int() : -1;
        }
        return -2;
    };
    // Outline levels count from 0, so 0, 1 and 2 are headings of levels 1, 2 and 3.
    EXPECT_EQ(level_of("Part One"), 0);
    EXPECT_EQ(level_of("Orchard"), 1);
    EXPECT_EQ(level_of("Morning"), 2);
    EXPECT_EQ(level_of("Frost"), 1);
    EXPECT_EQ(level_of("Gate."), -1) << "body text is no heading";
    EXPECT_TRUE(olvane::testing::keep_page_png(dir / "book.pdf", 4, "rtf-libreoffice-copyright"));
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace olvane::convert
