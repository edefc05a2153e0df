// Whole books and single sections through the PDF path, checked the way a
// print service would: page size, embedded fonts and the text of each page.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "convert/export_nodes.h"
#include "convert/layout_settings.h"
#include "convert/pdf_tools.h"
#include "convert/typst_pdf.h"
#include "support/files.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using olvane::testing::TempDir;
using olvane::testing::pdf_fonts;
using olvane::testing::pdf_info;
using olvane::testing::pdf_page_text;
using olvane::testing::run_tool;
using doc::NodeRow;
using testing::book_of;

// Exports books and single sections to PDF in a temporary folder, then judges the files from
// outside by the text, fonts, page size and line positions that PDF tools report. Tests that call
// the exporter directly hand a book to nodes_to_typst_pdf() and check its status, since the later
// checks read the file it wrote. pages() turns a finished PDF into one Page record per page, by
// way of page_count() and lines(). One test goes through the command-line program instead. Each
// test has its own TempDir, so none depends on the output of another.
const fs::path kResources = OLVANE_BUILD_RESOURCE_DIR;


// Fills a row from arguments in a fixed order. The parent and content are optional: an empty
// parent puts the row at the top of its zone, and an empty content is how the chapters below hold
// nothing but a title.
NodeRow node(std::string id, std::string type, std::string title, std::string zone,
                   std::optional<std::string> parent, std::int64_t position, std::optional<std::string> content,
                   std::optional<std::string> subtype = {}) {
    NodeRow n;
    n.id = std::move(id);
    n.type = std::move(type);
    n.title = std::move(title);
    n.zone = std::move(zone);
    n.parent_id = std::move(parent);
    n.position = position;
    n.content = std::move(content);
    n.subtype = std::move(subtype);
    return n;
}

// About three pages of text whose paragraphs start with `word`.
std::string prose(const std::string& word) {
    // Builds 24 paragraphs, each the marker word followed by 50 times three filler words, so 151
    // words. The marker stands only at a paragraph's start, so a page shows it only if a paragraph
    // begins there.
    std::string html;
    for (int p = 0; p < 24; ++p) {
        html += "<p>" + word;
        for (int w = 0; w < 50; ++w) html += " lorem ipsum dolor";
        html += ".</p>";
    }
    return html;
}

// Splits page text into trimmed lines and drops the blank ones, so that back() is the last line
// really printed on the page. For example, "  Steam  " has its first letter at 2 and its last at
// 6, which gives substr(2, 5), "Steam".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The form feed counts as blank because pdftotext ends a page with one; kept, it would
        // become a last line of its own and hide the page number from folio().
        const auto first = line.find_first_not_of(" \t\f");
        if (first == std::string::npos) continue;
        const auto last = line.find_last_not_of(" \t\f");
        out.push_back(line.substr(first, last - first + 1));
    }
    return out;
}

int page_count(const fs::path& pdf) {
    const std::string info = pdf_info(pdf);
    // Skips the six characters of "Pages:"; std::stoi then passes over the padding before the
    // number. Without that label the count is 0, so pages() returns an empty list and the size
    // checks in the tests fail.
    const auto at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
}

// The test for empty is needed: find_first_not_of() finds nothing in an empty string either, so it
// would pass as a number.
bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The text of one page. folio() takes the last line for the page number if it consists of digits
// alone, so a footer with other characters counts as no number.
struct Page {
    int number;  //!< 1-based page of the file
    std::vector<std::string> lines;
    // Looks inside one line at a time, so a phrase that wraps onto the next line is not found. The
    // tests therefore search for single words and short titles.
    bool has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    //! The printed page number in the footer, or "" when there is none.
    std::string folio() const { return !lines.empty() && all_digits(lines.back()) ? lines.back() : ""; }
};

// Reads the text page by page. Pages are numbered from 1 while the vector counts from 0, so out[i]
// holds page i + 1.
std::vector<Page> pages(const fs::path& pdf) {
    std::vector<Page> out;
    const int n = page_count(pdf);
    for (int i = 1; i <= n; ++i) out.push_back({i, lines(pdf_page_text(pdf, i))});
    return out;
}

