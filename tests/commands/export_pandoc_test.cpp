// The Pandoc route of export_book: the input document, the private input
// folder, the argument vector and its one retry, check_pandoc, and real
// Pandoc runs for DOCX and EPUB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/export_naming.h"
#include "commands/export_pandoc.h"
#include "convert/html_writer.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using convert::html::book_to_html;
using convert::html::HtmlUse;
using commands::export_pandoc::check_pandoc;
using commands::export_pandoc::kPandocNotFound;
using commands::export_pandoc::pandoc_order;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;

// A stand-in "pandoc" first on PATH. Each run appends its arguments (one
// line, "|" after each), copies its input file and the mode of the input's
// folder, then runs `body`.
class FakePandoc {
public:
    // The body can rely on the order in which the export passes its arguments: $1 is the input
    // file and $7 the output path, after --from, html, --to, the target and --output. A change to
    // that order breaks every body that uses $7. The input has to be copied during the run,
    // because the export deletes it afterwards.
    explicit FakePandoc(const std::string& body) {
        const fs::path program = dir_.path() / "pandoc";
        // The stream is a temporary and closes with this statement. The script must be closed
        // before it is run, since Linux refuses to execute a file that is still open for writing.
        // Its paths stand in single quotes, so the temporary folder's path must not contain one.
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" << calls_file().string()
                               << "'; done\necho >> '" << calls_file().string() << "'\n"
                               << "if [ -f \"$1\" ]; then cp \"$1\" '" << input_copy().string()
                               << "'; stat -c %a \"$(dirname \"$1\")\" > '" << (dir_.path() / "mode").string()
                               << "'; fi\n"
                               << body << "\n";
        // The shell script needs the execute bit to be found and started through PATH.
        fs::permissions(program, fs::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The folder is put in front and the old PATH kept behind it, because the script itself
        // needs cp, stat and dirname.
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~FakePandoc() { setenv("PATH", old_path_.c_str(), 1); }
    // One line for each run. When the program never ran there is no file and the list is empty.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(calls_file());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    fs::path calls_file() const { return dir_.path() / "calls"; }
    fs::path input_copy() const { return dir_.path() / "input.html"; }
    // The folder's permissions in octal as stat prints them, line feed included, such as "700\n".
    std::string input_mode() const { return read_file(dir_.path() / "mode"); }

private:
    testing::TempDir dir_;
    std::string old_path_;
};

// Makes every program impossible to find by name: PATH is replaced by one empty folder, not
// extended, so an installed Pandoc is hidden as well.
class NoPandoc {
public:
    NoPandoc() {
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", dir_.path().c_str(), 1);
    }
    ~NoPandoc() { setenv("PATH", old_path_.c_str(), 1); }

private:
    testing::TempDir dir_;
    std::string old_path_;
};

// One entry of a ZIP archive as text; empty when it is not there.
std::string zip_entry(const fs::path& archive, const char* name) {
    int err = 0;
    // An archive that cannot be opened gives an empty text, like a missing entry, so the caller's
    // HasSubstr check reports it.
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(z, name, 0)) {
            out.resize(st.size);
            // zip_fread returns the number of bytes read, or -1 on an error. Anything but the full
            // size clears the text, so half an entry never passes for a whole one.
            if (zip_fread(f, out.data(), st.size) != static_cast<zip_int64_t>(st.size)) out.clear();
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

// The value after "--output" in one recorded call.
std::string output_argument(const std::string& call) {
    // The bars on both sides make this match the whole argument and nothing inside a longer one.
    // From "|--output|/x/b.pdf|--standalone|" it returns "/x/b.pdf". The call must contain an
    // --output argument.
    const std::string key = "|--output|";
    const std::size_t at = call.find(key) + key.size();
    return call.substr(at, call.find('|', at) - at);
}

bool real_pandoc_installed() { return std::system("pandoc --version > /dev/null 2>&1") == 0; }

// One node and its content for add_book. The fields from subtype on have defaults, so most rows
// can stop after position or content. The members are filled by position, so a new one belongs at
// the end.
struct Row {
    std::string id, type, title;
    std::optional<std::string> parent;
    std::int64_t position;
    std::optional<std::string> subtype = std::nullopt;
    std::optional<std::string> content = std::nullopt;
    std::string zone = "body";
    bool collapsed = false;
};

// The book itself goes through its command, and the nodes go straight into the tables, so that any
// state can be stored. The author carries an ampersand to show the escaping.
void add_book(testing::TestCore& t, const std::string& id, const std::string& title, const std::vector<Row>& rows) {
    t.ok("create_book", {{"id", id}, {"title", title}, {"author", "Ann & Bo"}, {"now", "2026-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
    for (const auto& n : rows) {
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, "
                              "book_id, zone, subtype, collapsed) VALUES (?, ?, ?, ?, ?, 't', 't', ?, ?, ?, ?)",
                              {n.id, n.type, n.title, n.parent, n.position, id, n.zone, n.subtype, n.collapsed ? 1 : 0})
                        .ok());
        // A row without content gets no contents entry, as with the chapter "One".
        if (n.content) {
            ASSERT_TRUE(t.pool()
                            .exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, 't')",
                                  {n.id, *n.content})
                            .ok());
        }
    }
}

// An 8x8 PNG that decodes.
const std::string kGoodPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAACXBIWXMAAAsSAAALEgHS3X78AAAAFUlEQVQI12M8YKnNgA0wMeAAg1MCAOl1ATQ4WzlJAAAAAElFTkSuQmCC";

std::vector<Row> pandoc_book() {
    return {
        {"c1", "chapter", "One", std::nullopt, 1},
        {"s2", "section", "Later", "c1", 5, std::nullopt, "<p>Second</p>"},
        {"s1", "section", "Earlier", "c1", 2, std::nullopt,
         R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"First & foremost"}]}]})"},
        {"lo", "section", "Loose", std::nullopt, 0, std::nullopt, "<p>At the top</p><script>x()</script>"},
        {"tr", "section", "Trashed", "c1", 3, std::nullopt, "<p>gone</p>"},
        {"fm", "section", "Notice", std::nullopt, 9, "copyright", "<p>excluded page</p>", "front_matter", true},
        {"im", "section", "Pictures", "c1", 6, std::nullopt,
         "<p><img src=\"/etc/passwd\"><img src=\"" + kGoodPng + "\"><img src=\"data:image/png;base64,iVBORw0KGgo=\"></p>"},
    };
}

