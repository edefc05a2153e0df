/*
 * Runs the import commands through a test core, with files from a temporary directory or the
 * fixtures, and compares their answers with exact JSON, HTML and error texts. preview_import turns
 * a file into a tree of parts, chapters and sections and stores nothing; the caller passes that
 * tree back to confirm_import, which writes the book, its nodes and their texts.
 * import_section_content reads the same kinds of file but answers with one flat HTML string. What
 * was stored is checked by SQL through the core's pool, usually against counts taken before the
 * command ran.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands/import.h"
#include "import/docx_fixture.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::para;
using testing::run;
using testing::styled;
using testing::write_file;

// OLVANE_FIXTURES_DIR has to be supplied by the build as a string literal; nothing here defines
// it.
const fs::path kFixtures = fs::path(OLVANE_FIXTURES_DIR) / "import";

// The two commands answer a PDF with different sentences, so each has its own constant. The binary
// and UTF-8 messages further down are shared by both commands.
constexpr const char* kPdfPreview =
    "This is a PDF file. Olvane Ink supports importing .md, .txt, and .docx files. PDF is an export-only format.";
constexpr const char* kPdfSection = "This is a PDF file. PDF is an export-only format in Olvane Ink.";
constexpr const char* kNotUtf8 =
    "Failed to read file: the file is not saved as UTF-8 (it may be Latin-1 or Windows-1252), so open it in a text "
    "editor, save it again with the encoding UTF-8 and import that copy";
constexpr const char* kBinary = "This file appears to be binary, not text. Please select a valid .md or .txt file.";

// Arguments use camel case, so the key is filePath here, while the preview returned by the command
// calls the same value file_path.
Json path_arg(const fs::path& p) { return {{"filePath", p.string()}}; }

// The table name is pasted into the statement because SQL cannot bind a table name as a parameter,
// so pass only literals. The inner star unwraps the query result, the arrow reaches the row, and
// the outer star unwraps the number.
std::int64_t count_rows(testing::TestCore& t, const char* table) {
    return *(*t.pool().query_one(std::string("SELECT COUNT(*) AS n FROM ") + table))->i64("n");
}

// A file of `size` bytes that takes no room: zeros throughout.
fs::path sparse_file(const fs::path& path, std::uintmax_t size) {
    // resize_file fails on a path that does not exist, so an empty file is created first and then
    // grown.
    write_file(path, "");
    fs::resize_file(path, size);
    return path;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own core and
// temporary directory and can reuse file names such as empty.md.
class ImportCommands : public ::testing::Test {
protected:
    testing::TestCore t;
    testing::TempDir dir;
    // The extension in the name matters as much as the bytes, since the commands use both to
    // decide how a file is read or refused.
    fs::path file(const std::string& name, const std::string& bytes) { return write_file(dir.path() / name, bytes); }
};

TEST_F(ImportCommands, PreviewOfAManuscriptWithPartsChaptersAndSections) {
    Json p = t.ok("preview_import", path_arg(kFixtures / "manuscript.md"));
    // The keys are collected in iteration order, and the expected list is not alphabetical, so
    // this also pins the order in which the reply is written.
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "title", "part_count", "chapter_count", "section_count",
                                              "word_count", "structure", "pictures_left_out", "equations",
                                              "notes_unreadable", "author"}));
    EXPECT_EQ(p["file_path"], (kFixtures / "manuscript.md").string());
    EXPECT_EQ(p["title"], "The Lighthouse Keeper");
    EXPECT_EQ(p["part_count"], 2);
    EXPECT_EQ(p["chapter_count"], 3);
    EXPECT_EQ(p["section_count"], 5);
    EXPECT_EQ(p["word_count"], 68);

    // Text that stands before the first part or chapter becomes a section of its own with an empty
    // title, placed first in the structure.
    const Json& opening = p["structure"][0];
    EXPECT_EQ(opening["level"], "section");
    EXPECT_EQ(opening["title"], "");
    EXPECT_EQ(opening["content"], "<p>A note under the title, kept as the opening.</p>");
    EXPECT_EQ(opening["word_count"], 9);
    // Text directly under a part's heading stays in the part's own content and does not become a
    // child. The word count of 4 covers that text alone, not the chapters below.
    const Json& part1 = p["structure"][1];
    std::vector<std::string> node_keys;
    for (auto it = part1.begin(); it != part1.end(); ++it) node_keys.push_back(it.key());
    EXPECT_EQ(node_keys, (std::vector<std::string>{"level", "title", "content", "word_count", "children"}));
    EXPECT_EQ(part1["level"], "part");
    EXPECT_EQ(part1["title"], "Part One: Arrival");
    EXPECT_EQ(part1["content"], "<p>The island in winter.</p>");
    EXPECT_EQ(part1["word_count"], 4);
    const Json& ch1 = part1["children"][0];
    EXPECT_EQ(ch1["level"], "chapter");
    EXPECT_EQ(ch1["content"], "");
    EXPECT_EQ(ch1["children"][0]["title"], "The Crossing");
    EXPECT_EQ(ch1["children"][0]["content"],
              "<p>The sea was <strong>grey</strong> and the <em>wind</em> came from the north.</p>"
              "<blockquote><p>The sea keeps its own counsel. So does the keeper.</p></blockquote>");
    EXPECT_EQ(ch1["children"][1]["content"], "<ul><li>a rope</li><li>a lamp</li><li>a ledger</li></ul>");
    EXPECT_EQ(part1["children"][1]["children"][0]["content"],
              "<ol><li>Trim the wick.</li><li>Wind the clock.</li></ol>"
              "<p>Mara wrote <code>log_entry_one</code> in the ledger &amp; waited.</p>");
    // A node without children still carries an empty array. The key has to be there, because
    // confirm_import refuses a node that lacks it.
    const Json& wreck = p["structure"][2]["children"][0]["children"][0];
    EXPECT_EQ(wreck["content"], "<p>Nothing survived but a &lt;box&gt; of letters.</p>");
    EXPECT_EQ(wreck["children"], Json::array());
}

TEST_F(ImportCommands, PreviewOfTextFilesAndEdgeCases) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* title;
        int parts, chapters, sections, words;
    };
    // A single level-one heading at the top is the book's title, so "# Book" with two ## headings
    // gives two chapters. With two level-one headings neither can be the title: in Report.MD both
    // become chapters, the ## becomes a section, and the title falls back to the file name. The
    // NUL case passes its length, 4 + 5 + 4 = 13, because a string built from the bare literal
    // would stop at the first NUL. Five NULs are still accepted as text.
    std::vector<Case> cases = {
        {"field-notes.txt", "Notes here.\n\nMore notes.\n", "field-notes", 0, 0, 1, 4},
        {"Report.MD", "# A\n## a\n# B", "Report", 0, 2, 1, 0},
        {"empty.md", "", "empty", 0, 0, 0, 0},
        {"blank.markdown", "\n \n\t\n", "blank", 0, 0, 0, 0},
        {"only-headings.md", "# Book\n## One\n## Two", "Book", 0, 2, 0, 0},
        {"five-nuls.md", std::string("text\0\0\0\0\0 end", 13), "five-nuls", 0, 0, 1, 2},
    };
    for (const auto& c : cases) {
        Json p = t.ok("preview_import", path_arg(file(c.name, c.bytes)));
        EXPECT_EQ(p["title"], c.title) << c.name;
        EXPECT_EQ(p["part_count"], c.parts) << c.name;
        EXPECT_EQ(p["chapter_count"], c.chapters) << c.name;
        EXPECT_EQ(p["section_count"], c.sections) << c.name;
        EXPECT_EQ(p["word_count"], c.words) << c.name;
    }
    // Text without any heading gives one section titled "Section", unlike the opening under a book
    // title, whose title is empty.
    Json text = t.ok("preview_import", path_arg(kFixtures / "field-notes.txt"));
    ASSERT_EQ(text["structure"].size(), 1u);
    EXPECT_EQ(text["structure"][0]["title"], "Section");
    EXPECT_EQ(text["structure"][0]["content"], "<p>Notes from the field.</p><p>Second paragraph with a few more words.</p>");
}

TEST_F(ImportCommands, PreviewRefusals) {
    // One NUL more than the five accepted in the test above. The length of 10 counts two letters,
    // six NULs and two letters.
    std::string six_nuls("ab\0\0\0\0\0\0cd", 10);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // The content is judged before the extension: a file that begins with %PDF is a PDF under any
    // name, while fake.PDF, which only has the extension, gets a different answer. README and .md
    // both count as having no extension, hence the bare dot, and extensions are compared in lower
    // case. In bad.md the byte C3 announces a two-byte character, but 28 cannot continue it. A
    // .docx skips the text checks, so its NULs lead to the ZIP error.
    std::vector<Case> cases = {
        {"paper.pdf", "%PDF-1.7 rest", kPdfPreview},
        {"disguised.md", "%PDF-1.4\n", kPdfPreview},
        {"disguised.docx", "%PDF", kPdfPreview},
        {"disguised.txt", "%PDF-1.4", kPdfPreview},
        {"fake.PDF", "not really a pdf", "PDF is a distribution format. Export your document as Markdown or DOCX and import that."},
        {"six.md", six_nuls, kBinary},
        {"six.txt", six_nuls, kBinary},
        {"README", "# Hello", "Unsupported file format: ."},
        {".md", "# X", "Unsupported file format: ."},
        {"notes.rtf", "{\\rtf1}", "Unsupported file format: .rtf"},
        {"Notes.ODT", "x", "Unsupported file format: .odt"},
        {"bad.md", "ok \xC3\x28 not utf-8", kNotUtf8},
        {"latin1.md", "# Caf\xE9\nThe na\xEFve \x93quote\x94.", kNotUtf8},
        {"nuls.docx", six_nuls, "Failed to parse DOCX: not a ZIP package"},
        {"empty.docx", "", "Failed to parse DOCX: not a ZIP package"},
    };
    for (const auto& c : cases) {
        std::string e = t.err("preview_import", path_arg(file(c.name, c.bytes)));
        // Only the beginning is compared, because some messages go on with further detail.
        EXPECT_THAT(e, StartsWith(c.error)) << c.name;
    }
}

TEST_F(ImportCommands, SizeLimitIsTestedFirst) {
    // Zeros pass the size test and then fail the binary test.
    EXPECT_EQ(t.err("preview_import", path_arg(sparse_file(dir.path() / "limit.md", 52'428'800))), kBinary);
    // The limit is 50 × 1,048,576 = 52,428,800 bytes and is itself allowed, as the check above
    // shows. One byte more is refused, though with one decimal the size still prints as 50.0 MB.
    EXPECT_EQ(t.err("preview_import", path_arg(sparse_file(dir.path() / "over.md", 52'428'801))),
              "File is too large (50.0 MB). Maximum import size is 50 MB.");
    // 60 << 20 is 60 MB. The name ends in .pdf, yet the answer is about size, so the size is
    // tested before the format.
    EXPECT_EQ(t.err("import_section_content", path_arg(sparse_file(dir.path() / "big.pdf", 60u << 20))),
              "File is too large (60.0 MB). Maximum import size is 50 MB.");
    EXPECT_EQ(t.err("import_section_content", path_arg(sparse_file(dir.path() / "limit.txt", 52'428'800))), kBinary);
}

TEST_F(ImportCommands, PathsThatAreNoFiles) {
    fs::path fifo = dir.path() / "pipe.md";
    // Opening a pipe for reading normally blocks until something writes to it. The command
    // therefore has to look at the file type before it opens the path, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"preview_import", "import_section_content"}) {
        EXPECT_EQ(t.err(command, path_arg(dir.path() / "missing.md")), "Cannot read file: No such file or directory");
        EXPECT_EQ(t.err(command, path_arg(dir.path())), "Cannot read file: Is a directory");
        EXPECT_EQ(t.err(command, path_arg(fifo)), "Cannot read file: Not a regular file");
        EXPECT_THAT(t.err(command, Json::object()), HasSubstr("missing required key filePath"));
    }
}

TEST_F(ImportCommands, DocxPreviewAndSectionImportEscapeTextLikeMarkdown) {
    // The entities here are XML escapes inside the DOCX, so the document's real text is "Chapter
    // <One>" and a literal script line. The expectations below show that text being escaped a
    // second time for HTML.
    std::string body = styled("Title", "My Novel") + styled("Heading1", "Chapter &lt;One&gt;") +
                       para("", run("&lt;script&gt;alert(1)&lt;/script&gt;")) + styled("Heading1", "Chapter Two") +
                       para("", run("Bold", "<w:b/>") + run(" text"));
    fs::path docx = file("novel.docx", testing::make_docx(body));
    Json p = t.ok("preview_import", path_arg(docx));
    EXPECT_EQ(p["title"], "novel");  // "Title" is an ordinary paragraph: the opening before the first heading
    EXPECT_EQ(p["section_count"], 1);
    EXPECT_EQ(p["chapter_count"], 2);
    EXPECT_EQ(p["structure"][0]["title"], "");
    EXPECT_EQ(p["structure"][0]["content"], "<p>My Novel</p>");
    // Titles are plain text and keep their raw brackets, whereas content is HTML, so the same
    // characters are escaped on the next line.
    EXPECT_EQ(p["structure"][1]["title"], "Chapter <One>");
    EXPECT_EQ(p["structure"][1]["content"], "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>");
    EXPECT_EQ(p["structure"][2]["content"], "<p><strong>Bold</strong> text</p>");

    Json md = t.ok("preview_import", path_arg(file("same.md", "# Chapter <One>\n<script>alert(1)</script>\n# Chapter Two\nBold text")));
    // In Markdown the same line is markup: a script, which is no text at all.
    EXPECT_EQ(md["structure"][0]["content"], "");

    // For a section the headings stay in the text as h1 elements, in document order, because there
    // is no tree to move them into.
    Json html = t.ok("import_section_content", path_arg(docx));
    EXPECT_EQ(html, "<p>My Novel</p><h1>Chapter &lt;One&gt;</h1><p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"
                    "<h1>Chapter Two</h1><p><strong>Bold</strong> text</p>");
}

// What Word writes for a document encrypted with a password: a compound
// file holding the encrypted package, no ZIP package.
std::string protected_docx() {
    // Eight signature bytes and 504 zeros make a first block of 512 bytes. The old.docx case
    // further down consists of exactly this much and is reported as an older Word document, so the
    // names added next are what marks the file as protected.
    std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    bytes += std::string(504, '\0');
    // Each character is followed by a zero byte, which is how UTF-16 little-endian stores ASCII
    // and how a compound file keeps its names. The first name and its padding fill 64 characters,
    // so the second begins 128 bytes after the first.
    for (char c : std::string("EncryptionInfo") + std::string(50, ' ') + "EncryptedPackage") {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST_F(ImportCommands, SectionContentOfTextFilesIsReadLikeTheirBook) {
    // The Markdown is read, not handed on: the answer is HTML for every kind of file.
    std::string text = "# Title\n\n*kept* as [written](https://example.org \"a title\")\n";
    // The link keeps its address but loses the title given in the Markdown.
    std::string html = "<h1>Title</h1><p><em>kept</em> as <a href=\"https://example.org\">written</a></p>";
    EXPECT_EQ(t.ok("import_section_content", path_arg(file("a.md", text))), html);
    // The extension is matched without regard to case, so .MARKDOWN is read like .md.
    EXPECT_EQ(t.ok("import_section_content", path_arg(file("notes.MARKDOWN", text))), html);
    EXPECT_EQ(t.ok("import_section_content", path_arg(kFixtures / "field-notes.txt")),
              "<p>Notes from the field.</p><p>Second paragraph with a few more words.</p>");
    EXPECT_EQ(t.ok("import_section_content", path_arg(file("empty.txt", ""))), "");
    // The one reading of text files: line ends of any system become line feeds,
    // byte-order marks go, UTF-16 is decoded.
    struct Text {
        const char* name;
        std::string bytes;
        const char* text;
    };
    // A .txt file with a heading is read as Markdown, where neighbouring lines join into one
    // paragraph, while the two plain lines of big-endian.txt become two paragraphs. In unicode.txt
    // the units D83C and DF0A are a surrogate pair for one character, U+1F30A. Their bytes include
    // 3C and 0A, the codes of < and line feed, so decoding must come before any handling of lines
    // or markup.
    for (const auto& c : std::vector<Text>{
             {"windows.txt", "# Title\r\n\r\nline one\r\nline two\r\n", "<h1>Title</h1><p>line one line two</p>"},
             {"old-mac.md", "# Title\r\rline one\rline two", "<h1>Title</h1><p>line one line two</p>"},
             {"bom.md", "\xEF\xBB\xBF# Title", "<h1>Title</h1>"},
             {"unicode.txt", std::string("\xFF\xFE#\0 \0\xE9\0\r\0\n\0<\xD8\x0A\xDF", 16),
              "<h1>\xC3\xA9</h1><p>\xF0\x9F\x8C\x8A</p>"},
             {"big-endian.txt", std::string("\xFE\xFF\0a\0\r\0b", 8), "<p>a</p><p>b</p>"},
         })
        EXPECT_EQ(t.ok("import_section_content", path_arg(file(c.name, c.bytes))), c.text) << c.name;

    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Here a .pdf without the PDF signature is simply an unsupported format, unlike in the
    // preview, which has a special answer for it. In cut.txt one byte follows the UTF-16 mark,
    // half of a two-byte unit. broken.docx starts like a ZIP package, so only the common prefix of
    // its error is checked.
    std::vector<Case> cases = {
        {"real.pdf", "%PDF-1.5", kPdfSection},
        {"real.md", "%PDF-1.5", kPdfSection},
        {"fake.pdf", "plain", "Unsupported file format: .pdf. Supported formats: .md, .txt, .docx"},
        {"noext", "plain", "Unsupported file format: .. Supported formats: .md, .txt, .docx"},
        {"x.html", "<p>", "Unsupported file format: .html. Supported formats: .md, .txt, .docx"},
        {"bin.txt", std::string("\0\0\0\0\0\0", 6), kBinary},
        {"bad.txt", "\xE9t\xE9", kNotUtf8},
        {"cut.txt", "\xFF\xFE\x41", "Failed to read file: the UTF-16 text is damaged"},
        {"broken.docx", "PK\x03\x04 broken", "Failed to parse DOCX: "},
        {"locked.docx", protected_docx(), "Failed to parse DOCX: the document is protected with a password"},
        {"old.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
         "Failed to parse DOCX: not a ZIP package (this is an older Word document"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(t.err("import_section_content", path_arg(file(c.name, c.bytes))), StartsWith(c.error)) << c.name;
    EXPECT_THAT(t.err("preview_import", path_arg(file("locked.docx", protected_docx()))),
                StartsWith("Failed to parse DOCX: the document is protected with a password"));
}

TEST_F(ImportCommands, ConfirmWritesTheBookTreeAndTexts) {
    Json preview = t.ok("preview_import", path_arg(kFixtures / "manuscript.md"));
    // Taken before the import so that the later checks compare differences and do not depend on
    // what a new core already holds.
    auto contents_before = count_rows(t, "contents");
    auto books_before = t.ok("get_books").size();
    Json reply = t.ok("confirm_import", {{"preview", preview}, {"title", "The Keeper"}, {"author", "Mara Lind"}});
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"book_id", "title"}));
    std::string id = reply["book_id"];
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(reply["title"], "The Keeper");

    // The star unwraps the query result and leaves an optional row, which is empty when no book
    // has this id. The assertion below stops the test before an empty row is used.
    auto book = *t.pool().query_one(
        "SELECT title, author, created_at, updated_at, word_goal, daily_word_goal, cover_color, master_context, language, "
        "settings_json, book_type FROM books WHERE id = ?",
        {id});
    ASSERT_TRUE(book.has_value());
    EXPECT_EQ(*book->text("title"), "The Keeper");
    EXPECT_EQ(*book->text("author"), "Mara Lind");
    std::string created = *book->text("created_at");
    EXPECT_THAT(created, ::testing::EndsWith("+00:00"));
    // Creation and update times must be equal, and the loop below expects the same value on every
    // node and text. The import therefore has to use one timestamp for the whole book, since
    // separate clock readings could differ.
    EXPECT_EQ(*book->text("updated_at"), created);
    EXPECT_EQ(*book->i64("word_goal"), 0);
    EXPECT_EQ(*book->i64("daily_word_goal"), 0);
    EXPECT_EQ(*book->text("cover_color"), "#c8a96e");
    EXPECT_EQ(*book->text("language"), "en");
    EXPECT_EQ(*book->text("settings_json"), "{}");
    EXPECT_EQ(*book->text("book_type"), "novel");
    // The heading uses the title given on confirming, "The Keeper", and not the preview's "The
    // Lighthouse Keeper".
    EXPECT_EQ(*book->text("master_context"),
              "---\n# The Keeper -- Master Context\n\n## Core Thesis\n[Write your book's central argument here]\n\n"
              "## Key Concepts\n[Define your terminology]\n\n## Tone & Style\n[Describe the writing style]\n\n"
              "## AI Assistant Rules\nChallenge arguments. Find logical gaps.\nDo NOT agree blindly. Do NOT invent "
              "references.\n---");

    // The left join keeps nodes without a text, such as chapters, with empty content columns.
    // Ordering by rowid returns the nodes in the order they were inserted, which the list below
    // depends on.
    auto nodes = *t.pool().query(
        "SELECT n.id, n.type, n.title, n.parent_id, n.position, n.collapsed, n.word_goal, n.created_at, n.zone, "
        "n.subtype, c.content, c.word_count, c.updated_at AS content_at FROM nodes n LEFT JOIN contents c ON c.node_id = n.id "
        "WHERE n.book_id = ? ORDER BY n.rowid",
        {id});
    // Eleven nodes are the generated title page plus the preview's 2 parts, 3 chapters and 5
    // sections. Six of them have a text: the five sections and the first part.
    ASSERT_EQ(nodes.size(), 11u);
    std::map<std::string, std::string> title_of;
    std::vector<std::string> rows;
    for (const auto& n : nodes) {
        title_of[*n.text("id")] = *n.text("title");
        // The parent's title is looked up among the rows already seen. A child stored before its
        // parent would find an empty string in the map and make the comparison of rows fail.
        auto parent = *n.opt_text("parent_id");
        rows.push_back(*n.text("type") + " " + *n.text("title") + " @" + std::to_string(*n.i64("position")) + " under " +
                       (parent ? title_of[*parent] : "-"));
        EXPECT_EQ(*n.text("created_at"), created);
        EXPECT_EQ(*n.i64("collapsed"), 0);
        EXPECT_EQ(*n.i64("word_goal"), 0);
        // The zone and the subtype must agree: a front-matter node has to be the title page, and a
        // body node must have no subtype.
        bool title_page = *n.text("zone") == "front_matter";
        EXPECT_EQ(*n.text("zone"), title_page ? "front_matter" : "body");
        EXPECT_EQ(n.opt_text("subtype")->value_or(""), title_page ? "title_page" : "");
        auto content = *n.opt_text("content");
        if (content) {
            EXPECT_EQ(**n.opt_text("content_at"), created);
        }
    }
    // Pre-order: parents before children, positions from 0 in every list.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "section Title Page @0 under -",
                        "section  @0 under -",
                        "part Part One: Arrival @1 under -",
                        "chapter Chapter 1: The Boat @0 under Part One: Arrival",
                        "section The Crossing @0 under Chapter 1: The Boat",
                        "section Landfall @1 under Chapter 1: The Boat",
                        "chapter Chapter 2: The Lamp @1 under Part One: Arrival",
                        "section First Night @0 under Chapter 2: The Lamp",
                        "part Part Two: Winter @2 under -",
                        "chapter Chapter 3: Storm @0 under Part Two: Winter",
                        "section The Wreck @0 under Chapter 3: Storm",
                    }));
    // Texts only where the preview has content; the part's text under its heading too.
    EXPECT_EQ(contents_before + 6, count_rows(t, "contents"));
    // The title page holds no text of its own: every writer prints the book's title and author there.
    EXPECT_FALSE(nodes[0].opt_text("content")->has_value());
    EXPECT_EQ(**nodes[1].opt_text("content"), "<p>A note under the title, kept as the opening.</p>");
    EXPECT_EQ(**nodes[2].opt_text("content"), "<p>The island in winter.</p>");
    EXPECT_EQ(*nodes[2].i64("word_count"), 4);
    EXPECT_FALSE(nodes[3].opt_text("content")->has_value());
    EXPECT_EQ(*nodes[4].i64("word_count"), 23);

    // The book shows in the library like any other.
    Json books = t.ok("get_books");
    // The size is asserted first because the next line reads the first entry, where the new book
    // is expected.
    ASSERT_EQ(books.size(), books_before + 1);
    EXPECT_EQ(books[0]["id"], id);
    EXPECT_EQ(t.ok("get_nodes", {{"bookId", id}}).size(), 11u);
}

TEST_F(ImportCommands, ConfirmTitleRules) {
    Json preview = t.ok("preview_import", path_arg(file("draft.md", "# Draft Title\n## One\ntext")));
    // A title of blanks and tabs counts as not given, so the preview's title is used.
    Json blank = t.ok("confirm_import", {{"preview", preview}, {"title", "  \t "}, {"author", ""}});
    EXPECT_EQ(blank["title"], "Draft Title");
    Json spaced = t.ok("confirm_import", {{"preview", preview}, {"title", "  Novel  "}, {"author", " A "}});
    // Blanks around a real title only matter for deciding whether it is empty; title and author
    // are stored exactly as typed.
    EXPECT_EQ(spaced["title"], "  Novel  ");
    auto row = *t.pool().query_one("SELECT title, author FROM books WHERE id = ?", {spaced["book_id"].get<std::string>()});
    EXPECT_EQ(*(*row).text("title"), "  Novel  ");
    EXPECT_EQ(*(*row).text("author"), " A ");

    Json empty = t.ok("preview_import", path_arg(file("empty.md", "")));
    // An empty file gives an empty structure, and confirming it must still succeed.
    Json none = t.ok("confirm_import", {{"preview", empty}, {"title", "Nothing"}, {"author", ""}});
    EXPECT_EQ(none["title"], "Nothing");
    // No text, yet a book with its title page.
    auto nodes = *t.pool().query("SELECT zone, subtype FROM nodes WHERE book_id = ?", {none["book_id"].get<std::string>()});
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(*nodes[0].text("zone"), "front_matter");
    EXPECT_EQ(nodes[0].opt_text("subtype")->value_or(""), "title_page");
}

TEST_F(ImportCommands, StoredWordCountIsThePreviews) {
    // The count of 7 is deliberately wrong for "a b", so storing 2 would reveal a recount. The
    // unknown keys "extra" and "ignored" must be tolerated, and the last four keys of a real
    // preview, from pictures_left_out to author, may be missing.
    Json preview = {{"file_path", "/x.md"}, {"title", "T"}, {"part_count", 0}, {"chapter_count", 0}, {"section_count", 1},
                    {"word_count", 7}, {"structure", Json::array({{{"level", "section"}, {"title", "S"}, {"content", "<p>a b</p>"},
                                                                   {"word_count", 7}, {"children", Json::array()}, {"extra", 1}}})},
                    {"ignored", true}};
    Json reply = t.ok("confirm_import", {{"preview", preview}, {"title", ""}, {"author", ""}});
    EXPECT_EQ(reply["title"], "T");
    auto row = *t.pool().query_one(
        "SELECT c.word_count FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = ?",
        {reply["book_id"].get<std::string>()});
    EXPECT_EQ(*(*row).i64("word_count"), 7);
}

TEST_F(ImportCommands, MalformedPreviewsAreRefusedAndWriteNothing) {
    Json good = t.ok("preview_import", path_arg(kFixtures / "manuscript.md"));
    auto books = count_rows(t, "books"), nodes = count_rows(t, "nodes");
    struct Case {
        const char* name;
        Json preview;
        const char* says;
    };
    // Each case is a copy of a good preview with one thing broken, so the message can only be
    // about that change. The wrong title type sits one level down, on a chapter, which shows that
    // children are checked as well.
    Json missing = good;
    missing.erase("section_count");
    Json wrong = good;
    wrong["structure"][1]["children"][0]["title"] = 5;
    Json negative = good;
    negative["word_count"] = -1;
    Json level = good;
    level["structure"][1]["level"] = "volume";
    Json no_children = good;
    no_children["structure"][0].erase("children");
    std::vector<Case> cases = {
        {"missing key", missing, "missing field `section_count`"},
        {"wrong type", wrong, "invalid type for `title`"},
        {"negative count", negative, "expected u64"},
        {"unknown level", level, "invalid level `volume`"},
        {"missing children", no_children, "missing field `children`"},
        {"not an object", Json::array(), "expected struct ImportPreview"},
    };
    for (const auto& c : cases) {
        std::string e = t.err("confirm_import", {{"preview", c.preview}, {"title", "T"}, {"author", ""}});
        EXPECT_THAT(e, HasSubstr(c.says)) << c.name;
        EXPECT_THAT(e, StartsWith("invalid args")) << c.name;
    }
    // The preview is good this time and only the author argument is missing. An empty author would
    // be accepted, an absent one is not.
    EXPECT_THAT(t.err("confirm_import", {{"preview", good}, {"title", "T"}}), HasSubstr("missing required key author"));
    // The counts from before the refusals must be unchanged, so checking has to finish before the
    // first row is written.
    EXPECT_EQ(count_rows(t, "books"), books);
    EXPECT_EQ(count_rows(t, "nodes"), nodes);
}

TEST_F(ImportCommands, AFailurePartWayLeavesNoHalfImportedBook) {
    // The preview is converted here and the command function called directly, because the JSON
    // reader would refuse the level "broken" before anything reached the database.
    auto good = import::import_preview_from_json(t.ok("preview_import", path_arg(kFixtures / "manuscript.md")));
    ASSERT_TRUE(good.ok());
    import::ImportPreview preview = *good;
    auto books = count_rows(t, "books"), nodes = count_rows(t, "nodes"), contents = count_rows(t, "contents");
    // The last node breaks the schema's check, after the book and most nodes are written.
    preview.structure[2].children[0].children[0].level = "broken";
    auto r = commands::import::confirm_import(t.core().state(), preview, "T", "");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), HasSubstr("CHECK constraint failed"));
    // All three tables must be back at their earlier counts, which requires the book, nodes and
    // texts to be written in one transaction.
    EXPECT_EQ(count_rows(t, "books"), books);
    EXPECT_EQ(count_rows(t, "nodes"), nodes);
    EXPECT_EQ(count_rows(t, "contents"), contents);
}

TEST(ImportWithoutDatabase, ConfirmAnswersNotInitialized) {
    // The argument false starts the core without a database. The preview is well formed but empty,
    // so the error can only come from the missing database and not from checking the arguments.
    testing::TestCore t(false);
    Json preview = {{"file_path", ""}, {"title", "T"}, {"part_count", 0}, {"chapter_count", 0}, {"section_count", 0},
                    {"word_count", 0}, {"structure", Json::array()}};
    EXPECT_EQ(t.err("confirm_import", {{"preview", preview}, {"title", "T"}, {"author", ""}}), "database not initialized");
}

}  // namespace
}  // namespace olvane