// One front matter section and two chapters of one section each. Positions count among siblings:
// both sections have position 0 under their own chapter, and the chapters are 0 and 1. Titles and
// marker words all differ, so a page can be recognised by its text.
std::vector<NodeRow> two_chapter_book() {
    return {
        node("fm1", "section", "Copyright", "front_matter", {}, 0, "<p>Copyright 2026 Ann Author.</p>", "copyright"),
        node("c1", "chapter", "Departure", "body", {}, 0, std::nullopt),
        node("s1", "section", "Platform", "body", "c1", 0, prose("Steam")),
        node("c2", "chapter", "Arrival", "body", {}, 1, std::nullopt),
        node("s2", "section", "Station", "body", "c2", 0, prose("Whistle")),
    };
}

TEST(PdfBook, DefaultLayoutPagesFontsAndChapterOpeners) {
    TempDir dir;
    const fs::path out = dir.path() / "night-train.pdf";
    auto status = nodes_to_typst_pdf(book_of(two_chapter_book()), "Night Train", "Ann Author", out, kResources,
                                     BookLayoutSettings{}, false);
    // Stops here on failure, because without a file the checks below would only add misleading
    // errors.
    ASSERT_TRUE(status.ok()) << status.error();

    // 5.5 by 8.5 inches at 72 points to the inch: 5.5 * 72 = 396 and 8.5 * 72 = 612.
    EXPECT_NE(pdf_info(out).find("396 x 612 pts"), std::string::npos) << pdf_info(out);
    const std::string fonts = pdf_fonts(out);
    EXPECT_NE(fonts.find("CrimsonPro-Regular"), std::string::npos) << fonts;
    // The search covers the whole font table, so a "no" standing between spaces in any column of
    // any font fails it.
    EXPECT_EQ(fonts.find(" no "), std::string::npos) << "a font is not embedded:\n" << fonts;

    const auto all = pages(out);
    ASSERT_GT(all.size(), 6u);
    // These pointers lead into `all`, which is const and outlives them, so they stay valid through
    // the test.
    std::vector<const Page*> openers;
    for (const auto& p : all)
        // The first section's title is set once, right under the chapter title.
        if ((p.has("Departure") && p.has("Platform")) || (p.has("Arrival") && p.has("Station"))) openers.push_back(&p);
    // Exactly two, one for each chapter. This also makes openers[0] valid and guarantees that a
    // page follows it, which the lookup of the next page relies on.
    ASSERT_EQ(openers.size(), 2u);
    for (const Page* p : openers) {
        EXPECT_FALSE(p->has("Night Train")) << "running head on the opener, page " << p->number;
        EXPECT_FALSE(p->has("Ann Author")) << "running head on the opener, page " << p->number;
        EXPECT_EQ(p->folio(), "") << "page number on the opener, page " << p->number;
        // Chapters open on recto (odd) pages of the file.
        EXPECT_EQ(p->number % 2, 1) << "chapter opens on page " << p->number;
    }
    // Body pages count from 1 at the first opener: the page after it is 2.
    const Page& after = all[std::size_t(openers[0]->number)];
    EXPECT_EQ(after.folio(), "2") << "page " << after.number;
    EXPECT_TRUE(after.has("Steam"));

    // Kept for a look after the run.
    const fs::path png = olvane::testing::test_artifacts_dir() / "pdf-book-page";
    EXPECT_TRUE(run_tool({"pdftoppm", "-r", "60", "-png", "-singlefile", "-f", std::to_string(after.number), "-l",
                          std::to_string(after.number), out.string(), png.string()})
                    .has_value());
}

TEST(PdfBook, ABodyThatStartsWithASectionIsNumberedFromOne) {
    TempDir dir;
    const fs::path out = dir.path() / "notes.pdf";
    const std::vector<NodeRow> nodes = {
        node("fm1", "section", "Copyright", "front_matter", {}, 0, "<p>Copyright 2026.</p>", "copyright"),
        node("s1", "section", "Opening", "body", {}, 0, prose("Quartz")),
    };
    auto status = nodes_to_typst_pdf(book_of(nodes), "Notes", "Ann Author", out, kResources, BookLayoutSettings{}, false);
    ASSERT_TRUE(status.ok()) << status.error();
    const auto all = pages(out);
    const Page* first_body = nullptr;
    // The prose begins with the marker word, so the first page that has it is the page on which
    // the body text starts.
    for (const auto& p : all)
        if (p.has("Quartz")) {
            first_body = &p;
            break;
        }
    // Must be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(first_body, nullptr);
    EXPECT_EQ(first_body->folio(), "1") << "page " << first_body->number;
}

