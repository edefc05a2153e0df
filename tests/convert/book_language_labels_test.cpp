// A French book as the Word import leaves it: a title page the program named
// ("Title Page"), front matter the writer named in French, the untitled text
// the manuscript opens with, then chapters. Every label the program makes is
// French, and the untitled page carries no head.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "convert/epub_check.h"
#include "convert/export_job.h"
#include "convert/export_nodes.h"
#include "convert/generated_texts.h"
#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using testing::node;

std::string words(const std::string& word, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + word;
    return out;
}

ExportJob french_book(const std::string& format, const fs::path& dir) {
    ExportJob job;
    job.format = format;
    job.book = testing::book_of({
        node("section", "Title Page", "front_matter", "title_page"),
        node("section", "D\u00e9dicace", "front_matter", "dedication", "<p>Pour Ada.</p>"),
        node("section", "", "body", {}, "<p>" + words("ouverture", 120) + "</p>"),
        node("chapter", "Premier", "body", {}, "<p>" + words("verger", 1200) + "</p>"),
    });
    job.title = "Le Verger";
    job.author = "Mira Ostrow";
    job.layout.language = "fr-FR";
    job.epub.language = "fr-FR";
    job.resource_dir = fs::path(OLVANE_BUILD_RESOURCE_DIR);
    job.output = dir / ("livre." + format);
    return job;
}

TEST(BookLanguageLabels, TheProgramsFrontMatterLabelsReadInTheBooksLanguage) {
    EXPECT_EQ(front_matter_label("title_page", "fr-CA"), "Page de titre");
    EXPECT_EQ(front_matter_label("toc", "de"), "Inhaltsverzeichnis");
    EXPECT_EQ(front_matter_label("title_page", "xx"), "Title Page");
    EXPECT_EQ(front_matter_label("nonsense", "fr"), std::nullopt);
    EXPECT_TRUE(is_front_matter_label("Title Page", "title_page"));
    EXPECT_TRUE(is_front_matter_label(" Title Page ", "title_page"));
    // A title the writer gave in a language of their own stays theirs.
    EXPECT_FALSE(is_front_matter_label("Portada", "title_page"));
    EXPECT_FALSE(is_front_matter_label("Title Page", "dedication"));
    EXPECT_FALSE(is_front_matter_label("My Own Title", "title_page"));
    EXPECT_EQ(untitled_label("fr"), "Sans titre");
    EXPECT_EQ(untitled_label("en-GB"), "Untitled");
}

// The e-book: the title page's entry in the contents, the landmarks, the
// NCX and the guide is French; no page is titled "Untitled" or by its type;
// the contents' own title is French.
TEST(BookLanguageLabels, TheEbookLabelsItsPagesInTheBooksLanguage) {
    testing::TempDir dir;
    const auto job = french_book("epub", dir.path());
    ExportLog log;
    ASSERT_TRUE(write_export(job, log).ok());
    std::map<std::string, std::string> parts;
    for (auto& [name, bytes] : testing::unzip(testing::read_file(job.output))) parts[name] = std::move(bytes);
    std::string nav, ncx, opf, pages;
    for (const auto& [name, bytes] : parts) {
        if (name.ends_with("nav.xhtml")) nav = bytes;
        else if (name.ends_with(".ncx")) ncx = bytes;
        else if (name.ends_with(".opf")) opf = bytes;
        else if (name.ends_with(".xhtml")) pages += bytes;
    }
    ASSERT_FALSE(nav.empty());
    ASSERT_FALSE(ncx.empty());
    ASSERT_FALSE(opf.empty());
    for (const auto& [what, text] : {std::pair{"nav", &nav}, std::pair{"ncx", &ncx}, std::pair{"opf", &opf},
                                     std::pair{"pages", &pages}}) {
        EXPECT_EQ(text->find("Title Page"), std::string::npos) << what;
        EXPECT_EQ(text->find("Untitled"), std::string::npos) << what;
        EXPECT_EQ(text->find(">bodymatter<"), std::string::npos) << what;
        EXPECT_EQ(text->find("Table Of Contents"), std::string::npos) << what;
    }
    EXPECT_NE(nav.find(">Page de titre</a>"), std::string::npos) << nav;
    EXPECT_NE(nav.find("Table des mati\u00e8res"), std::string::npos) << nav;
    EXPECT_NE(ncx.find("<text>Page de titre</text>"), std::string::npos) << ncx;
    EXPECT_NE(opf.find("title=\"Page de titre\""), std::string::npos) << opf;
    EXPECT_NE(nav.find(">D\u00e9dicace</a>"), std::string::npos) << "the writer's own title stays";
    // The untitled opening goes by the book's title.
    EXPECT_NE(pages.find("<title>Le Verger</title>"), std::string::npos);
    const auto findings = testing::epubcheck({job.output});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(findings[0].empty()) << findings[0].front();
}

// The ink of a page rendered at 72 dpi in the band `from`–`to` points from its top.
int dark_pixels(const fs::path& pdf, int page, int from, int to) {
    testing::TempDir dir;
    const fs::path stem = dir.path() / "page";
    const std::string p = std::to_string(page);
    if (!testing::run_tool({"pdftoppm", "-r", "72", "-gray", "-f", p, "-l", p, "-singlefile", pdf.string(), stem.string()}))
        return -1;
    std::ifstream in(stem.string() + ".pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    std::vector<unsigned char> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (magic != "P5" || px.size() < std::size_t(w) * h) return -1;
    int dark = 0;
    for (int y = std::max(0, from); y < std::min(h, to); ++y)
        for (int x = 0; x < w; ++x) dark += px[std::size_t(y) * w + x] < 128;
    return dark;
}

// The PDF: the untitled opening's pages carry no running head, not even its
// rule; the chapter's pages after its opener carry theirs.
TEST(BookLanguageLabels, AnUntitledPageCarriesNoEmptyHead) {
    testing::TempDir dir;
    auto job = french_book("pdf", dir.path());
    job.layout.header_rule = true;
    ExportLog log;
    const auto written = write_export(job, log);
    ASSERT_TRUE(written.ok()) << written.error();
    const auto pages = testing::pdf_layout(job.output);
    int opening = 0, chapter = 0;
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (const auto& line : pages[p].lines) {
            if (!opening && line.text().rfind("ouverture", 0) == 0) opening = int(p) + 1;
            if (!chapter && line.text() == "Premier") chapter = int(p) + 1;
        }
    ASSERT_GT(opening, 0);
    ASSERT_GT(chapter, opening);
    ASSERT_GT(int(pages.size()), chapter + 2);
    const int top = int(job.layout.margin_top * 72);
    EXPECT_EQ(dark_pixels(job.output, opening, 0, top), 0) << "a head over the untitled opening";
    for (int p = chapter + 1; p <= chapter + 2; ++p)
        EXPECT_GT(dark_pixels(job.output, p, 0, top), 0) << "no head on page " << p;
}

}  // namespace
}  // namespace olvane::convert