TEST(BuildHtmlDoc, TreeOrderHeadingsAndTheFixedHead) {
    // Builds a row in memory, so this test needs no database. Fields that are not set here keep
    // their defaults.
    auto row = [](std::string id, std::string type, std::string title, std::optional<std::string> parent,
                  std::int64_t position, std::optional<std::string> subtype = {},
                  std::optional<std::string> content = {}) {
        doc::NodeRow r;
        r.id = std::move(id);
        r.type = std::move(type);
        r.title = std::move(title);
        r.parent_id = std::move(parent);
        r.position = position;
        r.subtype = std::move(subtype);
        r.content = std::move(content);
        return r;
    };
    // Stored parent links that form a ring, and a row whose parent is gone, are not walked.
    auto built = doc::build_book(pandoc_order({
        row("p", "part", "Part <1>", std::nullopt, 0),
        row("c", "chapter", "Chap", "p", 0),
        row("s2", "section", "B", "c", 2),
        row("s1", "section", "A", "c", 1, std::nullopt, "<p>a</p>"),
        row("pb", "section", "x", "c", 3, std::string("page_break")),
        row("il", "section", "y", "c", 4, std::string("illustration"), "<p>pic</p>"),
        row("bp", "part", " ", std::nullopt, 1),
        row("e", "chapter", "\t", std::nullopt, 2),
        row("r1", "section", "Ring", "r2", 0, std::nullopt, "<p>ring</p>"),
        row("r2", "section", "Ring", "r1", 0, std::nullopt, "<p>ring</p>"),
        row("o", "section", "Orphan", "gone", 0, std::nullopt, "<p>orphan</p>"),
    }));
    ASSERT_TRUE(built.ok());
    const doc::Book& nodes = *built;
    // The book title takes h1, so at this level parts get h2, chapters h3 and sections h4.
    const std::string doc = book_to_html(nodes, {"T & U", "Me", "fr", "part_chapter_section"}, HtmlUse::PandocInput);
    EXPECT_THAT(doc, ::testing::StartsWith("<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n  <meta charset=\"utf-8\">\n"));
    EXPECT_THAT(doc, HasSubstr("  <title>T &amp; U</title>\n  <style>\n    body {\n      font-family: 'Georgia', "
                               "'Times New Roman', serif;\n"));
    EXPECT_THAT(doc, HasSubstr("    ul, ol { padding-left: 1.6em; margin: 0.6em 0; }\n  </style>\n</head>\n<body>\n"
                               "  <h1>T &amp; U</h1>\n  <p class=\"author\">Me</p>\n"));
    // Checks the body to its last character. Section A comes before B although B is listed first,
    // because position decides. The blank part and chapter titles produce no heading, and neither
    // the ring nor the orphan leaves any text.
    EXPECT_THAT(doc, EndsWith(
        "<div style=\"page-break-before: always; text-align: center; padding-top: 3in; padding-bottom: 3in;\">"
        "<h2>Part &lt;1&gt;</h2></div>\n<h3>Chap</h3>\n<h4>A</h4>\n<p>a</p>\n<h4>B</h4>\n"
        "<div style=\"page-break-before: always;\"></div>\n"
        "<div style=\"page-break-before: always; text-align: center;\"></div>\n"
        "<div style=\"text-align: center;\"><p>pic</p></div>\n"
        "<div style=\"page-break-before: always;\"></div>\n\n</body>\n</html>"));
    // Without the part level the part's heading is gone, but chapters and sections keep h3 and h4
    // and do not move up.
    const std::string flat = book_to_html(nodes, {"T", "", "en", "chapter_section"}, HtmlUse::PandocInput);
    EXPECT_THAT(flat, Not(HasSubstr("Part &lt;1&gt;")));
    EXPECT_THAT(flat, HasSubstr("<h3>Chap</h3>\n<h4>A</h4>"));
}

