// Books read as a print service reads them: blank versos, the baseline grid,
// ragged titles, where heads and folios sit on the sheet, the document's
// metadata. Rendered pages are kept in the test artifacts.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/export_presets.h"
#include "convert/export_nodes.h"
#include "convert/layout_settings.h"
#include "convert/pdf_tools.h"
#include "convert/typst_pdf.h"
#include "convert/typst_source.h"
#include "support/files.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using olvane::testing::node;
using olvane::testing::PdfLine;
using olvane::testing::PdfPage;
using olvane::testing::pdf_layout;
using olvane::testing::TempDir;
using doc::NodeRow;

const fs::path kResources = OLVANE_BUILD_RESOURCE_DIR;

// Paragraphs of `lines_each` lines' worth of words, each starting with `word`.
std::string prose(const std::string& word, int paragraphs, int words_each = 60) {
    std::string html;
    for (int p = 0; p < paragraphs; ++p) {
        html += "<p>" + word;
        for (int w = 0; w < words_each; ++w) html += (w % 7 == 3 ? " river" : " stone");
        html += ".</p>";
    }
    return html;
}

// The kdp 6x9 layout: 0.75 in top and bottom margins.
BookLayoutSettings six_by_nine() {
    BookLayoutSettings s;
    s.trim_width = 6;
    s.trim_height = 9;
    s.margin_top = 0.75;
    s.margin_bottom = 0.75;
    s.margin_inside = 0.8;
    s.margin_outside = 0.6;
    s.font_family = "EB Garamond";
    s.font_size = 11;
    return s;
}

std::vector<PdfPage> export_book(const std::vector<NodeRow>& nodes, const BookLayoutSettings& layout,
                                 const fs::path& out, const std::string& title = "The Glass Orchard",
                                 const std::string& author = "Mira Ostrow") {
    auto status = nodes_to_typst_pdf(testing::book_of(nodes), title, author, out, kResources, layout, false);
    EXPECT_TRUE(status.ok()) << status.error();
    return pdf_layout(out);
}

bool page_has(const PdfPage& p, const std::string& text) {
    return std::any_of(p.lines.begin(), p.lines.end(), [&](const PdfLine& l) { return l.text().find(text) != std::string::npos; });
}

// The lines of a page that belong to the text block (not its head or folio).
std::vector<const PdfLine*> body_lines(const PdfPage& p, const BookLayoutSettings& s) {
    std::vector<const PdfLine*> out;
    for (const auto& l : p.lines)
        if (l.y_min >= s.margin_top * 72 - 1 && l.y_max <= p.height - s.margin_bottom * 72 + 1) out.push_back(&l);
    return out;
}

std::vector<NodeRow> three_chapter_book() {
    // Each chapter fills an odd number of pages, so the next opener needs a blank verso.
    return {
        node("section", "Half Title", "front_matter", "half_title"),
        node("section", "Title Page", "front_matter", "title_page"),
        node("section", "Copyright", "front_matter", "copyright", "<p>Copyright 2026 Mira Ostrow.</p>"),
        node("section", "Contents", "front_matter", "toc"),
        node("part", "Part One", "body"),
        node("chapter", "Orchard", "body", {}, prose("Apple", 4)),
        node("chapter", "Glasshouse", "body", {}, prose("Pane", 4)),
        node("part", "Part Two", "body"),
        node("chapter", "Frost", "body", {}, prose("Rime", 4)),
    };
}

