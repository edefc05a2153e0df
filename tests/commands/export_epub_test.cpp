// EPUB through the export commands: the preset, chapter, full-book and
// single-section exports write a package that reading systems accept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sodium.h>

#include "commands/export_naming.h"
#include "convert/epub_check.h"
#include "convert/export_nodes.h"
#include "support/files.h"
#include "support/pictures.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using testing::doc_of;

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;

using testing::fixture;

// Turns the red.png fixture into a base64 data URL, the form in which the section "Scene" carries
// its picture. The preset export has to unpack it again into a file of the package, so the picture
// must be a real one that decodes.
std::string png_url() {
    const std::string bytes = fixture("pdf/red.png");
    // sodium_init returns 0 the first time and 1 when the library is already set up, so only a
    // negative value is a failure. The URL is then empty and the picture checks further down fail.
    if (sodium_init() < 0) return {};
    // The length macro counts the closing NUL as well: 3 bytes of input need 5, which is 4
    // characters and the NUL.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL. A std::string would keep it as a character, and it would end up inside the
    // URL.
    out.resize(out.size() - 1);
    return "data:image/png;base64," + out;
}

// One paragraph node holding one text node. json::array spells out that the content is a list,
// because the JSON library decides from the shape of a brace list whether it becomes an object or
// an array.
json para(const std::string& t) { return {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", t}}})}}; }

// Puts a node straight into the tables, past the commands, so a test can store any zone, subtype
// or content form. The book id is fixed to 'b', so that book has to be created first. A failed
// ASSERT in here ends only this helper; the calling test is marked as failed but runs on.
void add_node(testing::TestCore& t, const std::string& id, const std::string& type, const std::string& title,
              std::optional<std::string> parent, int position, const std::string& zone,
              std::optional<std::string> subtype, std::optional<std::string> content) {
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, "
                          "zone, subtype) VALUES (?, ?, ?, ?, ?, 't', 't', 'b', ?, ?)",
                          {id, type, title, parent, position, zone, subtype})
                    .ok());
    // Without content no contents row is written at all, which is the state of the title page and
    // the part in the small book.
    if (content) {
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, 't')",
                              {id, *content})
                        .ok());
    }
}

