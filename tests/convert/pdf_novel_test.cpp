// A novel's pages as a book designer reads them: the scene-break ornament and
// the paragraph after it, headings inside a section, pictures, the contents.
// The pages are kept in the test artifacts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/export_presets.h"
#include "convert/export_nodes.h"
#include "convert/layout_settings.h"
#include "convert/pdf_tools.h"
#include "convert/typst_pdf.h"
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
// Both paths come in as macros from the build: kResources goes to each export as its resource
// folder, kFixtures holds the test picture.
const fs::path kFixtures = OLVANE_FIXTURES_DIR;

// Filler prose with a known opening: `first`, then n words and a full stop, so words("Before", 3)
// is "Before harbour harbour lantern." and counts n + 1 words. The distinct opening word is what
// find_line later looks for.
std::string words(const std::string& first, int n) {
    std::string text = first;
    for (int w = 0; w < n; ++w) text += (w % 5 == 2 ? " lantern" : " harbour");
    return text + ".";
}

// Only the first paragraph opens with `first`; the others open with "And". So paragraphs("After",
// 3) gives one "After" paragraph that directly follows whatever came before it, and two "And"
// paragraphs that follow a paragraph. A count of 0 gives an empty string.
std::string paragraphs(const std::string& first, int count, int each = 50) {
    std::string html;
    for (int p = 0; p < count; ++p) html += "<p>" + words(p == 0 ? first : "And", each) + "</p>";
    return html;
}

// Sizes are in inches and type in points. The text block is 6 - 0.8 - 0.13 - 0.6 = 4.47 in wide
// (321.84 pt) and 7.5 in high (540 pt). Some tests repeat these numbers literally when they
// compute a centre, so a change here must be made there too.
BookLayoutSettings novel_layout() {
    BookLayoutSettings s;
    s.trim_width = 6;
    s.trim_height = 9;
    s.margin_top = 0.75;
    s.margin_bottom = 0.75;
    s.margin_inside = 0.8;
    s.margin_outside = 0.6;
    s.gutter = 0.13;
    s.font_family = "EB Garamond";
    s.font_size = 11;
    s.line_height = 1.3;
    return s;
}

// A failed export is recorded but does not stop the test here, because gtest's ASSERT macros need
// a function that returns void. Callers therefore check for the lines or the page count they need
// before using them.
std::vector<PdfPage> export_book(const std::vector<NodeRow>& nodes, const BookLayoutSettings& layout,
                                 const fs::path& out) {
    auto status = nodes_to_typst_pdf(testing::book_of(nodes), "The Glass Orchard", "Mira Ostrow", out, kResources,
                                     layout, false);
    EXPECT_TRUE(status.ok()) << status.error();
    return pdf_layout(out);
}

// The page and line whose text starts with `start`.
std::pair<int, const PdfLine*> find_line(const std::vector<PdfPage>& pages, const std::string& start) {
    // rfind with position 0 is a prefix test, so a text further along a line does not match. The
    // search runs in page order and the first match wins. The pointer leads into `pages`, which
    // must outlive it.
    for (std::size_t i = 0; i < pages.size(); ++i)
        for (const auto& l : pages[i].lines)
            if (l.text().rfind(start, 0) == 0) return {int(i), &l};
    // Page -1 goes with the null pointer. Callers test the pointer before they use the page, since
    // -1 would index outside the vector.
    return {-1, nullptr};
}

// The left edge of the text block on page `index` (0-based; odd pages are rectos).
double block_left(const BookLayoutSettings& s, int index) {
    // The gutter counts on rectos only, where the inside margin is on the left. With novel_layout,
    // index 0 gives (0.8 + 0.13) * 72 = 66.96 pt and index 1 gives 0.6 * 72 = 43.2 pt.
    return (index % 2 == 0 ? s.margin_inside + s.gutter : s.margin_outside) * 72;
}