TEST(PandocRoute, InputDocumentArgumentsAndPrivateFolder) {
    testing::TestCore t;
    // Quotes, blanks and a dash in the title would show whether it is passed on as one argument,
    // untouched by a shell.
    add_book(t, "b", "Title \"quoted\" -x", pandoc_book());
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET deleted_at = 'x' WHERE id = 'tr'").ok());
    // The body makes an empty file at the output path, which the export can then move into place.
    FakePandoc pandoc("touch \"$7\"");
    testing::TempDir out;
    // The odd extension shows that the format comes from the request and not from the file name.
    const fs::path file = out.path() / "book.whatever";
    auto r = t.ok("export_book", {{"bookId", "b"}, {"format", "epub"}, {"outputPath", file.string()}});
    EXPECT_EQ(r["format"], "epub");
    EXPECT_EQ(r["path"], file.string());
    auto calls = pandoc.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string input = calls[0].substr(0, calls[0].find('|'));
    EXPECT_EQ(fs::path(input).filename(), "olvane_export_tmp.html");
    // The partial file's name is taken from the recorded call, because the part after
    // ".book.whatever." is not fixed.
    const std::string partial = output_argument(calls[0]);
    // The command's "epub" is passed to Pandoc as epub3. The title goes in as metadata without any
    // HTML escaping, since it is an argument and not markup.
    EXPECT_EQ(calls[0], input + "|--from|html|--to|epub3|--output|" + partial +
                            "|--standalone|--metadata|title=Title \"quoted\" -x|--metadata|lang=en|");
    // Pandoc wrote beside the output; the finished file took the output's name.
    EXPECT_EQ(fs::path(partial).parent_path(), file.parent_path());
    EXPECT_THAT(fs::path(partial).filename().string(), ::testing::StartsWith(".book.whatever."));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(partial));
    // Mode 700 lets only the owner into the folder, so other users cannot read the book while
    // Pandoc runs.
    EXPECT_EQ(pandoc.input_mode(), "700\n");
    EXPECT_FALSE(fs::exists(input));
    EXPECT_FALSE(fs::exists(fs::path(input).parent_path()));

    const std::string doc = read_file(pandoc.input_copy());
    // Editor JSON and stored HTML end up as the same kind of markup, in tree order. Of the three
    // pictures in the last section only the one that decodes keeps its source.
    EXPECT_THAT(doc, HasSubstr("<h4>Loose</h4>\n<p>At the top</p>\n<h3>One</h3>\n<h4>Earlier</h4>\n"
                               "<p>First &amp; foremost</p>\n\n<h4>Later</h4>\n<p>Second</p>\n<h4>Pictures</h4>\n"
                               "<p><img/><img src=\"" + kGoodPng + "\"/></p>\n"));
    // The PNG signature alone does not decode: it stays out of Pandoc's input, and the log says so.
    EXPECT_THAT(doc, Not(HasSubstr("iVBORw0KGgo=")));
    EXPECT_THAT(read_file(t.data_dir() / "logs" / "export_errors.log"),
                HasSubstr("[export_book/epub] Section \"Pictures\": a picture that does not decode was left out\n"));
    // In turn: the deleted section, the collapsed front matter page, the script element and the
    // local file path. The path must not reach Pandoc, which could otherwise read that file into
    // the book.
    for (const char* absent : {"gone", "excluded page", "<script", "/etc/passwd"})
        EXPECT_THAT(doc, Not(HasSubstr(absent))) << absent;
    EXPECT_THAT(doc, HasSubstr("<p class=\"author\">Ann &amp; Bo</p>"));
}