TEST(PdfPrint, BlankVersosBeforeOpenersAreBlank) {
    TempDir dir;
    const fs::path out = dir.path() / "orchard.pdf";
    const auto pages = export_book(three_chapter_book(), six_by_nine(), out);
    ASSERT_GT(pages.size(), 10u);
    int blanks = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& p = pages[i];
        // Anything inside the text block is the page's content; above and below it only heads and folios.
        const bool content = !body_lines(p, six_by_nine()).empty();
        if (p.lines.empty()) {
            ++blanks;
            if (blanks == 1) {
                EXPECT_TRUE(olvane::testing::keep_page_png(out, int(i + 1), "pdf-print-blank-verso"));
            }
            // A blank page is a verso before a recto opener.
            EXPECT_EQ((i + 1) % 2, 0u) << "blank recto, page " << i + 1;
            continue;
        }
        std::string all;
        for (const auto& l : p.lines) all += l.text() + " / ";
        EXPECT_TRUE(content) << "page " << i + 1 << " carries only a head or a folio: " << all;
    }
    // Half title verso, the verso after the contents and after each chapter.
    EXPECT_GE(blanks, 4);
}

// Consecutive baselines of the text block on one page.
std::vector<double> baseline_gaps(const PdfPage& p, const BookLayoutSettings& s) {
    std::vector<double> gaps;
    const auto lines = body_lines(p, s);
    for (std::size_t i = 1; i < lines.size(); ++i) gaps.push_back(lines[i]->y_max - lines[i - 1]->y_max);
    return gaps;
}

TEST(PdfPrint, NoParagraphSpacingKeepsOneBaselineGrid) {
    struct Case {
        std::uint32_t paragraph_spacing;
        double extra;  //!< points added where a paragraph ends
    };
    for (const Case c : {Case{0, 0.0}, Case{6, 6.0}}) {
        TempDir dir;
        const fs::path out = dir.path() / "grid.pdf";
        BookLayoutSettings s = six_by_nine();
        s.paragraph_spacing = c.paragraph_spacing;
        const auto pages = export_book({node("chapter", "Grid", "body", {}, prose("Line", 90, 45))}, s, out);
        ASSERT_GT(pages.size(), 4u);
        // The pages after the opener are all prose: one pitch between lines,
        // the pitch plus the spacing where a paragraph ends.
        double pitch = 0;
        for (double g : baseline_gaps(pages[1], s)) pitch = pitch == 0 ? g : std::min(pitch, g);
        ASSERT_GT(pitch, 10.0);
        std::vector<double> ends;
        for (std::size_t i = 1; i + 1 < pages.size(); ++i) {
            for (double g : baseline_gaps(pages[i], s)) {
                // Without spacing every paragraph keeps the pitch; spaced
                // paragraphs take their spacing and, to fill the page, a
                // little more, never a line's worth.
                const bool line = std::abs(g - pitch) < 0.05;
                const bool paragraph = c.extra == 0 ? false : g > pitch + c.extra - 0.05 && g < 2 * pitch;
                EXPECT_TRUE(line || paragraph) << "gap " << g << " pt, pitch " << pitch << ", page " << i + 1
                                               << ", spacing " << c.paragraph_spacing;
            }
            ends.push_back(body_lines(pages[i], s).back()->y_max);
        }
        // Every full page ends on the same baseline: no widow is avoided at
        // the cost of a short page, and spaced paragraphs fill theirs.
        const double last = *std::max_element(ends.begin(), ends.end());
        for (std::size_t i = 0; i < ends.size(); ++i)
            EXPECT_NEAR(ends[i], last, 0.05) << "page " << i + 2 << ", spacing " << c.paragraph_spacing;
        if (c.paragraph_spacing == 0) {
            EXPECT_TRUE(olvane::testing::keep_page_png(out, 2, "pdf-print-grid"));
        }
    }
}

