/*
 * Turns small books and single sections into Typst source and checks the text that comes out;
 * nothing is typeset. Tests that need only the main text go through the book() helper, while those
 * that look at errors or pictures call typst_book_source themselves and keep its result. Two
 * golden tests take the longer road from a job file through read_convert_job and job_typst_source
 * and compare the whole source. The others search for exact fragments, often several lines long,
 * so order, blank lines and escaping are pinned together, and a changed newline in the generator
 * can fail a test whose subject is something else.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "convert/convert_job.h"
#include "convert/export_nodes.h"
#include "convert/fixture.h"
#include "convert/typst_book.h"
#include "support/golden.h"

namespace olvane::convert {
namespace {

// The room that stretches between two blocks of the running text, before a
// block spaced as a paragraph and before one with a blank line above it.
const std::string kRoom = "#block(height: 0pt, above: body-space, below: 0pt, sticky: true)\n#v(1fr, weak: true)\n";
const std::string kRoomAndLine =
    "#block(height: 0pt, above: body-space + body-pitch, below: 0pt, sticky: true)\n#v(1fr, weak: true)\n";

// The shipped serif faces of the other scripts, between a serif family's Latin fallback and its CJK face.
const std::string kSerifScripts =
    R"(, "Noto Naskh Arabic", "Noto Serif Hebrew", "Noto Serif Devanagari", "Noto Serif Bengali", )"
    R"("Noto Serif Gurmukhi", "Noto Serif Gujarati", "Noto Sans Oriya", "Noto Serif Tamil", "Noto Serif Telugu", )"
    R"("Noto Serif Kannada", "Noto Serif Malayalam", "Noto Serif Sinhala", "Noto Serif Thai", "Noto Serif Lao", )"
    R"("Noto Serif Khmer", "Noto Serif Myanmar", "Noto Serif Tibetan", "Noto Sans Thaana", "Noto Serif Ethiopic", )"
    R"("Noto Serif Georgian", "Noto Serif Armenian")";

using testing::book_of;
using testing::node;

using nlohmann::json;
using doc::NodeRow;


// Gives the main source only and drops the list of pictures. On an error it records a failure and
// returns an empty string, so the calling test runs on; its searches for expected text then fail
// too, and the first message, with the error text, is the one to read.
std::string book(const std::vector<NodeRow>& nodes, const BookLayoutSettings& layout = {}, bool chapter_mode = false,
                 const std::string& title = "Book", const std::string& author = "Ann") {
    auto r = typst_book_source(book_of(nodes), title, author, layout, chapter_mode);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->main : std::string();
}

// Steps on by one character after a hit, not by the length of the needle, so overlapping hits
// count: "aa" is found twice in "aaa". The needles used here cannot overlap themselves, which
// makes this a plain count.
std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(TypstBook, TwoChapterBookGolden) {
    // The fixture passes through the job reader first, so this test also depends on how a job file
    // is parsed. A difference in the golden file can therefore come from reading or from
    // typesetting rules.
    auto job = read_convert_job(testing::typst_fixture("two_chapter_book.json"));
    ASSERT_TRUE(job.ok()) << job.error();
    auto source = job_typst_source(*job);
    ASSERT_TRUE(source.ok()) << source.error();
    testing::expect_golden(source->main, "typst/two_chapter_book.typ");
    EXPECT_TRUE(source->images.empty());
}

TEST(TypstBook, EmptyListIsThePreambleAlone) {
    const std::string s = book({});
    // A search with rfind from position 0 can match only at the very start, so a result of 0 means
    // "begins with". The same idiom is used further down wherever the first lines matter.
    EXPECT_EQ(s.rfind("#set document(title: \"Book\", author: (\"Ann\",))\n#let is-chapter-start = state(\"chapter-start\", true)\n", 0), 0u);
    EXPECT_EQ(s.find("{{"), std::string::npos);  // every mark of the preamble filled in
    EXPECT_NE(s.find("numbering: \"i\""), std::string::npos);
    // The arabic page rules come with the first body node. An empty list has none, so only the
    // roman numbering of the opening pages is present.
    EXPECT_EQ(s.find("Body: arabic"), std::string::npos);
    // The source ends with the closing bracket of the last rule and one blank line, which shows
    // that no page, heading or break was added after the preamble.
    EXPECT_EQ(s.substr(s.size() - 3), ")\n\n");
    // The default layout adds no paragraph spacing, so leading and spacing are equal. A spacing of
    // 6 would show as an added "+ 6pt", as in the LayoutValues test.
    EXPECT_NE(s.find("leading: 0.3000em, spacing: 0.3000em)\n"), std::string::npos);
}

TEST(TypstBook, FrontMatterOnlyHasNoBody) {
    const std::string s = book({node("section", "Foreword", "front_matter", "foreword", "<p>Hello</p>")});
    EXPECT_EQ(s.find("numbering: \"1\""), std::string::npos);
    // A foreword is set like a chapter, with a heading and numbered paragraphs. The state is
    // switched off straight after the heading, before the first paragraph.
    EXPECT_NE(s.find("= Foreword\n#is-chapter-start.update(false)\n\n#body-par(1, par)[Hello]\n\n"), std::string::npos);
}

TEST(TypstBook, BodyPreambleOnceAndInOrder) {
    // The order is deliberately mixed: a front matter node stands after the first body node and a
    // back matter chapter follows it. The switch to body pages has to happen at "One" and must not
    // be repeated for "Back".
    const std::string s = book({node("chapter", "One", "body"), node("section", "Dedication", "front_matter", "dedication"),
                                node("chapter", "Back", "back_matter")});
    EXPECT_EQ(count(s, "Body: arabic"), 1u);
    // The counter restarts on the first body page: recto break, page rule, then the reset.
    const std::size_t rule = s.find("Body: arabic");
    // The search starts at the rule found above, since a recto break can also occur earlier.
    // Starting from the beginning could match a break that has nothing to do with the switch to
    // arabic numbers.
    const std::size_t brk = s.find("#pagebreak(weak: true, to: \"odd\")\n#metadata(none) <recto-start>\n#set page(\n  numbering: \"1\"", rule);
    const std::size_t reset = s.find("#counter(page).update(1)", rule);
    EXPECT_NE(brk, std::string::npos);
    EXPECT_GT(reset, brk);
    // A later front-matter node still follows the front-matter rules.
    EXPECT_NE(s.find("#sunk(3in, align(center, ragged(text(14pt, style: \"italic\")[Dedication])))"), std::string::npos);
}

TEST(TypstBook, OpenersAreMarkedAndThePageRulesAskForTheMark) {
    const std::string s = book({node("chapter", "One", "body", {}, "<p>a</p>"), node("chapter", "Two", "body")});
    // One mark for each chapter. The mark and the state update are checked as one string because
    // they have to stay side by side, just ahead of the opener's space and heading.
    EXPECT_EQ(count(s, "#metadata(\"chapter-start\") <chapter-start>\n#is-chapter-start.update(true)\n"), 2u);
    EXPECT_NE(s.find("#let is-opener-page() = query(<chapter-start>).any(m => m.location().page() == here().page())"),
              std::string::npos);
    // A header is placed ahead of its page's text, so a state read there would miss an update made
    // lower on the same page. The query compares page numbers instead and finds an opener wherever
    // on the page its mark stands.
    EXPECT_EQ(s.find("if is-chapter-start.get()"), std::string::npos);
    EXPECT_EQ(count(s, "if is-opener-page() or is-blank-page() {"), 2u);  // header and footer
    // A level-1 heading inside content opens a chapter the same way.
    const std::string h = book({node("chapter", "", "body", {},
                                    R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"In"}]}]})")});
    EXPECT_NE(h.find("#metadata(\"chapter-start\") <chapter-start>\n#is-chapter-start.update(true)\n#v(2in)\n= In\n"),
              std::string::npos);
}

TEST(TypstBook, ChapterModeHeadersAreContentInsideCode) {
    // The value "other" is no known style. It must still give a header of the same shape, so the
    // structure around head-line cannot depend on the style being recognised.
    for (const char* style : {"italic", "upcase", "other"}) {
        BookLayoutSettings layout;
        layout.header_style = style;
        const std::string s = book({node("chapter", "One", "body")}, layout, true);
        // In the context block a header is code; its markup sits in a content block.
        EXPECT_NE(s.find("    } else {\n      if chapter-title-st.get().trim() != \"\" [#align(center)[#head-line(chapter-title-st.get()"),
                  std::string::npos)
            << style;
        // A "#" is not allowed in front of a call in Typst code mode. A bare "#align" in the else
        // branch would stop the whole book from compiling, hence the square brackets around the
        // header's markup.
        EXPECT_EQ(s.find("    } else {\n      #align"), std::string::npos) << style;
        EXPECT_NE(s.find(")]\n        #line(length: 100%, stroke: 0.4pt)]\n    }"), std::string::npos) << style;
    }
    BookLayoutSettings upcase;
    upcase.header_style = "upcase";
    // Outside chapter mode the header carries the book's title as a string literal. There only
    // quotes and backslashes need escaping, so \"hi\" gains backslashes while #1 stays as it is.
    const std::string b = book({node("chapter", "One", "body")}, upcase, false, "Say \"hi\" #1");
    EXPECT_NE(b.find("#head-line(\"Say \\\"hi\\\" #1\", italic: false, caps: true)"), std::string::npos);
}

TEST(TypstBook, HeaderAndNumberPlaces) {
    BookLayoutSettings none;
    none.numbering_position = "none";
    EXPECT_NE(book({node("chapter", "One", "body")}, none).find("  header: none,\n  footer: none,\n)"), std::string::npos);
    BookLayoutSettings outside;
    outside.numbering_position = "header-outside";
    // The rule is switched on here, yet no line is expected below. With the number in the outer
    // header, head and number share a grid and the rule is left out whatever this setting says.
    outside.header_rule = true;
    const std::string o = book({node("chapter", "One", "body")}, outside, false, "T [x]");
    EXPECT_NE(o.find("#grid(columns: (1fr, auto), column-gutter: 1em)"), std::string::npos);
    // The title is a string argument of head-line, so its square brackets are not escaped. As
    // markup the same title would need \[x\].
    EXPECT_NE(o.find("#align(right)[#head-line(\"T [x]\")]"), std::string::npos);
    EXPECT_EQ(o.find("#line(length: 100%"), std::string::npos);
    EXPECT_NE(o.find("  footer: none,\n)"), std::string::npos);
    const std::string oc = book({node("chapter", "One", "body")}, outside, true);
    EXPECT_NE(oc.find("#align(right)[#head-line(chapter-title-st.get())]"), std::string::npos);
    BookLayoutSettings no_style;
    no_style.header_style = "none";
    // Switching off the running head must not take the page number with it: the header is none,
    // but the footer is still a context block.
    const std::string ns = book({node("chapter", "One", "body")}, no_style);
    EXPECT_NE(ns.find("  header: none,\n  footer: context {"), std::string::npos);
    BookLayoutSettings no_rule;
    no_rule.header_rule = false;
    EXPECT_EQ(book({node("chapter", "One", "body")}, no_rule).find("#line(length: 100%"), std::string::npos);
}

TEST(TypstBook, NothingBeforeTheFirstPageBreakMeansNoBlankPages) {
    const std::string s = book({node("section", "", "front_matter", "half_title"), node("section", "", "front_matter", "title_page"),
                                node("section", "", "front_matter", "copyright")});
    // Compares two positions: the first page break of any form has to be the recto break of the
    // half title itself. A break written ahead of it would be found earlier and the positions
    // would differ.
    EXPECT_EQ(s.find("#pagebreak("), s.find("#pagebreak(weak: true, to: \"odd\")\n#metadata(none) <recto-start>\n#set page(header: none, footer: none)\n#sunk(3in, "));
    // The half title is followed by an empty verso. The plain break leaves the page, and the break
    // to an odd page then puts the title page on a recto.
    EXPECT_NE(s.find("#pagebreak()\n// Verso blank\n\n#metadata(none) <recto-end>\n#pagebreak(to: \"odd\")\n"), std::string::npos);
    EXPECT_NE(s.find("]])\n#pagebreak()\n#set page(header: none, footer: none)\n#copyright-page(5in)["), std::string::npos);
    const std::string c = book({node("section", "", "front_matter", "copyright")});
    EXPECT_NE(c.find("#pagebreak(weak: true)\n#set page(header: none, footer: none)\n#copyright-page(5in)["), std::string::npos);
}

TEST(TypstBook, FrontMatterPages) {
    const std::string s = book({node("section", "Contents", "front_matter", "toc", "<p>ignored</p>"),
                                node("section", "", "front_matter", "copyright", "null"),
                                node("section", "To Mum", "front_matter", "dedication", " "),
                                node("section", "", "front_matter", "epigraph"),
                                node("section", "", "front_matter", "epigraph", "<p>Words</p>"),
                                node("section", "Preface", "front_matter", {}, "<p>Pre</p>")},
                               {}, false, "B", "");
    // The contents page's own title; it lists what follows it.
    EXPECT_NE(s.find("#text(24pt, weight: \"bold\")[#ragged[Contents]]\n#v(0.5in)\n"), std::string::npos);
    // A title of blanks counts as no title, so the contents page falls back to its standard
    // heading.
    EXPECT_NE(book({node("section", " ", "front_matter", "toc")}).find("[#ragged[Table of Contents]]"), std::string::npos);
    // The label placed after the outline is also its starting point: only headings after
    // <contents-end-1> are listed. Renaming one without the other would break the outline, so both
    // lines are checked together.
    EXPECT_NE(s.find("#outline(title: none, depth: 1, target: heading.where(outlined: true).after(<contents-end-1>))\n"
                     "#metadata(none) <contents-end-1>\n\n"),
              std::string::npos);
    EXPECT_EQ(s.find("ignored"), std::string::npos);
    EXPECT_NE(s.find("#copyright-page(5in)[\nCopyright \\u{00A9} \\\nAll rights reserved.\n]\n\n"), std::string::npos);
    EXPECT_NE(s.find("#sunk(3in, align(center, ragged(text(14pt, style: \"italic\")[To Mum])))\n\n"), std::string::npos);
    // The empty epigraph still takes its page: the drop of 4in stays and the recto is closed as
    // usual, which keeps the pages after it where they would otherwise be.
    EXPECT_NE(s.find("#v(4in)\n#metadata(none) <recto-end>\n#pagebreak(to: \"odd\")"), std::string::npos);  // an epigraph without words
    EXPECT_NE(s.find("#sunk(4in, align(right)[#ragged[#text(11pt, style: \"italic\")[\nWords\n\n]]])\n\n"), std::string::npos);
    // The preface has no kind and is set as a headed section. Its paragraph is number 1 although
    // "Words" stands before it, because epigraph text is not set through body-par and does not use
    // up a number.
    EXPECT_NE(s.find("= Preface\n#is-chapter-start.update(false)\n\n#body-par(1, par)[Pre]\n\n"), std::string::npos);
    BookLayoutSettings deep;
    deep.toc_depth = "chapters_sections";
    EXPECT_NE(book({node("section", "", "front_matter", "toc")}, deep).find("depth: 2,"), std::string::npos);
    // This title goes into markup, not into a string, so its brackets must be escaped or they
    // would open and close a content block. The accented letter passes through unchanged.
    EXPECT_NE(book({node("section", "Table des [mati\u00e8res]", "front_matter", "toc")})
                  .find("[#ragged[Table des \\[mati\u00e8res\\]]]"),
              std::string::npos);
}

TEST(TypstBook, BodyNodes) {
    // One node for each case the body rules tell apart: titled and blank parts, an untitled
    // chapter and section, the two special kinds, a node whose place is not known, and a chapter
    // without text.
    const std::string s = book({node("part", "Part #1", "body", {}, "<p>never</p>"), node("part", "  ", "body"),
                                node("chapter", "", "body", {}, "<p>loose</p>"), node("section", "", "body", {}, "<p>untitled</p>"),
                                node("section", "Scene", "body", "page_break", "<p>after break</p>"),
                                node("section", "Pic", "body", "illustration", "<p>pic</p>"),
                                node("section", "Elsewhere", "appendix", {}, "<p>skipped</p>"),
                                node("chapter", "Ch \"1\" [x]", "body", {}, "null")});
    // A part page is an opener of the flow: no head, no folio, a blank verso where one is needed.
    EXPECT_NE(s.find("#pagebreak(weak: true, to: \"odd\")\n#metadata(none) <recto-start>\n#metadata(\"chapter-start\") <chapter-start>\n#v(2.5in)\n"
                     "#heading(level: 1)[Part \\#1] <part>\n"),
              std::string::npos);
    // The part's own text stands on its page, under its title.
    EXPECT_NE(s.find("[Part \\#1] <part>\n#v(0.5in)\n\n#body-par(1, par)[never]\n\n\n#pagebreak(weak: true)\n"),
              std::string::npos);
    // The blank part and the untitled chapter leave breaks but no heading. Paragraph numbers run
    // on across nodes: "never" was 1, "loose" is 2 and "untitled" is 3. The untitled section
    // follows "loose" directly, without a page break of its own.
    EXPECT_NE(s.find("#pagebreak(weak: true)\n#metadata(none) <recto-end>\n#pagebreak(weak: true, to: \"odd\")\n#metadata(none) <recto-start>\n\n#pagebreak(weak: true)\n\n#body-par(2, par)[loose]\n\n#body-par(3, par)[untitled]\n\n"), std::string::npos);
    // Neither "Scene" nor "Pic" appears as a heading; these kinds give only a page break and their
    // text. That text is set outside body-par, so it takes no paragraph number either.
    EXPECT_NE(s.find("#pagebreak(weak: true)\n\nafter break\n\n#pagebreak(weak: true)\n\n#align(center)[\npic\n\n\n]\n\n"),
              std::string::npos);
    // "appendix" is not a place in the book that the body rules handle, so the node is left out,
    // text included, without an error.
    EXPECT_EQ(s.find("skipped"), std::string::npos);
    // One title, two escapings. In the state update it is a string, so the quotes are escaped and
    // the brackets are not; in the heading it is markup, so the brackets are escaped and the
    // quotes are not.
    EXPECT_NE(s.find("#chapter-title-st.update(\"Ch \\\"1\\\" [x]\")\n#v(2.000in)\n= Ch \"1\" \\[x\\]\n"), std::string::npos);
    BookLayoutSettings flat;
    // A structure without a part level drops part nodes even when the book holds some, while the
    // chapter next to it is still accepted.
    flat.structure = "chapter_section";
    EXPECT_EQ(book({node("part", "Part", "body"), node("chapter", "One", "body")}, flat).find("Part"), std::string::npos);
}

TEST(TypstBook, LineSeparatorsInTitlesAndTextMakeNoHeadingsOrBullets) {
    // U+2028 and U+2029 end a line for Typst, so "=" or "-" right after one would start a heading
    // or a list item. The same text is tried as chapter title, paragraph and book title.
    const std::string s = book({node("chapter", "note:\u2028= FAKE", "body", {}, "<p>note:\u2028= FAKE\u2029- item</p>")},
                               {}, false, "Book\u2028= FAKE");
    EXPECT_EQ(s.find("\n= FAKE"), std::string::npos);
    EXPECT_EQ(s.find("\u2028= FAKE"), std::string::npos);
    EXPECT_EQ(s.find("\u2029- item"), std::string::npos);
    // Titles must stay on one line, so the separator becomes a space and "=" no longer stands at a
    // line start. In running text the separator is kept and the marker after it is escaped, as the
    // next check shows.
    EXPECT_NE(s.find("= note: = FAKE\n"), std::string::npos);
    EXPECT_NE(s.find("note:\u2028\\= FAKE\u2029\\- item"), std::string::npos);
}

// A section stored as HTML (an imported manuscript) keeps its forms in print:
// the rule between scenes is the book's ornament, quotations and numbered
// lists are set as such.
TEST(TypstBook, HtmlSectionsKeepSceneBreaksQuotationsAndNumberedLists) {
    BookLayoutSettings fleuron;
    fleuron.scene_break_style = "fleuron";
    const auto html = node("chapter", "One", "body", {},
                           "<p>Before.</p><hr><p>After.</p><blockquote><p>Said.</p></blockquote>"
                           "<ol><li>first</li><li>second</li></ol><ul><li>dot</li></ul>");
    // Paragraphs spaced apart: room that stretches between the blocks.
    BookLayoutSettings spaced = fleuron;
    // Any spacing above zero is what turns on the stretching room. Without it the same HTML takes
    // the other path, tested further down.
    spaced.paragraph_spacing = 4;
    const std::string s = book({html}, spaced);
    // The room before the ornament includes a blank line; the room after it is the normal
    // paragraph gap. Paragraph numbers skip the ornament, so "After." is number 2.
    EXPECT_NE(s.find("#body-par(1, par)[Before.]\n\n" + kRoomAndLine + "#scene-break[#text(font: \"Cardo\", size: 16pt)[\u2767]]\n\n" +
                     kRoom + "#body-par(2, par)[After.]\n\n"),
              std::string::npos);
    EXPECT_NE(s.find("#quote(block: true)[\nSaid.\n\n]\n\n"), std::string::npos);
    EXPECT_NE(s.find("+ first\n+ second\n\n" + kRoom + "- dot\n"), std::string::npos);
    // Without paragraph spacing nothing stretches: quotations and lists run
    // in body lines, marked for the page plan.
    const std::string lines = book({html}, fleuron);
    // The argument of flow-run is the space above the block: the quotation asks for a line more
    // than the lists do. The scene break stands on its own and is not wrapped.
    EXPECT_NE(lines.find("#body-par(1, par)[Before.]\n\n#scene-break[#text(font: \"Cardo\", size: 16pt)[\u2767]]\n\n"
                         "#body-par(2, par)[After.]\n\n"
                         "#flow-run(body-space + body-pitch)[\n#quote(block: true)[\nSaid.\n\n]\n\n]\n\n"
                         "#flow-run(body-space)[\n+ first\n+ second\n\n]\n\n#flow-run(body-space)[\n- dot\n"),
              std::string::npos)
        << lines;
    // A single stretching space anywhere would pull the text off the body lines, so the whole
    // source must be free of them, preamble included.
    EXPECT_EQ(lines.find("1fr"), std::string::npos);
    // The default ornament too.
    EXPECT_NE(book({node("chapter", "One", "body", {}, "<p>a</p><hr/><p>b</p>")}).find("#scene-break[\\* \\* \\*]"),
              std::string::npos);
}

TEST(TypstBook, LayoutValues) {
    BookLayoutSettings l;
    l.paragraph_spacing = 6;
    // Less than a single line, so the extra leading would come out negative. The expected text
    // below shows it held at 0.0000em, with the 6pt of paragraph spacing added to that.
    l.line_height = 0.9;
    l.heading_font = "Say \"Serif\"";
    // The name holds a quote, a bracket and a call. With its quotes escaped it stays one string in
    // the font list, so the rest is read as part of the name and not as arguments or code.
    l.font_family = R"(Evil", size: 1pt) #panic("x)";
    l.first_line_indent = 0.25;
    const std::string s = book({}, l);
    EXPECT_NE(s.find("first-line-indent: 0.250in, leading: 0.0000em, spacing: 0.0000em + 6pt)"), std::string::npos);
    EXPECT_NE(s.find("#set text(font: (\"Say \\\"Serif\\\"\", \"Liberation Serif\"" + kSerifScripts + ", \"Noto Serif CJK SC\", \"Noto Emoji\"), size: 22pt, weight: \"bold\", hyphenate: false)"), std::string::npos);
    EXPECT_NE(s.find(R"(#set text(font: ("Evil\", size: 1pt) #panic(\"x", "Liberation Serif")" + kSerifScripts + R"(, "Noto Serif CJK SC", "Noto Emoji"), size: 12pt, lang: "en", top-edge: 0.8em, bottom-edge: -0.2em))"), std::string::npos);
    EXPECT_NE(s.find("margin: (inside: 0.8800in, outside: 0.6000in, top: 0.7500in, bottom: 0.7500in)"), std::string::npos);
    // Values that are not a positive, finite number fall back to the default leading of 0.3000em.
    // This differs from 0.9 above, which is accepted and merely held at zero.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0, 0.0}) {
        BookLayoutSettings b;
        b.line_height = bad;
        EXPECT_NE(book({}, b).find("leading: 0.3000em, spacing: 0.3000em)"), std::string::npos) << bad;
    }
}

TEST(TypstBook, LayoutsThatCannotBeSetAreErrors) {
    BookLayoutSettings zero;
    zero.trim_width = 0;
    // The book is empty on purpose, so the error can come only from the layout. Page sizes get no
    // fallback, unlike the line height: a page that cannot be made is reported.
    auto r = typst_book_source(book_of({}), "B", "A", zero, false);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("trim size must be greater than 0"), std::string::npos);
    // The settings parser lets -5 through, and the error appears only when the source is made.
    // Code that reads settings from JSON cannot take them as checked.
    BookLayoutSettings negative = parse_book_layout_settings(R"({"marginTop": -5})");
    auto n = typst_book_source(book_of({}), "B", "A", negative, false);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), "Invalid page layout: margins must not be negative");
    BookLayoutSettings inf;
    inf.chapter_drop = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(typst_book_source(book_of({}), "B", "A", inf, false).ok());
    // The single-section form goes through the same layout check, even though its settings arrive
    // with the document and not as an argument.
    EXPECT_FALSE(typst_book_source(testing::section_book("S", json::parse(R"({"type":"doc","content":[]})")), "S", "",
                                   testing::single_document("B", zero), false)
                     .ok());
}

TEST(TypstBook, TextThatIsNoEditorDocumentIsSetAsText) {
    // The second text begins like JSON but does not parse. It becomes an ordinary paragraph,
    // number 2 after "fine", so one damaged section neither stops the export nor loses its words.
    const std::string s = book({node("chapter", "One", "body", {}, "<p>fine</p>"), node("section", "Bad", "body", {}, "{oops")});
    EXPECT_NE(s.find("\n\n#body-par(2, par)[{oops]\n\n"), std::string::npos);
}

TEST(TypstBook, PicturesEmbeddedInHtmlSectionsAreSet) {
    auto r = typst_book_source(
        book_of({node("chapter", "A", "body", {},
                      "<p>a</p><img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP8AAAAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==\"><img src=\"/etc/passwd\">"
                      "<img src=\"data:text/html,<b>x</b>\">")}),
        "B", "A", {}, false);
    ASSERT_TRUE(r.ok()) << r.error();
    // Three img tags, one picture: the file path and the data URI that holds HTML add nothing to
    // the list. The number comes from the pictures kept, so the GIF is img_1.
    ASSERT_EQ(r->images.size(), 1u);
    EXPECT_NE(r->main.find("#body-par(1, par)[a]\n\n#on-grid(lines: 2, align(center, image(\"img_1.gif\", width: 80%)))\n\n"),
              std::string::npos)
        << r->main;
}

TEST(TypstBook, ImagesAreNumberedAcrossTheBook) {
    const std::string img = R"({"type":"image","attrs":{"src":"data:image/gif;base64,R0lGODlhAQABAIAAAP8AAAAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="}})";
    const std::string two = R"({"type":"doc","content":[)" + img + "," + img + "]}";
    const std::string one = R"({"type":"doc","content":[)" + img + "]}";
    // The first node holds two pictures and the second holds one. Numbering does not restart with
    // the node, so the last is img_3.gif; restarting would give two pictures the same file name.
    auto r = typst_book_source(book_of({node("chapter", "A", "body", {}, two), node("section", "B", "body", {}, one)}), "B", "A", {}, false);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->images.size(), 3u);
    EXPECT_EQ(r->images[2].name, "img_3.gif");
    EXPECT_NE(r->main.find("#on-grid(lines: 2, align(center, image(\"img_3.gif\", width: 80%)))"), std::string::npos);
}

TEST(TypstDocument, Template) {
    const json d = json::parse(
        R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Kept"}]},)"
        R"({"type":"image","attrs":{"src":"data:image/gif;base64,R0lGODlhAQABAIAAAP8AAAAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="}}]})");
    BookLayoutSettings l;
    l.heading_font = "Lora";
    auto r = typst_book_source(testing::section_book("My #Section", d), "My #Section", "",
                               testing::single_document("The [Book]", l), false);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string& s = r->main;
    // The section's title stands in for the book's, and with an empty author no author argument is
    // written at all. As a string the title keeps its bare "#", while the heading below needs \#.
    EXPECT_EQ(s.rfind("#set document(title: \"My #Section\")\n#let is-chapter-start = state(\"chapter-start\", true)\n", 0), 0u);
    EXPECT_EQ(s.find("{{"), std::string::npos);
    EXPECT_NE(s.find("#set text(font: (\"Lora\", \"Liberation Serif\"" + kSerifScripts + ", \"Noto Serif CJK SC\", \"Noto Emoji\"), size: 24pt, weight: \"bold\", hyphenate: false)"), std::string::npos);
    EXPECT_NE(s.find("#set par(justify: true, first-line-indent: 0.20in, leading: 0.3000em, spacing: 0.3000em)\n"), std::string::npos);
    EXPECT_NE(s.find("below: body-space)\n\n#metadata(\"chapter-start\") <chapter-start>\n#v(2in)\n= My \\#Section\n"),
              std::string::npos);
    EXPECT_NE(s.find("#text(12pt, style: \"italic\", fill: gray)[The \\[Book\\]]"), std::string::npos);
    // The level-1 heading inside the section opens on a new recto even though the section's title
    // has already opened a page. It is kept next to that title, not taken for a repeat of it.
    EXPECT_NE(s.find("#is-chapter-start.update(false)\n\n\n#pagebreak(weak: true, to: \"odd\")"), std::string::npos);
    EXPECT_NE(s.find("= Kept\n"), std::string::npos);
    ASSERT_EQ(r->images.size(), 1u);
    EXPECT_EQ(r->images[0].name, "img_1.gif");

    // A title of blanks must leave out the whole opener, mark, drop and heading together. An empty
    // "= " would otherwise put a blank entry among the headings.
    auto untitled = typst_book_source(testing::section_book("  ", d), "  ", "", testing::single_document("B"), false);
    ASSERT_TRUE(untitled.ok());
    EXPECT_NE(untitled->main.find("below: body-space)\n\n#is-chapter-start.update(false)\n\n\n"), std::string::npos);
    EXPECT_EQ(untitled->main.find("#v(2in)\n= \n"), std::string::npos);
}

TEST(TypstDocument, SingleSectionGolden) {
    auto job = read_convert_job(testing::typst_fixture("single_section.json"));
    ASSERT_TRUE(job.ok()) << job.error();
    auto source = job_typst_source(*job);
    ASSERT_TRUE(source.ok()) << source.error();
    testing::expect_golden(source->main, "typst/single_section.typ");
    ASSERT_EQ(source->images.size(), 1u);
    EXPECT_EQ(source->images[0].name, "img_1.gif");
    // Checks that the stored bytes are the decoded picture and not its base64 text: a GIF file
    // starts with these six characters.
    EXPECT_EQ(source->images[0].bytes.substr(0, 6), "GIF89a");
}

TEST(TypstDocument, RootWithoutContentArray) {
    // Content missing, content of the wrong type, and a root that is no object. All four are
    // refused while the job file is read, before any source is made, and share one message.
    for (const char* text : {R"({"type":"doc"})", R"({"type":"doc","content":{}})", "[]", "null"}) {
        auto r = read_convert_job(std::string(R"({"section_title": "S", "book_title": "B", "document": )") + text + "}");
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), "job file: AST root must have a 'content' array");
    }
}

}  // namespace
}  // namespace olvane::convert