// A small book: front matter, a part, a chapter with sections, a picture and
// a scene break, back matter, covers and a custom scene-break setting.
void small_book(testing::TestCore& t, const fs::path& covers) {
    // The title carries angle brackets on purpose: the package has to escape them, and the default
    // file name has to drop them.
    t.ok("create_book", {{"id", "b"}, {"title", "Small <Book>"}, {"author", "Ann"}, {"now", "2026-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
    fs::create_directories(covers);
    // Each stream is a temporary that closes at the end of its statement, so the cover files are
    // complete on disk before an export reads them.
    std::ofstream(covers / "front.png", std::ios::binary) << fixture("pdf/red.png");
    std::ofstream(covers / "back.webp", std::ios::binary) << fixture("pdf/pixel.webp");
    // Sets what create_book was not given. Each value comes back in a check on the package: the
    // language, the blurb, the Lora font in the stylesheet, the custom scene break, the genre as
    // subject, and the ISBN without its hyphens, 978-3-16-148410-0 becoming 9783161484100.
    ASSERT_TRUE(t.pool()
                    .exec("UPDATE books SET language = 'de', blurb = 'A blurb', cover_front_path = ?, "
                          "cover_back_path = ?, settings_json = ? WHERE id = 'b'",
                          {(covers / "front.png").string(), (covers / "back.webp").string(),
                           R"({"bodyFont":"Lora","scene_break_style":"custom","scene_break_custom":"~ * ~","isbn":"978-3-16-148410-0","genre":"Cosy mystery"})"})
                    .ok());
    // Positions count within one parent and zone, so f1, p1 and a1 can all have position 0. In the
    // whole-book export the nodes are numbered in reading order: f1 is 1, f2 is 2, p1 is 3, c1 is
    // 4, s1 is 5, s2 is 6 and a1 is 7. Adding or moving a node here shifts the page names and
    // section ids that the tests expect.
    add_node(t, "f1", "section", "Title", std::nullopt, 0, "front_matter", "title_page", std::nullopt);
    add_node(t, "f2", "section", "Dedication", std::nullopt, 1, "front_matter", "dedication", "<p>For <b>you</b></p>");
    add_node(t, "p1", "part", "Part One", std::nullopt, 0, "body", std::nullopt, std::nullopt);
    // The small book mixes three stored forms of content: editor JSON here and in s1, HTML in the
    // dedication and the afterword, and bare text in s2. The export has to read each of them.
    add_node(t, "c1", "chapter", "Chapter One", "p1", 0, "body", std::nullopt, doc_of(json::array({para("Opening.")})));
    // The rule between the two paragraphs is the scene break that takes the custom "~ * ~" text
    // from the settings.
    add_node(t, "s1", "section", "Scene", "c1", 0, "body", std::nullopt,
             doc_of(json::array({para("Before."), {{"type", "horizontalRule"}}, para("After."),
                                 {{"type", "image"}, {"attrs", {{"src", png_url()}}}}})));
    // The angle brackets and the ampersand are text, not markup, and must come out escaped inside
    // one paragraph.
    add_node(t, "s2", "section", "Plain", "c1", 1, "body", std::nullopt, "plain text with <angle> & ampersand");
    add_node(t, "a1", "section", "Afterword", std::nullopt, 0, "back_matter", std::nullopt, "<p>The end.</p>");
}

// A written package, unzipped once when the object is made. Later changes to the file on disk do
// not show in it.
struct Epub {
    std::vector<testing::ZipPart> parts;
    explicit Epub(const fs::path& file) : parts(testing::unzip_parts(testing::file_bytes(file))) {}
    // Gives an empty string for a name the package does not hold, so a missing part shows up as a
    // failed HasSubstr and not as a crash.
    std::string text(const std::string& name) const {
        for (const auto& p : parts)
            if (p.name == name) return p.bytes;
        return {};
    }
    // The pages in the order unzip_parts returns them, with the navigation page left out. The
    // tests compare the whole list, so an extra page fails as well as a missing one.
    std::vector<std::string> documents() const {
        std::vector<std::string> out;
        // The six characters cut off are "OEBPS/", so "OEBPS/cover.xhtml" becomes "cover.xhtml".
        for (const auto& p : parts)
            if (p.name.ends_with(".xhtml") && p.name != "OEBPS/nav.xhtml") out.push_back(p.name.substr(6));
        return out;
    }
};

// Runs four export commands on one database and collects their files in `written`. The XML and
// EPUBCheck passes come last and take that list, so an export added here must also push its path
// to be covered by them.
TEST(ExportEpub, EveryCommandWritesAPackageReadingSystemsAccept) {
    testing::TestCore t;
    testing::TempDir out;
    small_book(t, out.path() / "covers");
    std::vector<fs::path> written;

    // The preset export: the whole book with both covers.
    const fs::path preset = out.path() / "new" / "book.epub";
    // The folder "new" does not exist yet, so this also shows that the command makes the folder of
    // its output path.
    auto r = t.call("export_with_preset", {{"bookId", "b"}, {"outputPath", preset.string()}, {"format", "epub"},
                                           {"presetId", "apple-epub"}, {"typography", "fiction"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, preset.string());
    Epub book(preset);
    // The part and the chapter have a page each, while the two sections sit on the chapter's page.
    // The sections still use up numbers 5 and 6, which is why the afterword is back-7 and not
    // back-5.
    EXPECT_EQ(book.documents(),
              (std::vector<std::string>{"cover.xhtml", "front-title-page-1.xhtml", "front-dedication-2.xhtml",
                                        "chapter-3.xhtml", "chapter-4.xhtml", "back-7.xhtml", "backcover.xhtml"}));
    const auto opf = book.text("OEBPS/content.opf");
    // These patterns start at the ">" that closes the start tag, so they hold whatever attributes
    // the element carries.
    EXPECT_THAT(opf, HasSubstr(">Small &lt;Book&gt;</dc:title>"));
    EXPECT_THAT(opf, HasSubstr(">de</dc:language>"));
    EXPECT_THAT(opf, HasSubstr(">A blurb</dc:description>"));
    // The book settings' ISBN reaches the preset export as it reaches the full-book one, as the
    // book's identifier; the generator names the program alone. The subject is the book's genre.
    EXPECT_THAT(opf, HasSubstr(">urn:isbn:9783161484100</dc:identifier>"));
    EXPECT_THAT(opf, HasSubstr("name=\"generator\" content=\"Olvane Ink\""));
    EXPECT_THAT(opf, HasSubstr("<dc:subject>Cosy mystery</dc:subject>"));
    // The stored back cover is a WebP file, but the package lists a PNG: the export converts it.
    EXPECT_THAT(opf, HasSubstr("href=\"backcover.png\" media-type=\"image/png\""));
    EXPECT_THAT(book.text("OEBPS/stylesheet.css"), HasSubstr("font-family: 'Lora', Georgia, serif;"));
    // The chapter's sections are on its page.
    const auto chapter_one = book.text("OEBPS/chapter-4.xhtml");
    // The 5 is the section's number in the whole book, with the part and the front matter counted.
    EXPECT_THAT(chapter_one, HasSubstr("<section id=\"s-5\">\n<h3>Scene</h3>"));
    EXPECT_THAT(chapter_one,
                HasSubstr("class=\"scene-break scene-break--custom\"><span aria-hidden=\"true\">~ * ~</span></div>"));
    // The data URL from png_url has become a picture file that the page refers to by a relative
    // path.
    EXPECT_THAT(chapter_one, HasSubstr("<img src=\"images/img_1.png\""));
    EXPECT_THAT(chapter_one, HasSubstr("<section id=\"s-6\">\n<h3>Plain</h3>\n<p>plain text with &lt;angle&gt; &amp; ampersand</p>"));
    // The dedication stored as HTML keeps its own words.
    EXPECT_THAT(book.text("OEBPS/front-dedication-2.xhtml"), HasSubstr("<p>For <strong>you</strong></p>"));
    written.push_back(preset);

    // The chapter export: the chapter and its sections, the front cover only.
    const fs::path chapter = out.path() / "chapter.epub";
    // Preset and typography may be null, which leaves the choice to the command.
    ASSERT_TRUE(t.call("export_chapter", {{"chapterId", "c1"}, {"outputPath", chapter.string()}, {"format", "epub"},
                                          {"presetId", nullptr}, {"typography", nullptr}})
                    .ok());
    Epub chap(chapter);
    EXPECT_EQ(chap.documents(),
              (std::vector<std::string>{"cover.xhtml", "chapter-1.xhtml"}));
    // Numbering starts again with the chapter: c1 is 1, s1 is 2 and s2 is 3. Without the part,
    // section headings also stand one level higher, h2 where the whole book has h3.
    EXPECT_THAT(chap.text("OEBPS/chapter-1.xhtml"), HasSubstr("<section id=\"s-3\">\n<h2>Plain</h2>"));
    // The package is named after the chapter, not after the book.
    EXPECT_THAT(chap.text("OEBPS/content.opf"), HasSubstr(">Chapter One</dc:title>"));
    written.push_back(chapter);

    // The full-book export to the default folder, with the ISBN of the settings.
    auto full = t.call("export_full_book", {{"bookId", "b"}, {"format", "epub"}, {"outputPath", nullptr}});
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ((*full)["format"], "epub");
    const fs::path full_path = (*full)["path"].get<std::string>();
    // make_stem("") gives a dash and today's local date, such as "-2026-03-09". Cutting the dash
    // leaves the date alone, which is put after the slug of "Small <Book>".
    EXPECT_EQ(full_path, t.data_dir() / "exports" / ("small-book-" + commands::make_stem("").substr(1) + ".epub"));
    EXPECT_THAT(Epub(full_path).text("OEBPS/content.opf"), HasSubstr(">urn:isbn:9783161484100</dc:identifier>"));
    written.push_back(full_path);

    // One section from the editor, titled and signed from the book row.
    const fs::path single = out.path() / "section.epub";
    // The payload title differs from the stored one on purpose. Because book_id names a stored
    // book, the title and the author must come from its row, and "Payload title" must lose.
    auto doc = t.call("export_document",
                      {{"payload", {{"format", "epub"}, {"book_title", "Payload title"}, {"section_title", "Scene"},
                                    {"content", {{"json", json::parse(doc_of(json::array({para("Hello."), {{"type", "heading"}, {"attrs", {{"level", 1}}}, {"content", json::array({{{"type", "text"}, {"text", "Next"}}})}}})))}}},
                                    {"output_path", single.string()}, {"book_id", "b"}}}});
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ((*doc)["path"], single.string());
    Epub section(single);
    // The level 1 heading starts a new page, so one section makes two: "Hello." goes on the first
    // and everything from "Next" on the second.
    EXPECT_EQ(section.documents(), (std::vector<std::string>{"chapter_1.xhtml", "chapter_2.xhtml"}));
    EXPECT_THAT(section.text("OEBPS/content.opf"), HasSubstr(">Small &lt;Book&gt;</dc:title>"));
    EXPECT_THAT(section.text("OEBPS/content.opf"), HasSubstr(">Ann</dc:creator>"));
    written.push_back(single);

    // Nothing half-written beside the files.
    for (const auto& entry : fs::directory_iterator(out.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();

    // An empty result means xmllint had nothing to report. Each package gets a folder of its own,
    // xml-0, xml-1 and so on, so their parts do not mix.
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(testing::xmllint_parts(testing::file_bytes(written[i]), out.path() / ("xml-" + std::to_string(i))), "")
            << written[i];
    // All files go to EPUBCheck in one call, and findings[i] belongs to written[i].
    const auto findings = testing::epubcheck(written);
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Joins the findings so that a failure prints all of them and not only their number.
        std::string all;
        for (const auto& f : findings[i]) all += f + "\n";
        EXPECT_TRUE(findings[i].empty()) << written[i] << ":\n" << all;
    }
}

// Covers stored before covers were checked in full may be pictures the check
// refuses: each is left out of the package with a line saying which and why,
// and the stored cover stays as it is.
TEST(ExportEpub, AStoredCoverTheCheckRefusesIsLeftOutWithALogLine) {
    testing::TestCore t;
    testing::TempDir out;
    small_book(t, out.path() / "covers");
    // The first 60 bytes still hold the 8-byte PNG signature and the 25-byte header chunk, so the
    // file looks like a PNG and states its size, but it does not decode.
    const std::string cut_png = fixture("pdf/red.png").substr(0, 60);
    // One refused cover: the side it is stored on, the file name, the bytes to write and the log
    // text expected after the command's tag.
    struct Case {
        const char* side;
        const char* file;
        std::optional<std::string> bytes;  // none: the file is not there
        std::string line;
    };
    // 30000 × 30000 is 900 megapixels, so the first row falls to the 50-megapixel limit. 2000 ×
    // 2000 is only 4 megapixels, so the third row gets past that limit and fails at decoding. The
    // second row is cut short, and the last has no file at all.
    const std::vector<Case> cases = {
        {"front", "huge.png", testing::png_claiming(30000, 30000),
         "Front cover: a picture of 30000 × 30000 pixels, more than 50 megapixels, was left out"},
        {"back", "cut.png", cut_png, "Back cover: a picture that does not decode was left out"},
        {"front", "lying.jpg", testing::jpeg_claiming(2000, 2000), "Front cover: a picture that does not decode was left out"},
        {"back", "gone.png", std::nullopt, "Back cover: its file gone.png cannot be read and was left out"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path cover = out.path() / "covers" / c.file;
        // For gone.png nothing is written, so the book row points at a path that does not exist.
        if (c.bytes) std::ofstream(cover, std::ios::binary) << *c.bytes;
        // SQL cannot bind a column name as a parameter, so it is joined into the statement from
        // one of two fixed strings. The path itself is bound.
        const std::string column = std::string(c.side) == "front" ? "cover_front_path" : "cover_back_path";
        ASSERT_TRUE(t.pool().exec("UPDATE books SET " + column + " = ? WHERE id = 'b'", {cover.string()}).ok());
        // Every row writes its own file, book-1 to book-4, so no row can pass on the package of an
        // earlier one.
        const fs::path file = out.path() / ("book-" + std::to_string(++n) + ".epub");
        // t.ok requires success: a refused cover must not fail the export.
        t.ok("export_with_preset", {{"bookId", "b"}, {"outputPath", file.string()}, {"format", "epub"},
                                    {"presetId", "generic-epub"}, {"typography", "fiction"}});
        // All rows share this log. Each expected line differs from the others, so an entry from an
        // earlier row cannot satisfy a later one.
        const std::string log = testing::file_bytes(t.data_dir() / "logs" / "export_errors.log");
        EXPECT_THAT(log, HasSubstr("[export_with_preset/epub] " + c.line + "\n")) << c.file;
        const auto documents = Epub(file).documents();
        const bool front = std::string(c.side) == "front";
        // Only the refused side is left out.
        EXPECT_EQ(std::count(documents.begin(), documents.end(), "cover.xhtml"), front ? 0 : 1) << c.file;
        EXPECT_EQ(std::count(documents.begin(), documents.end(), "backcover.xhtml"), front ? 1 : 0) << c.file;
        // The export must neither clear nor rewrite the path in the book row.
        EXPECT_EQ(t.pool().query_one("SELECT " + column + " AS p FROM books WHERE id = 'b'", {}).value()->text("p").value(),
                  cover.string());
        if (c.bytes) {
            EXPECT_EQ(testing::file_bytes(cover), *c.bytes) << c.file;
        }
        // The good covers again for the next row.
        ASSERT_TRUE(t.pool()
                        .exec("UPDATE books SET cover_front_path = ?, cover_back_path = ? WHERE id = 'b'",
                              {(out.path() / "covers" / "front.png").string(), (out.path() / "covers" / "back.webp").string()})
                        .ok());
    }
}

// The book has no nodes at first, so three commands refuse it before anything is written. A
// chapter is added only for the last case, which has to get as far as opening the output.
TEST(ExportEpub, FailuresAreClearLoggedAndWriteNothing) {
    testing::TestCore t;
    testing::TempDir out;
    t.ok("create_book", {{"id", "b"}, {"title", "Empty"}, {"author", "Ann"}, {"now", "2026-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
    // A lambda, so that every check reads the log afresh after the export before it.
    const auto log = [&] { return testing::file_bytes(t.data_dir() / "logs" / "export_errors.log"); };

    const fs::path file = out.path() / "empty.epub";
    auto r = t.call("export_with_preset", {{"bookId", "b"}, {"outputPath", file.string()}, {"format", "epub"},
                                           {"presetId", "generic-epub"}, {"typography", "fiction"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "EPUB export failed: Nothing to export: the book has no pages");
    EXPECT_FALSE(fs::exists(file));
    // EndsWith demands that this failure is the newest entry, with nothing logged after it.
    EXPECT_THAT(log(), EndsWith("[export_with_preset/epub] EPUB export failed: Nothing to export: the book has no pages\n"));

    // The reason is the same as for the preset export, but this command has its own prefix,
    // "Full-book EPUB export failed".
    auto full = t.call("export_full_book", {{"bookId", "b"}, {"format", "epub"}, {"outputPath", file.string()}});
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "Full-book EPUB export failed: Nothing to export: the book has no pages");

    // With a null book_id there is no stored book to consult. The emptiness found here is that of
    // the payload's own document.
    auto doc = t.call("export_document", {{"payload", {{"format", "epub"}, {"book_title", "B"}, {"section_title", "S"},
                                                       {"content", {{"json", {{"type", "doc"}, {"content", json::array()}}}}},
                                                       {"output_path", file.string()}, {"book_id", nullptr}}}});
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error(), "EPUB export failed: The document is empty \u2013 no content to export as EPUB.");
    EXPECT_THAT(log(), EndsWith("[export_document/epub] EPUB export failed: The document is empty \u2013 no content to "
                                "export as EPUB.\n"));
    // All three failed exports were given this same path, so one check covers them.
    EXPECT_FALSE(fs::exists(file));

    // An output path that is a folder: the writer's own message, the folder untouched.
    add_node(t, "c1", "chapter", "One", std::nullopt, 0, "body", std::nullopt, "<p>x</p>");
    auto folder = t.call("export_chapter", {{"chapterId", "c1"}, {"outputPath", out.path().string()}, {"format", "epub"},
                                            {"presetId", nullptr}, {"typography", nullptr}});
    ASSERT_FALSE(folder.ok());
    // Only the prefix is compared, because the text after it gives the reason and can differ
    // between systems.
    EXPECT_THAT(folder.error(), ::testing::StartsWith("EPUB export failed: Cannot create EPUB file: "));
    EXPECT_TRUE(fs::is_directory(out.path()));
}

}  // namespace
}  // namespace olvane
