// The steps of the section, preset, chapter and full-book exports that come
// before the document converters: payloads, argument order of the checks,
// book values and layout adjustments, output folders, the own writers, logging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/export_chapter.h"
#include "commands/export_document.h"
#include "commands/export_full_book.h"
#include "commands/export_naming.h"
#include "commands/export_preset.h"
#include "convert/export_formats.h"
#include "convert/pdf_tools.h"
#include "support/files.h"
#include "support/golden.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using namespace commands;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::read_file;

// With an empty title the stem is just a dash and the date, so dropping the first character leaves
// the date in the form the exporters write.
std::string today() { return make_stem("").substr(1); }
// Reads the whole log of this test's data folder. Entries are added at the end, so a test that
// matches with EndsWith is looking at the latest one, and one that uses HasSubstr accepts an entry
// from any earlier export.
std::string export_log(testing::TestCore& t) { return read_file(t.data_dir() / "logs" / "export_errors.log"); }

void add_book(testing::TestCore& t, const std::string& id, const std::string& title, const std::string& author) {
    t.ok("create_book", {{"id", id}, {"title", title}, {"author", author}, {"now", "2026-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
}

// Writes the rows directly, so a test can set up positions and nesting freely. A parent must be
// added before its children are looked up by an export. The ASSERT lines return from this helper
// alone; the calling test goes on after a failed insert.
void add_node(testing::TestCore& t, const std::string& book, const std::string& id, const std::string& type,
              const std::string& title, std::optional<std::string> parent, int position,
              std::optional<std::string> content = std::nullopt) {
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                          "VALUES (?, ?, ?, ?, ?, 't', 't', ?)",
                          {id, type, title, parent, position, book})
                    .ok());
    // Without content there is no row in contents at all, which is a different state from a row
    // holding empty text.
    if (content) {
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, 't')",
                              {id, *content})
                        .ok());
    }
}

// Note the order: html comes before md. The section title contains quotes on purpose, so that
// front matter, headings and log lines show how they treat them. The JSON content and the book id
// stay unset until a test fills them.
export_document::ExportDocumentPayload payload(std::string format, std::optional<std::string> html,
                                               std::optional<std::string> md, std::optional<std::string> out) {
    export_document::ExportDocumentPayload p;
    p.format = std::move(format);
    p.book_title = "The Book";
    p.section_title = "Say \"hi\"";
    p.content.html = std::move(html);
    p.content.md = std::move(md);
    p.output_path = std::move(out);
    return p;
}

TEST(ExportDocumentPayload, ObjectOrArrayOfSix) {
    std::string why;
    // A null content field reads as missing, an unknown key is ignored, and an absent output path
    // is fine in the object form.
    auto object = export_document::read_payload(
        Json::parse(R"({"format":"md","book_title":"B","section_title":"S","content":{"md":"x","json":null},
                        "extra":1})"),
        why);
    ASSERT_TRUE(object) << why;
    EXPECT_EQ(object->content.md, "x");
    EXPECT_FALSE(object->content.json.has_value());
    EXPECT_FALSE(object->output_path.has_value());
    // In the array form position gives the meaning: format, book title, section title, content,
    // output path, book id. A null holds the place of a path that isn't given.
    auto array = export_document::read_payload(
        Json::parse(R"(["pdf","B","S",{"json":{"type":"doc"}},null,"book-1"])"), why);
    ASSERT_TRUE(array) << why;
    EXPECT_EQ(array->book_id, "book-1");
    EXPECT_TRUE(array->content.json.has_value());

    struct Case {
        const char* json;
        const char* why;
    };
    // The full messages are compared. The first row shows that the array form needs all six
    // elements, even though the object form may leave out the output path and book id.
    const Case bad[] = {
        {R"(["md","B","S",{}])", "invalid length 4, expected struct ExportDocumentPayload with 6 elements"},
        {R"({"format":"md","book_title":"B","content":{}})", "missing field `section_title`"},
        {R"({"format":1,"book_title":"B","section_title":"S","content":{}})",
         "invalid type: integer `1`, expected a string (field `format`)"},
        {R"("md")", "invalid type: string \"md\", expected struct ExportDocumentPayload"},
    };
    for (const auto& c : bad) {
        std::string reason;
        EXPECT_FALSE(export_document::read_payload(Json::parse(c.json), reason)) << c.json;
        EXPECT_EQ(reason, c.why);
    }
}

