/*
 * Checks that backed-up texts return to their own nodes through restore_from_backup, and that a
 * refused restore changes neither the stored texts nor the backup log. Most tests store a book,
 * write a backup, change the database by SQL, restore, and compare what texts() reads. The
 * backup_folder setting chooses the layout: a folder tree when it names a folder, one file when it
 * is empty. Tests therefore set it before the backup and clear it before the restore, which writes
 * a safety backup of its own. The first tests run the parser and the folder reader without a
 * database.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "commands/assets.h"
#include "commands/backup.h"
#include "commands/backup_restore.h"
#include "backup/backup_tree.h"
#include "backup/section_text.h"
#include "doc/book.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using commands::backup::do_create_backup;
using olvane::backup::parse_sections_from_markdown;
using olvane::backup::read_sections_from_dir;
using olvane::backup::SectionPair;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::read_file;
using testing::write_file;

using Node = testing::StoredNode;

// Nodes are written as id, type, title, parent id, position and text. A parent of nullopt puts the
// node at the top level, and leaving out the text makes a blank node.
void add_book(testing::TestCore& t, const std::string& id, const std::string& title, const std::vector<Node>& nodes) {
    testing::add_stored_book(t, id, title, "Ada", nodes);
}

// node id → (content, word count), for every stored text of the book.
std::map<std::string, std::pair<std::string, std::int64_t>> texts(testing::TestCore& t, const std::string& book) {
    // The inner join leaves out nodes that have no stored text, so a blank node is absent from the
    // map rather than present with an empty string. Nodes in the trash are included, as nothing
    // filters on deleted_at. Reading a missing id with [] would add an empty entry, so tests ask
    // count() when they expect no text.
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    auto rows = t.pool().query(
        "SELECT c.node_id, c.content, c.word_count FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = ?",
        {book});
    for (const auto& r : *rows) out[*r.text("node_id")] = {*r.text("content"), *r.i64("word_count")};
    return out;
}

// Counts the entries of all books and all triggers. A restore that goes ahead logs its safety
// backup here, so an unchanged count after a refusal shows that it stopped before writing one.
std::int64_t backup_count(testing::TestCore& t) {
    return *(*t.pool().query_one("SELECT COUNT(*) AS n FROM backup_log"))->i64("n");
}

Json restore(const std::string& path, const std::string& book) { return {{"backupPath", path}, {"bookId", book}}; }

using Pair = std::tuple<std::string, std::string, std::string>;  // type, title, text

struct ParseCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from case to case.
    const char* name;
    std::string text;
    std::vector<Pair> pairs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseSections : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSections, CutsAtNodeHeadings) {
    std::vector<Pair> got;
    // Copied into tuples because these compare and print on their own. The order counts: texts
    // must come out as they stand in the file.
    for (const auto& p : parse_sections_from_markdown(GetParam().text)) got.emplace_back(p.type, p.title, p.body);
    EXPECT_EQ(got, GetParam().pairs);
}

// Two, three and four number signs followed by a space open a part, a chapter and a section, and
// each heading ends the text before it. So "## P" directly followed by "#### T" gives P an empty
// text. One sign, five signs, or four without a space stay in the body. Titles and bodies lose the
// blanks around them, CRLF becomes LF, and what stands before the first node heading is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSections,
    ::testing::Values(
        ParseCase{"empty", "", {}},
        ParseCase{"part_text", "# Book\n\n## Part\n\ntext\n", {{"part", "Part", "text"}}},
        ParseCase{"two_sections", "# B\n\n#### One  \n\n a \n\n#### Two\nb\r\nc\n",
                  {{"section", "One", "a"}, {"section", "Two", "b\nc"}}},
        ParseCase{"part_and_chapter_end_a_section", "#### S\nx\n### C\nown\n## P\n#### T\ny",
                  {{"section", "S", "x"}, {"chapter", "C", "own"}, {"part", "P", ""}, {"section", "T", "y"}}},
        ParseCase{"other_headings_are_body", "#### S\n# not a title\n##### deeper\n####no space",
                  {{"section", "S", "# not a title\n##### deeper\n####no space"}}},
        ParseCase{"empty_section", "#### Empty\n\n#### Next\ntext", {{"section", "Empty", ""}, {"section", "Next", "text"}}},
        ParseCase{"heading_only_title", "####    \nbody", {{"section", "", "body"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ReadSectionsFromDir, ReadsOnlyLowerCaseMarkdownFilesAtAnyDepth) {
    testing::TempDir dir;
    // Written in another order than the one expected below, where the entries are sorted by path:
    // a/c.md, b.md, bad.md. The title is the file name without its extension, and the body keeps
    // its blanks, unlike the texts cut from a single file.
    write_file(dir.path() / "b.md", "B\n");
    write_file(dir.path() / "a" / "c.md", " C ");
    write_file(dir.path() / "UP.MD", "no");
    write_file(dir.path() / ".md", "no");
    write_file(dir.path() / "note.txt", "no");
    // These two bytes never occur in UTF-8. The read as a whole still succeeds; only this entry
    // has an empty body and a problem.
    write_file(dir.path() / "bad.md", "\xFF\xFE");
    // The link leads back to the folder above it, so a walk that followed directory links would go
    // round in circles. That a/c.md turns up just once shows that it is not followed.
    fs::create_directory_symlink(dir.path(), dir.path() / "a" / "loop");
    auto pairs = read_sections_from_dir(dir.path());
    ASSERT_TRUE(pairs.ok()) << pairs.error();
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> got;
    for (const auto& p : *pairs) got.emplace_back(p.title, p.body, p.relative->string(), p.problem);
    // A file that cannot be read is given with the reason, for the restore to judge.
    EXPECT_THAT(got, ::testing::ElementsAre(
                         std::make_tuple("c", " C ", "a/c.md", ""), std::make_tuple("b", "B\n", "b.md", ""),
                         std::make_tuple("bad", "", "bad.md",
                                         "Cannot read backup file: " + (dir.path() / "bad.md").string() + ": not UTF-8 text")));
}

TEST(RestoreFromBackup, SingleFileRoundTrip) {
    testing::TestCore t;
    const std::string doc = R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Three JSON words"}]}]})";
    add_book(t, "b", "Book",
             {{"p", "part", "Part", std::nullopt, 0},
              {"c", "chapter", "Chapter", "p", 0},
              {"s1", "section", "Twin", "c", 0, doc},
              {"s2", "section", "Twin", "c", 1, "<p>two <strong>html</strong></p><p>paragraphs</p>"},
              {"s3", "section", "Plain", "c", 2, "\n  plain text only  \n"},
              {"s4", "section", "Empty", "c", 3},
              {"s5", "section", "Trashed", std::nullopt, 1, "in the trash"}});
    // The statement marks only the node. Further down, the restored text's own row must carry the
    // same mark, so that a text in the trash does not come back as a live one.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET deleted_at = 'x' WHERE id = 's5'").ok());
    auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(backup.ok()) << backup.error();
    const std::string source_text = read_file(*backup);

    // Later edits: changed texts and a new text where the backup had none.
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = 'changed'").ok());
    ASSERT_TRUE(t.pool().exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('s4', 'new', 1, 't')").ok());

    const Json answer = t.ok("restore_from_backup", restore(*backup, "b"));
    // The five are the sections, with the blank s4 among them. The part and the chapter have no
    // text and are not counted.
    EXPECT_EQ(answer["restored"], 5);
    EXPECT_EQ(answer["missing"], Json::array());
    auto now = texts(t, "b");
    using P = std::pair<std::string, std::int64_t>;
    // A single file holds each text in its stored form, so JSON returns as JSON and HTML as HTML.
    // The word counts ignore the markup: "two html" and "paragraphs" make 3.
    EXPECT_EQ(now["s1"], (P{doc, 3}));
    EXPECT_EQ(now["s2"], (P{"<p>two <strong>html</strong></p><p>paragraphs</p>", 3}));
    // The blanks and line breaks around a plain text do not survive the single file.
    EXPECT_EQ(now["s3"], (P{"plain text only", 3}));
    // Blank in the backup means that the row is gone, not that it holds an empty text.
    EXPECT_EQ(now.count("s4"), 0u);
    EXPECT_EQ(now["s5"], (P{"in the trash", 3}));
    auto trashed = t.pool().query_one("SELECT deleted_at, updated_at FROM contents WHERE node_id = 's5'");
    EXPECT_EQ(*(*trashed)->opt_text("deleted_at"), std::optional<std::string>("x"));
    const std::string updated = *(*trashed)->text("updated_at");
    // The time has the ISO form: ten characters of date, then T. It ends in an offset such as
    // +00:00, six characters long, so the sign stands sixth from the end.
    EXPECT_EQ(updated[10], 'T');
    EXPECT_TRUE(updated[updated.size() - 6] == '+' || updated[updated.size() - 6] == '-') << updated;

    // The state before the restore was kept in a backup of its own, and the
    // backup restored from is untouched.
    EXPECT_EQ(backup_count(t), 2);
    // The log holds two entries, so leaving out the path of the manual backup picks the one the
    // restore wrote.
    auto safety = t.pool().query_one("SELECT file_path, trigger FROM backup_log WHERE file_path != ?", {*backup});
    ASSERT_TRUE(safety.ok() && *safety);
    EXPECT_EQ(*(*safety)->text("trigger"), "before_restore");
    EXPECT_EQ(answer["safety_backup"], *(*safety)->text("file_path"));
    // The text given to s4 after the backup stands in the safety backup, which proves that it was
    // written before the restore removed that text.
    EXPECT_THAT(read_file(*(*safety)->text("file_path")), HasSubstr("#### Empty\n\nnew\n\n"));
    EXPECT_EQ(read_file(*backup), source_text);
}

TEST(RestoreFromBackup, FolderTreeRoundTripLosesNoWords) {
    testing::TestCore t;
    testing::TempDir custom;
    const std::string doc =
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"x < y and a > b"}]}]})";
    // The titles hold characters that are awkward in file names, and two sections share one title
    // in the same chapter. The right text can then not be found from the file name alone.
    add_book(t, "b", "Book",
             {{"c", "chapter", "Chapter 1: Arrival?", std::nullopt, 0},
              {"s1", "section", "Scene: One", "c", 0, doc},
              {"s2", "section", "Scene: One", "c", 1, "<p>5 &lt; 6</p>"},
              {"s3", "section", "Moved", "c", 2, "<p>moved text</p>"},
              {"s4", "section", "Blank", "c", 3}});
    t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
    auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(backup.ok()) << backup.error();
    // The upper-case extension keeps this file out of the restore, so the count below stays at 4:
    // three texts and the blank section.
    write_file(fs::path(*backup) / "Ignored.MD", "no");
    // The safety backups of the restores below go to the default folder.
    t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});

    // The section moves out of its chapter; the folder tree still has it inside.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET parent_id = NULL, position = 9 WHERE id = 's3'").ok());
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = 'changed'").ok());

    EXPECT_EQ(t.ok("restore_from_backup", restore(*backup, "b"))["restored"], 4);
    auto now = texts(t, "b");
    using P = std::pair<std::string, std::int64_t>;
    // The files' Markdown is stored as the HTML it reads as.
    EXPECT_EQ(now["s1"], (P{"<p>x &lt; y and a &gt; b</p>", 7}));
    // Signs that stand alone count as words, so "5 < 6" has 3 and the text of s1 has 7.
    EXPECT_EQ(now["s2"], (P{"<p>5 &lt; 6</p>", 3}));
    EXPECT_EQ(now["s3"], (P{"<p>moved text</p>", 2}));
    EXPECT_EQ(now.count("s4"), 0u);

    // From the stamp folder above the book folder, the book folder's manifest still names the nodes.
    ASSERT_TRUE(t.pool().exec("DELETE FROM contents").ok());
    // The contents were just deleted, so nothing here can be left over from the first restore. The
    // search has to go down from the stamp folder to find the manifest.
    EXPECT_EQ(t.ok("restore_from_backup", restore(fs::path(*backup).parent_path().string(), "b"))["restored"], 4);
    now = texts(t, "b");
    EXPECT_EQ(now["s1"].first, "<p>x &lt; y and a &gt; b</p>");
    EXPECT_EQ(now["s2"].first, "<p>5 &lt; 6</p>");
}

// Text stored on a part or a chapter (the import puts the text under a
// heading there) goes into both backup layouts and comes back into its node,
// also where a child has the chapter's name.
TEST(RestoreFromBackup, PartAndChapterTextsComeBackInBothLayouts) {
    const std::string part_doc =
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Part prologue words"}]}]})";
    const std::vector<Node> nodes{{"p", "part", "Part", std::nullopt, 0, part_doc},
                                  {"c", "chapter", "Arrival", "p", 0, "<p>Chapter opening words</p>"},
                                  {"s1", "section", "Arrival", "c", 0, "<p>Section words</p>"},
                                  {"s2", "section", "Other", "c", 1, "plain section"}};
    // Each layout gets a fresh core and folder, as a restore leaves behind a changed database and
    // a safety backup.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "single file");
        testing::TestCore t;
        testing::TempDir custom;
        add_book(t, "b", "Book", nodes);
        if (folder) t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
        auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        ASSERT_TRUE(backup.ok()) << backup.error();
        if (folder) {
            // The chapter's text lies in the chapter's own folder under the chapter's name, so the
            // section of the same name has to give way and becomes "Arrival (2).md". By file name
            // alone the two could be taken for each other.
            EXPECT_EQ(read_file(fs::path(*backup) / "Part" / "Arrival" / "Arrival.md"), "Chapter opening words");
            EXPECT_EQ(read_file(fs::path(*backup) / "Part" / "Arrival" / "Arrival (2).md"), "Section words");
            t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
        } else {
            // Each text follows directly on its heading and comes before the headings of the
            // children. Otherwise the parser would give it to the wrong node.
            EXPECT_THAT(read_file(*backup), HasSubstr("## Part\n\n" + part_doc + "\n\n### Arrival\n\n<p>Chapter opening words</p>\n\n#### Arrival\n\n"));
        }
        ASSERT_TRUE(t.pool().exec("DELETE FROM contents").ok());
        EXPECT_EQ(t.ok("restore_from_backup", restore(*backup, "b"))["restored"], 4);
        auto now = texts(t, "b");
        // The folder layout goes through Markdown and returns HTML even for a text stored as JSON
        // or plain text. The single file returns the stored form.
        EXPECT_EQ(now["p"].first, folder ? "<p>Part prologue words</p>" : part_doc);
        EXPECT_EQ(now["c"].first, "<p>Chapter opening words</p>");
        EXPECT_EQ(now["s1"].first, "<p>Section words</p>");
        EXPECT_EQ(now["s2"].first, folder ? "<p>plain section</p>" : "plain section");
        EXPECT_EQ(now["p"].second, 3);
    }
}

// Lines of a stored text that look like the backup's own headings, and
// Markdown marks in a folder backup, come back as they were stored.
TEST(RestoreFromBackup, TextsWithHeadingLikeLinesAndMarksComeBackWhole) {
    // The second line of the code block looks like a section heading. Unless the backup marks such
    // lines, the parser would cut the text there and lose "more code" and the last paragraph to a
    // section that does not exist.
    const std::string html =
        "<p>First line.</p><pre><code>step one\n#### then check\nmore code</code></pre><p>After the code.</p>";
    // The third line already starts with a backslash. It must keep it, so the restore may not
    // mistake it for a line that the backup itself has marked.
    const std::string plain = "## not a part\n### not a chapter\n\\#### escaped already\nend";
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "single file");
        testing::TestCore t;
        testing::TempDir custom;
        add_book(t, "b", "Book",
                 {{"s1", "section", "Code", std::nullopt, 0, html},
                  {"s2", "section", "Lines", std::nullopt, 1, plain},
                  {"s3", "section", "Marks", std::nullopt, 2, "<p>a <em>very</em> snake_case \\* word</p>"}});
        if (folder) t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
        auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        ASSERT_TRUE(backup.ok()) << backup.error();
        if (folder) t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
        ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = 'changed'").ok());
        EXPECT_EQ(t.ok("restore_from_backup", restore(*backup, "b"))["restored"], 3);
        auto now = texts(t, "b");
        // A code block gains a line break before its closing tag on the way through Markdown, so
        // the expected HTML differs from the stored one by that newline.
        if (folder) {
            // The files hold Markdown: read back as the HTML of the same text.
            EXPECT_EQ(now["s1"].first, "<p>First line.</p><pre><code>step one\n#### then check\nmore code\n</code></pre><p>After the code.</p>");
            EXPECT_EQ(now["s3"].first, "<p>a <em>very</em> snake_case \\* word</p>");
            // The plain text's file reads back as the same document.
            auto markdown = [](const std::string& stored) {
                return olvane::backup::section_markdown(doc::read_section(stored).section);
            };
            // The restored text is HTML and the original plain, so the strings differ. Turning
            // both into Markdown compares the documents instead.
            EXPECT_EQ(markdown(now["s2"].first), markdown(plain));
        } else {
            EXPECT_EQ(now["s1"].first, html);
            EXPECT_EQ(now["s2"].first, plain);
            EXPECT_EQ(now["s3"].first, "<p>a <em>very</em> snake_case \\* word</p>");
        }
    }
}

TEST(RestoreFromBackup, FileWithoutFrontMatterIsReadFromTheTop) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"s", "section", "Only", std::nullopt, 0, "old"}, {"x", "section", "Other", std::nullopt, 1, "kept?"}});
    // No list of ids is given, so headings are matched by title. "Only" finds s, while "Unknown"
    // finds nothing and is reported, which does not stop the rest.
    write_file(dir.path() / "plain.md", "#### Only\n\n**new** text _here_\n\n#### Unknown\n\nskipped\n");
    const Json answer = t.ok("restore_from_backup", restore((dir.path() / "plain.md").string(), "b"));
    EXPECT_EQ(answer["restored"], 1);
    EXPECT_EQ(answer["missing"], Json::array({"Unknown"}));
    auto now = texts(t, "b");
    // Text from a single file is stored as it stands, with its Markdown marks, unlike text from a
    // folder. The marks do not add to the three words.
    EXPECT_EQ(now["s"].first, "**new** text _here_");
    EXPECT_EQ(now["s"].second, 3);
    // A section the backup does not hold keeps its text.
    EXPECT_EQ(now["x"].first, "kept?");
}

TEST(RestoreFromBackup, BadInputChangesNothing) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"s", "section", "Scene", std::nullopt, 0, "precious"}});
    write_file(dir.path() / "other.md", "---\ntitle: X\n---\n\n#### Nothing here matches\n\ntext\n");
    write_file(dir.path() / "not-a-backup.txt", "just some words");
    // The length of 13 is eleven bytes of heading line and two bytes that are not UTF-8. The
    // heading matches a section, so the bad bytes are the only ground for refusal.
    write_file(dir.path() / "binary.md", std::string("#### Scene\n\xFF\xFE", 13));
    fs::create_directories(dir.path() / "empty-folder");
    const auto before = texts(t, "b");

    struct Case {
        std::string path, book, error;
    };
    // The last case joins a file that matches nothing with an unknown book, and the book's error
    // is the one reported. The two "No section" and "No file" messages tell a single file from a
    // folder.
    const std::vector<Case> cases{
        {(dir.path() / "other.md").string(), "b", "No section of the book matches the backup: " + (dir.path() / "other.md").string()},
        {(dir.path() / "not-a-backup.txt").string(), "b",
         "No section of the book matches the backup: " + (dir.path() / "not-a-backup.txt").string()},
        {(dir.path() / "empty-folder").string(), "b",
         "No file of the backup matches a section of the book: " + (dir.path() / "empty-folder").string()},
        {(dir.path() / "binary.md").string(), "b", "Backup file is not UTF-8 text: " + (dir.path() / "binary.md").string()},
        {(dir.path() / "missing.md").string(), "b",
         "Cannot read backup file: " + (dir.path() / "missing.md").string() + ": No such file or directory"},
        {(dir.path() / "other.md").string(), "nobody", "Book not found: nobody"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("restore_from_backup", restore(c.path, c.book)), c.error) << c.path;
        EXPECT_EQ(texts(t, "b"), before) << c.path;
    }
    // None of the refused restores got as far as writing a safety backup.
    EXPECT_EQ(backup_count(t), 0);
    EXPECT_THAT(t.err("restore_from_backup", {{"bookId", "b"}}), HasSubstr("missing required key backupPath"));
}

TEST(RestoreFromBackup, AFailedWriteLeavesEveryTextAsItWas) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"a", "section", "A", std::nullopt, 0, "old a"}, {"z", "section", "Z", std::nullopt, 1, "old z"}});
    // Makes the database refuse one certain text, which stands in for a write that fails halfway.
    // ABORT undoes just the failing statement, so undoing the earlier ones is left to the
    // restore's own transaction.
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER refuse BEFORE INSERT ON contents WHEN NEW.content = 'boom' "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
                    .ok());
    // A comes before the refused Z. A restore that wrote text by text, each for itself, could
    // leave "new a" behind.
    write_file(dir.path() / "b.md", "#### A\nnew a\n#### Z\nboom\n");
    const auto before = texts(t, "b");
    EXPECT_THAT(t.err("restore_from_backup", restore((dir.path() / "b.md").string(), "b")), HasSubstr("refused by test"));
    EXPECT_EQ(texts(t, "b"), before);
}

// A FIFO once blocked a worker of the task pool for good, and /dev/zero was
// read without end. Only regular files are read, never waiting on an open,
// and only up to the size the other file readers allow.
TEST(RestoreFromBackup, OnlyRegularFilesOfBoundedSizeAreRead) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"s1", "section", "Scene", std::nullopt, 0, "old"}});
    const auto before = texts(t, "b");
    const fs::path fifo = dir.path() / "pipe.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree);
    // The pipe carries the title of a section, so the restore has to judge it. A bad file that
    // matched nothing would be passed over.
    ASSERT_EQ(::mkfifo((tree / "Scene.md").c_str(), 0600), 0);
    const fs::path big = dir.path() / "big.md";
    {
        std::ofstream out(big, std::ios::binary);
        // Writing one byte at the offset of the limit makes the file one byte too large, while the
        // gap before it takes up hardly any disk space.
        out.seekp(static_cast<std::streamoff>(commands::assets::kMaxReadBytes));
        out.put('x');
    }

    struct Case {
        fs::path path;
        std::string error;
    };
    for (const auto& c : {Case{fifo, "not a regular file"}, Case{"/dev/zero", "not a regular file"},
                          Case{big, "larger than 50 MiB"},
                          Case{tree, "Cannot read backup file: " + (tree / "Scene.md").string() + ": not a regular file"}}) {
        // Runs in a thread of its own so that a blocked read shows up as a timeout. The destructor
        // of a future from std::async waits for its task, so leaving the test with the reader
        // still blocked would hang it. The lambda borrows c, which outlives the task for the same
        // reason.
        auto answer = std::async(std::launch::async, [&] { return t.call("restore_from_backup", restore(c.path, "b")); });
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked reader go before failing, so the test can end.
            for (const fs::path& p : {fifo, tree / "Scene.md"}) std::ofstream(p) << "#### Scene\n";
            FAIL() << c.path << " blocked the command";
        }
        auto result = answer.get();
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_THAT(result.error(), HasSubstr(c.error)) << c.path;
    }
    EXPECT_EQ(texts(t, "b"), before);
    EXPECT_EQ(backup_count(t), 0);
}

// A restore once emptied every section the backup did not name, and a
// renamed section lost its text too. Each text goes back to the node it was
// backed up from, found by its id; every other node keeps its text.
TEST(RestoreFromBackup, GivesBackWhatWasBackedUpAndTakesNothingElse) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "single file");
        testing::TestCore t;
        testing::TempDir custom;
        // Each section meets another fate below: s1 is only rewritten, s2 renamed, s3 moved to the
        // other chapter, s4 deleted, and the blank s5 is given a text.
        add_book(t, "b", "Book",
                 {{"c1", "chapter", "One", std::nullopt, 0},
                  {"c2", "chapter", "Two", std::nullopt, 1},
                  {"s1", "section", "Scene 1", "c1", 0, "<p>first backed up</p>"},
                  {"s2", "section", "Scene 2", "c1", 1, "<p>second backed up</p>"},
                  {"s3", "section", "Scene 3", "c2", 0, "<p>third backed up</p>"},
                  {"s4", "section", "Gone", "c2", 1, "<p>gone backed up</p>"},
                  {"s5", "section", "Blank", "c2", 2}});
        if (folder) t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
        auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        ASSERT_TRUE(backup.ok()) << backup.error();
        t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});

        // The writer renames a section and moves another, writes in all of them, writes a
        // new section, gives the blank one a text, and deletes one for good.
        for (const char* sql :
             {"UPDATE nodes SET title = 'Scene Two' WHERE id = 's2'", "UPDATE nodes SET parent_id = 'c1', position = 5 WHERE id = 's3'",
              "UPDATE contents SET content = '<p>changed</p>'",
              "INSERT INTO nodes (id, book_id, parent_id, type, title, position, created_at, updated_at) "
              "VALUES ('s6', 'b', 'c2', 'section', 'New', 9, 'n', 'n')",
              "INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('s6', '<p>new words</p>', 2, 'n')",
              "INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('s5', '<p>later words</p>', 2, 'n')",
              "DELETE FROM contents WHERE node_id = 's4'", "DELETE FROM nodes WHERE id = 's4'"})
            ASSERT_TRUE(t.pool().exec(sql).ok()) << sql;
        const auto before = texts(t, "b");

        const Json answer = t.ok("restore_from_backup", restore(*backup, "b"));
        // The four are s1, s2, s3 and the blank s5. The node of s4 is gone, so its text has
        // nowhere to go and is reported by the title it had in the backup.
        EXPECT_EQ(answer["restored"], 4);
        EXPECT_EQ(answer["missing"], Json::array({"Gone"}));
        auto now = texts(t, "b");
        EXPECT_EQ(now["s1"].first, "<p>first backed up</p>");
        EXPECT_EQ(now["s2"].first, "<p>second backed up</p>");
        EXPECT_EQ(now["s3"].first, "<p>third backed up</p>");
        EXPECT_EQ(now.count("s5"), 0u);  // blank in the backup, blank again
        EXPECT_EQ(now["s6"].first, "<p>new words</p>");
        auto title = t.pool().query_one("SELECT title FROM nodes WHERE id = 's2'");
        EXPECT_EQ(*(*title)->text("title"), "Scene Two");

        // The state before the restore is the way back, labelled as such.
        auto safety = t.pool().query_one("SELECT file_path FROM backup_log WHERE trigger = 'before_restore'");
        ASSERT_TRUE(safety.ok() && *safety);
        EXPECT_EQ(answer["safety_backup"], *(*safety)->text("file_path"));
        // The backup_folder setting is empty by now, so the safety backup is a single file in both
        // rounds and gives back the texts in their exact stored form.
        const Json back = t.ok("restore_from_backup", restore(answer["safety_backup"].get<std::string>(), "b"));
        EXPECT_EQ(back["missing"], Json::array());
        now = texts(t, "b");
        // Compared before the loop, because now[id] would add an entry for a missing id and so
        // hide a difference in size.
        ASSERT_EQ(now.size(), before.size());
        // Only the texts are compared. The SQL above changed contents without their word counts,
        // while a restore counts anew, so "<p>changed</p>" had kept the 3 of the old text.
        for (const auto& [id, text] : before) EXPECT_EQ(now[id].first, text.first) << id;
    }
}

// Backups written before ids match by title as they did: same-titled
// sections in order; a section renamed since is named as missing, and keeps
// its text with every other section the backup does not hold.
TEST(RestoreFromBackup, BackupsWithoutIdsMatchByTitle) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "single file");
        testing::TestCore t;
        testing::TempDir custom;
        add_book(t, "b", "Book",
                 {{"s1", "section", "Twin", std::nullopt, 0, "<p>twin one</p>"},
                  {"s2", "section", "Twin", std::nullopt, 1, "<p>twin two</p>"},
                  {"s3", "section", "Renamed", std::nullopt, 2, "<p>renamed text</p>"}});
        if (folder) t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
        auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        ASSERT_TRUE(backup.ok()) << backup.error();
        t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
        if (folder) {
            // The folder layout keeps its ids in this manifest and the single file in the "nodes:"
            // line of its front matter. Taking either away leaves the titles as the only way to
            // match.
            ASSERT_TRUE(fs::remove(fs::path(*backup) / ".olvane-backup.json"));
        } else {
            std::string text = read_file(*backup);
            // The newline in front makes sure that the match is at the start of a line, not inside
            // one.
            const std::size_t at = text.find("\nnodes:");
            ASSERT_NE(at, std::string::npos);
            // Cuts the whole line with its closing newline and keeps the one before it. With at =
            // 0 in "\nnodes: s1\n" the next newline is at 10, so ten characters from position 1
            // go.
            text.erase(at + 1, text.find('\n', at + 1) - at);
            write_file(*backup, text);
        }
        ASSERT_TRUE(t.pool().exec("UPDATE nodes SET title = 'Now Other' WHERE id = 's3'").ok());
        ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = '<p>changed</p>'").ok());

        const Json answer = t.ok("restore_from_backup", restore(*backup, "b"));
        EXPECT_EQ(answer["restored"], 2);
        EXPECT_EQ(answer["missing"], Json::array({"Renamed"}));
        auto now = texts(t, "b");
        EXPECT_EQ(now["s1"].first, "<p>twin one</p>");
        // The two twins share a title and are told apart only by their order, the first heading
        // going to the first node. The renamed section no longer matches and keeps its changed
        // text.
        EXPECT_EQ(now["s2"].first, "<p>twin two</p>");
        EXPECT_EQ(now["s3"].first, "<p>changed</p>");
    }
}

// A single file whose headings no longer agree with its list of ids (a hand
// edit took one out) is read by its titles.
TEST(RestoreFromBackup, AnEditedSingleFileFallsBackToTitles) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"s1", "section", "A", std::nullopt, 0, "old a"}, {"s2", "section", "B", std::nullopt, 1, "old b"}});
    // Three ids stand against two headings, so the list cannot be trusted by position. It also
    // names s2 first: if it were used all the same, "new a" would land in s2 and the checks below
    // would fail.
    write_file(dir.path() / "b.md", "---\ntitle: Book\nformat: 2\nnodes: s2 s1 s9\n---\n\n# Book\n\n#### A\n\nnew a\n\n#### B\n\nnew b\n\n");
    EXPECT_EQ(t.ok("restore_from_backup", restore((dir.path() / "b.md").string(), "b"))["restored"], 2);
    auto now = texts(t, "b");
    EXPECT_EQ(now["s1"].first, "new a");
    EXPECT_EQ(now["s2"].first, "new b");
}

// A folder backup with one file that cannot be read once emptied that
// section and answered ok. A file that holds a text of the book and cannot
// be read stops the restore before anything changes, naming the file and why;
// a bad file that holds none is passed over.
TEST(RestoreFromBackup, AFolderWithOneBadFileChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;  // given the file of "Scene 2"
        std::string why;
    };
    // Each entry turns a good backup file into one that cannot be read, together with the reason
    // the error must end in. The file keeps its name, so the manifest still says that it holds the
    // text of s2.
    std::vector<Case> cases{
        {"not UTF-8", [](const fs::path& f) { write_file(f, std::string("caf\xE9 au lait", 12)); }, "not UTF-8 text"},
        {"over the cap",
         [](const fs::path& f) {
             // The trunc flag drops the old content first, and the byte written at the limit then
             // makes the file one byte too large.
             std::ofstream out(f, std::ios::binary | std::ios::trunc);
             out.seekp(static_cast<std::streamoff>(commands::assets::kMaxReadBytes));
             out.put('x');
         },
         "larger than 50 MiB"},
        {"FIFO",
         [](const fs::path& f) {
             // mkfifo fails on a path that exists, so the regular file has to go first.
             fs::remove(f);
             // A failed assertion leaves only this lambda, not the test around it. It compiles
             // here because the lambda returns void.
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         },
         "not a regular file"},
        {"missing", [](const fs::path& f) { fs::remove(f); }, "missing from the backup"},
    };
    // Permissions bind every user but the superuser.
    if (::geteuid() != 0)
        cases.push_back({"unreadable", [](const fs::path& f) { fs::permissions(f, fs::perms::none); }, "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestCore t;
        testing::TempDir custom;
        // The file of s1 stays good in all cases. Its text must remain "changed" all the same,
        // since a restore of the readable half would leave the book in a mix of two states.
        add_book(t, "b", "Book",
                 {{"s1", "section", "Scene 1", std::nullopt, 0, "<p>one</p>"}, {"s2", "section", "Scene 2", std::nullopt, 1, "<p>two</p>"}});
        t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
        auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        ASSERT_TRUE(backup.ok()) << backup.error();
        t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
        const fs::path file = fs::path(*backup) / "Scene 2.md";
        c.spoil(file);
        ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = '<p>changed</p>'").ok());
        const auto before = texts(t, "b");

        // One of the cases is a pipe without a writer, so the call runs in its own thread with a
        // time limit. On a timeout, opening the file for writing lets the reader go, as the future
        // would otherwise wait for it when the test ends.
        auto answer = std::async(std::launch::async, [&] { return t.call("restore_from_backup", restore(*backup, "b")); });
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::ofstream(file) << "let go";
            FAIL() << "the restore blocked";
        }
        auto result = answer.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Cannot read backup file: " + file.string() + ": " + c.why);
        EXPECT_EQ(texts(t, "b"), before);
        // The one entry is the manual backup, so the bad file was found before a safety backup was
        // written.
        EXPECT_EQ(backup_count(t), 1);

        // The same bad file under a name that holds no text of the book is passed over.
        if (c.why != "missing from the backup") {
            fs::rename(file, fs::path(*backup) / "Stray.md");
            // The manifest is rewritten to list only s1. Left as it was, it would still name
            // "Scene 2.md", which the rename has just taken away, and the restore would stop on a
            // missing file.
            write_file(fs::path(*backup) / ".olvane-backup.json",
                       R"({"format":1,"files":[{"file":"Scene 1.md","id":"s1","type":"section","title":"Scene 1"}]})");
            const Json passed = t.ok("restore_from_backup", restore(*backup, "b"));
            EXPECT_EQ(passed["restored"], 1);
            EXPECT_EQ(texts(t, "b")["s1"].first, "<p>one</p>");
            // The passed-over file does not count as a blank text: s2 keeps the changed words.
            EXPECT_EQ(texts(t, "b")["s2"].first, "<p>changed</p>");
        }
    }
}

TEST(RestoreFromBackup, ABrokenManifestIsRefused) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"s1", "section", "Scene", std::nullopt, 0, "old"}});
    // This file matches the section by its title, so a restore that ignored the broken manifest
    // and went by titles would succeed and store "new". The unchanged "old" shows that it does not
    // fall back.
    write_file(dir.path() / "Scene.md", "new");
    const std::string manifest = (dir.path() / ".olvane-backup.json").string();
    // One manifest does not parse, one has an entry with only a file name, and one names a file
    // outside the backup folder. The last entry is complete, so it is refused for its path alone.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{not json", "not a backup manifest"},
        {R"({"files":[{"file":"Scene.md"}]})", "an entry lacks its file, id, type or title"},
        {R"({"files":[{"file":"../x.md","id":"s1","type":"section","title":"x"}]})", "not a file of the backup: ../x.md"},
    };
    for (const auto& [text, why] : cases) {
        write_file(manifest, text);
        EXPECT_EQ(t.err("restore_from_backup", restore(dir.path().string(), "b")), "Cannot read backup manifest: " + manifest + ": " + why);
        EXPECT_EQ(texts(t, "b")["s1"].first, "old");
    }
}

// A backup folder cut short by a kill keeps its temporary name: it is never
// read as part of a backup, nor restored from by its own path.
TEST(RestoreFromBackup, AnUnfinishedBackupFolderIsNeverTakenForABackup) {
    testing::TestCore t;
    testing::TempDir custom;
    add_book(t, "b", "Book", {{"s1", "section", "Scene", std::nullopt, 0, "<p>backed up</p>"}});
    t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
    auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(backup.ok()) << backup.error();
    t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
    // Nothing but the backup itself is left in its stamp folder.
    const fs::path stamp = fs::path(*backup).parent_path();
    // The temporary folder that the backup was written in must be gone once it has its final name.
    EXPECT_EQ(std::distance(fs::directory_iterator(stamp), fs::directory_iterator()), 1);

    const fs::path unfinished = stamp / ".olvane-partial-0123abcd";
    // The file is named like the section, so a restore that went into this folder would have a
    // second text for it.
    write_file(unfinished / "Scene.md", "half written");
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = '<p>changed</p>'").ok());
    EXPECT_EQ(t.err("restore_from_backup", restore(unfinished.string(), "b")),
              "Not a backup: an unfinished backup folder: " + unfinished.string());
    EXPECT_EQ(texts(t, "b")["s1"].first, "<p>changed</p>");
    // Restoring from the folder above finds the finished backup beside the unfinished one and
    // takes only the former, as the count of 1 and the text show.
    EXPECT_EQ(t.ok("restore_from_backup", restore(stamp.string(), "b"))["restored"], 1);
    EXPECT_EQ(texts(t, "b")["s1"].first, "<p>backed up</p>");
}

// The backup a restore writes first is neither counted nor pruned with the
// automatic ones, however many there are.
TEST(RestoreFromBackup, TheBackupBeforeARestoreIsNeverPruned) {
    testing::TestCore t;
    add_book(t, "b", "Book", {{"s1", "section", "Scene", std::nullopt, 0, "<p>text</p>"}});
    auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(backup.ok()) << backup.error();
    const Json answer = t.ok("restore_from_backup", restore(*backup, "b"));
    // Thirty-one old automatic entries, one more than are kept. Adding 10 to i gives seconds from
    // 10 to 40, so each has two digits and the times sort correctly as text.
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO backup_log (id, book_id, file_path, trigger, created_at, size_bytes) "
                              "VALUES (?, 'b', ?, 'auto', ?, 0)",
                              {"a" + std::to_string(i), "/nowhere/" + std::to_string(i), "1999-01-01T00:00:" + std::to_string(10 + i) + "+00:00"})
                        .ok());
    // This backup makes 32 automatic entries and sets off the pruning, which leaves 30. The entry
    // of the restore is checked apart from them, and its file must still be on disk too.
    ASSERT_TRUE(do_create_backup(t.app(), t.core().state().pool(), "b", "auto").ok());
    auto kept = t.pool().query_one("SELECT COUNT(*) AS n FROM backup_log WHERE trigger = 'before_restore'");
    EXPECT_EQ(*(*kept)->i64("n"), 1);
    auto autos = t.pool().query_one("SELECT COUNT(*) AS n FROM backup_log WHERE trigger = 'auto'");
    EXPECT_EQ(*(*autos)->i64("n"), 30);
    EXPECT_TRUE(fs::exists(answer["safety_backup"].get<std::string>()));
}

TEST(RestoreFromBackup, NeedsTheDatabase) {
    // With false the core starts without a database. The path does not exist either, so the error
    // also shows that the database is asked for before the file is opened.
    testing::TestCore t(false);
    EXPECT_EQ(t.err("restore_from_backup", restore("/x", "b")), "database not initialized");
}

}  // namespace
}  // namespace olvane

namespace olvane {
namespace {

// A single file that names one node for four texts once restored one of
// them and dropped three without a word. It is refused before anything
// changes, naming the node.
TEST(RestoreFromBackup, ABackupNamingOneNodeTwiceIsRefusedWholly) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"s1", "section", "A", std::nullopt, 0, "old a"}, {"s2", "section", "B", std::nullopt, 1, "old b"}});
    // Five ids stand against five headings, so the list agrees with the file and is used, unlike
    // one of a different length, which gives way to the titles. The first four headings all go to
    // s1 and only the last to s2.
    write_file(dir.path() / "b.md",
               "---\ntitle: Book\nformat: 2\nnodes: s1 s1 s1 s1 s2\n---\n\n# Book\n\n#### A\n\none\n\n#### A\n\ntwo\n\n"
               "#### A\n\nthree\n\n#### A\n\nfour\n\n#### B\n\nnew b\n\n");
    auto answer = t.call("restore_from_backup", restore((dir.path() / "b.md").string(), "b"));
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error(), HasSubstr("holds 4 texts for one node (s1)"));
    auto now = texts(t, "b");
    EXPECT_EQ(now["s1"].first, "old a");
    // The text for s2 was named just once and would have fitted, but the refusal covers the whole
    // backup.
    EXPECT_EQ(now["s2"].first, "old b");
    EXPECT_EQ(backup_count(t), 0);
}

}  // namespace
}  // namespace olvane
