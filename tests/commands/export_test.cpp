// The export commands through the command table on a temporary data folder:
// export_book's HTML and Markdown routes, its folders, files and errors, the
// export log, the preset list, and the blocking-pool hand-off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>

#include "commands/export_common.h"
#include "commands/export_naming.h"
#include "convert/export_formats.h"
#include "convert/pdf_tools.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::read_file;

// One node with its optional text, in the order the tests write their brace lists. The defaults
// describe a plain body node. `collapsed` is the flag that keeps a page out of the export, as the
// "cpy" row of small_book shows, and an unset `content` means no row in the contents table at all,
// which differs from an empty text.
struct Row {
    std::string id, type, title;
    std::optional<std::string> parent;
    std::int64_t position;
    std::string zone = "body";
    std::optional<std::string> subtype = std::nullopt;
    std::optional<std::string> content = std::nullopt;
    bool collapsed = false;
};

// The book goes through its command, while the nodes are inserted by SQL so that a test can set
// position, zone, subtype and the collapsed flag directly. The book comes first because each node
// row carries its id.
void add_book(testing::TestCore& t, const std::string& id, const std::string& title, const std::string& author,
              const std::vector<Row>& rows) {
    t.ok("create_book", {{"id", id}, {"title", title}, {"author", author}, {"now", "2026-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
    for (const auto& n : rows) {
        auto r = t.pool().exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, zone, subtype, "
            "collapsed) VALUES (?, ?, ?, ?, ?, 't', 't', ?, ?, ?, ?)",
            {n.id, n.type, n.title, n.parent, n.position, id, n.zone, n.subtype, n.collapsed ? 1 : 0});
        // In a helper, ASSERT_TRUE returns from the helper alone: the calling test is marked as
        // failed but goes on running.
        ASSERT_TRUE(r.ok()) << r.error();
        if (n.content) {
            auto c = t.pool().exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, 't')",
                                   {n.id, *n.content});
            ASSERT_TRUE(c.ok()) << c.error();
        }
    }
}

// A small book: front matter (one page excluded from export), a part with a
// chapter, a page break and an illustration, a trashed section, back matter.
std::vector<Row> small_book() {
    // Rows are deliberately out of reading order: "ded" at position 4 precedes "cpy" at 2, and
    // "s2" at 1 precedes "s1" at 0. A reader that returned insertion order instead of sorting by
    // position would fail the tests. The text of "s1" is stored as editor JSON and the others as
    // HTML, so both stored forms pass through the converters.
    return {
        {"ded", "section", "Dedication", std::nullopt, 4, "front_matter", "dedication", "<p>For A.</p>"},
        {"cpy", "section", "Copyright", std::nullopt, 2, "front_matter", "copyright", "<p>Secret draft notice</p>", true},
        {"p1", "part", "Part One", std::nullopt, 0},
        {"c1", "chapter", "Opening", "p1", 0},
        {"s2", "section", "Scene B", "c1", 1, "body", std::nullopt, "<p>Second &amp; last</p>"},
        {"s1", "section", "Scene A", "c1", 0, "body", std::nullopt,
         R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"First 5 < 6"}]}]})"},
        {"pb", "section", "", "c1", 2, "body", "page_break"},
        {"il", "section", "Plate", "c1", 3, "body", "illustration", "<img src=\"data:image/png;base64,AA\">"},
        {"gone", "section", "Trashed", "c1", 4, "body", std::nullopt, "<p>trashed words</p>"},
        {"aft", "section", "Afterword", std::nullopt, 0, "back_matter", std::nullopt, "<p>Bye</p>"},
    };
}

// A soft delete: the row and its contents stay in the tables, so each reader has to filter on
// deleted_at itself.
void trash(testing::TestCore& t, const std::string& id) {
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET deleted_at = 'x' WHERE id = ?", {id}).ok());
}

