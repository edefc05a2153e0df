// Every book the program can make on its own (the guide book and each built-in
// template) exports through the commands in each converter format, and the
// files pass the real checkers: xmllint on every XML part of every DOCX and
// EPUB, epubcheck on the sample's, the guide's and the largest and smallest
// template's EPUB (one round of JVMs: every EPUB gets the package checks and
// xmllint, the heavy checker a representative few), and
// LibreOffice opening the guide book's DOCX and RTF and a template's DOCX with
// the right page size, page numbers and running heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands/export_common.h"
#include "convert/epub_check.h"
#include "convert/export_formats.h"
#include "convert/pdf_tools.h"
#include "support/test_app.h"
#include "utils/white_space.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string create_template_book(testing::TestCore& t, const std::string& template_id, const std::string& name) {
    const std::string id = "tpl-" + template_id;
    t.ok("create_book_from_template", {{"bookId", id}, {"title", name}, {"author", "Ann"},
                                       {"now", "2026-02-03T04:05:06.789Z"}, {"coverColor", "#c8a96e"},
                                       {"wordGoal", nullptr}, {"dailyWordGoal", nullptr}, {"templateId", template_id}});
    return id;
}

// A fresh data folder holds a short sample under the guide's title; with it
// renamed, seeding writes the whole guide. Answers the sample's and the
// guide's ids.
std::pair<std::string, std::string> seed_sample_and_guide(testing::TestCore& t) {
    const std::string sample = t.ok("seed_demo_book").get<std::string>();
    EXPECT_TRUE(t.pool().exec("UPDATE books SET title = 'Sample' WHERE id = ?", {sample}).ok());
    const std::string guide = t.ok("seed_demo_book").get<std::string>();
    EXPECT_NE(guide, sample);
    return {sample, guide};
}

Json preset_args(const std::string& book, const fs::path& file, const std::string& format) {
    return {{"bookId", book}, {"outputPath", file.string()}, {"format", format}, {"presetId", "kdp-5.5x8.5"},
            {"typography", "fiction"}};
}

// The first-start sample, the whole guide and every template.
TEST(ExportBooks, TheGuideBookAndEveryTemplateExportAsPdfDocxRtfAndEpub) {
    testing::TestCore t;
    const auto [sample, guide] = seed_sample_and_guide(t);
    std::vector<std::string> books = {sample, guide};
    for (const auto& tpl : t.ok("list_templates"))
        books.push_back(create_template_book(t, tpl["id"].get<std::string>(), tpl["name"].get<std::string>()));
    ASSERT_EQ(books.size(), 12u);
    const auto out = t.data_dir() / "exports" / "out";
    std::vector<std::filesystem::path> epubs;
    for (const auto& book : books) {
        SCOPED_TRACE(book);
        for (const std::string_view offered : convert::formats_offered(convert::ExportOffer::Preset)) {
            const std::string format(offered);
            const auto file = out / (book + "." + format);
            auto r = t.call("export_with_preset", preset_args(book, file, format));
            ASSERT_TRUE(r.ok()) << format << ": " << r.error();
            EXPECT_EQ(*r, file.string());
            const std::string bytes = read_all(file);
            if (format == "pdf") {
                EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
                EXPECT_NE(testing::pdf_info(file).find("396 x 612 pts"), std::string::npos);
            } else if (format == "docx") {
                EXPECT_EQ(bytes.rfind("PK", 0), 0u);
                EXPECT_EQ(testing::xmllint_parts(bytes, out / (book + "-docx-xml")), "");
            } else if (format == "epub") {
                EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");
                EXPECT_EQ(testing::xmllint_parts(bytes, out / (book + "-xml")), "");
                epubs.push_back(file);
            } else if (format == "rtf") {
                EXPECT_EQ(bytes.rfind("{\\rtf1", 0), 0u);
            } else {
                ADD_FAILURE() << "no check of " << format << " files";
            }
        }
    }
    // Reading systems accept them: no error and no warning. The sample and the
    // guide come first; of the templates, the largest and the smallest package.
    ASSERT_EQ(epubs.size(), books.size());
    auto smaller = [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); };
    const auto [smallest, largest] = std::minmax_element(epubs.begin() + 2, epubs.end(), smaller);
    ASSERT_NE(smallest, largest);
    const std::vector<fs::path> checked = {epubs[0], epubs[1], *smallest, *largest};
    const auto findings = testing::epubcheck(checked);
    ASSERT_EQ(findings.size(), checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i) {
        std::string all;
        for (const auto& f : findings[i]) all += f + "\n";
        EXPECT_TRUE(findings[i].empty()) << checked[i] << ":\n" << all;
    }
}