TEST(PdfBook, SixByNineThroughTheCommandLineTool) {
    TempDir dir;
    const fs::path out = dir.path() / "book.pdf";
    const auto printed = run_tool({OLVANE_CONVERT_BIN, "--to", "pdf",
                                   std::string(OLVANE_FIXTURES_DIR) + "/typst/two_chapter_book.json", "-o",
                                   out.string(), "--resource-dir", kResources.string()});
    ASSERT_TRUE(printed.has_value());
    // 6 by 9 inches: 6 * 72 = 432 and 9 * 72 = 648. The size differs from the 396 by 612 of the
    // default layout, so falling back to the defaults would be noticed.
    EXPECT_NE(pdf_info(out).find("432 x 648 pts"), std::string::npos) << pdf_info(out);
    EXPECT_NE(pdf_fonts(out).find("CrimsonPro"), std::string::npos);

    // A PDF needs an output file; a broken job is a clear failure.
    EXPECT_FALSE(run_tool({OLVANE_CONVERT_BIN, "--to", "pdf",
                           std::string(OLVANE_FIXTURES_DIR) + "/typst/two_chapter_book.json"})
                     .has_value());
    // The JSON breaks off inside an array, so it cannot be parsed. The run has to fail and must
    // not leave an output file behind either.
    olvane::testing::write_file(dir.path() / "bad.json", "{\"nodes\": [");
    EXPECT_FALSE(run_tool({OLVANE_CONVERT_BIN, "--to", "pdf", (dir.path() / "bad.json").string(), "-o",
                           (dir.path() / "bad.pdf").string()})
                     .has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "bad.pdf"));
}

TEST(PdfBook, TextThatIsNoEditorDocumentIsSetAsText) {
    TempDir dir;
    const fs::path out = dir.path() / "broken.pdf";
    // The content begins with a brace like a stored document but is not valid JSON. It must not
    // make the export fail.
    const std::vector<NodeRow> nodes = {node("s1", "section", "Broken", "body", {}, 0, "{oops")};
    auto status = nodes_to_typst_pdf(book_of(nodes), "Book", "Ann", out, kResources, BookLayoutSettings{}, false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(fs::exists(out));
}

TEST(PdfBook, ASingleSectionWithATitleBlock) {
    TempDir dir;
    const fs::path out = dir.path() / "section.pdf";
    // The nesting of braces matters: nlohmann::json makes an object of a list whose items are all
    // pairs starting with a string, and an array of other lists. The extra pair around the
    // paragraph is what makes "content" an array of one object.
    const nlohmann::json doc = {
        {"type", "doc"},
        {"content",
         {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "Only this section, set alone."}}}}}}}};
    auto status = nodes_to_typst_pdf(testing::section_book("The Letter", doc), "The Letter", "", out, kResources,
                                     testing::single_document("Night Train"), false);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_NE(pdf_info(out).find("396 x 612 pts"), std::string::npos);
    const auto all = pages(out);
    // One short paragraph has to fit on the page of its title block. A title on a page of its own,
    // or a blank page added to reach a right-hand one, would make it two.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].has("The Letter"));
    EXPECT_TRUE(all[0].has("Only this section, set alone."));
    EXPECT_EQ(all[0].folio(), "");
}

// A print service's preflight reads the same objects as poppler and qpdf:
// a book with front matter and contents, and a single section.
TEST(PdfBook, ParsesWithoutErrorsInPopplerAndQpdf) {
    TempDir dir;
    const fs::path book = dir.path() / "book.pdf";
    auto nodes = two_chapter_book();
    nodes.insert(nodes.begin() + 1, node("fm2", "section", "Contents", "front_matter", {}, 1, std::nullopt, "toc"));
    ASSERT_TRUE(nodes_to_typst_pdf(book_of(nodes), "Trains", "Ann Author", book, kResources, BookLayoutSettings{},
                                   false)
                    .ok());
    const fs::path section = dir.path() / "section.pdf";
    auto doc = testing::section_book(
        "Platform",
        {{"type", "doc"}, {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "Steam."}}}}}}}});
    ASSERT_TRUE(
        nodes_to_typst_pdf(doc, "Platform", "", section, kResources, testing::single_document("Trains"), false).ok());
    for (const fs::path& pdf : {book, section}) {
        // These tools can print complaints and still deliver a result, so the complaints
        // themselves are compared with an empty string.
        for (const char* tool : {"pdfinfo", "pdffonts"})
            EXPECT_EQ(olvane::testing::tool_complaints({tool, pdf.string()}), "") << tool << " " << pdf.filename();
        const auto check = run_tool({"qpdf", "--check", pdf.string()});
        ASSERT_TRUE(check.has_value()) << "qpdf --check failed on " << pdf.filename();
        // The phrase is qpdf's own closing verdict. Together with the successful run above and the
        // empty complaints below, it covers the exit status, the report and the messages.
        EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;
        EXPECT_EQ(olvane::testing::tool_complaints({"qpdf", "--check", pdf.string()}), "") << pdf.filename();
    }
}