// With an empty title the stem is a dash and the date; dropping the first character leaves the
// date in the same form that the file names use.
std::string today() { return commands::make_stem("").substr(1); }

std::string export_log(testing::TestCore& t) { return read_file(t.data_dir() / "logs" / "export_errors.log"); }

// Follows symbolic links, as stat does, and keeps only the nine permission bits. A failed stat
// gives 0, which equals none of the modes expected in these tests, so a missing path fails the
// comparison.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(ExportBook, MarkdownToTheDefaultPathInTheExportsFolder) {
    testing::TestCore t;
    add_book(t, "b", "My Book", "Ann", small_book());
    trash(t, "gone");
    // A null outputPath selects the default path. The second export below leaves the key out and
    // must land on the same file.
    auto r = t.ok("export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", nullptr}});
    // The title "My Book" becomes "my-book" in the name, followed by the date, so two exports on
    // one day share a path.
    const fs::path expected = t.data_dir() / "exports" / ("my-book-" + today() + ".md");
    EXPECT_EQ(r.dump(), Json({{"path", expected.string()}, {"format", "md"}}).dump());
    EXPECT_EQ(mode_of(t.data_dir() / "exports"), 0700u);
    EXPECT_EQ(read_file(expected),
              "---\ntitle: \"My Book\"\nauthor: \"Ann\"\ndate: " + today() +
                  "\n---\n\n# My Book\n\n*Ann*\n\n---\n\n## Dedication\n\nFor A.\n\n---\n\n## Part One\n\n"
                  "### Opening\n\n#### Scene A\n\nFirst 5 < 6\n\n#### Scene B\n\nSecond & last\n\n"
                  "<div style=\"page-break-after: always\"></div>\n\n<div style=\"page-break-after: always\"></div>\n\n"
                  "## Afterword\n\nBye\n\n");
    // The picture of "Plate" does not decode: left out and named in the log.
    EXPECT_NE(export_log(t).find("Plate"), std::string::npos);
    // A second export the same day replaces the file.
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = '<p>Changed</p>' WHERE node_id = 'aft'").ok());
    t.ok("export_book", {{"bookId", "b"}, {"format", "md"}});
    EXPECT_THAT(read_file(expected), HasSubstr("# Afterword\n\nChanged\n\n"));
    // Still one entry: the second export took the place of the first and left nothing else in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.data_dir() / "exports"), fs::directory_iterator()), 1);
}

