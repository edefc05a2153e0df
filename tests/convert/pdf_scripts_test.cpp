// The scripts of the world's widely written languages in a printed book: each
// line prints in a face the program ships, whatever this machine has
// installed, and no glyph is missing. Rendered rows are kept in the test
// artifacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
using olvane::testing::TempDir;

// Drives the PDF export end to end and judges the result by the fonts embedded in the file. Most
// cases wrap a line of text in a one-chapter book, export it to a temporary folder, and read the
// font names back through pdffonts; one compiles Typst source directly. The names are then
// compared with the faces found in the resource folder or with an expected prefix. The same
// resource folder feeds both the export and the list of shipped faces, so the two cannot drift
// apart.
const fs::path kResources = OLVANE_BUILD_RESOURCE_DIR;

// The PostScript names of every face in the shipped font folder.
std::set<std::string> shipped_faces() {
    std::set<std::string> names;
    // Only the top level of the folder is read, and a missing folder throws instead of giving an
    // empty set.
    for (const auto& entry : fs::directory_iterator(kResources / "fonts")) {
        // One line comes out per face, so a collection file adds several names. A file fc-query
        // fails on adds none.
        const auto out = olvane::testing::run_tool({"fc-query", "-f", "%{postscriptname}\n", entry.path().string()});
        std::istringstream lines(out.value_or(""));
        for (std::string name; std::getline(lines, name);)
            if (!name.empty()) names.insert(name);
    }
    return names;
}

