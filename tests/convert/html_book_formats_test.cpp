// A book whose sections are stored as HTML, as an imported manuscript is,
// written to all six formats and read back: each keeps the headings, marks,
// quotation and list, and the words after a void element.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "convert/html_writer.h"
#include "convert/markdown_writer.h"
#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/epub_writer.h"
#include "convert/export_nodes.h"
#include "convert/html_writer.h"
#include "convert/pdf_tools.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"
#include "convert/zip_parts.h"
#include "support/files.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::book_of;
using testing::node;

constexpr const char* kChapter =
    "<h2>Storm</h2><p>It was <strong>bold</strong> and <em>quiet</em>.</p>"
    "<blockquote><p>Quoted words</p></blockquote><ol><li>first item</li></ol>"
    "<p>before<embed src=\"movie.swf\"> the embed</p>";

doc::Book html_book() { return book_of({node("chapter", "One", "body", {}, kChapter)}); }

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(HtmlBookFormats, EverySixKeepsTheStructure) {
    testing::TempDir dir;
    const doc::Book book = html_book();

    // HTML: the stored markup, sanitised.
    const std::string html = html::book_to_html(book, {"B", "A", "en", "part_chapter_section"}, html::HtmlUse::BookExport);
    for (const char* part : {"<h2>Storm</h2>", "<strong>bold</strong>", "<em>quiet</em>", "<blockquote>", "<ol>",
                             "<li>first item</li>", "the embed"})
        EXPECT_THAT(html, HasSubstr(part));

    // Markdown: the headings a level below the chapter's, marks, the quotation and the list.
    const std::string md = convert::markdown::book_markdown(book, "B", "A", "part_chapter_section", "2026-01-01");
    EXPECT_THAT(md, HasSubstr("## One\n\n#### Storm\n\nIt was **bold** and _quiet_.\n\n> Quoted words\n\n1. first item"));
    EXPECT_THAT(md, HasSubstr("before the embed"));

    // EPUB: the chapter's content document.
    auto epub = nodes_to_epub_bytes(book, "B", "A", {}, "", "", "asterisks", "");
    ASSERT_TRUE(epub.ok()) << epub.error();
    std::string chapter;
    for (const auto& [name, bytes] : testing::unzip(*epub))
        if (name.find("chapter-1.xhtml") != std::string::npos) chapter = bytes;
    for (const char* part : {"Storm</h2>", "<strong>bold</strong>", "<em>quiet</em>", "<blockquote>", "<ol>",
                             "first item", "the embed"})
        EXPECT_THAT(chapter, HasSubstr(part));

    // DOCX, read back by Pandoc.
    auto docx = nodes_to_docx(book, "B", "A", "serif", "serif", {}, false);
    ASSERT_TRUE(docx.ok()) << docx.error();
    auto packed = docx::pack_docx(*docx);
    ASSERT_TRUE(packed.ok()) << packed.error();
    write(dir.path() / "book.docx", *packed);
    const auto docx_md = testing::run_tool({"pandoc", "-f", "docx", "-t", "markdown", (dir.path() / "book.docx").string()});
    ASSERT_TRUE(docx_md.has_value()) << "pandoc failed";
    for (const char* part : {"Storm", "**bold**", "*quiet*", "Quoted words", "1.  first item", "before the embed"})
        EXPECT_THAT(*docx_md, HasSubstr(part)) << *docx_md;

    // RTF, read back by LibreOffice (Pandoc reads no RTF).
    write(dir.path() / "book.rtf", nodes_to_rtf(book, "B", "A"));
    const auto converted = testing::office_convert({dir.path() / "book.rtf"}, "html", dir.path() / "rtf");
    ASSERT_TRUE(converted.has_value()) << "soffice failed";
    std::ifstream in(dir.path() / "rtf" / "book.html", std::ios::binary);
    std::string rtf_html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : rtf_html)
        if (c == '\n') c = ' ';  // LibreOffice wraps its lines
    for (const char* part : {"Storm", "bold</b>", "quiet</i>", "Quoted words", "1. first item", "before the embed"})
        EXPECT_THAT(rtf_html, HasSubstr(part)) << rtf_html;

    // PDF, read back by pdftotext.
    const fs::path pdf = dir.path() / "book.pdf";
    auto status = nodes_to_typst_pdf(book, "B", "A", pdf, fs::path(OLVANE_BUILD_RESOURCE_DIR), {}, false);
    ASSERT_TRUE(status.ok()) << status.error();
    const std::string text = testing::run_tool({"pdftotext", pdf.string(), "-"}).value_or("");
    for (const char* part : {"Storm", "bold", "quiet", "Quoted words", "first item", "before the embed"})
        EXPECT_THAT(text, HasSubstr(part)) << text;
    const auto fonts = testing::pdf_fonts(pdf);
    EXPECT_THAT(fonts, HasSubstr("Bold")) << fonts;
    EXPECT_THAT(fonts, HasSubstr("Italic")) << fonts;
}

}  // namespace
}  // namespace olvane::convert