TEST(PandocRoute, RtfAndPdfRunSandboxedAndTheDefaultPathKeepsTheExtension) {
    testing::TestCore t;
    add_book(t, "b", "My Book", {});
    FakePandoc pandoc("touch \"$7\"");
    // No outputPath is given at all, so the name is made from the title's slug, the local date and
    // the format's extension.
    auto r = t.ok("export_book", {{"bookId", "b"}, {"format", "rtf"}});
    const fs::path exports = t.data_dir() / "exports";
    EXPECT_EQ(r["path"], (exports / ("my-book-" + commands::make_stem("").substr(1) + ".rtf")).string());
    ASSERT_EQ(pandoc.calls().size(), 1u);
    // --sandbox keeps Pandoc from reading files other than those named on its command line.
    EXPECT_THAT(pandoc.calls()[0], HasSubstr("|--to|rtf|--output|" + output_argument(pandoc.calls()[0]) +
                                             "|--standalone|--sandbox|--metadata|"));
    EXPECT_TRUE(fs::exists(r["path"].get<std::string>()));
    // The private input folder was made in the exports folder and is gone again.
    EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);
}

TEST(PandocRoute, PdfRetriesOnceWithoutXelatexOnly) {
    testing::TestCore t;
    add_book(t, "b", "B", {});
    testing::TempDir out;
    const std::string file = (out.path() / "b.pdf").string();
    {
        // The first run names xelatex, the retry succeeds.
        FakePandoc pandoc("case \"$*\" in *xelatex*) echo 'xelatex not found' >&2; exit 47;; esac; touch \"$7\"");
        t.ok("export_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", file}});
        auto calls = pandoc.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_THAT(calls[0], EndsWith("|--standalone|--sandbox|--metadata|title=B|--metadata|lang=en|--pdf-engine=xelatex|"));
        // The retry drops more than the engine: both metadata pairs are gone as well, and the call
        // ends at --sandbox.
        EXPECT_THAT(calls[1], EndsWith("|--to|pdf|--output|" + output_argument(calls[1]) + "|--standalone|--sandbox|"));
        EXPECT_TRUE(fs::exists(file));
    }
    {
        // $# is the number of arguments. The first run has 14: seven up to the output path,
        // --standalone, --sandbox, two metadata pairs and the engine. The retry has 9. The
        // expected "run 14" therefore shows that the error of the first run is reported when both
        // fail, with the blanks around it trimmed.
        FakePandoc pandoc("echo \"  run $# mentions xelatex  \" >&2; exit 3");
        EXPECT_EQ(t.err("export_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", file}}),
                  "Pandoc error: run 14 mentions xelatex");
        EXPECT_EQ(pandoc.calls().size(), 2u);
    }
    {
        // The same word in the error of a DOCX export must not start a second run, since the retry
        // belongs to PDF alone.
        FakePandoc pandoc("echo 'xelatex mentioned' >&2; exit 1");
        EXPECT_EQ(t.err("export_book", {{"bookId", "b"}, {"format", "docx"}, {"outputPath", file}}),
                  "Pandoc error: xelatex mentioned");
        EXPECT_EQ(pandoc.calls().size(), 1u);
    }
    {
        // A run that fails after writing part of its output leaves the old file alone.
        testing::write_file(file, "old");
        // The half-written text goes to the partial file beside the output, so the old file keeps
        // its content. The count of one entry then shows that the partial file was removed too.
        FakePandoc pandoc("echo half > \"$7\"; echo broken >&2; exit 1");
        EXPECT_EQ(t.err("export_book", {{"bookId", "b"}, {"format", "rtf"}, {"outputPath", file}}),
                  "Pandoc error: broken");
        EXPECT_EQ(read_file(file), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
    }
    EXPECT_THAT(read_file(t.data_dir() / "logs" / "export_errors.log"),
                HasSubstr("[export_book/docx] Pandoc error: xelatex mentioned\n"));
}