TEST(ExportBook, HtmlHeadAndBodyOfAChosenPath) {
    testing::TestCore t;
    add_book(t, "b", "A & B", "", small_book());
    // Without a stored language the page must fall back to lang="en", which the head comparison
    // below checks.
    ASSERT_TRUE(t.pool().exec("UPDATE books SET language = NULL WHERE id = 'b'").ok());
    testing::TempDir out;
    // Both "new" and "deeper" are missing, so the export has to create the chain itself; the mode
    // check shows that it does so with owner-only folders.
    const fs::path file = out.path() / "new" / "deeper" / "book.html";
    auto r = t.ok("export_book", {{"bookId", "b"}, {"format", "html"}, {"outputPath", file.string()}});
    EXPECT_EQ(r["path"], file.string());
    EXPECT_EQ(r["format"], "html");
    EXPECT_EQ(mode_of(out.path() / "new"), 0700u);
    const std::string doc = read_file(file);
    EXPECT_THAT(doc, StartsWith("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
                                "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                "  <title>A &amp; B</title>\n  <style>\n    body { font-family: 'Georgia', "
                                "'Times New Roman', serif; max-width: 680px; margin: 60px auto; padding: 0 24px 80px; "
                                "font-size: 18px; line-height: 1.8; color: #1a1814; }\n"));
    // An empty author still gives its paragraph, just without text. The title is escaped here as
    // it is in the head, so "A & B" reads "A &amp; B" in both places.
    EXPECT_THAT(doc, HasSubstr("  </style>\n</head>\n<body>\n<section class=\"front-matter title-page\" "
                               "role=\"doc-cover\">\n  <h1>A &amp; B</h1>\n  <p class=\"author\"></p>\n</section>\n"
                               "<section class=\"front-matter dedication\" role=\"doc-dedication\">\n<p>For A.</p>\n"
                               "</section>\n"));
    // The section's id comes from its title, "Scene A" giving "scene-a". The "<" that is plain in
    // the stored JSON must be escaped for HTML, whereas the Markdown test expects the same
    // sentence with a bare "<".
    EXPECT_THAT(doc, HasSubstr("<section class=\"body-matter\" id=\"scene-a\" role=\"doc-chapter\">\n  <h2>Scene A</h2>\n"
                               "<p>First 5 &lt; 6</p>\n\n</section>\n"));
    EXPECT_THAT(doc, Not(HasSubstr("Secret draft notice")));
    EXPECT_THAT(doc, EndsWith("</section>\n</body>\n</html>"));
    // No temporary file is left beside the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(ExportBook, StructureComesFromTheBookSettings) {
    testing::TestCore t;
    add_book(t, "b", "B", "", small_book());
    testing::TempDir out;
    const fs::path file = out.path() / "b.md";
    struct Case {
        const char* settings;
        bool parts;
    };
    // Empty settings and settings that do not parse both fall back to a structure with parts, so
    // damaged settings do not stop an export. Only the explicit "chapter_section" drops the part
    // heading.
    for (const Case& c : {Case{"{}", true}, Case{"not json", true}, Case{R"({"structure":"chapter_section"})", false}}) {
        ASSERT_TRUE(t.pool().exec("UPDATE books SET settings_json = ? WHERE id = 'b'", {c.settings}).ok());
        t.ok("export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", file.string()}});
        EXPECT_EQ(read_file(file).find("# Part One") != std::string::npos, c.parts) << c.settings;
        // The chapter has to survive in all three cases. Matching "# Opening" accepts any heading
        // depth, since "### Opening" contains it too.
        EXPECT_THAT(read_file(file), HasSubstr("# Opening"));
    }
}

TEST(ExportBook, ABookWithoutNodesStillGivesAFile) {
    testing::TestCore t;
    add_book(t, "b", "Empty", "", {});
    testing::TempDir out;
    t.ok("export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", (out.path() / "e.md").string()}});
    // With no author and no nodes the text ends right after the title heading: neither the author
    // line nor the rule that follows it in a fuller book is written.
    EXPECT_THAT(read_file(out.path() / "e.md"), EndsWith("---\n\n# Empty\n\n"));
}