// The fonts pdffonts lists, without their subset prefixes.
std::vector<std::string> fonts_in(const fs::path& pdf) {
    // When pdffonts fails, its one-line failure text falls under the header skip below and the
    // list comes back empty.
    std::istringstream table(olvane::testing::pdf_fonts(pdf));
    std::vector<std::string> names;
    std::string row;
    for (int n = 0; std::getline(table, row); ++n) {
        // The first two rows are the column titles and the dashed rule under them.
        if (n < 2 || row.empty()) continue;
        std::string name = row.substr(0, row.find(' '));
        // "ABCDEF+NotoSerifCJKsc-Regular-Identity-H" loses seven characters here; the suffix is
        // then found at 22, and 22 + 11 is the whole length of 33, so "NotoSerifCJKsc-Regular"
        // remains.
        if (const auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
        // CFF faces carry their encoding in the name.
        if (const auto cid = name.rfind("-Identity-H"); cid != std::string::npos && cid + 11 == name.size()) name.resize(cid);
        names.push_back(name);
    }
    return names;
}

// Matches at position 0 only, so a family name finds its faces whatever style suffix follows. An
// empty prefix would match any font, which is why callers test for it first.
bool lists(const std::vector<std::string>& fonts, const std::string& prefix) {
    for (const auto& f : fonts)
        if (f.rfind(prefix, 0) == 0) return true;
    return false;
}

BookLayoutSettings layout_in(const std::string& family, const std::string& language = "en") {
    BookLayoutSettings s;
    s.font_family = family;
    s.font_size = 11;
    s.language = language;
    return s;
}

// The faces are prefixes for lists(), not full PostScript names.
struct Row {
    std::string script, line;
    std::string serif_face, sans_face;  //!< the face each kind of book prints it in; empty: any shipped one
};

// Korean leaves out the regional ending, so any NotoSerifCJK or NotoSansCJK face passes. Oriya,
// Tibetan, Thaana and Emoji expect one face in both kinds of book.
const std::vector<Row> kRows = {
    {"Arabic", "العربية: كتاب جميل في المكتبة", "NotoNaskhArabic", "NotoSansArabic"},
    {"Hebrew", "עברית: סֵפֶר יָפֶה בַּסִּפְרִיָּה", "", ""},
    {"Devanagari", "हिन्दी: सुंदर किताब, मराठी: पुस्तक", "NotoSerifDevanagari", "NotoSansDevanagari"},
    {"Bengali", "বাংলা: সুন্দর বই", "NotoSerifBengali", "NotoSansBengali"},
    {"Gurmukhi", "ਪੰਜਾਬੀ: ਸੋਹਣੀ ਕਿਤਾਬ", "NotoSerifGurmukhi", "NotoSansGurmukhi"},
    {"Gujarati", "ગુજરાતી: સુંદર પુસ્તક", "NotoSerifGujarati", "NotoSansGujarati"},
    {"Oriya", "ଓଡ଼ିଆ: ସୁନ୍ଦର ବହି", "NotoSansOriya", "NotoSansOriya"},
    {"Tamil", "தமிழ்: அழகான புத்தகம்", "NotoSerifTamil", "NotoSansTamil"},
    {"Telugu", "తెలుగు: అందమైన పుస్తకం", "NotoSerifTelugu", "NotoSansTelugu"},
    {"Kannada", "ಕನ್ನಡ: ಸುಂದರ ಪುಸ್ತಕ", "NotoSerifKannada", "NotoSansKannada"},
    {"Malayalam", "മലയാളം: മനോഹരമായ പുസ്തകം", "NotoSerifMalayalam", "NotoSansMalayalam"},
    {"Sinhala", "සිංහල: ලස්සන පොතක්", "NotoSerifSinhala", "NotoSansSinhala"},
    {"Thai", "ภาษาไทย: หนังสือที่สวยงาม", "NotoSerifThai", "NotoSansThai"},
    {"Lao", "ພາສາລາວ: ປຶ້ມງາມ", "NotoSerifLao", "NotoSansLao"},
    {"Khmer", "ភាសាខ្មែរ: សៀវភៅស្អាត", "NotoSerifKhmer", "NotoSansKhmer"},
    {"Myanmar", "မြန်မာ: လှပသောစာအုပ်", "NotoSerifMyanmar", "NotoSansMyanmar"},
    {"Tibetan", "བོད་ཡིག: དཔེ་ཆ་", "NotoSerifTibetan", "NotoSerifTibetan"},
    {"Thaana", "ދިވެހި: ފޮތް", "NotoSansThaana", "NotoSansThaana"},
    {"Ethiopic", "አማርኛ: ቆንጆ መጽሐፍ", "NotoSerifEthiopic", "NotoSansEthiopic"},
    {"Georgian", "ქართული: ლამაზი წიგნი", "NotoSerifGeorgian", "NotoSansGeorgian"},
    {"Armenian", "Հայերեն: գեղեցիկ գիրք", "NotoSerifArmenian", "NotoSansArmenian"},
    {"Chinese", "中文：美丽的书", "NotoSerifCJKsc", "NotoSansCJKsc"},
    {"Korean", "한국어: 아름다운 책", "NotoSerifCJK", "NotoSansCJK"},
    {"Emoji", "Emoji: 😀 📚 🌍 🎉", "NotoEmoji", "NotoEmoji"},
};

TEST(PdfScripts, EveryScriptPrintsInAShippedFaceWithNoGlyphMissing) {
    const std::set<std::string> shipped = shipped_faces();
    // With an empty set every embedded font would be reported as not shipped; stopping here gives
    // one clear message instead.
    ASSERT_FALSE(shipped.empty()) << "no fonts in " << (kResources / "fonts");
    for (const bool serif : {true, false}) {
        const std::string family = serif ? "EB Garamond" : "Inter";
        for (const Row& row : kRows) {
            SCOPED_TRACE(row.script + " in " + family);
            // The line enters the markup unescaped, so a new row containing & or < has to spell it
            // as an entity.
            const auto book = testing::book_of({node("chapter", row.script, "body", {}, "<p>" + row.line + "</p>")});
            // The export log's line for glyphs no shipped font has.
            EXPECT_TRUE(uncovered_text_warnings(book, kResources).empty());
            TempDir dir;
            const fs::path out = dir.path() / "script.pdf";
            auto status = nodes_to_typst_pdf(book, "Scripts", "Mira Ostrow", out, kResources, layout_in(family), false);
            ASSERT_TRUE(status.ok()) << status.error();
            const auto fonts = fonts_in(out);
            // This is an exact lookup, unlike lists(), so it relies on fonts_in having removed
            // both the subset prefix and the encoding suffix.
            for (const auto& f : fonts) EXPECT_TRUE(shipped.count(f)) << f << " is no shipped face";
            const std::string& face = serif ? row.serif_face : row.sans_face;
            if (!face.empty()) {
                EXPECT_TRUE(lists(fonts, face)) << "no " << face << " in\n" << olvane::testing::pdf_fonts(out);
            }
            // The picture's name holds only the script, so a sans pass would overwrite the serif
            // one.
            if (serif) {
                EXPECT_TRUE(olvane::testing::keep_page_png(out, 1, "pdf-script-" + row.script, 110));
            }
        }
    }
}

// A family named in the text that only this machine has installed is not
// used: the engine gets the shipped fonts alone, so every machine prints alike.
TEST(PdfScripts, AFamilyOnlyTheMachineHasIsNotUsed) {
    // A failing fc-list gives an empty string, which skips the test just as a missing font does.
    const auto installed = olvane::testing::run_tool({"fc-list", "DejaVu Sans:style=Book", "family"}).value_or("");
    if (installed.find("DejaVu Sans") == std::string::npos) GTEST_SKIP() << "DejaVu Sans is not installed here";
    TempDir dir;
    const fs::path out = dir.path() / "system.pdf";
    // DejaVu Sans stands first in the font list, so it would win if the engine could see it;
    // Liberation Serif is the fallback that should show up.
    auto status = compile_typst_pdf(
        TypstSource{"#set page(width: 4in, height: 2in)\n#text(font: (\"DejaVu Sans\", \"Liberation Serif\"))[Plain words ☺]\n",
                    {}},
        kResources, out);
    ASSERT_TRUE(status.ok()) << status.error();
    const auto fonts = fonts_in(out);
    EXPECT_FALSE(lists(fonts, "DejaVu")) << olvane::testing::pdf_fonts(out);
    // Needed beside the check above, which an empty font list would also satisfy.
    EXPECT_TRUE(lists(fonts, "LiberationSerif")) << olvane::testing::pdf_fonts(out);
}

// Japanese in a book of another language takes the Japanese forms of its Han
// characters; Chinese in the same book keeps the Chinese face.
TEST(PdfScripts, JapanesePassagesTakeTheJapaneseFace) {
    struct Case {
        std::string language, text, face, not_face;
    };
    // The last two rows print the same sentence in a Japanese and a Chinese book and expect the
    // Japanese face both times: its kana outweigh the book's language. The Chinese sentence has
    // Han characters only.
    const std::vector<Case> cases = {
        {"en", "日本語の文章です。", "NotoSerifCJKjp", "NotoSerifCJKsc"},
        {"en", "中文的句子。", "NotoSerifCJKsc", "NotoSerifCJKjp"},
        {"ja", "雨の夜の灯台。", "NotoSerifCJKjp", "NotoSerifCJKsc"},
        {"zh", "雨の夜の灯台。", "NotoSerifCJKjp", "NotoSerifCJKsc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + ": " + c.text);
        TempDir dir;
        const fs::path out = dir.path() / "cjk.pdf";
        // The Latin word before the passage makes the paragraph mixed, so the face has to be
        // chosen for part of it.
        const auto book = testing::book_of({node("chapter", "One", "body", {}, "<p>Before. " + c.text + "</p>")});
        auto status = nodes_to_typst_pdf(book, "Lanterns", "Mira Ostrow", out, kResources,
                                         layout_in("EB Garamond", c.language), false);
        ASSERT_TRUE(status.ok()) << status.error();
        const auto fonts = fonts_in(out);
        EXPECT_TRUE(lists(fonts, c.face)) << olvane::testing::pdf_fonts(out);
        // Catches a half-made switch, where the kana take one face and the Han characters beside
        // them stay in the other.
        EXPECT_FALSE(lists(fonts, c.not_face)) << olvane::testing::pdf_fonts(out);
    }
}

}  // namespace
}  // namespace olvane::convert