TEST(PandocRoute, MissingPandocGivesTheInstallHint) {
    testing::TestCore t;
    add_book(t, "b", "B", {});
    // Declared after the book is stored and active to the end of the test, so both commands below
    // run without Pandoc.
    NoPandoc none;
    testing::TempDir out;
    EXPECT_EQ(t.err("export_book", {{"bookId", "b"}, {"format", "docx"}, {"outputPath", (out.path() / "b.docx").string()}}),
              kPandocNotFound);
    EXPECT_EQ(t.err("check_pandoc"), kPandocNotFound);
    // Pins the wording itself. The checks above compare with the constant and would follow any
    // change to it.
    EXPECT_EQ(std::string(kPandocNotFound), "Pandoc not found. Install from https://pandoc.org/installing.html");
}

TEST(CheckPandoc, FirstLineOrVersionUnknown) {
    {
        // Only the first line counts, without its carriage return, and the exit code 2 does not
        // matter as long as a line was printed.
        FakePandoc pandoc("printf 'pandoc 9.1\\r\\nmore\\n'; exit 2");
        EXPECT_EQ(check_pandoc().value(), "pandoc 9.1");
    }
    {
        // A program that succeeds but prints nothing still counts as installed, with a fixed text
        // in place of the version.
        FakePandoc pandoc("exit 0");
        testing::TestCore t(false);
        EXPECT_EQ(t.ok("check_pandoc"), "pandoc (version unknown)");
    }
}

TEST(CheckPandoc, RealPandocNamesItself) {
    if (!real_pandoc_installed()) GTEST_SKIP() << "pandoc is not installed: the real Pandoc check did not run";
    auto line = check_pandoc();
    ASSERT_TRUE(line.ok()) << line.error();
    // MatchesRegex has to match the whole line, so a line end left on it would fail here.
    EXPECT_THAT(*line, ::testing::MatchesRegex("pandoc [0-9.]+"));
}

TEST(PandocRoute, RealPandocWritesDocxAndEpub) {
    if (!real_pandoc_installed()) GTEST_SKIP() << "pandoc is not installed: the real Pandoc exports did not run";
    testing::TestCore t;
    add_book(t, "b", "Real Book", pandoc_book());
    testing::TempDir out;
    // The format and the archive entry where Pandoc puts the text of the book's first chapter.
    struct Case {
        const char* format;
        const char* entry;
    };
    for (const Case& c : {Case{"docx", "word/document.xml"}, Case{"epub", "EPUB/text/ch001.xhtml"}}) {
        SCOPED_TRACE(c.format);
        const fs::path file = out.path() / (std::string("book.") + c.format);
        auto r = t.call("export_book", {{"bookId", "b"}, {"format", c.format}, {"outputPath", file.string()}});
        ASSERT_TRUE(r.ok()) << r.error();
        const std::string text = zip_entry(file, c.entry);
        // Both entries are XML, so the ampersand appears escaped in either. These two checks also
        // show that the entry was found: on an empty text the last check would pass by itself.
        EXPECT_THAT(text, HasSubstr("First &amp; foremost"));
        EXPECT_THAT(text, HasSubstr("Second"));
        EXPECT_THAT(text, Not(HasSubstr("excluded page")));
    }
}

}  // namespace
}  // namespace olvane