// One paragraph's worth of plain words.
std::string plain_words(int n) {
    std::string text = "Line";
    for (int w = 0; w < n; ++w) text += (w % 7 == 3 ? " river" : " stone");
    return text + ".";
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median distance between consecutive baselines of the text block, over
// the pages after the first (the opener) that carry `word`.
double median_pitch(const std::vector<PdfPage>& pages, const BookLayoutSettings& s) {
    std::vector<double> gaps;
    for (std::size_t i = pages.size() > 1 ? 1 : 0; i < pages.size(); ++i)
        for (double g : baseline_gaps(pages[i], s)) gaps.push_back(g);
    return median(gaps);
}

// A line spacing factor means what it means in a word processor: the baseline
// distance is the factor times the type size, in the book, a chapter on its
// own, a section on its own and a paragraph with a line height of its own.
TEST(PdfPrint, BaselineDistanceIsTheFactorTimesTheTypeSize) {
    struct Case {
        std::uint32_t size;
        double factor;
    };
    for (const Case c : {Case{11, 1.4}, Case{12, 1.15}, Case{10, 1.0}, Case{12, 2.0}, Case{9, 1.3}}) {
        BookLayoutSettings s = six_by_nine();
        s.font_size = c.size;
        s.line_height = c.factor;
        const double want = c.size * c.factor;
        const std::string label = std::to_string(c.size) + " pt x " + std::to_string(c.factor);
        for (bool chapter_mode : {false, true}) {
            TempDir dir;
            const fs::path out = dir.path() / "pitch.pdf";
            auto status = nodes_to_typst_pdf(testing::book_of({node("chapter", "Pitch", "body", {}, prose("Line", 40, 45))}),
                                             "Pitch", "Mira Ostrow", out, kResources, s, chapter_mode);
            ASSERT_TRUE(status.ok()) << status.error();
            EXPECT_NEAR(median_pitch(pdf_layout(out), s), want, 0.3) << label << (chapter_mode ? ", chapter" : ", book");
        }
        {
            TempDir dir;
            const fs::path out = dir.path() / "section.pdf";
            nlohmann::json blocks = nlohmann::json::array();
            for (int p = 0; p < 40; ++p)
                blocks.push_back({{"type", "paragraph"},
                                  {"content", {{{"type", "text"}, {"text", plain_words(45)}}}}});
            auto status = nodes_to_typst_pdf(testing::section_book("Pitch", {{"type", "doc"}, {"content", blocks}}),
                                             "Pitch", "", out, kResources,
                                             testing::single_document("The Glass Orchard", s), false);
            ASSERT_TRUE(status.ok()) << status.error();
            EXPECT_NEAR(median_pitch(pdf_layout(out), s), want, 0.3) << label << ", single section";
        }
    }
    // A paragraph's own line height, in a book set at 1.2.
    for (const double factor : {1.5, 2.0}) {
        BookLayoutSettings s = six_by_nine();
        s.line_height = 1.2;
        nlohmann::json blocks = nlohmann::json::array();
        for (int p = 0; p < 40; ++p)
            blocks.push_back({{"type", "paragraph"},
                              {"attrs", {{"lineHeight", fmt::format("{}", factor)}}},
                              {"content", {{{"type", "text"}, {"text", plain_words(45)}}}}});
        TempDir dir;
        const fs::path out = dir.path() / "own.pdf";
        const auto pages = export_book({node("chapter", "Own", "body", {}, testing::doc_of(blocks))}, s, out);
        EXPECT_NEAR(median_pitch(pages, s), 11 * factor, 0.3) << "paragraph line height " << factor;
    }
}

TEST(PdfPrint, TitlesAreRaggedAndUnhyphenatedCopyrightIsFlushLeft) {
    TempDir dir;
    const fs::path out = dir.path() / "titles.pdf";
    const std::string title = "The Half-Forgotten Window of the Manuscript Keeper's Unremembered Winter";
    const auto pages = export_book(
        {node("section", "Copyright", "front_matter", "copyright",
              "<p>Copyright 2026 Mira Ostrow. All rights reserved. No part of this book may be reproduced in any "
              "form without permission in writing from the publisher.</p><p>ISBN 978-0-00-000000-2</p>"
              "<p>Published by Lantern Press, Lisbon.</p>"),
         node("part", "Incomprehensibilities of Manuscripts and Their Keepers", "body"),
         node("chapter", title, "body", {}, prose("Ink", 3))},
        six_by_nine(), out);
    ASSERT_GT(pages.size(), 3u);
    const double space = 0.25 * 22;  // a word space at 22 pt, near enough
    int title_lines = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        for (const auto& l : pages[i].lines) {
            const double height = l.y_max - l.y_min;
            if (height < 20) continue;  // body type, heads and folios
            ++title_lines;
            EXPECT_NE(l.words.back().text.back(), '-') << "hyphenated title line: " << l.text();
            for (std::size_t w = 1; w < l.words.size(); ++w)
                EXPECT_LT(l.words[w].x_min - l.words[w - 1].x_max, 2 * space) << "stretched title line: " << l.text();
            // Centred: as much room on the left as on the right of the text block.
            const double left = l.x_min - (i % 2 == 0 ? (0.8 + 0.13) : 0.6) * 72;
            const double right = pages[i].width - (i % 2 == 0 ? 0.6 : (0.8 + 0.13)) * 72 - l.x_max;
            EXPECT_NEAR(left, right, 1.5) << l.text() << " on page " << i + 1;
        }
    }
    EXPECT_GE(title_lines, 4);  // both titles take two lines or more

    const PdfPage* copyright = nullptr;
    for (const auto& p : pages)
        if (page_has(p, "Lantern")) copyright = &p;
    ASSERT_NE(copyright, nullptr);
    const double left = copyright->lines.front().x_min;
    for (const auto& l : copyright->lines) {
        EXPECT_NEAR(l.x_min, left, 0.5) << "indented copyright line: " << l.text();
        for (std::size_t w = 1; w < l.words.size(); ++w)
            EXPECT_LT(l.words[w].x_min - l.words[w - 1].x_max, 4.0) << "justified copyright line: " << l.text();
    }
    EXPECT_TRUE(olvane::testing::keep_page_png(out, 1, "pdf-print-copyright"));
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (page_has(pages[i], "Half-Forgotten")) {
            EXPECT_TRUE(olvane::testing::keep_page_png(out, int(i + 1), "pdf-print-chapter-title"));
        }
}