TEST(ExportDocument, MarkdownAndHtmlFiles) {
    testing::TestCore t(false);
    testing::TempDir out;
    const fs::path md = out.path() / "s.md";
    // When both texts are given, Markdown wins and the HTML isn't used. White space around the
    // text is trimmed, so "  Body *x*\n" ends up as "Body *x*" with a single newline. No book id
    // is set, so the export works with the database closed.
    auto r = export_document::export_document(t.app(), t.core().state(), t.core().runtime(), payload("md", "<p>ignored</p>", "  Body *x*\n", md.string()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(export_document::to_json(*r).dump(), Json({{"path", md.string()}, {"format", "md"}}).dump());
    // The same title appears twice with different rules: quotes are escaped with backslashes
    // inside the quoted front matter, but stay as they are in the heading.
    EXPECT_EQ(read_file(md), "---\ntitle: \"Say \\\"hi\\\"\"\nbook: \"The Book\"\ndate: " + today() +
                                 "\n---\n\n# Say \"hi\"\n\nBody *x*\n");

    // An empty Markdown text counts as not given, so the HTML is converted in its place. The path
    // is the same as before, which also shows that an existing file is replaced.
    ASSERT_TRUE(export_document::export_document(t.app(), t.core().state(), t.core().runtime(), payload("md", "<p>Hi</p>", "", md.string())));
    EXPECT_THAT(read_file(md), EndsWith("\n\nHi\n"));

    // The format comes from the payload and not from the extension, so a .txt path still gets
    // HTML. The missing folders a and b are made on the way.
    const fs::path html = out.path() / "a" / "b" / "c.txt";
    auto p = payload("html", "  <p>5 &lt; 6</p><script>x()</script>\n", std::nullopt, html.string());
    p.section_title = "A < B & C";
    p.book_title = "\"Q\"";
    ASSERT_TRUE(export_document::export_document(t.app(), t.core().state(), t.core().runtime(), p));
    const std::string doc = read_file(html);
    EXPECT_THAT(doc, HasSubstr("  <title>A &lt; B &amp; C</title>\n"));
    // Titles are plain text and get escaped here, while the body is already HTML: its &lt; must
    // not turn into &amp;lt;. The script element is gone from the body.
    EXPECT_THAT(doc, HasSubstr("<body>\n  <h1>A &lt; B &amp; C</h1>\n  <p style=\"font-style:italic;color:#888;margin:0 0 "
                               "2.5em\">&quot;Q&quot;</p>\n<p>5 &lt; 6</p>\n</body>\n</html>"));
    EXPECT_THAT(doc, ::testing::StartsWith("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"));
}

// The single-section page against its golden file.
TEST(ExportDocument, HtmlPageMatchesGoldenFile) {
    testing::TestCore t(false);
    testing::TempDir out;
    const fs::path html = out.path() / "s.html";
    auto p = payload("html",
                     "\n<h2>Scene</h2><p>It was <strong>bold</strong> &amp; <em>quiet</em>.</p>"
                     "<blockquote><p>Said</p></blockquote><ul><li>one</li></ul>"
                     "<p><img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAACXBIWXMAAAsSAAALEgHS3X78AAAAFUlEQVQI12M8YKnNgA0wMeAAg1MCAOl1ATQ4WzlJAAAAAElFTkSuQmCC\" alt=\"dot\"></p>"
                     "<script>x()</script>\n",
                     std::nullopt, html.string());
    p.book_title = "Tom & \"Jerry\"";
    ASSERT_TRUE(export_document::export_document(t.app(), t.core().state(), t.core().runtime(), p));
    testing::expect_golden(read_file(html), "export/section.html");

    // A PNG signature followed by zeros does not decode: the page goes without it, and the log says so.
    p.content.html = "<p>before<img src=\"data:image/png;base64,iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAA\">after</p>";
    // The payload is reused with new HTML and the same path, so the file read next is the second
    // export. A bad picture doesn't fail the export; the text on both sides of it closes up.
    ASSERT_TRUE(export_document::export_document(t.app(), t.core().state(), t.core().runtime(), p));
    EXPECT_THAT(read_file(html), HasSubstr("\n<p>beforeafter</p>\n</body>"));
    EXPECT_THAT(export_log(t), EndsWith("[export_document/html] Section \"Say \"hi\"\": a picture that does not decode "
                                        "was left out\n"));
}

TEST(ExportDocument, ErrorsInOrderAndLogged) {
    testing::TestCore t(false);
    testing::TempDir out;
    // Turns a result into one text, the error or "ok", so that each check below fits on a line and
    // an unexpected success is visible as such.
    auto run = [&](const export_document::ExportDocumentPayload& p) {
        auto r = export_document::export_document(t.app(), t.core().state(), t.core().runtime(), p);
        return r ? std::string("ok") : r.error();
    };
    const std::string offered = convert::format_list(convert::ExportOffer::Section);
    // Formats are matched by exact case. The list of formats is taken from the same function the
    // error uses, so adding a format doesn't break this test.
    EXPECT_EQ(run(payload("PDF", std::nullopt, std::nullopt, std::nullopt)),
              "Unsupported export format: \"PDF\". Expected one of: " + offered);
    EXPECT_THAT(export_log(t),
                EndsWith("[export_document/PDF] Unsupported export format: \"PDF\". Expected one of: " + offered + "\n"));
    const fs::path nested = out.path() / "new" / "x.md";
    // Empty texts count as missing here as well. By this point the output folder already exists,
    // as the next check shows: the folder is made before the content is looked at.
    EXPECT_EQ(run(payload("md", "", "", nested.string())),
              "Export format \"md\" requires either content.md or content.html to be set");
    EXPECT_TRUE(fs::is_directory(nested.parent_path()));
    // Markdown can stand in for nothing here: an HTML export needs HTML, though a Markdown export
    // accepts either.
    EXPECT_EQ(run(payload("html", std::nullopt, "x", nested.string())),
              "Export format \"html\" requires content.html to be set");
    EXPECT_EQ(run(payload("docx", "x", "x", nested.string())),
              "Export format \"docx\" requires content.json (TipTap JSON AST) to be set");
    // Giving a book id makes the export look the book up, so the closed database now matters. The
    // payloads without one never got this error.
    auto with_book = payload("md", std::nullopt, "x", nested.string());
    with_book.book_id = "b";
    EXPECT_EQ(run(with_book), "database not initialized");
}

// The editor document is read once for every converter format, by one rule.
TEST(ExportDocument, TheDocumentIsReadOnceByOneRuleForEveryFormat) {
    Json deep = {{"type", "paragraph"}};
    // Wraps one paragraph in 200 blockquotes, enough to pass the reader's nesting limit.
    for (int i = 0; i < 200; ++i) deep = {{"type", "blockquote"}, {"content", Json::array({deep})}};
    struct Case {
        const char* what;
        Json root;
        const char* error;
    };
    const Case cases[] = {
        {"no content", {{"type", "doc"}}, "AST root must have a 'content' array"},
        {"content not a list", {{"type", "doc"}, {"content", "x"}}, "AST root must have a 'content' array"},
        {"a list", Json::array({1}), "AST root must have a 'content' array"},
        {"null", Json(nullptr), "AST root must have a 'content' array"},
        {"too deep", {{"type", "doc"}, {"content", Json::array({deep})}}, "Section JSON is nested deeper than"},
    };
    for (const auto& c : cases) {
        auto r = export_document::read_payload_document(c.root);
        ASSERT_FALSE(r.ok()) << c.what;
        // Just the start is compared, because the nesting message goes on after the words given
        // here.
        EXPECT_THAT(r.error(), ::testing::StartsWith(c.error)) << c.what;
    }

    testing::TestCore t(false);
    testing::TempDir out;
    // Each converter format puts its own words in front of the shared reading error. These
    // prefixes are part of what the caller sees, so they are spelled out here in full.
    const std::pair<const char*, const char*> prefixes[] = {{"pdf", "PDF export failed: "},
                                                            {"docx", "Failed to parse TipTap AST for DOCX export: "},
                                                            {"rtf", "RTF export failed: "},
                                                            {"epub", "EPUB export failed: "}};
    for (const auto& [format, prefix] : prefixes) {
        auto p = payload(format, std::nullopt, std::nullopt, (out.path() / (std::string("x.") + format)).string());
        p.content.json = Json{{"type", "doc"}};
        auto r = export_document::export_document(t.app(), t.core().state(), t.core().runtime(), p);
        ASSERT_FALSE(r.ok()) << format;
        EXPECT_EQ(r.error(), std::string(prefix) + "AST root must have a 'content' array");
        // The document is read before the output is written, so a failed read must leave no empty
        // or partial file.
        EXPECT_FALSE(fs::exists(out.path() / (std::string("x.") + format))) << format;
    }

    // A picture that does not decode is left out once, for every format, and logged.
    const Json picture = {{"type", "image"}, {"attrs", {{"src", "data:image/png;base64,iVBORw0KGgoAAAAAAAAAAAAA"}}}};
    const Json text = {{"type", "paragraph"}, {"content", Json::array({{{"type", "text"}, {"text", "kept"}}})}};
    auto read = export_document::read_payload_document(Json{{"type", "doc"}, {"content", Json::array({text, picture})}});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->pictures_left_out, 1u);
    // The block is removed entirely, leaving one block and not an empty one in the picture's
    // place. The count above is what lets the caller report the loss.
    ASSERT_EQ(read->document.blocks.size(), 1u);
    EXPECT_EQ(doc::block_text(read->document.blocks[0]), "kept");
    auto rtf = payload("rtf", std::nullopt, std::nullopt, (out.path() / "p.rtf").string());
    rtf.content.json = Json{{"type", "doc"}, {"content", Json::array({text, picture})}};
    ASSERT_TRUE(export_document::export_document(t.app(), t.core().state(), t.core().runtime(), rtf).ok());
    EXPECT_THAT(read_file(out.path() / "p.rtf"), HasSubstr("kept"));
    EXPECT_THAT(export_log(t), HasSubstr("[export_document/rtf] Section \"Say \"hi\"\": a picture that does not decode "
                                         "was left out"));
}

TEST(ExportDocument, DefaultPathAndBookValues) {
    testing::TestCore t;
    auto p = payload("md", std::nullopt, "x", std::nullopt);
    // No character of this title can be used in a file name, so the stem is empty and the name is
    // a dash, the date and the extension. With no output path the file goes to the exports folder
    // of the data directory.
    p.section_title = "???";
    auto r = export_document::export_document(t.app(), t.core().state(), t.core().runtime(), p);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->path, (t.data_dir() / "exports" / ("-" + today() + ".md")).string());
    EXPECT_TRUE(fs::exists(r->path));
}