// Each style is exported between two runs of paragraphs, then judged by positions on the page: the
// left edge of the paragraph after the break, and the middle of the ornament if the style has one
// that can be read as text.
TEST(PdfNovel, SceneBreaksSetTheFleuronAndTheNextParagraphFlushLeft) {
    struct Case {
        const char* style;
        const char* ornament;  //!< the text pdftotext reads for it, empty for none
    };
    for (const Case c : {Case{"fleuron", "\u2767"}, Case{"asterisks", "*"}, Case{"line", ""}, Case{"blank", ""}}) {
        TempDir dir;
        const fs::path out = dir.path() / "break.pdf";
        BookLayoutSettings s = novel_layout();
        s.scene_break_style = c.style;
        const auto pages = export_book(
            {node("chapter", "Harbour", "body", {}, paragraphs("Before", 3) + "<hr/>" + paragraphs("After", 3))}, s,
            out);
        const auto [page, after] = find_line(pages, "After");
        ASSERT_NE(after, nullptr) << c.style;
        // The first "And" is the second paragraph before the break. It shows that this layout does
        // indent, without which the flush-left check below would pass for a book with no indents
        // at all.
        const auto [indented_page, indented] = find_line(pages, "And");
        ASSERT_NE(indented, nullptr);
        // Paragraphs that follow paragraphs are indented; the one after the break is not.
        EXPECT_GT(indented->x_min - block_left(s, indented_page), 5.0) << c.style;
        EXPECT_NEAR(after->x_min, block_left(s, page), 0.5) << c.style << ": the paragraph after the break is indented";
        // An empty ornament starts with its terminating zero, so the "line" and "blank" styles
        // skip the search. An empty prefix would otherwise match the first line of the book.
        if (*c.ornament) {
            const auto [at, mark] = find_line(pages, c.ornament);
            ASSERT_NE(mark, nullptr) << c.style << " sets no " << c.ornament;
            // The middle of the text block, not of the sheet, as the two differ by the margins: on
            // index 0 it is 66.96 + 321.84 / 2 = 227.88 pt, while the sheet's middle is 216. The
            // literals repeat novel_layout.
            const double centre = block_left(s, at) + (6 - 0.8 - 0.13 - 0.6) * 72 / 2;
            EXPECT_NEAR((mark->x_min + mark->x_max) / 2, centre, 1.0) << c.style;
        }
        // The body face is EB Garamond, so finding Cardo among the PDF's fonts shows that the
        // fleuron was set from a font of its own.
        if (std::string(c.style) == "fleuron") {
            EXPECT_NE(olvane::testing::pdf_fonts(out).find("Cardo"), std::string::npos)
                << olvane::testing::pdf_fonts(out);
            // find_line counts pages from 0 and the PDF tools count from 1, hence page + 1 here
            // and wherever a page is rendered.
            EXPECT_EQ(olvane::testing::pdf_page_text(out, page + 1).find("\u00a7"), std::string::npos);
            EXPECT_TRUE(olvane::testing::keep_page_png(out, page + 1, "pdf-novel-scene-break", 80));
        }
    }
}