// The pages of a PDF as pdftotext lays them out, each as its non-blank lines
// with the spaces around them trimmed.
std::vector<std::vector<std::string>> pdf_pages(const fs::path& pdf) {
    const auto text = testing::run_tool({"pdftotext", "-layout", pdf.string(), "-"});
    std::vector<std::vector<std::string>> pages;
    if (!text) return pages;
    std::string page;
    std::istringstream in(*text);
    while (std::getline(in, page, '\f')) {
        std::vector<std::string> lines;
        std::istringstream page_in(page);
        for (std::string line; std::getline(page_in, line);) {
            const auto trimmed = utils::trim_white_space(line);
            if (!trimmed.empty()) lines.emplace_back(trimmed);
        }
        pages.push_back(std::move(lines));
    }
    // The text ends with a form feed: the empty piece after it is no page.
    if (!pages.empty() && pages.back().empty() && !text->empty() && text->back() == '\f') pages.pop_back();
    return pages;
}

std::string page_size(const fs::path& pdf) {
    std::istringstream in(testing::pdf_info(pdf));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Page size:", 0) == 0) return std::string(utils::trim_white_space(line.substr(10)));
    return "<no page size>";
}

// The titles of the body nodes that open a page of their own, in export order.
// The titles of the body's nodes; with `openers_only` those of its parts and
// chapters, which open pages (the sections of a chapter flow on).
std::vector<std::string> body_titles(testing::TestCore& t, const std::string& book, bool openers_only = false) {
    auto nodes = commands::export_common::read_book_nodes(t.pool(), book);
    std::vector<std::string> titles;
    if (!nodes) {
        ADD_FAILURE() << nodes.error();
        return titles;
    }
    for (const auto& n : *nodes)
        if (n.zone == "body" && !utils::trim_white_space(n.title).empty() && (!openers_only || n.type != "section"))
            titles.push_back(n.title);
    return titles;
}

// The titles of the body's parts.
std::vector<std::string> part_titles(testing::TestCore& t, const std::string& book) {
    std::vector<std::string> titles;
    const auto nodes = commands::export_common::read_book_nodes(t.pool(), book);
    if (!nodes) {
        ADD_FAILURE() << nodes.error();
        return titles;
    }
    for (const auto& n : *nodes)
        if (n.zone == "body" && n.type == "part") titles.push_back(n.title);
    return titles;
}

// Whether the page begins with the title (a long one wraps over lines).
bool opens_with(const std::vector<std::string>& page, const std::string& title) {
    std::string head;
    for (const auto& line : page) {
        if (head.size() >= title.size()) break;
        head += (head.empty() ? "" : " ") + line;
    }
    return head == title;
}