// A sans-serif book with numbered notes and a code line longer than the
// measure: the note numbers print in the book's own face (no other family is
// embedded but the code's), and the code line wraps indented past its own
// start while the next line of code starts where it did.
TEST(PdfBook, NoteNumbersInTheBooksFaceAndLongCodeLinesHang) {
    TempDir dir;
    const fs::path out = dir.path() / "notes.pdf";
    // The four leading spaces are part of the test: they give the line an indent of its own, which
    // must survive and from which the wrapped part is measured.
    const std::string long_line = "    total = combine(first_argument, second_argument, third_argument, fourth_argument)";
    const nlohmann::json doc = {
        {"type", "doc"},
        {"content",
         {{{"type", "paragraph"},
           {"content", {{{"type", "text"}, {"text", "Cited twice\u00b9 and again\u2074\u2075 in the text."}}}}},
          {{"type", "codeBlock"},
           {"content", {{{"type", "text"}, {"text", "begin\n" + long_line + "\nend"}}}}}}}};
    BookLayoutSettings layout;
    layout.font_family = "Fredoka";
    // A row's content is a string, so the document goes in as serialized JSON.
    const std::vector<NodeRow> nodes = {node("c1", "chapter", "Notes", "body", {}, 0, doc.dump())};
    ASSERT_TRUE(nodes_to_typst_pdf(book_of(nodes), "Book", "Ann", out, kResources, layout, false).ok());
    std::istringstream fonts(pdf_fonts(out));
    std::string line;
    // The first two lines of the font table are the column titles and a row of dashes; they are
    // dropped so that each line left names a font.
    std::getline(fonts, line);
    std::getline(fonts, line);
    int faces = 0;
    while (std::getline(fonts, line)) {
        ++faces;
        const std::string name = line.substr(0, line.find(' '));
        // A substring search, because an embedded subset carries a prefix of six letters and a
        // plus sign before the font's name.
        EXPECT_TRUE(name.find("Fredoka") != std::string::npos || name.find("Mono") != std::string::npos) << name;
    }
    // With an empty table the loop would check nothing and pass, so at least one font is required.
    EXPECT_GT(faces, 0);
    const auto layout_pages = olvane::testing::pdf_layout(out);
    const olvane::testing::PdfLine *begin = nullptr, *first = nullptr, *wrapped = nullptr, *end = nullptr;
    for (const auto& page : layout_pages)
        for (std::size_t i = 0; i < page.lines.size(); ++i) {
            const auto& l = page.lines[i];
            if (l.text() == "begin") begin = &l;
            // rfind() with position 0 tests for a prefix. The prefix has no leading spaces, so the
            // indent is judged by x_min alone. The wrapped part is taken to be the next line on
            // the same page, hence the bound on i + 1.
            if (l.text().rfind("total = combine(", 0) == 0 && i + 1 < page.lines.size()) {
                first = &l;
                wrapped = &page.lines[i + 1];
            }
            if (l.text() == "end") end = &l;
        }
    ASSERT_TRUE(begin && first && wrapped && end);
    // Had the long line fitted the measure, the line after it would be "end", and the position
    // checks below would compare the wrong lines.
    EXPECT_NE(wrapped->text(), "end") << "the long line did not wrap";
    EXPECT_GT(first->x_min, begin->x_min + 5) << "the line's own indent is kept";
    EXPECT_GT(wrapped->x_min, first->x_min + 5) << "the wrapped part hangs past the line's start";
    // The hanging indent must end with its line: "end" is back at the left edge of "begin", give
    // or take half a unit for rounding.
    EXPECT_NEAR(end->x_min, begin->x_min, 0.5);
}

}  // namespace
}  // namespace olvane::convert