TEST(ExportBook, FailuresAreLoggedAndAnsweredInOrder) {
    testing::TestCore t;
    add_book(t, "b", "B", "", {});
    testing::TempDir out;
    // A regular file placed where a folder is needed: making "sub" beneath it fails with the
    // system's "Not a directory". The folder made next is used as an output file, for the opposite
    // error.
    const fs::path blocker = testing::write_file(out.path() / "file", "x");
    fs::create_directories(out.path() / "dir");
    // `context` is the label in the log line, the command and the format exactly as the caller
    // sent it, so an unknown "HTML" is logged in capitals.
    struct Case {
        std::string book, format;
        Json output;
        std::string error;
        std::string context;
    };
    // Format names are matched by case: "html" is accepted and "HTML" is refused like any unknown
    // name.
    const Case cases[] = {
        {"missing", "html", nullptr, "Book not found: missing", "export_book/html"},
        // The book is looked up before the format is tested.
        {"missing", "HTML", nullptr, "Book not found: missing", "export_book/HTML"},
        {"b", "HTML", nullptr,
         "Unsupported export format: \"HTML\". Expected one of: " + convert::format_list(convert::ExportOffer::Book),
         "export_book/HTML"},
        {"b", "exe", nullptr,
         "Unsupported export format: \"exe\". Expected one of: " + convert::format_list(convert::ExportOffer::Book),
         "export_book/exe"},
        {"b", "md", (blocker / "sub" / "x.md").string(), "Not a directory", "export_book/md"},
        {"b", "html", (out.path() / "dir").string(), "Is a directory", "export_book/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(t.err("export_book", {{"bookId", c.book}, {"format", c.format}, {"outputPath", c.output}}), c.error);
        // The log grows with each case, so EndsWith ties the check to the newest line. The text
        // before "] [" is left open.
        EXPECT_THAT(export_log(t), EndsWith("] [" + c.context + "] " + c.error + "\n"));
    }
    // The failed writes must leave what stood at the target alone: the folder is still a folder
    // and the blocking file keeps its text.
    EXPECT_TRUE(fs::is_directory(out.path() / "dir"));
    EXPECT_EQ(read_file(blocker), "x");
}

TEST(ExportBook, ArgumentsAreCheckedAndTheDatabaseMustBeOpen) {
    // This core has no open database. The failure must still reach the log, so logging cannot
    // depend on the database.
    testing::TestCore t(false);
    EXPECT_EQ(t.err("export_book", {{"bookId", "b"}, {"format", "md"}}), "database not initialized");
    EXPECT_THAT(export_log(t), EndsWith("[export_book/md] database not initialized\n"));
    testing::TestCore open;
    // With the database open, the answer has to name the missing argument.
    EXPECT_THAT(open.err("export_book", {{"format", "md"}}), HasSubstr("bookId"));
}

TEST(ExportBook, ExportedFilesFollowTheUmaskAndNeverFollowAPlantedLink) {
    testing::TestCore t;
    add_book(t, "b", "B", "", {});
    testing::TempDir out;
    const fs::path target = testing::write_file(out.path() / "victim.txt", "keep me");
    const fs::path link = out.path() / "book.md";
    // The output path is already a link to another file. The export must put a new file in the
    // link's place; opening the path for writing would follow the link and overwrite victim.txt.
    fs::create_symlink(target, link);
    // The umask belongs to the whole process, so it is set just around the export and put back
    // before the checks. The mask 077 strips the group and other bits, which leaves 0600 for the
    // new file.
    const mode_t old = ::umask(077);
    t.ok("export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", link.string()}});
    ::umask(old);
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(mode_of(link), 0600u);
}