// The chapter has a level 2 heading in its text and is followed by a separate section node. Both
// headings must share the page of the chapter's first paragraph.
TEST(PdfNovel, AHeadingInsideASectionStaysOnItsPage) {
    TempDir dir;
    const fs::path out = dir.path() / "heading.pdf";
    nlohmann::json blocks = nlohmann::json::array();
    auto paragraph = [](const std::string& text) {
        return nlohmann::json{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}};
    };
    blocks.push_back(paragraph(words("Before", 60)));
    blocks.push_back({{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", {{{"type", "text"}, {"text", "The Quay"}}}}});
    blocks.push_back(paragraph(words("Under", 60)));
    // The whole text is 61 + 61 + 51 + 51 = 224 words, too little to fill a page of this trim, so
    // if the page changes, a heading caused it.
    const auto pages = export_book({node("chapter", "Harbour", "body", {}, testing::doc_of(blocks)),
                                    node("section", "Tide", "body", {}, paragraphs("Second", 2))},
                                   novel_layout(), out);
    const auto [before_page, before] = find_line(pages, "Before");
    const auto [head_page, head] = find_line(pages, "The Quay");
    const auto [tide_page, tide] = find_line(pages, "Tide");
    // These come before the page comparisons because a line that is not found has page -1, and two
    // missing lines would compare as equal.
    ASSERT_NE(before, nullptr);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(tide, nullptr);
    EXPECT_EQ(head_page, before_page) << "the in-section heading starts a new page";
    EXPECT_EQ(tide_page, before_page) << "a section's title starts a new page";
}

// Rows of the picture's red pixels on a page rendered at 72 dpi: points from the top left.
struct Box {
    // The starting values are inside out, so the first red pixel replaces all four. A box that
    // still has x_max below x_min means that no red was found or that the page could not be
    // rendered.
    double x_min = 1e9, y_min = 1e9, x_max = -1, y_max = -1;
};
// Takes the page number counted from 1, as pdftoppm does. A failed tool, a wrong format or a short
// file all give the untouched empty box, which the caller has to test for.
Box red_box(const fs::path& pdf, int page) {
    TempDir dir;
    const fs::path stem = dir.path() / "page";
    const std::string p = std::to_string(page);
    Box box;
    // At 72 dpi one pixel is one point, so pixel positions can be compared directly with the line
    // positions from pdf_layout. With -singlefile the output is named stem.ppm, without a page
    // number in it.
    if (!olvane::testing::run_tool({"pdftoppm", "-r", "72", "-f", p, "-l", p, "-singlefile", pdf.string(), stem.string()}))
        return box;
    std::ifstream in(stem.string() + ".ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Exactly one whitespace byte stands between the PPM header and the pixels. Left unread, it
    // would shift every colour channel by one byte.
    in.get();
    std::vector<unsigned char> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is checked before any pixel is addressed, and the multiplication starts in size_t
    // so that it is not done in int.
    if (magic != "P6" || px.size() < std::size_t(w) * h * 3) return box;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows follow each other from the top, three bytes to a pixel. On a page 432 pixels
            // wide, the pixel at x = 1, y = 2 starts at byte (2 * 432 + 1) * 3 = 2595.
            const unsigned char* c = &px[(std::size_t(y) * w + x) * 3];
            // The limits leave some room around pure red, so slightly blended pixels still count,
            // while black text and white paper do not.
            if (c[0] > 180 && c[1] < 90 && c[2] < 90) {
                box.x_min = std::min(box.x_min, double(x));
                // The far edges are the pixel's outer side: a single red pixel at column 10 gives
                // a box from 10 to 11, and the middle comes out at 10.5.
                box.x_max = std::max(box.x_max, double(x + 1));
                box.y_min = std::min(box.y_min, double(y));
                box.y_max = std::max(box.y_max, double(y + 1));
            }
        }
    return box;
}

// The picture's place is measured from the rendered pixels, and the text around it from
// pdf_layout; both are in points from the top left.
TEST(PdfNovel, PicturesAreCentredWithRoomAboveAndBelow) {
    std::ifstream file(kFixtures / "pdf" / "red.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes: 3 bytes of input need
    // 4 characters and the zero, 5 in all.
    std::string b64(sodium_base64_ENCODED_LEN(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that terminating zero, which would otherwise end up inside the data URL, between the
    // base64 text and the closing quote.
    b64.resize(b64.size() - 1);
    TempDir dir;
    const fs::path out = dir.path() / "picture.pdf";
    const BookLayoutSettings s = novel_layout();
    const auto pages = export_book(
        {node("chapter", "Harbour", "body", {},
              "<p>" + words("Before", 40) + "</p><img src=\"data:image/png;base64," + b64 + "\"><p>" + words("After", 40) +
                  "</p>")},
        s, out);
    const auto [page, after] = find_line(pages, "After");
    ASSERT_NE(after, nullptr);
    // Looks on the page where "After" begins, so the picture and the paragraph below it are
    // expected to share a page.
    const Box box = red_box(out, page + 1);
    ASSERT_GT(box.x_max, box.x_min) << "no picture on the page";
    const double left = block_left(s, page), width = (6 - 0.8 - 0.13 - 0.6) * 72;
    EXPECT_NEAR((box.x_min + box.x_max) / 2, left + width / 2, 1.5) << "the picture is not centred";
    // The line above ends, and the line below starts, clear of the picture by about a line.
    const PdfLine* above = nullptr;
    // Each match replaces the one before, so the last line in the page's order that ends above the
    // picture is kept. The half point allows for the picture's edge being rounded to whole pixels.
    for (const auto& l : pages[page].lines)
        if (l.y_max <= box.y_min + 0.5) above = &l;
    ASSERT_NE(above, nullptr);
    // 0.8 of the 11 pt type size is 8.8 pt, the least gap accepted on either side.
    EXPECT_GE(box.y_min - above->y_max, 0.8 * 11) << "text touches the picture above";
    EXPECT_GE(after->y_min - box.y_max, 0.8 * 11) << "text touches the picture below";
    EXPECT_TRUE(olvane::testing::keep_page_png(out, page + 1, "pdf-novel-picture", 80));
}

TEST(PdfNovel, ContentsTakesItsOwnTitleListsPartsAndOnlyWhatFollowsIt) {
    TempDir dir;
    const fs::path out = dir.path() / "contents.pdf";
    BookLayoutSettings s = novel_layout();
    s.language = "fr";
    // The order of the nodes matters: the title page and the foreword stand before the contents
    // node and must be missing from the list, while the prologue stands after it and must be the
    // first entry.
    const auto pages = export_book(
        {
            node("section", "Titre", "front_matter", "title_page"),
            node("section", "Avant-propos", "front_matter", "foreword", paragraphs("Avant", 2)),
            node("section", "Table des mati\u00e8res", "front_matter", "toc"),
            node("section", "Prologue", "front_matter", "prologue", paragraphs("Prologue", 2)),
            node("part", "Premi\u00e8re partie", "body"),
            node("chapter", "Le verger", "body", {}, paragraphs("Pomme", 3)),
            node("chapter", "La serre", "body", {}, paragraphs("Vitre", 3)),
            node("part", "Deuxi\u00e8me partie", "body"),
            node("chapter", "Le givre", "body", {}, paragraphs("Givre", 3)),
        },
        s, out);
    // The whole line must equal the title given to the node. The outer loop ends once a page is
    // found, so a later page with the same line does not replace it.
    int contents = -1;
    for (std::size_t i = 0; i < pages.size() && contents < 0; ++i)
        for (const auto& l : pages[i].lines)
            if (l.text() == "Table des mati\u00e8res") contents = int(i);
    ASSERT_GE(contents, 0) << "the contents page does not carry its own title";
    std::vector<std::string> entries;
    std::vector<double> lefts;
    for (const auto& l : pages[contents].lines) {
        // Passes over the title and over lines of a single word, such as a page number standing
        // alone; an entry has at least a title and its number.
        if (l.text() == "Table des mati\u00e8res" || l.words.size() < 2) continue;
        std::string title;
        for (const auto& w : l.words) {
            // The title ends where the leader dots begin, whether they are read as one run or as
            // single dots. A line read as "Le verger ..... 7" gives "Le verger".
            if (w.text.find("..") != std::string::npos || w.text == "." ) break;
            title += (title.empty() ? "" : " ") + w.text;
        }
        entries.push_back(title);
        lefts.push_back(l.x_min);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Prologue", "Premi\u00e8re partie", "Le verger", "La serre",
                                                 "Deuxi\u00e8me partie", "Le givre"}));
    // The comparison above does not stop the test on a mismatch, so the count is checked again
    // before indexing. Entries 1 and 4 are the parts, entry 2 is the first chapter of the first
    // part.
    if (lefts.size() == 6) {
        EXPECT_GT(lefts[2], lefts[1] + 5) << "chapters stand under their part";
        EXPECT_NEAR(lefts[4], lefts[1], 0.5);
    }
    EXPECT_TRUE(olvane::testing::keep_page_png(out, contents + 1, "pdf-novel-contents", 80));
    // The opener of the first chapter and the spread after it.
    const std::vector<PdfPage> body(pages.begin() + contents + 1, pages.end());
    // The search runs over the pages after the contents because "Le verger" is also an entry there
    // and would be found first. The next line turns the index back into one of the whole book:
    // contents at 2 and a match at body index 4 give 2 + 1 + 4 = 7.
    auto [opener, first] = find_line(body, "Le verger");
    opener += contents + 1;
    if (first) {
        EXPECT_TRUE(olvane::testing::keep_page_png(out, opener + 1, "pdf-novel-opener", 80));
        EXPECT_TRUE(olvane::testing::keep_page_png(out, opener + 2, "pdf-novel-body-verso", 80));
        EXPECT_TRUE(olvane::testing::keep_page_png(out, opener + 3, "pdf-novel-body-recto", 80));
    }
}

// The contents follow the tree: a chapter at the top of the tree after a part
// stands beside the parts, not under the last of them.
TEST(PdfNovel, ContentsFollowTheTree) {
    // Gives a node an explicit id and parent. An empty parent puts it at the top of the tree,
    // whatever node comes before it in the list.
    auto placed = [](NodeRow n, std::string id, std::optional<std::string> parent) {
        n.id = std::move(id);
        n.parent_id = std::move(parent);
        return n;
    };
    TempDir dir;
    const fs::path out = dir.path() / "tree.pdf";
    const auto pages = export_book(
        {
            placed(node("section", "Contents", "front_matter", "toc"), "toc", {}),
            placed(node("part", "Part One", "body"), "p1", {}),
            placed(node("chapter", "Orchard", "body", {}, paragraphs("Apple", 2)), "c1", "p1"),
            placed(node("part", "Part Two", "body"), "p2", {}),
            placed(node("chapter", "Frost", "body", {}, paragraphs("Rime", 2)), "c2", "p2"),
            placed(node("chapter", "About the Author", "body", {}, paragraphs("Born", 1)), "c3", {}),
            placed(node("chapter", "Notes", "back_matter", {}, paragraphs("Note", 1)), "n1", {}),
        },
        novel_layout(), out);
    // Left edge of each entry on the contents page, matched by prefix because the leader and page
    // number follow the title on the same line.
    std::map<std::string, double> left;
    for (const auto& p : pages) {
        if (!std::any_of(p.lines.begin(), p.lines.end(), [](const PdfLine& l) { return l.text() == "Contents"; }))
            continue;
        for (const auto& l : p.lines)
            for (const char* entry : {"Part One", "Orchard", "Part Two", "Frost", "About the Author", "Notes"})
                if (l.text().rfind(entry, 0) == 0) left[entry] = l.x_min;
        // Reads the first page with a "Contents" line and then stops, so the chapter headings
        // further on cannot overwrite the positions of the entries.
        break;
    }
    // This also guards the lookups below: operator[] on a missing entry would insert 0 and compare
    // against that.
    ASSERT_EQ(left.size(), 6u) << "the contents page lists every entry";
    EXPECT_GT(left["Orchard"], left["Part One"] + 5) << "a part's chapters stand under it";
    EXPECT_GT(left["Frost"], left["Part Two"] + 5);
    EXPECT_NEAR(left["About the Author"], left["Part Two"], 0.5) << "a top-level chapter is not in the part before it";
    EXPECT_NEAR(left["Notes"], left["Part Two"], 0.5);
}

// A long copyright page stays on the title page's verso at every print
// trim: the block rises, or its type tightens, rather than spilling its last
// paragraph onto a page of its own and moving every page after it.
TEST(PdfNovel, ALongCopyrightStaysOnOnePageAtEveryTrim) {
    std::string copyright;
    for (const char* p :
         {"Copyright \u00a9 2026 Mira Ostrow. All rights reserved. No part of this book may be reproduced, stored in a "
          "retrieval system or transmitted in any form or by any means without the written permission of the "
          "publisher, except for brief quotations in reviews.",
          "This is a work of fiction. Names, characters, places and incidents are the products of the author's "
          "imagination or are used fictitiously, and any resemblance to actual persons, living or dead, events or "
          "places is entirely coincidental.",
          "First published in 2026 by Harbour Lantern Press, 14 Orchard Lane, Wexmoor. Cover design by Ilse Varga; "
          "cover photograph by Tomas Reuel. Set in EB Garamond by the author.",
          "A catalogue record for this book is available from the national library. ISBN 978-1-23456-789-7 "
          "(paperback); ISBN 978-1-23456-790-3 (e-book). Printed and bound on paper from responsibly managed "
          "forests.",
          "The epigraph is quoted from a letter of 1911 in the public domain. The lines on page 42 are the author's "
          "own. Every effort has been made to trace holders of copyright; the publisher will be glad to mend any "
          "omission in later printings."})
        copyright += std::string("<p>") + p + "</p>";
    for (const char* id : {"kdp-5x8", "kdp-5.5x8.5", "kdp-6x9", "ingram-5.5x8.5", "ingram-6x9"}) {
        SCOPED_TRACE(id);
        auto preset = commands::export_presets::find_preset(id);
        ASSERT_TRUE(preset.ok()) << preset.error();
        BookLayoutSettings s = commands::export_presets::preset_to_layout_settings(*preset, "fiction");
        // The preset's own size and line height are replaced, so the same amount of text has to
        // fit on each trim and only the page differs.
        s.font_size = 11;
        s.line_height = 1.4;
        TempDir dir;
        const fs::path out = dir.path() / "copyright.pdf";
        const auto pages = export_book({node("section", "Title", "front_matter", "title_page"),
                                        node("section", "Copyright", "front_matter", "copyright", copyright),
                                        node("section", "Dedication", "front_matter", "dedication", "<p>For Ada.</p>"),
                                        node("chapter", "Harbour", "body", {}, paragraphs("Tide", 2))},
                                       s, out);
        // Title recto, copyright verso, dedication recto, a blank verso, the chapter's recto.
        ASSERT_EQ(pages.size(), 5u);
        auto has = [&](int page, const std::string& words) {
            std::string text;
            for (const auto& l : pages[page].lines) text += l.text() + " ";
            return text.find(words) != std::string::npos;
        };
        EXPECT_TRUE(has(1, "Copyright")) << "the copyright opens the verso";
        EXPECT_TRUE(has(1, "later printings.")) << "its last paragraph is on the same page";
        EXPECT_TRUE(has(2, "For Ada.")) << "the dedication stands on the recto after it";
        EXPECT_TRUE(has(4, "Harbour"));
    }
}

// A long title rises on its title page rather than spill onto a page of
// its own at the smallest print trim.
TEST(PdfNovel, ALongTitleStaysOnTheTitlePage) {
    auto preset = commands::export_presets::find_preset("kdp-5x8");
    ASSERT_TRUE(preset.ok()) << preset.error();
    const BookLayoutSettings s = commands::export_presets::preset_to_layout_settings(*preset, "fiction");
    const std::string title = "The Long Winter of the Glass Orchard Keeper and the Lantern Harbour Ferry That Never "
                              "Came Back";
    TempDir dir;
    const fs::path out = dir.path() / "title.pdf";
    // Called directly because export_book always uses its own short book title, and the title page
    // is judged here by the title passed as an argument.
    auto status = nodes_to_typst_pdf(testing::book_of({node("section", "Title", "front_matter", "title_page"),
                                                       node("section", "Copyright", "front_matter", "copyright"),
                                                       node("chapter", "Harbour", "body", {}, paragraphs("Tide", 1))}),
                                     title, "Mira Ostrow", out, kResources, s, false);
    ASSERT_TRUE(status.ok()) << status.error();
    const auto pages = pdf_layout(out);
    // Title recto, copyright verso, the chapter's recto.
    ASSERT_EQ(pages.size(), 3u);
    // A title this long wraps, so its lines are joined before the search; its last words and the
    // author must both be on the first page.
    std::string first;
    for (const auto& l : pages[0].lines) first += l.text() + " ";
    EXPECT_NE(first.find("Came Back"), std::string::npos) << first;
    EXPECT_NE(first.find("Mira Ostrow"), std::string::npos) << "the author stands under the title";
}

// Scene breaks, headings in the text, quotations and lists take whole body
// lines, so the last lines of facing full pages stand on the same baseline.
TEST(PdfNovel, FacingFullPagesEndOnTheSameBaseline) {
    auto para = [](const std::string& first, int n) {
        return nlohmann::json{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", words(first, n)}}}}};
    };
    // 48 paragraphs of 41 to 85 words, with another kind of block after four out of every six. The
    // seed shifts both the lengths and the order of the blocks, so the three chapters break their
    // pages at different places.
    auto chapter = [&](int seed) {
        nlohmann::json blocks = nlohmann::json::array();
        for (int i = 0; i < 48; ++i) {
            blocks.push_back(para(i == 0 ? "Tide" : "And", 40 + (i * 7 + seed) % 45));
            // Remainders 0 and 5 add nothing. With seed 0 the first rule follows paragraph 1; with
            // seed 3 a quotation already follows paragraph 0.
            switch ((i + seed) % 6) {
                case 1: blocks.push_back({{"type", "horizontalRule"}}); break;
                case 2:
                    blocks.push_back({{"type", "heading"}, {"attrs", {{"level", 2}}},
                                      {"content", {{{"type", "text"}, {"text", "The Night Ferry"}}}}});
                    break;
                case 3:
                    blocks.push_back({{"type", "blockquote"}, {"content", {para("Quoted", 30), para("Still", 18)}}});
                    break;
                case 4:
                    blocks.push_back({{"type", "bulletList"},
                                      {"content", {{{"type", "listItem"}, {"content", {para("Rope", 6)}}},
                                                   {{"type", "listItem"}, {"content", {para("Sail", 24)}}}}}});
                    break;
                default: break;
            }
        }
        return testing::doc_of(blocks);
    };
    // The KDP 5.5 x 8.5 layout at 12 pt, as fiction (1.15 lines, paragraphs
    // indented) and as non-fiction (1.2 lines, indented and spaced).
    struct Typography {
        const char* name;
        double line_height;
        std::uint32_t paragraph_spacing;
    };
    for (const Typography t : {Typography{"fiction", 1.15, 0}, Typography{"nonfiction", 1.2, 4}}) {
        SCOPED_TRACE(t.name);
        BookLayoutSettings s = novel_layout();
        s.trim_width = 5.5;
        s.trim_height = 8.5;
        s.margin_inside = 0.75;
        s.font_size = 12;
        s.line_height = t.line_height;
        s.paragraph_spacing = t.paragraph_spacing;
        s.scene_break_style = "fleuron";
        TempDir dir;
        const fs::path out = dir.path() / "spreads.pdf";
        const auto pages = export_book({node("chapter", "Harbour", "body", {}, chapter(0)),
                                        node("section", "Low Water", "body", {}, chapter(3)),
                                        node("chapter", "Crossing", "body", {}, chapter(5))},
                                       s, out);
        // The lower edge of the text block, measured from the top of the page: 612 - 54 = 558 pt.
        const double bottom = 8.5 * 72 - s.margin_bottom * 72;
        // The last baseline of the text block of each page on which no chapter
        // starts or ends: such a page is full, whatever it holds.
        std::vector<std::optional<double>> last(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Keeps the lines between the top margin and the bottom one, which leaves out text set
            // in the margins such as page numbers. The 6 pt below allow for line boxes that reach
            // under the last baseline.
            std::vector<const PdfLine*> body;
            for (const auto& l : pages[i].lines)
                if (l.y_min >= s.margin_top * 72 - 1 && l.y_max <= bottom + 6) body.push_back(&l);
            if (body.empty()) continue;
            const bool opener = std::any_of(body.begin(), body.end(), [](const PdfLine* l) {
                return l->text() == "Harbour" || l->text() == "Crossing";
            });
            // A page ends a chapter if it is the last one, if the next page opens "Crossing", or
            // if the next page is empty. The test for the last page comes first, since the others
            // read pages[i + 1]. "Low Water" is a section and runs on, so it does not count.
            const bool chapter_end = i + 1 == pages.size() ||
                                     std::any_of(pages[i + 1].lines.begin(), pages[i + 1].lines.end(),
                                                 [](const PdfLine& l) { return l.text() == "Crossing"; }) ||
                                     pages[i + 1].lines.empty();
            if (opener || chapter_end) continue;
            // A scene break's ornament may stand on the last line but one: its blank line ends the page.
            const bool ornament = body.back()->text() == "\u2767";
            if (!ornament) last[i] = body.back()->y_max;
        }
        int spreads = 0, apart = 0;
        // A verso (even page number, odd index) faces the recto after it.
        for (std::size_t i = 1; i + 1 < pages.size(); i += 2) {
            // Pages left without a value are openers, chapter ends, empty pages or pages ending in
            // an ornament; a spread with one of them cannot be compared.
            if (!last[i] || !last[i + 1]) continue;
            ++spreads;
            if (std::abs(*last[i] - *last[i + 1]) > 1.0) {
                ++apart;
                ADD_FAILURE() << "pages " << i + 1 << " and " << i + 2 << " end at " << *last[i] << " and "
                              << *last[i + 1] << " pt";
            }
        }
        // Without a minimum the test would pass when no spread was compared at all.
        EXPECT_GE(spreads, 4) << "too few full spreads to compare";
        // Every full page ends on the text block's last line.
        std::vector<double> ends;
        for (const auto& e : last)
            if (e) ends.push_back(*e);
        // minmax_element on an empty vector returns its end, which must not be read below.
        ASSERT_FALSE(ends.empty());
        const auto [lo, hi] = std::minmax_element(ends.begin(), ends.end());
        EXPECT_LT(*hi - *lo, 1.0) << "full pages end between " << *lo << " and " << *hi << " pt";
    }
}

// A reader turns a recto's page in the middle of no word: the last line of a
// full recto never ends in a hyphen, in either typography.
TEST(PdfNovel, NoWordIsHyphenatedAcrossARectoTurn) {
    // Long words that often need a hyphen at the line end, mixed with short ones that vary where
    // the lines break.
    static const char* const kWords[] = {"extraordinary", "nevertheless", "understanding", "circumstances",
                                         "disappointment", "recollection", "conversation", "responsibility",
                                         "neighbourhood", "photographs", "particularly", "immediately",
                                         "astonishment", "uncomfortable", "the", "and", "of", "a", "was", "her"};
    std::string html;
    std::uint32_t seed = 7;  // a fixed sequence of words, varied as prose is
    for (int p = 0; p < 60; ++p) {
        html += "<p>Then";
        for (int k = 0; k < 30 + (p * 13) % 50; ++k) {
            // The unsigned product wraps at 32 bits by definition, so each run and platform gets
            // the same text. From seed 7 the first step gives 3429651764; shifted by 16 that is
            // 52332, and 52332 % 20 = 12 picks "astonishment". The upper bits are used because the
            // low bits of such a generator repeat quickly. The 20 must match the number of words
            // in the list.
            seed = seed * 1103515245u + 12345u;
            html += std::string(" ") + kWords[(seed >> 16) % 20];
        }
        html += ".</p>";
    }
    for (const std::uint32_t spacing : {0u, 4u}) {
        SCOPED_TRACE(spacing);
        BookLayoutSettings s = novel_layout();
        s.paragraph_spacing = spacing;
        TempDir dir;
        const fs::path out = dir.path() / "turns.pdf";
        const auto pages = export_book({node("chapter", "Harbour", "body", {}, html)}, s, out);
        // Nine pages are the least that give three rectos to look at, indices 2, 4 and 6, which is
        // what the count at the end asks for.
        ASSERT_GT(pages.size(), 8u);
        int rectos = 0;
        // Page 1 opens the chapter; the last page ends it.
        for (std::size_t i = 2; i + 1 < pages.size(); i += 2) {
            std::vector<const PdfLine*> body;
            for (const auto& l : pages[i].lines)
                if (l.y_min >= s.margin_top * 72 - 1 && l.y_max <= (9 - s.margin_bottom) * 72 + 6) body.push_back(&l);
            ASSERT_FALSE(body.empty());
            ++rectos;
            const std::string last = body.back()->text();
            // A hyphen may come out of the PDF as the plain sign, as U+2010 or as a soft hyphen.
            // They take one, three and two bytes in UTF-8, so the end of the line is compared by
            // bytes, and its length is tested first so that the subtraction cannot wrap.
            for (const char* hyphen : {"-", "\u2010", "\u00ad"}) {
                const std::string h = hyphen;
                EXPECT_FALSE(last.size() >= h.size() && last.compare(last.size() - h.size(), h.size(), h) == 0)
                    << "page " << i + 1 << " ends in \"" << last << "\"";
            }
        }
        EXPECT_GE(rectos, 3);
    }
}

}  // namespace
}  // namespace olvane::convert