TEST(PdfPrint, HeadsAndFoliosKeepClearOfTheTrim) {
    const double min_pt = 0.25 * 72;
    for (const char* place : {"footer-center", "header-outside"}) {
        TempDir dir;
        const fs::path out = dir.path() / "heads.pdf";
        BookLayoutSettings s = six_by_nine();
        s.numbering_position = place;
        auto nodes = three_chapter_book();
        nodes.push_back(node("chapter", "Thaw", "body", {}, prose("Melt", 40)));
        const auto pages = export_book(nodes, s, out);
        int heads = 0, folios = 0;
        for (std::size_t i = 0; i < pages.size(); ++i)
            for (const auto& l : pages[i].lines) {
                EXPECT_GE(l.y_min, min_pt) << place << ": '" << l.text() << "' on page " << i + 1;
                EXPECT_LE(l.y_max, pages[i].height - min_pt) << place << ": '" << l.text() << "' on page " << i + 1;
                if (l.y_max < s.margin_top * 72) ++heads;
                if (l.y_min > pages[i].height - s.margin_bottom * 72) ++folios;
            }
        EXPECT_GT(heads, 2) << place;
        if (std::string(place) == "footer-center") {
            EXPECT_GT(folios, 2);
            // The page after the last opener, kept for a look: its head and folio.
            for (std::size_t i = 0; i + 1 < pages.size(); ++i)
                if (page_has(pages[i], "Thaw") && page_has(pages[i], "Melt") && page_has(pages[i + 1], "Melt")) {
                    EXPECT_TRUE(olvane::testing::keep_page_png(out, int(i + 2), "pdf-print-head"));
                    break;
                }
        }
    }
}