TEST(PresetExport, UnknownPresetComesFirstAndTouchesNothing) {
    // The database is closed, which would be an error in itself. Getting the preset error from the
    // first call proves that the preset is looked up before the database is used; the second call,
    // with a known preset, then reaches the database error.
    testing::TestCore t(false);
    Runtime runtime(1, 1);
    testing::TempDir out;
    const fs::path file = out.path() / "new" / "b.pdf";
    auto r = export_preset::export_with_preset(t.app(), t.core().state(), runtime, "b", file.string(), "pdf", "nope",
                                               "fiction");
    EXPECT_EQ(r.error(), "Unknown export preset: nope");
    EXPECT_FALSE(fs::exists(file.parent_path()));
    EXPECT_THAT(export_log(t), EndsWith("[export_with_preset/pdf] Unknown export preset: nope\n"));
    auto closed = export_preset::prepare_preset_export(t.app(), t.core().state(), "b", file.string(), "pdf",
                                                       "kdp-5x8", "fiction");
    EXPECT_EQ(closed.error(), "database not initialized");
    runtime.join();
}

TEST(PresetExport, LayoutBookValuesAndNodes) {
    testing::TestCore t;
    add_book(t, "b", "Title", "Ann");
    add_node(t, "b", "c1", "chapter", "One", std::nullopt, 0);
    add_node(t, "b", "s1", "section", "S", "c1", 0, "<p>x</p>");
    // The language is set to NULL to test its fallback, and the settings include a marginTop that
    // a preset export must not use.
    ASSERT_TRUE(t.pool()
                    .exec("UPDATE books SET settings_json = ?, language = NULL, blurb = 'Blurb', "
                          "cover_front_path = '/c/front.png' WHERE id = 'b'",
                          {R"({"lineSpacing":"1.5","bodySize":"14","bodyFont":"Cardo","structure":"chapter_section",
                               "marginTop":"3","genre":"Gothic mystery"})"})
                    .ok());
    testing::TempDir out;
    const fs::path file = out.path() / "deep" / "b.epub";
    auto job = export_preset::prepare_preset_export(t.app(), t.core().state(), "b", file.string(), "epub", "kdp-5x8",
                                                    "nonfiction");
    ASSERT_TRUE(job.ok()) << job.error();
    // Three sources meet in this layout. The book's settings win for line height (1.5 over
    // nonfiction's 1.2), size and font; the typography gives the paragraph spacing of 4; and the
    // preset keeps its top margin of 0.75 although the book asks for 3.
    EXPECT_EQ(job->layout.line_height, 1.5);
    EXPECT_EQ(job->layout.font_size, 14u);
    EXPECT_EQ(job->layout.paragraph_spacing, 4u);
    EXPECT_EQ(job->layout.font_family, "Cardo");
    EXPECT_EQ(job->layout.margin_top, 0.75);
    EXPECT_EQ(job->layout.structure, "chapter_section");
    EXPECT_EQ(job->styles.body_font, "Cardo");
    // Setting a body font doesn't carry over to headings, which stay at their own default.
    EXPECT_EQ(job->styles.heading_font, "serif");
    EXPECT_EQ(job->title, "Title");
    EXPECT_EQ(job->author, "Ann");
    EXPECT_EQ(job->epub.language, "en");
    EXPECT_EQ(job->epub.book_id, "b");
    EXPECT_EQ(job->epub.description, "Blurb");
    // The package's subject is the book's genre, not its kind ("novel").
    EXPECT_EQ(job->epub.subject, "Gothic mystery");
    // The stored path is passed on as it is. Preparing the job doesn't need the picture to exist.
    EXPECT_EQ(job->epub.front_cover, fs::path("/c/front.png"));
    EXPECT_FALSE(job->epub.isbn.has_value());
    EXPECT_EQ(job->scope, convert::ExportScope::Book);
    ASSERT_EQ(job->book.nodes.size(), 2u);
    ASSERT_TRUE(job->book.nodes[1].content.has_value());
    EXPECT_EQ(job->book.nodes[1].content->stored, "<p>x</p>");
    // Preparing a job already makes the output folder, before any writer runs.
    EXPECT_TRUE(fs::is_directory(file.parent_path()));

    EXPECT_EQ(export_preset::prepare_preset_export(t.app(), t.core().state(), "zz", file.string(), "pdf", "kdp-5x8",
                                                   "fiction")
                  .error(),
              "Book not found: zz");
    Runtime runtime(1, 1);
    auto upper = export_preset::export_with_preset_inner(t.app(), t.core().state(), runtime, "b",
                                                         (out.path() / "other" / "b.pdf").string(), "PDF", "kdp-5x8",
                                                         "fiction");
    EXPECT_EQ(upper.error(), "export_with_preset: unsupported format \"PDF\"");
    // A format no writer has is refused before anything is made.
    EXPECT_FALSE(fs::exists(out.path() / "other"));
    runtime.join();
}

