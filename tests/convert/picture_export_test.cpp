// Pictures are decoded and checked once, when the book is read: one that
// does not decode is left out with a warning and the export goes on; an SVG
// is cleaned of script, event attributes and remote references before any
// writer stores it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/epub_check.h"
#include "convert/epub_writer.h"
#include "convert/export_nodes.h"
#include "convert/html_writer.h"
#include "convert/pdf_tools.h"
#include "convert/typst_pdf.h"
#include "convert/zip_parts.h"
#include "doc/picture.h"
#include "support/files.h"
#include "support/pictures.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::book_of;
using testing::node;
using testing::bad_pictures;
using testing::fixture;
using testing::gif_claiming;
using testing::kSvgOpen;

std::string data_url(const std::string& type, const std::string& bytes) {
    if (sodium_init() < 0) return {};
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return "data:" + type + ";base64," + out;
}

// An SVG with everything that runs or reaches outside it, around a picture that stays.
const std::string kHostileSvg =
    kSvgOpen +
    " onload=\"alert(1)\"><script>alert(2)</script>"
    "<rect width=\"10\" height=\"10\" fill=\"red\" onclick=\"alert(3)\" style=\"fill:url(https://evil.example/p)\"/>"
    "<image href=\"https://evil.example/remote.png\" width=\"5\" height=\"5\"/>"
    "<a xlink:href=\"javascript:alert(4)\"><circle r=\"2\"/></a>"
    "<set attributeName=\"href\" to=\"javascript:alert(5)\"/>"
    "<foreignObject><div xmlns=\"http://www.w3.org/1999/xhtml\">x</div></foreignObject>"
    "<use href=\"#dot\"/></svg>";

void expect_clean_svg(const std::string& svg, const std::string& where) {
    for (const char* banned : {"script", "onload", "onclick", "alert", "evil.example", "javascript", "foreignObject"})
        EXPECT_THAT(svg, Not(HasSubstr(banned))) << where << ": " << svg;
}

TEST(PictureCheck, PicturesThatDoNotDecodeAreRefused) {
    for (const auto& bad : bad_pictures()) EXPECT_FALSE(doc::check_picture(bad.bytes).has_value()) << bad.name;
}

TEST(PictureCheck, GoodPicturesPassWithTheirKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"pdf/red.png", "png"}, {"pdf/red.jpg", "jpg"}, {"pdf/pixel.gif", "gif"},
        {"pdf/pixel.webp", "webp"}, {"pdf/square.svg", "svg"},
    };
    for (const auto& [file, kind] : cases) {
        const auto picture = doc::check_picture(fixture(file));
        ASSERT_TRUE(picture.has_value()) << file;
        EXPECT_EQ(picture->kind, kind) << file;
        if (std::string(kind) != "svg") {
            EXPECT_EQ(picture->bytes, fixture(file)) << file;
        }
    }
}

TEST(PictureCheck, SvgIsCleanedAndKeepsItsDrawing) {
    const auto picture = doc::check_picture(kHostileSvg);
    ASSERT_TRUE(picture.has_value());
    expect_clean_svg(picture->bytes, "checked");
    EXPECT_THAT(picture->bytes, HasSubstr("<rect width=\"10\" height=\"10\" fill=\"red\"/>"));
    EXPECT_THAT(picture->bytes, HasSubstr("<circle r=\"2\"/>"));
    EXPECT_THAT(picture->bytes, HasSubstr("<use href=\"#dot\"/>"));
}

// The kind is told from the document's first element, the one the cleaner
// reads: what passes, passes again unchanged.
TEST(PictureCheck, AnSvgIsToldByItsFirstElementAndPassesAgainUnchanged) {
    const std::string ns = " xmlns=\"http://www.w3.org/2000/svg\"";
    const std::string drawing = "<rect width=\"1\" height=\"1\"/>";
    const std::pair<std::string, bool> cases[] = {
        {"<svg" + ns + ">" + drawing + "</svg>", true},
        {"\xEF\xBB\xBF \n<?xml version=\"1.0\"?>\n<!-- a <note> -->\n<svg" + ns + ">" + drawing + "</svg>", true},
        {"<s:svg xmlns:s=\"http://www.w3.org/2000/svg\">" + drawing + "</s:svg>", true},
        // XML names are case-sensitive: an element named so is no SVG, whatever comes later.
        {"<sVg" + ns + "><!-- <svg --><g/>" + drawing + "</sVg>", false},
        {"<SVG" + ns + ">" + drawing + "<svg/></SVG>", false},
        {"<!-- <svg> --><html>" + drawing + "</html>", false},
        {"<a/><svg" + ns + ">" + drawing + "</svg>", false},
    };
    for (const auto& [bytes, passes] : cases) {
        const auto picture = doc::check_picture(bytes);
        ASSERT_EQ(picture.has_value(), passes) << bytes;
        if (!picture) continue;
        EXPECT_EQ(picture->kind, "svg") << bytes;
        const auto again = doc::check_picture(picture->bytes);
        ASSERT_TRUE(again.has_value()) << picture->bytes;
        EXPECT_EQ(again->kind, "svg");
        EXPECT_EQ(again->bytes, picture->bytes);
    }
}