TEST(PdfPrint, TitleAuthorAndLanguageInTheMetadata) {
    TempDir dir;
    const fs::path out = dir.path() / "meta.pdf";
    BookLayoutSettings s = six_by_nine();
    s.language = "pt-BR";
    export_book({node("chapter", "Um", "body", {}, "<p>Olá.</p>")}, s, out, "O Pomar \"de\" Vidro", "Mira Ostrow");
    const std::string info = olvane::testing::pdf_info(out);
    EXPECT_NE(info.find("Title:           O Pomar \"de\" Vidro"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Mira Ostrow"), std::string::npos) << info;
    const std::string xmp = olvane::testing::run_tool({"pdfinfo", "-meta", out.string()}).value_or("");
    EXPECT_NE(xmp.find("O Pomar &quot;de&quot; Vidro"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("Mira Ostrow"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("pt-BR"), std::string::npos) << xmp;
}

// The families the print presets and the default layout name, as far as the
// build ships them (an ebook preset's reader font is the reader's business).
std::vector<std::string> preset_families() {
    std::vector<std::string> out = {BookLayoutSettings{}.font_family};
    std::ifstream in(std::string(OLVANE_FIXTURES_DIR) + "/export/presets.json");
    const auto presets = nlohmann::json::parse(in, nullptr, false);
    for (const auto& p : presets.is_array() ? presets : nlohmann::json::array()) {
        const std::string family = p.value("font_family", "");
        std::string stem;
        for (char c : family)
            if (c != ' ') stem += c;
        bool shipped = false;
        for (const auto& f : fs::directory_iterator(kResources / "fonts"))
            shipped = shipped || f.path().filename().string().rfind(stem, 0) == 0;
        if (shipped && std::find(out.begin(), out.end(), family) == out.end()) out.push_back(family);
    }
    return out;
}

TEST(PdfPrint, PresetFamiliesSetEveryLanguageInAllFourStylesWithoutFallback) {
    const std::vector<std::string> lines = {
        "English: \u201cIt\u2019s late\u201d \u2013 she said \u2014 isn\u2019t it? \u2026 \u2018Yes.\u2019 \u00a9 2026",
        "Fran\u00e7ais : \u00ab O\u00f9 est l\u2019\u00e9t\u00e9 ? \u00bb \u0153uvre, c\u0153ur, \u00c7, \u00c0, \u00c9, "
        "\u00c8, \u00ca, \u00cb, \u00ce, \u00cf, \u00d4, \u00d9, \u00db, \u00dc, \u0178, \u00e6",
        "Deutsch: \u201eGr\u00f6\u00dfe\u201c und \u201aMa\u00df\u2018 \u2013 \u00c4pfel, \u00d6l, \u00dcbermut",
        "Espa\u00f1ol: \u00bfQu\u00e9 pas\u00f3? \u00a1Ol\u00e9! \u2014 ni\u00f1o, ping\u00fcino, \u00c1 \u00c9 \u00cd "
        "\u00d3 \u00da \u00d1",
        "Polski: \u201eZa\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144\u201d \u2013 \u0104 \u0106 "
        "\u0118 \u0141 \u0143 \u015a \u0179 \u017b",
        "T\u00fcrk\u00e7e: \u201c\u0130stanbul\u2019da \u0131l\u0131k bir g\u00fcn\u201d \u2013 \u011e \u011f \u015e "
        "\u015f",
        "Portugu\u00eas: \u201cN\u00e3o h\u00e1 cora\u00e7\u00e3o\u201d \u2013 a\u00e7\u00e3o, \u00e0, \u00e2, \u00f5, "
        "\u00c3, \u00d5",
    };
    for (const std::string& family : preset_families()) {
        std::string main = "#set page(width: 8in, height: auto, margin: 0.3in)\n#set text(font: \"" + family +
                           "\", size: 9pt)\n";
        for (const auto& line : lines)
            for (const char* style : {"regular", "bold", "italic", "bold italic"})
                main += std::string("#text(weight: \"") + (std::string(style).find("bold") != std::string::npos ? "bold" : "regular") +
                        "\", style: \"" + (std::string(style).find("italic") != std::string::npos ? "italic" : "normal") +
                        "\")[" + line + "]\n\n";
        TempDir dir;
        const fs::path out = dir.path() / "languages.pdf";
        auto status = compile_typst_pdf(TypstSource{main, {}}, kResources, out);
        ASSERT_TRUE(status.ok()) << status.error();
        std::string stem;
        for (char c : family)
            if (c != ' ') stem += c;
        // Every font of the file is a face of the family: no glyph came from elsewhere.
        const std::string fonts = olvane::testing::pdf_fonts(out);
        std::istringstream table(fonts);
        std::string row;
        int faces = 0;
        for (int n = 0; std::getline(table, row); ++n) {
            if (n < 2 || row.empty()) continue;
            std::string name = row.substr(0, row.find(' '));
            if (const auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
            EXPECT_EQ(name.rfind(stem, 0), 0u) << family << " fell back to " << name << "\n" << fonts;
            ++faces;
        }
        EXPECT_EQ(faces, 4) << family << "\n" << fonts;
    }
}

// Every print layout a writer can pick: the print presets, the defaults and
// the book settings dialog's defaults.
std::vector<std::pair<std::string, BookLayoutSettings>> every_layout() {
    std::vector<std::pair<std::string, BookLayoutSettings>> out;
    for (const auto& preset : commands::export_presets::builtin_presets())
        if (preset.format == "pdf")  // e-book presets make no PDF
            out.emplace_back(preset.id, commands::export_presets::preset_to_layout_settings(preset, "fiction"));
    out.emplace_back("defaults", BookLayoutSettings{});
    out.emplace_back("dialog defaults",
                     parse_book_layout_settings(R"({"trimSize":"trade","marginTop":20,"marginBottom":20,)"
                                                R"("marginInner":22,"marginOuter":18,"bodySize":"12","lineSpacing":"1.5",)"
                                                R"("headingFont":"Crimson Pro"})"));
    return out;
}

// A 200-character chapter title on every layout: the running head is one
// line inside the text block, shortened with an ellipsis, and no ink on any
// page comes closer than 0.25 in to the trim.
TEST(PdfPrint, LongTitlesMakeOneLineHeadsClearOfTheTrimOnEveryLayout) {
    std::string title = "The Long and Winding Account of";
    while (title.size() < 200) title += " the Keeper of Lanterns";
    title.resize(200);
    const double min_pt = 0.25 * 72;
    for (const auto& [name, layout] : every_layout()) {
        for (const char* place : {"footer-center", "header-outside"}) {
            BookLayoutSettings s = layout;
            s.numbering_position = place;
            TempDir dir;
            const fs::path out = dir.path() / "long-title.pdf";
            const auto pages = export_book({node("section", "Contents", "front_matter", "toc"),
                                            node("part", title, "body"),
                                            node("chapter", title, "body", {}, prose("Lamp", 30))},
                                           s, out, title);
            ASSERT_GT(pages.size(), 4u) << name;
            int heads = 0;
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const PdfPage& p = pages[i];
                std::vector<const PdfLine*> above;
                for (const auto& l : p.lines) {
                    const std::string where = name + ", " + place + ": '" + l.text() + "' on page " + std::to_string(i + 1);
                    EXPECT_GE(l.y_min, min_pt) << where;
                    EXPECT_LE(l.y_max, p.height - min_pt) << where;
                    EXPECT_GE(l.x_min, min_pt) << where;
                    EXPECT_LE(l.x_max, p.width - min_pt) << where;
                    if (l.y_max < s.margin_top * 72) above.push_back(&l);
                }
                if (above.empty()) continue;
                ++heads;
                // One line: its pieces (a title, a folio beside it) stand on one baseline.
                for (const PdfLine* l : above)
                    EXPECT_NEAR(l->y_max, above.front()->y_max, 1.0)
                        << name << ", " << place << ": a head of more than one line on page " << i + 1 << ": " << l->text();
                // Inside the text block's width.
                const bool recto = i % 2 == 0;
                const double inside = (s.margin_inside + s.gutter) * 72;
                const double left = recto ? inside : s.margin_outside * 72;
                const double right = p.width - (recto ? s.margin_outside * 72 : inside);
                for (const PdfLine* l : above) {
                    EXPECT_GE(l->x_min, left - 1) << name << ", page " << i + 1;
                    EXPECT_LE(l->x_max, right + 1) << name << ", page " << i + 1;
                    if (l->text().find("Keeper") != std::string::npos) {
                        EXPECT_NE(l->text().find("\u2026"), std::string::npos) << l->text();
                    }
                }
            }
            EXPECT_GT(heads, 1) << name << ", " << place;
        }
    }
}

// Chinese and Japanese lines print in the CJK face of the book's kind and
// language, Greek and Cyrillic in the body family or its own kind's
// fallback; every face is embedded.
TEST(PdfPrint, ChineseJapaneseGreekAndCyrillicPrintInEmbeddedFonts) {
    struct Case {
        std::string language, family, cjk_face;
    };
    const std::string chinese = "\u96e8\u591c\u91cc\u7684\u706f\u5854\u3002", japanese = "\u3072\u3089\u304c\u306a\u3068\u30ab\u30bf\u30ab\u30ca\u3002",
                      greek = "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", cyrillic = "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430";
    for (const Case& c : {Case{"zh", "EB Garamond", "NotoSerifCJKsc"}, Case{"ja", "Inter", "NotoSansCJKjp"}}) {
        BookLayoutSettings s = six_by_nine();
        s.language = c.language;
        s.font_family = c.family;
        TempDir dir;
        const fs::path out = dir.path() / "scripts.pdf";
        const std::string body = "<p>" + chinese + "</p><p>" + japanese + "</p><p>" + greek + " " + cyrillic + "</p>";
        export_book({node("chapter", "\u7b2c\u4e00\u7ae0 " + chinese, "body", {}, body)}, s, out, "\u706f\u5854");
        const std::string text = olvane::testing::run_tool({"pdftotext", out.string(), "-"}).value_or("");
        for (const std::string& line : {chinese, japanese, greek, cyrillic})
            EXPECT_NE(text.find(line), std::string::npos) << c.language << ": " << line << " missing in\n" << text;
        const std::string fonts = olvane::testing::pdf_fonts(out);
        EXPECT_NE(fonts.find(c.cjk_face), std::string::npos) << c.language << "\n" << fonts;
        EXPECT_EQ(fonts.find(" no "), std::string::npos) << "a font is not embedded:\n" << fonts;
        EXPECT_EQ(fonts.find("Libertinus"), std::string::npos) << "a glyph fell back to the engine's own font:\n" << fonts;
    }
}

// Each family the book settings offer prints as itself or as the family the
// dialog names beside it, and any glyph it lacks comes from its own kind.
TEST(PdfPrint, EveryOfferedFamilyPrintsAsTheDialogNamesIt) {
    struct Case {
        const char* family;
        const char* printed;   //!< PostScript name stem of the faces
        const char* fallback;  //!< the kind's fallback
    };
    const Case cases[] = {
        {"Arial", "LiberationSans", "LiberationSans"},        {"Cardo", "Cardo", "LiberationSerif"},
        {"Comic Neue", "ComicNeue", "LiberationSans"},        {"Crimson Pro", "CrimsonPro", "LiberationSerif"},
        {"EB Garamond", "EBGaramond", "LiberationSerif"},     {"Fredoka", "Fredoka", "LiberationSans"},
        {"Helvetica", "LiberationSans", "LiberationSans"},    {"Inter", "Inter", "LiberationSans"},
        {"JetBrains Mono", "JetBrainsMono", "LiberationMono"}, {"Libre Baskerville", "LibreBaskerville", "LiberationSerif"},
        {"Libre Caslon Text", "LibreCaslonText", "LiberationSerif"}, {"Lora", "Lora", "LiberationSerif"},
        {"Montserrat", "Montserrat", "LiberationSans"},       {"Oswald", "Oswald", "LiberationSans"},
        {"Playfair Display", "PlayfairDisplay", "LiberationSerif"}, {"Raleway", "Raleway", "LiberationSans"},
        {"Roboto", "Roboto", "LiberationSans"},               {"Times New Roman", "LiberationSerif", "LiberationSerif"},
    };
    const std::string line =
        "\u201cIt\u2019s late\u201d \u2013 \u00ab l\u2019\u00e9t\u00e9 \u00bb \u0153uvre \u201eGr\u00f6\u00dfe\u201c "
        "\u00bfQu\u00e9? Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144 \u0130stanbul \u0131\u011f\u015f "
        "a\u00e7\u00e3o \u2026 \u00a9 \u2116 \u0152 \u0141";
    nlohmann::json blocks = nlohmann::json::array();
    for (const char* mark : {"", "bold", "italic"}) {
        nlohmann::json run = {{"type", "text"}, {"text", line}};
        if (*mark) run["marks"] = {{{"type", mark}}};
        blocks.push_back({{"type", "paragraph"}, {"content", {run}}});
    }
    const auto document = testing::section_book("", {{"type", "doc"}, {"content", blocks}});
    for (const Case& c : cases) {
        BookLayoutSettings s = six_by_nine();
        s.font_family = c.family;
        TempDir dir;
        const fs::path out = dir.path() / "family.pdf";
        ASSERT_TRUE(nodes_to_typst_pdf(document, "", "", out, kResources, testing::single_document("Families", s), false)
                        .ok())
            << c.family;
        std::istringstream table(olvane::testing::pdf_fonts(out));
        std::string row;
        bool own = false;
        for (int n = 0; std::getline(table, row); ++n) {
            if (n < 2 || row.empty()) continue;
            std::string name = row.substr(0, row.find(' '));
            if (const auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
            own = own || name.rfind(c.printed, 0) == 0;
            EXPECT_TRUE(name.rfind(c.printed, 0) == 0 || name.rfind(c.fallback, 0) == 0)
                << c.family << " took glyphs from " << name;
        }
        EXPECT_TRUE(own) << c.family << " does not print as " << c.printed;
    }
}

// What the editor shows as italic prints italic: a dedication the writer set
// all in italic on a page set in italic, and a block quotation (emphasis in it
// included) as the editor shows it.
TEST(PdfPrint, ItalicStaysItalicInTheDedicationAndInQuotations) {
    nlohmann::json italic = {{"type", "text"}, {"text", "For Ada, who kept the lamp lit"}, {"marks", {{{"type", "italic"}}}}};
    const std::string dedication = testing::doc_of({{{"type", "paragraph"}, {"content", {italic}}}});
    nlohmann::json quote = {{"type", "blockquote"},
                            {"content", {{{"type", "paragraph"},
                                          {"content", {{{"type", "text"}, {"text", "The sea keeps "}},
                                                       {{"type", "text"}, {"text", "every"}, {"marks", {{{"type", "italic"}}}}},
                                                       {{"type", "text"}, {"text", " promise it is asked to keep."}}}}}}}};
    TempDir dir;
    const fs::path out = dir.path() / "italic.pdf";
    const auto pages = export_book({node("section", "Dedication", "front_matter", "dedication", dedication),
                                    node("section", "Epigraph", "front_matter", "epigraph", dedication),
                                    node("chapter", "Tide", "body", {}, testing::doc_of(nlohmann::json::array({quote})))},
                                   six_by_nine(), out);
    int checked = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!page_has(pages[i], "For Ada") && !page_has(pages[i], "promise")) continue;
        const std::string n = std::to_string(i + 1);
        const std::string fonts =
            olvane::testing::run_tool({"pdffonts", "-f", n, "-l", n, out.string()}).value_or("<pdffonts failed>");
        EXPECT_NE(fonts.find("EBGaramond-Italic"), std::string::npos) << "page " << n << "\n" << fonts;
        EXPECT_EQ(fonts.find("EBGaramond-Regular"), std::string::npos) << "upright text on page " << n << "\n" << fonts;
        ++checked;
    }
    std::string all;
    for (const auto& p : pages)
        for (const auto& l : p.lines) all += l.text() + "\n";
    EXPECT_EQ(checked, 3) << all;
}

}  // namespace
}  // namespace olvane::convert