TEST(ExportBook, ALongestFileNameStillWrites) {
    testing::TestCore t;
    add_book(t, "b", "B", "", {});
    testing::TempDir out;
    // 252 letters and ".md" make 255 bytes, the usual limit for one file name. A temporary name
    // made by adding a suffix to the output name would exceed it and fail, though the final name
    // is valid.
    const fs::path file = out.path() / (std::string(252, 'n') + ".md");
    t.ok("export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", file.string()}});
    EXPECT_THAT(read_file(file), HasSubstr("# B"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

TEST(GetExportPresets, AnswersTheSevenPresetsThroughTheTable) {
    // The list must be answered without an open database.
    testing::TestCore t(false);
    auto list = t.ok("get_export_presets");
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[1]["id"], "kdp-5.5x8.5");
    // Compared as text with two-space indentation and a final newline, so a change in key order or
    // number formatting fails as well as a changed value.
    EXPECT_EQ(list.dump(2) + "\n", read_file(fs::path(OLVANE_FIXTURES_DIR) / "export" / "presets.json"));
}

// A PDF made with a print preset goes to a print service whose PDF/X
// preflight refuses annotations: its contents and its links are set as text,
// while the outline for the reader's panel stays, and Ghostscript's PDF/X
// conversion takes it. The book's own PDF keeps its links.
TEST(ExportWithPreset, APrintPdfCarriesNoAnnotations) {
    testing::TestCore t;
    // The contents page lists two chapters and the first chapter holds one web link. That gives
    // the three links counted in the book's own PDF at the end.
    add_book(t, "b", "Links", "Ann",
             {{"toc", "section", "Contents", std::nullopt, 0, "front_matter", "toc"},
              {"c1", "chapter", "Harbour", std::nullopt, 0, "body", std::nullopt,
               "<p>See <a href=\"https://example.org/\">the harbour</a> at dawn.</p>"},
              {"c2", "chapter", "Orchard", std::nullopt, 1, "body", std::nullopt, "<p>Apples.</p>"}});
    // How often each key stands in the file, every object written out uncompressed.
    auto count = [](const fs::path& pdf, const std::string& key) {
        // Object streams are switched off because keys inside a compressed stream could not be
        // found by a text search. If qpdf fails the text is empty and each count is 0; the outline
        // check, which expects 1 from the same file, then fails.
        const std::string objects =
            testing::run_tool({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), "-"}).value_or("");
        int n = 0;
        for (auto at = objects.find(key); at != std::string::npos; at = objects.find(key, at + 1)) ++n;
        return n;
    };
    // What Ghostscript's PDF/X conversion, as a print service runs it, says of a file.
    auto pdfx = [&](const fs::path& pdf) {
        // The converted copy goes beside the input and is overwritten by each run. What matters is
        // the text returned: an empty string means that no complaint was made.
        return testing::tool_complaints({"gs", "-dPDFX", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sDEVICE=pdfwrite",
                                         "-sColorConversionStrategy=CMYK", "-sProcessColorModel=DeviceCMYK",
                                         "-sOutputFile=" + (pdf.parent_path() / "pdfx.pdf").string(), pdf.string()});
    };
    // Inside the data folder, exports may write only below "exports"; the "annots" folder is left
    // for the first export to create.
    const fs::path out = t.data_dir() / "exports" / "annots";
    const fs::path preset = out / "preset.pdf", own = out / "own.pdf";
    // Both typographies write to the same preset.pdf, so the checks must stay inside the loop,
    // before the next round replaces the file.
    for (const char* typography : {"fiction", "nonfiction"}) {
        SCOPED_TRACE(typography);
        t.ok("export_with_preset", {{"bookId", "b"}, {"outputPath", preset.string()}, {"format", "pdf"},
                                    {"presetId", "kdp-5x8"}, {"typography", typography}});
        EXPECT_EQ(count(preset, "/Type /Outlines"), 1) << "the outline stays";
        EXPECT_EQ(count(preset, "/Annots"), 0);
        EXPECT_EQ(count(preset, "/Subtype /Link"), 0);
        // Dropping the link must not drop its words: they have to be extractable as ordinary text.
        EXPECT_THAT(testing::run_tool({"pdftotext", preset.string(), "-"}).value_or(""), HasSubstr("the harbour"));
        EXPECT_EQ(pdfx(preset), "") << "the PDF/X conversion takes it as it is";
    }
    // The counter-check: the same tools run on a PDF that keeps its links. Without it, the zero
    // counts and empty complaints above could also come from checks that detect nothing.
    t.ok("export_full_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", own.string()}});
    EXPECT_EQ(count(own, "/Subtype /Link"), 3) << "the book's own PDF links its contents and its web address";
    EXPECT_THAT(pdfx(own), HasSubstr("not permitted in PDF/X")) << "the check can tell";
}