// An SVG whose groups nest `depth` levels below its root.
std::string nested_svg(std::size_t depth) {
    std::string svg = kSvgOpen + ">";
    for (std::size_t i = 0; i < depth; ++i) svg += "<g>";
    svg += "<rect width=\"1\" height=\"1\"/>";
    for (std::size_t i = 0; i < depth; ++i) svg += "</g>";
    return svg + "</svg>";
}

TEST(PictureCheck, SvgNestedPastTheBoundIsRefusedWithoutCrashing) {
    // The root and the rectangle are levels of their own.
    EXPECT_TRUE(doc::check_picture(nested_svg(doc::kMaxSvgDepth - 2)).has_value());
    for (const std::size_t depth : {std::size_t{doc::kMaxSvgDepth - 1}, std::size_t{50'000}}) {
        std::string why;
        EXPECT_FALSE(doc::check_picture(nested_svg(depth), &why).has_value()) << depth;
        EXPECT_EQ(why, "a picture nested more than 256 elements deep") << depth;
    }
}

TEST(PictureCheck, PicturesOverThePixelBudgetAreRefusedBeforeDecoding) {
    for (const auto& [name, bytes] : testing::over_budget_pictures()) {
        std::string why;
        EXPECT_FALSE(doc::check_picture(bytes, &why).has_value()) << name;
        EXPECT_THAT(why, HasSubstr("pixels, more than 50 megapixels")) << name;
    }
    EXPECT_LT(gif_claiming(65535, 65535).size(), 64u);
}

// Pictures whose headers are whole but whose data is not: only a decode finds them.
TEST(PictureCheck, JpegAndGifAreDecodedWhole) {
    for (const auto& [name, bytes] : testing::lying_pictures()) EXPECT_FALSE(doc::check_picture(bytes).has_value()) << name;
}

TEST(PictureExport, PicturesPastTheBoundsAreLeftOutAndNamedAndTheBookIsMade) {
    nlohmann::json blocks = nlohmann::json::array();
    auto image = [](const std::string& src) { return nlohmann::json{{"type", "image"}, {"attrs", {{"src", src}}}}; };
    blocks.push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "Words stay."}}}}});
    blocks.push_back(image(data_url("image/svg+xml", nested_svg(50'000))));
    blocks.push_back(image(data_url("image/gif", gif_claiming(65535, 65535))));
    const doc::Book book = book_of({node("chapter", "Deep", "body", {}, testing::doc_of(blocks))});
    EXPECT_THAT(book.warnings,
                ::testing::ElementsAre("Section \"Deep\": a picture nested more than 256 elements deep was left out",
                                       "Section \"Deep\": a picture of 65535 × 65535 pixels, more than 50 "
                                       "megapixels, was left out"));
    auto epub = nodes_to_epub_bytes(book, "B", "A", {}, "", "", "asterisks", "");
    ASSERT_TRUE(epub.ok()) << epub.error();
    bool words = false;
    for (const auto& [name, bytes] : testing::unzip(*epub)) {
        EXPECT_EQ(name.find("images/"), std::string::npos) << name;
        words = words || bytes.find("Words stay.") != std::string::npos;
    }
    EXPECT_TRUE(words);
}

// Stored HTML with a good GIF, a PNG signature followed by zeros and a hostile SVG.
std::string imported_html() {
    return "<p>HTML words.</p><img src=\"" + data_url("image/gif", fixture("pdf/pixel.gif")) + "\"><img src=\"" +
           data_url("image/png", bad_pictures()[0].bytes) + "\"><img src=\"" + data_url("image/svg+xml", kHostileSvg) +
           "\">";
}

// One section of each stored form, every bad picture beside good ones.
doc::Book picture_book() {
    nlohmann::json blocks = nlohmann::json::array();
    auto image = [](const std::string& src) {
        return nlohmann::json{{"type", "image"}, {"attrs", {{"src", src}, {"alt", "A picture"}}}};
    };
    blocks.push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", "Words stay."}}}}});
    blocks.push_back(image(data_url("image/png", fixture("pdf/red.png"))));
    for (const auto& bad : bad_pictures()) blocks.push_back(image(data_url("image/png", bad.bytes)));
    blocks.push_back(image(data_url("image/svg+xml", kHostileSvg)));
    // A bad picture inside a quotation is found too.
    blocks.push_back({{"type", "blockquote"},
                      {"content", {image(data_url("image/jpeg", fixture("pdf/red.jpg").substr(0, 100)))}}});
    return book_of({node("chapter", "Editor", "body", {}, testing::doc_of(blocks)),
                    node("chapter", "Imported", "body", {}, imported_html())});
}

TEST(PictureExport, BadPicturesAreLeftOutWithAWarning) {
    const doc::Book book = picture_book();
    const std::string editor = "Section \"Editor\": a picture that does not decode was left out";
    const std::string imported = "Section \"Imported\": a picture that does not decode was left out";
    std::size_t from_editor = 0, from_imported = 0;
    for (const auto& w : book.warnings) {
        from_editor += w == editor;
        from_imported += w == imported;
    }
    EXPECT_EQ(from_editor, bad_pictures().size() + 1) << ::testing::PrintToString(book.warnings);
    EXPECT_EQ(from_imported, 1u) << ::testing::PrintToString(book.warnings);
}

TEST(PictureExport, PdfAndEpubCarryOnlyCheckedPictures) {
    testing::TempDir dir;
    const doc::Book book = picture_book();

    // PDF: compiles despite the bad pictures; the good ones are drawn.
    const fs::path pdf = dir.path() / "book.pdf";
    auto status = nodes_to_typst_pdf(book, "B", "A", pdf, fs::path(OLVANE_BUILD_RESOURCE_DIR), {}, false);
    ASSERT_TRUE(status.ok()) << status.error();
    const std::string text = testing::run_tool({"pdftotext", pdf.string(), "-"}).value_or("");
    EXPECT_THAT(text, HasSubstr("Words stay."));
    EXPECT_THAT(text, HasSubstr("HTML words."));
    const auto list = testing::run_tool({"pdfimages", "-list", pdf.string()});
    ASSERT_TRUE(list.has_value());
    EXPECT_THAT(*list, HasSubstr("image")) << *list;

    // EPUB: the good pictures are stored, every SVG cleaned.
    auto epub = nodes_to_epub_bytes(book, "B", "A", {}, "", "", "asterisks", "");
    ASSERT_TRUE(epub.ok()) << epub.error();
    std::vector<std::string> images;
    for (const auto& [name, bytes] : testing::unzip(*epub)) {
        if (name.find("images/") == std::string::npos) continue;
        images.push_back(name);
        if (name.ends_with(".svg")) {
            expect_clean_svg(bytes, name);
        } else {
            EXPECT_TRUE(doc::check_picture(bytes).has_value()) << name;
        }
    }
    // Editor: the PNG and the SVG; imported: the GIF and the SVG.
    EXPECT_EQ(images.size(), 4u) << ::testing::PrintToString(images);
    const fs::path file = dir.path() / "book.epub";
    std::ofstream(file, std::ios::binary) << *epub;
    const auto findings = testing::epubcheck({file});
    std::string errors;
    for (const auto& f : findings[0])
        if (!f.starts_with("WARNING")) errors += f + "\n";
    EXPECT_EQ(errors, "");
}

// The HTML export and Pandoc's input write stored HTML through the sanitiser:
// it applies the same check, so the bad PNG of the imported section stays out
// and the GIF beside it stays in.
TEST(PictureExport, HtmlPagesCarryOnlyCheckedPictures) {
    // Pandoc's input writes the content of sections only.
    const doc::Book book = book_of({node("section", "Imported", "body", {}, imported_html())});
    const std::string gif = data_url("image/gif", fixture("pdf/pixel.gif"));
    const std::string bad = data_url("image/png", bad_pictures()[0].bytes);
    for (const auto use : {html::HtmlUse::BookExport, html::HtmlUse::PandocInput}) {
        const std::string page = html::book_to_html(book, {"B", "A", "en", "part_chapter_section"}, use);
        EXPECT_THAT(page, HasSubstr("<img src=\"" + gif + "\"/>"));
        EXPECT_THAT(page, HasSubstr("HTML words."));
        EXPECT_THAT(page, Not(HasSubstr(bad)));
        EXPECT_THAT(page, Not(HasSubstr("<script")));
    }
}

}  // namespace
}  // namespace olvane::convert