TEST(ChapterExport, OwnWritersSetTheChaptersTextUnderItsTitleBeforeItsSections) {
    testing::TestCore t;
    add_book(t, "b", "Book", "Ann");
    add_node(t, "b", "c1", "chapter", "Chapter One", std::nullopt, 0, "<p>chapter's own text</p>");
    // The sections are added in the wrong order, Second before First, so the expected text shows
    // that position decides and not the order of insertion.
    add_node(t, "b", "s2", "section", "Second", "c1", 2, "<p>two</p>");
    add_node(t, "b", "s1", "section", "First", "c1", 1, "<p>one</p>");
    add_node(t, "b", "sub", "chapter", "Nested chapter", "c1", 3);
    Runtime runtime(1, 1);
    testing::TempDir out;
    const fs::path md = out.path() / "c.md";
    auto r = export_chapter::export_chapter(t.app(), t.core().state(), runtime, "c1", md.string(), "md", std::nullopt,
                                            std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string text = read_file(md);
    EXPECT_THAT(text, HasSubstr("title: \"Chapter One\"\nauthor: \"Ann\"\n"));
    // The chapter title is a first-level heading, then come the author and the chapter's own text,
    // then the sections as third-level headings. The nested chapter "sub" doesn't appear.
    EXPECT_THAT(text, EndsWith("# Chapter One\n\n*Ann*\n\nchapter's own text\n\n### First\n\none\n\n### Second\n\ntwo\n\n"));

    auto job = export_chapter::prepare_chapter_export(t.app(), t.core().state(), "c1", md.string(), "pdf", std::nullopt,
                                                      std::nullopt);
    ASSERT_TRUE(job.ok());
    std::vector<std::string> ids;
    for (const auto& n : job->book.nodes) ids.push_back(n.id);
    // The chapter itself is the first node, followed by its sections by position. The nested
    // chapter is left out of the job as well, so the converter formats agree with the Markdown
    // writer.
    EXPECT_THAT(ids, ElementsAre("c1", "s1", "s2"));
    EXPECT_EQ(job->scope, convert::ExportScope::Chapter);
    // No preset or typography was given, so these are the defaults: a 5.5 inch page, and a line
    // height equal to fiction's 1.15.
    EXPECT_EQ(job->layout.trim_width, 5.5);  // kdp-5.5x8.5
    EXPECT_EQ(job->layout.line_height, 1.15);
    EXPECT_FALSE(job->epub.back_cover.has_value());

    auto fail_with = [&](const std::string& id, const std::string& format, std::optional<std::string> preset) {
        auto s = export_chapter::export_chapter(t.app(), t.core().state(), runtime, id, md.string(), format, preset,
                                                std::nullopt);
        return s ? std::string("ok") : s.error();
    };
    EXPECT_EQ(fail_with("nope", "md", std::nullopt), "Chapter node not found: nope");
    // The preset id is checked even for Markdown, and its case matters.
    EXPECT_EQ(fail_with("c1", "md", std::string("Kdp")), "Unknown export preset: Kdp");
    EXPECT_EQ(fail_with("c1", "PDF", std::nullopt), "export_chapter: unsupported format \"PDF\"");
    EXPECT_THAT(export_log(t), EndsWith("[export_chapter/PDF] export_chapter: unsupported format \"PDF\"\n"));
    // Points the chapter at a book that isn't there. The node is still found, so the error names
    // the missing book and not the chapter.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET book_id = 'gone' WHERE id = 'c1'").ok());
    EXPECT_EQ(fail_with("c1", "md", std::nullopt), "Book not found: gone");
    runtime.join();
}

// DOCX and RTF are written without pictures; the export log says which sections lost some.
TEST(PresetExport, PicturesLeftOutOfDocxAndRtfAreLogged) {
    testing::TestCore t;
    add_book(t, "b", "Title", "Ann");
    add_node(t, "b", "c1", "chapter", "One", std::nullopt, 0);
    const std::string png =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAACXBIWXMAAAsSAAALEgHS3X78AAAAFUlEQVQI12M8"
        "YKnNgA0wMeAAg1MCAOl1ATQ4WzlJAAAAAElFTkSuQmCC";
    // One picture stands at the top level and one inside a blockquote. The log must say 2, so
    // nested pictures are counted too.
    add_node(t, "b", "s1", "section", "Harbour", "c1", 0,
             "<p>Before</p><img src=\"" + png + "\"><blockquote><img src=\"" + png + "\"></blockquote>");
    add_node(t, "b", "s2", "section", "Plain", "c1", 1, "<p>no picture</p>");
    Runtime runtime(1, 1);
    testing::TempDir out;
    for (const std::string format : {"docx", "rtf", "epub"}) {
        const fs::path file = out.path() / ("b." + format);
        auto r = export_preset::export_with_preset(t.app(), t.core().state(), runtime, "b", file.string(), format,
                                                   "kdp-5x8", "nonfiction");
        ASSERT_TRUE(r.ok()) << format << ": " << r.error();
    }
    const std::string log = export_log(t);
    EXPECT_THAT(log, HasSubstr("[export_with_preset/docx] Section \"Harbour\": 2 pictures left out: DOCX files carry no pictures\n"));
    EXPECT_THAT(log, HasSubstr("[export_with_preset/rtf] Section \"Harbour\": 2 pictures left out: RTF files carry no pictures\n"));
    // A section that lost nothing gets no entry, and neither does the EPUB export, which can carry
    // pictures. Both checks cover the log of all three exports.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Plain")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("export_with_preset/epub")));
}

// An e-book preset has no page to print on: a PDF with it is refused before anything is written.
TEST(PresetExport, EbookPresetMakesNoPdf) {
    testing::TestCore t;
    add_book(t, "b", "Title", "Ann");
    add_node(t, "b", "c1", "chapter", "One", std::nullopt, 0, "<p>x</p>");
    Runtime runtime(1, 1);
    testing::TempDir out;
    for (const std::string preset : {"apple-epub", "generic-epub"}) {
        // Each preset gets a folder of its own that doesn't exist yet, so its absence afterwards
        // shows that the refusal came before any folder was made.
        const fs::path file = out.path() / preset / "b.pdf";
        auto r = export_preset::export_with_preset(t.app(), t.core().state(), runtime, "b", file.string(), "pdf",
                                                   preset, "fiction");
        ASSERT_FALSE(r.ok()) << preset;
        EXPECT_THAT(r.error(), HasSubstr("is an e-book preset and makes no PDF: choose a print preset for a PDF"));
        EXPECT_FALSE(fs::exists(file.parent_path())) << preset;
        EXPECT_THAT(export_log(t), EndsWith("[export_with_preset/pdf] " + r.error() + "\n"));
        // The same preset still makes its EPUB.
        EXPECT_TRUE(export_preset::prepare_preset_export(t.app(), t.core().state(), "b",
                                                         (out.path() / "b.epub").string(), "epub", preset, "fiction")
                        .ok());
    }
    runtime.join();
}

// The ISBN and publisher of the book settings reach the EPUB of a preset export.
TEST(PresetExport, IsbnAndPublisherReachTheEpub) {
    testing::TestCore t;
    add_book(t, "b", "Title", "Ann");
    add_node(t, "b", "c1", "chapter", "One", std::nullopt, 0, "<p>x</p>");
    ASSERT_TRUE(t.pool()
                    .exec("UPDATE books SET settings_json = ? WHERE id = 'b'",
                          {R"({"isbn":"978-0-00-000000-2","publisher":"Lantern Press"})"})
                    .ok());
    testing::TempDir out;
    auto job = export_preset::prepare_preset_export(t.app(), t.core().state(), "b", (out.path() / "b.epub").string(),
                                                    "epub", "generic-epub", "fiction");
    ASSERT_TRUE(job.ok()) << job.error();
    // Both values come from the settings JSON, where they are stored as texts, and reach the EPUB
    // data unchanged.
    EXPECT_EQ(job->epub.isbn, "978-0-00-000000-2");
    EXPECT_EQ(job->epub.publisher, "Lantern Press");
}

// A print service warns about pictures under 300 pixels per inch at their printed size; so does the export log.
TEST(PresetExport, PicturesUnder300PixelsPerInchAreLoggedForPrint) {
    testing::TestCore t;
    add_book(t, "b", "Title", "Ann");
    add_node(t, "b", "c1", "chapter", "One", std::nullopt, 0);
    // 8 pixels wide, and 1000: the kdp 5x8 text block sets pictures 2.90 in wide.
    const std::string small =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAACXBIWXMAAAsSAAALEgHS3X78AAAAFUlEQVQI12M8"
        "YKnNgA0wMeAAg1MCAOl1ATQ4WzlJAAAAAElFTkSuQmCC";
    const std::string wide =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAA+gAAAAUCAIAAACReYBMAAAAdElEQVR42u3WMQ0AAAzDsMIZxEEsrNHYYckIciXd"
        "AQAAnosEAABg3AEAAOMOAADGHQAAMO4AAIBxBwAA4w4AABh3AADAuAMAgHEHAACMOwAAGHcAAMC4AwAAxh0AAIw7AABg3AEAAOMOAADGHQAAMO4A"
        "AMABnvvjZPShg9cAAAAASUVORK5CYII=";
    // The good picture comes first and the poor one second. The log has to say "picture 2", so
    // numbering starts at 1 and includes pictures that need no warning.
    add_node(t, "b", "s1", "section", "Harbour", "c1", 0,
             "<p>Before</p><img src=\"" + wide + "\"><p>Between</p><img src=\"" + small + "\">");
    add_node(t, "b", "s2", "section", "Lighthouse", "c1", 1, "<img src=\"" + wide + "\">");
    testing::TempDir out;
    // The same book and preset in both formats: the PDF gets a warning, and the EPUB gets none,
    // since it has no printed size.
    for (const std::string format : {"pdf", "epub"}) {
        auto r = t.call("export_with_preset", {{"bookId", "b"}, {"outputPath", (out.path() / ("b." + format)).string()},
                                               {"format", format}, {"presetId", "kdp-5x8"}, {"typography", "fiction"}});
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // Every PDF says so, whichever command makes it.
    ASSERT_TRUE(t.call("export_full_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", (out.path() / "f.pdf").string()}})
                    .ok());
    ASSERT_TRUE(t.call("export_chapter", {{"chapterId", "c1"}, {"format", "pdf"}, {"outputPath", (out.path() / "c.pdf").string()}})
                    .ok());
    const std::string log = export_log(t);
    EXPECT_THAT(log, HasSubstr("[export_with_preset/pdf] Section \"Harbour\": picture 2 prints at 3 pixels per inch "
                               "at 2.90 in wide (print services ask for 300)\n"));
    // The log holds all four exports by now, so these checks also show that the wide picture
    // passes in the full-book and chapter layouts.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("picture 1")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Lighthouse")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("export_with_preset/epub")));
    // No resolution is spelled out here, because these two commands use other layouts than kdp-5x8
    // and the printed width may differ.
    EXPECT_THAT(log, HasSubstr("[export_full_book/pdf] Section \"Harbour\": picture 2 prints at"));
    EXPECT_THAT(log, HasSubstr("[export_chapter/pdf] Section \"Harbour\": picture 2 prints at"));
    EXPECT_THAT(log, HasSubstr("[export_full_book/pdf] Section \"Harbour\": picture 2 prints at"));
    EXPECT_THAT(log, HasSubstr("[export_chapter/pdf] Section \"Harbour\": picture 2 prints at"));
}