// The page (0-based) on which each title opens: the first page after the
// previous opening that begins with the title.
std::vector<std::size_t> opening_pages(const std::vector<std::vector<std::string>>& pages,
                                       const std::vector<std::string>& titles) {
    std::vector<std::size_t> openings;
    std::size_t from = 0;
    for (const auto& title : titles) {
        std::size_t p = from;
        while (p < pages.size() && !opens_with(pages[p], title)) ++p;
        if (p == pages.size()) {
            ADD_FAILURE() << "no page opens with \"" << title << "\"";
            return openings;
        }
        openings.push_back(p);
        from = p + 1;
    }
    return openings;
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A DOCX export as LibreOffice lays it out, blank pages included: the
// preset's trim size; each part and chapter opens a page of its own, in
// order, on an odd page; a part's page has neither head nor number, a
// chapter's opener has both like the pages after it; every number at the
// foot of a page is that page's own, counted from 1 on the first body page;
// every page of a chapter that is not blank has its number, its odd pages
// the node's title at their head and its even pages the book's; the only
// blank page is the left-hand one before an opener. Answers how many
// numbered pages it saw.
std::size_t expect_docx_layout(const fs::path& pdf, const std::vector<std::string>& titles,
                               const std::vector<std::string>& parts, const std::string& book_title) {
    SCOPED_TRACE(pdf.filename().string());
    EXPECT_EQ(page_size(pdf), "396 x 612 pts");
    const auto pages = pdf_pages(pdf);
    if (pages.empty() || titles.empty()) {
        ADD_FAILURE() << "no pages or no titles";
        return 0;
    }
    const auto openings = opening_pages(pages, titles);
    if (openings.size() != titles.size()) return 0;
    const std::size_t first = openings.front();
    for (std::size_t i = 0; i < openings.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        const auto& opening = pages[openings[i]];
        const bool part = std::find(parts.begin(), parts.end(), titles[i]) != parts.end();
        EXPECT_EQ((openings[i] - first) % 2, 0u) << "opens on page " << openings[i] + 1;
        if (part) {
            EXPECT_FALSE(all_digits(opening.back())) << "part page " << openings[i] + 1 << " shows a number";
        }
        const std::size_t end = i + 1 < openings.size() ? openings[i + 1] : pages.size();
        for (std::size_t p = openings[i] + (part ? 1 : 0); p < end; ++p) {
            if (pages[p].empty()) {
                EXPECT_TRUE(p + 1 == end && (p - first) % 2 == 1) << "blank page " << p + 1;
                continue;
            }
            const std::size_t number = p - first + 1;
            EXPECT_EQ(pages[p].back(), std::to_string(number)) << "page " << p + 1;
            const auto& head = number % 2 == 1 ? titles[i] : book_title;
            EXPECT_TRUE(opens_with(pages[p], head)) << "page " << p + 1 << " begins \"" << pages[p].front()
                                                     << "\", not its head \"" << head << "\"";
        }
    }
    std::size_t numbered = 0;
    for (std::size_t p = first; p < pages.size(); ++p) {
        if (pages[p].empty() || !all_digits(pages[p].back())) continue;
        EXPECT_EQ(pages[p].back(), std::to_string(p - first + 1)) << "page " << p + 1;
        ++numbered;
    }
    return numbered;
}

// One editor document of `paragraphs` paragraphs, long enough to run over pages.
std::string long_text(int paragraphs) {
    Json content = Json::array();
    for (int i = 0; i < paragraphs; ++i)
        content.push_back({{"type", "paragraph"},
                           {"content", {{{"type", "text"},
                                         {"text", "Paragraph " + std::to_string(i) +
                                                      " of a scene long enough to run over several pages of a "
                                                      "small paperback."}}}}});
    return Json{{"type", "doc"}, {"content", content}}.dump();
}

TEST(ExportBooksLibreOffice, GuideBookAndATemplateOpenWithTheirPageSizeAndNumbers) {
    testing::TestCore t;
    const std::string guide = seed_sample_and_guide(t).second;
    const std::string tpl = create_template_book(t, "novel_three_act", "Three Acts");
    // One scene of the template runs over several pages, so that numbers show.
    const auto tpl_nodes = commands::export_common::read_book_nodes(t.pool(), tpl);
    ASSERT_TRUE(tpl_nodes.ok()) << tpl_nodes.error();
    std::string long_scene;
    for (const auto& n : *tpl_nodes)
        if (n.title == "Decision to Act") long_scene = n.id;
    ASSERT_FALSE(long_scene.empty());
    t.ok("save_content", {{"nodeId", long_scene}, {"content", long_text(60)}, {"wordCount", 1000},
                          {"now", "2026-02-03T04:05:06.789Z"}, {"today", "2026-02-03"}});

    const auto dir = t.data_dir() / "exports" / "office";
    const fs::path guide_docx = dir / "guide-docx.docx", guide_rtf = dir / "guide-rtf.rtf",
                   tpl_docx = dir / "template-docx.docx";
    for (const auto& [book, file, format] : {std::tuple{guide, guide_docx, "docx"}, std::tuple{guide, guide_rtf, "rtf"},
                                             std::tuple{tpl, tpl_docx, "docx"}}) {
        auto r = t.call("export_with_preset", preset_args(book, file, format));
        ASSERT_TRUE(r.ok()) << file << ": " << r.error();
    }
    // One LibreOffice run for all three files; the blank pages that odd-page
    // breaks and page breaks leave are kept, so that the pages of the PDF are the pages a
    // printed copy has.
    const auto converted = testing::office_convert(
        {guide_docx, guide_rtf, tpl_docx}, R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"false"}})",
        dir / "pdf");
    ASSERT_TRUE(converted.has_value()) << "soffice failed";

    const auto guide_titles = body_titles(t, guide);
    ASSERT_GT(guide_titles.size(), 30u);
    const auto guide_openers = body_titles(t, guide, true);
    ASSERT_GT(guide_openers.size(), 3u);
    const auto guide_title = t.pool().query_one("SELECT title FROM books WHERE id = ?", {guide});
    ASSERT_TRUE(guide_title.ok() && guide_title->has_value());
    expect_docx_layout(dir / "pdf" / "guide-docx.pdf", guide_openers, part_titles(t, guide),
                       *(*guide_title)->text("title"));
    EXPECT_GT(expect_docx_layout(dir / "pdf" / "template-docx.pdf", body_titles(t, tpl, true), part_titles(t, tpl),
                                 "Three Acts"),
              0u);

    // The RTF is set on the layout's page too; every part and chapter opens a
    // page of its own, in order, and the sections flow on: fewer pages than titles.
    const auto rtf_pdf = dir / "pdf" / "guide-rtf.pdf";
    EXPECT_EQ(page_size(rtf_pdf), "396 x 612 pts");
    const auto rtf_pages = pdf_pages(rtf_pdf);
    ASSERT_FALSE(rtf_pages.empty());
    EXPECT_EQ(opening_pages(rtf_pages, guide_openers).size(), guide_openers.size());
    std::size_t opened_by_a_section = 0;
    for (const auto& page : rtf_pages)
        for (const auto& title : guide_titles)
            if (std::find(guide_openers.begin(), guide_openers.end(), title) == guide_openers.end() &&
                opens_with(page, title))
                ++opened_by_a_section;
    EXPECT_LT(opened_by_a_section, guide_titles.size() - guide_openers.size());
}

}  // namespace
}  // namespace olvane