TEST(ExportNodes, CanonicalOrderAndExcludedPagesLeftOut) {
    testing::TestCore t;
    add_book(t, "b", "B", "", small_book());
    trash(t, "gone");
    // Deletes the text of "s2" but not its node. The node keeps its place in the order and is
    // marked as not stored, which is checked at index 4 below.
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET deleted_at = 'x' WHERE node_id = 's2'").ok());
    auto rows = commands::export_common::read_book_nodes(t.pool(), "b");
    ASSERT_TRUE(rows.ok());
    // The excluded copyright page is read with its flag down; the book leaves it out.
    ASSERT_FALSE(rows->empty());
    // "cpy" comes first because its position 2 precedes the 4 of "ded" within the front matter.
    EXPECT_EQ(rows->front().id, "cpy");
    EXPECT_FALSE(rows->front().included);
    // The rows are moved into build_book, so the checks on them have to come before this call.
    auto nodes = doc::build_book(std::move(*rows));
    ASSERT_TRUE(nodes.ok());
    std::vector<std::string> ids;
    for (const auto& n : nodes->nodes) ids.push_back(n.id);
    EXPECT_THAT(ids, ::testing::ElementsAre("ded", "p1", "c1", "s1", "s2", "pb", "il", "aft"));
    EXPECT_FALSE(nodes->nodes[4].stored);
    EXPECT_EQ(nodes->nodes[0].zone, "front_matter");
}

TEST(ChapterNodes, TheNodeThenItsLiveSectionsByPosition) {
    testing::TestCore t;
    add_book(t, "b", "B", "", small_book());
    trash(t, "gone");
    auto chapter = commands::export_common::read_chapter_nodes(t.pool(), "c1");
    ASSERT_TRUE(chapter.ok());
    ASSERT_TRUE(chapter->has_value());
    std::vector<std::string> ids;
    for (const auto& n : (*chapter)->rows) ids.push_back(n.id);
    // "s1" and "s2" come out by position although they were inserted the other way round, and the
    // trashed section is gone.
    EXPECT_THAT(ids, ::testing::ElementsAre("c1", "s1", "s2", "pb", "il"));
    EXPECT_EQ((*chapter)->book_id, "b");
    auto part = commands::export_common::read_chapter_nodes(t.pool(), "p1");
    ASSERT_TRUE(part.ok() && part->has_value());
    // The child of "p1" is a chapter, not a section, so the part comes back alone.
    EXPECT_EQ((*part)->rows.size(), 1u);
    trash(t, "c1");
    auto missing = commands::export_common::read_chapter_nodes(t.pool(), "c1");
    // Two layers of result: ok() says that the query worked, has_value() that a live node was
    // found. A trashed chapter is therefore an empty answer and not an error, even though its
    // sections are still live.
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
}

TEST(BlockingPool, JobsRunThereAndAnAbnormalEndIsReported) {
    Runtime runtime(1, 1);
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran_on;
    // The job writes a local variable of this test by reference and the test reads it right after
    // the call, so run_on_blocking_pool has to wait for the job to finish before it returns.
    auto ok = commands::export_common::run_on_blocking_pool(runtime, [&]() -> Status {
        ran_on = std::this_thread::get_id();
        return fail("converter said no");
    });
    EXPECT_TRUE(ran_on != caller);
    // A returned failure is an ordinary outcome: it travels in `status` and leaves `panic` unset.
    // An exception that escapes the job is caught and its message placed in `panic`, so callers
    // can tell the two apart.
    EXPECT_FALSE(ok.panic.has_value());
    EXPECT_EQ(ok.status.error(), "converter said no");
    auto thrown = commands::export_common::run_on_blocking_pool(
        runtime, []() -> Status { throw std::runtime_error("index out of range"); });
    EXPECT_EQ(thrown.panic, "index out of range");
    runtime.join();
}

TEST(PrivateDirs, NewFoldersAreOwnerOnlyAndExistingOnesUntouched) {
    testing::TempDir dir;
    // Set explicitly to 0755 so that the folder differs from the 0700 given to new ones; otherwise
    // a call that changed existing folders could go unnoticed.
    fs::permissions(dir.path(), fs::perms(0755));
    ASSERT_TRUE(commands::export_common::make_private_dirs(dir.path() / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
    // A bare file name has an empty parent path, which must count as nothing to create and not as
    // an error.
    EXPECT_TRUE(commands::export_common::make_parent_dirs("bare.md").ok());
}

}  // namespace
}  // namespace olvane