// The export dialog's "book layout" runs export_full_book {bookId, format, outputPath}: the
// PDF has the trim and margins of Book Settings, where a preset export keeps the preset's.
TEST(FullBookExport, TheBookLayoutCarriesTheTrimAndMarginsOfBookSettings) {
    testing::TestCore t;
    add_book(t, "b", "Pocket", "Ann");
    // The margins are JSON numbers in millimetres: 25.4 is one inch, or 72 points, and 12.7 is
    // half an inch. Body size and line spacing are texts, as the typography settings require.
    ASSERT_TRUE(t.pool()
                    .exec("UPDATE books SET settings_json = ? WHERE id = 'b'",
                          {R"({"trimSize":"pocket","marginTop":25.4,"marginBottom":25.4,"marginInner":12.7,)"
                           R"("marginOuter":25.4,"headerRule":false,"bodySize":"10","lineSpacing":"1.4"})"})
                    .ok());
    std::string text = "<p>";
    // 400 repeats of 27 characters make 10,800, enough text to run over several pages, so that
    // both left-hand and right-hand pages can be measured.
    for (int i = 0; i < 400; ++i) text += "lorem ipsum dolor sit amet ";
    add_node(t, "b", "c1", "chapter", "One", std::nullopt, 0, text + "</p>");
    testing::TempDir out;
    const auto book = out.path() / "book.pdf";
    const auto preset = out.path() / "preset.pdf";
    auto r = t.call("export_full_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", book.string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["path"], book.string());
    ASSERT_TRUE(t.call("export_with_preset", {{"bookId", "b"}, {"outputPath", preset.string()}, {"format", "pdf"},
                                              {"presetId", "kdp-5.5x8.5"}, {"typography", "fiction"}})
                    .ok());
    // Points are inches times 72. The preset page is 5.5 by 8.5 in, giving 396 by 612; the pocket
    // page is 4.25 by 6.87 in, giving 306 by 494.64.
    EXPECT_THAT(testing::pdf_info(preset), HasSubstr("396 x 612 pts"));
    EXPECT_THAT(testing::pdf_info(book), HasSubstr("306 x 494.64"));

    // The body text stays inside the book's margins: 1 in at the top, bottom and outer edge,
    // 0.5 in plus the 0.13 in gutter at the binding; left edges alternate between the two.
    double left = 1e9, right = 0, top = 1e9, bottom = 0, verso_left = 0;
    for (const auto& page : testing::pdf_layout(book)) {
        double page_left = 1e9;
        for (const auto& line : page.lines) {
            // Headings, headers and page numbers don't contain the word and are skipped, so just
            // the body text is measured.
            if (line.text().find("lorem") == std::string::npos) continue;
            page_left = std::min(page_left, line.x_min);
            left = std::min(left, line.x_min);
            right = std::max(right, line.x_max);
            top = std::min(top, line.y_min);
            bottom = std::max(bottom, line.y_max);
        }
        // Left is the smallest edge over the pages, and this is the largest of the pages' own left
        // edges, so the two catch both sides of a spread. A page without body text still has 1e9
        // here and must not count.
        if (page_left < 1e9) verso_left = std::max(verso_left, page_left);
    }
    // Half an inch plus the 0.13 in gutter is 0.63 in, or 45.36 points.
    const double inside = (0.5 + 0.13) * 72;
    EXPECT_NEAR(left, inside, 2.0);
    EXPECT_NEAR(verso_left, 72.0, 2.0);
    // The furthest right edge is found on pages bound at the right, where the inside margin
    // applies: 306 - 45.36 + 1 is 261.64 points. The small allowances here and below take up
    // rounding and glyph edges.
    EXPECT_LE(right, 306 - inside + 1.0);
    EXPECT_GE(top, 72.0 - 2.0);
    EXPECT_LE(bottom, 494.646 - 72.0 + 1.0);
}

// An RTF with the book's own layout, as the dialog's book layout asks for it.
TEST(FullBookExport, WritesRtf) {
    testing::TestCore t;
    add_book(t, "b", "Pocket", "Ann");
    add_node(t, "b", "c1", "chapter", "One", std::nullopt, 0, "<p>plain words</p>");
    testing::TempDir out;
    const auto file = out.path() / "book.rtf";
    auto r = t.call("export_full_book", {{"bookId", "b"}, {"format", "rtf"}, {"outputPath", file.string()}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["format"], "rtf");
    const std::string rtf = testing::read_file(file);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for the file's opening bytes.
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_THAT(rtf, HasSubstr("plain words"));
}

TEST(FullBookExport, FormatFirstThenBookThenDefaultPath) {
    testing::TestCore closed(false);
    // Three things are wrong at once: the format, the unknown book and the closed database. The
    // format error wins. Markdown is fine for a section or a chapter but not for the full book.
    EXPECT_EQ(export_full_book::export_full_book(closed.app(), closed.core().state(), closed.core().runtime(), "x", "md", std::nullopt).error(),
              "export_full_book: unsupported format \"md\"");
    EXPECT_THAT(export_log(closed), EndsWith("[export_full_book/md] export_full_book: unsupported format \"md\"\n"));
    EXPECT_EQ(export_full_book::prepare_full_book_export(closed.app(), closed.core().state(), "x", "pdf", std::nullopt)
                  .error(),
              "database not initialized");

    testing::TestCore t;
    add_book(t, "b", "My Book", "");
    EXPECT_EQ(export_full_book::prepare_full_book_export(t.app(), t.core().state(), "zz", "pdf", std::nullopt).error(),
              "Book not found: zz");
    ASSERT_TRUE(t.pool()
                    .exec("UPDATE books SET settings_json = ? WHERE id = 'b'",
                          {R"({"isbn":978,"publisher":"Pub","headingFont":"Inter"})"})
                    .ok());
    auto job = export_full_book::prepare_full_book_export(t.app(), t.core().state(), "b", "epub", std::nullopt);
    ASSERT_TRUE(job.ok()) << job.error();
    // With no output path the name comes from the book title, in lower case with a dash for the
    // space, followed by the date: "My Book" gives my-book-, the date and .epub, in the exports
    // folder.
    EXPECT_EQ(job->output, t.data_dir() / "exports" / ("my-book-" + today() + ".epub"));
    // The ISBN was stored as the number 978, and just a text counts, so it stays unset. The
    // publisher beside it is still read: one bad key doesn't spoil the others.
    EXPECT_FALSE(job->epub.isbn.has_value());
    EXPECT_EQ(job->epub.publisher, "Pub");
    EXPECT_EQ(job->styles.body_font, "serif");
    EXPECT_EQ(job->styles.heading_font, "Inter");
}

}  // namespace
}  // namespace olvane
