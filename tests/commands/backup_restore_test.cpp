#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "commands/assets.h"
#include "commands/backup.h"
#include "commands/backup_restore.h"
#include "convert/markdown_writer.h"
#include "doc/book.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using commands::backup::do_create_backup;
using commands::backup::parse_sections_from_markdown;
using commands::backup::read_sections_from_dir;
using commands::backup::SectionPair;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::read_file;
using testing::write_file;

using Node = testing::StoredNode;

void add_book(testing::TestCore& t, const std::string& id, const std::string& title, const std::vector<Node>& nodes) {
    testing::add_stored_book(t, id, title, "Ada", nodes);
}

// node id → (content, word count), for every stored text of the book.
std::map<std::string, std::pair<std::string, std::int64_t>> texts(testing::TestCore& t, const std::string& book) {
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    auto rows = t.pool().query(
        "SELECT c.node_id, c.content, c.word_count FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = ?",
        {book});
    for (const auto& r : *rows) out[*r.text("node_id")] = {*r.text("content"), *r.i64("word_count")};
    return out;
}

std::int64_t backup_count(testing::TestCore& t) {
    return *(*t.pool().query_one("SELECT COUNT(*) AS n FROM backup_log"))->i64("n");
}

Json restore(const std::string& path, const std::string& book) { return {{"backupPath", path}, {"bookId", book}}; }

using Pair = std::tuple<std::string, std::string, std::string>;  // type, title, text

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<Pair> pairs;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseSections : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSections, CutsAtNodeHeadings) {
    std::vector<Pair> got;
    for (const auto& p : parse_sections_from_markdown(GetParam().text)) got.emplace_back(p.type, p.title, p.body);
    EXPECT_EQ(got, GetParam().pairs);
}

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
    write_file(dir.path() / "b.md", "B\n");
    write_file(dir.path() / "a" / "c.md", " C ");
    write_file(dir.path() / "UP.MD", "no");
    write_file(dir.path() / ".md", "no");
    write_file(dir.path() / "note.txt", "no");
    write_file(dir.path() / "bad.md", "\xFF\xFE");
    fs::create_directory_symlink(dir.path(), dir.path() / "a" / "loop");
    auto pairs = read_sections_from_dir(dir.path());
    ASSERT_TRUE(pairs.ok()) << pairs.error();
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& p : *pairs) got.emplace_back(p.title, p.body, p.relative->string());
    EXPECT_THAT(got, ::testing::ElementsAre(std::make_tuple("c", " C ", "a/c.md"), std::make_tuple("b", "B\n", "b.md")));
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
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET deleted_at = 'x' WHERE id = 's5'").ok());
    auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(backup.ok()) << backup.error();
    const std::string source_text = read_file(*backup);

    // Later edits: changed texts and a new text where the backup had none.
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = 'changed'").ok());
    ASSERT_TRUE(t.pool().exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('s4', 'new', 1, 't')").ok());

    EXPECT_EQ(t.ok("restore_from_backup", restore(*backup, "b")), nullptr);
    auto now = texts(t, "b");
    using P = std::pair<std::string, std::int64_t>;
    EXPECT_EQ(now["s1"], (P{doc, 3}));
    EXPECT_EQ(now["s2"], (P{"<p>two <strong>html</strong></p><p>paragraphs</p>", 3}));
    EXPECT_EQ(now["s3"], (P{"plain text only", 3}));
    EXPECT_EQ(now.count("s4"), 0u);
    EXPECT_EQ(now["s5"], (P{"in the trash", 3}));
    auto trashed = t.pool().query_one("SELECT deleted_at, updated_at FROM contents WHERE node_id = 's5'");
    EXPECT_EQ(*(*trashed)->opt_text("deleted_at"), std::optional<std::string>("x"));
    const std::string updated = *(*trashed)->text("updated_at");
    EXPECT_EQ(updated[10], 'T');
    EXPECT_TRUE(updated[updated.size() - 6] == '+' || updated[updated.size() - 6] == '-') << updated;

    // The state before the restore was kept in a backup of its own, and the
    // backup restored from is untouched.
    EXPECT_EQ(backup_count(t), 2);
    auto safety = t.pool().query_one("SELECT file_path, trigger FROM backup_log WHERE file_path != ?", {*backup});
    ASSERT_TRUE(safety.ok() && *safety);
    EXPECT_EQ(*(*safety)->text("trigger"), "manual");
    EXPECT_THAT(read_file(*(*safety)->text("file_path")), HasSubstr("#### Empty\n\nnew\n\n"));
    EXPECT_EQ(read_file(*backup), source_text);
}

TEST(RestoreFromBackup, FolderTreeRoundTripLosesNoWords) {
    testing::TestCore t;
    testing::TempDir custom;
    const std::string doc =
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"x < y and a > b"}]}]})";
    add_book(t, "b", "Book",
             {{"c", "chapter", "Chapter 1: Arrival?", std::nullopt, 0},
              {"s1", "section", "Scene: One", "c", 0, doc},
              {"s2", "section", "Scene: One", "c", 1, "<p>5 &lt; 6</p>"},
              {"s3", "section", "Moved", "c", 2, "<p>moved text</p>"},
              {"s4", "section", "Blank", "c", 3}});
    t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
    auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
    ASSERT_TRUE(backup.ok()) << backup.error();
    write_file(fs::path(*backup) / "Ignored.MD", "no");
    // The safety backups of the restores below go to the default folder.
    t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});

    // The section moves out of its chapter; the folder tree still has it inside.
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET parent_id = NULL, position = 9 WHERE id = 's3'").ok());
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET content = 'changed'").ok());

    EXPECT_EQ(t.ok("restore_from_backup", restore(*backup, "b")), nullptr);
    auto now = texts(t, "b");
    using P = std::pair<std::string, std::int64_t>;
    // The files' Markdown is stored as the HTML it reads as.
    EXPECT_EQ(now["s1"], (P{"<p>x &lt; y and a &gt; b</p>", 7}));
    EXPECT_EQ(now["s2"], (P{"<p>5 &lt; 6</p>", 3}));
    EXPECT_EQ(now["s3"], (P{"<p>moved text</p>", 2}));
    EXPECT_EQ(now.count("s4"), 0u);

    // From the stamp folder above the book folder, files match by name alone.
    ASSERT_TRUE(t.pool().exec("DELETE FROM contents").ok());
    EXPECT_EQ(t.ok("restore_from_backup", restore(fs::path(*backup).parent_path().string(), "b")), nullptr);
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
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "single file");
        testing::TestCore t;
        testing::TempDir custom;
        add_book(t, "b", "Book", nodes);
        if (folder) t.ok("save_setting", {{"key", "backup_folder"}, {"value", custom.path().string()}});
        auto backup = do_create_backup(t.app(), t.core().state().pool(), "b", "manual");
        ASSERT_TRUE(backup.ok()) << backup.error();
        if (folder) {
            EXPECT_EQ(read_file(fs::path(*backup) / "Part" / "Arrival" / "Arrival.md"), "Chapter opening words");
            EXPECT_EQ(read_file(fs::path(*backup) / "Part" / "Arrival" / "Arrival (2).md"), "Section words");
            t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
        } else {
            EXPECT_THAT(read_file(*backup), HasSubstr("## Part\n\n" + part_doc + "\n\n### Arrival\n\n<p>Chapter opening words</p>\n\n#### Arrival\n\n"));
        }
        ASSERT_TRUE(t.pool().exec("DELETE FROM contents").ok());
        EXPECT_EQ(t.ok("restore_from_backup", restore(*backup, "b")), nullptr);
        auto now = texts(t, "b");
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
    const std::string html =
        "<p>First line.</p><pre><code>step one\n#### then check\nmore code</code></pre><p>After the code.</p>";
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
        EXPECT_EQ(t.ok("restore_from_backup", restore(*backup, "b")), nullptr);
        auto now = texts(t, "b");
        if (folder) {
            // The files hold Markdown: read back as the HTML of the same text.
            EXPECT_EQ(now["s1"].first, "<p>First line.</p><pre><code>step one\n#### then check\nmore code\n</code></pre><p>After the code.</p>");
            EXPECT_EQ(now["s3"].first, "<p>a <em>very</em> snake_case \\* word</p>");
            // The plain text's file reads back as the same document.
            auto markdown = [](const std::string& stored) {
                return convert::markdown::section_markdown(doc::read_section(stored).section);
            };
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
    write_file(dir.path() / "plain.md", "#### Only\n\n**new** text _here_\n\n#### Unknown\n\nskipped\n");
    EXPECT_EQ(t.ok("restore_from_backup", restore((dir.path() / "plain.md").string(), "b")), nullptr);
    auto now = texts(t, "b");
    EXPECT_EQ(now["s"].first, "**new** text _here_");
    EXPECT_EQ(now["s"].second, 3);
    EXPECT_EQ(now.count("x"), 0u);  // a section the backup does not hold has no text afterwards
}

TEST(RestoreFromBackup, BadInputChangesNothing) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"s", "section", "Scene", std::nullopt, 0, "precious"}});
    write_file(dir.path() / "other.md", "---\ntitle: X\n---\n\n#### Nothing here matches\n\ntext\n");
    write_file(dir.path() / "not-a-backup.txt", "just some words");
    write_file(dir.path() / "binary.md", std::string("#### Scene\n\xFF\xFE", 13));
    fs::create_directories(dir.path() / "empty-folder");
    const auto before = texts(t, "b");

    struct Case {
        std::string path, book, error;
    };
    const std::vector<Case> cases{
        {(dir.path() / "other.md").string(), "b", "No section of the book matches the backup: " + (dir.path() / "other.md").string()},
        {(dir.path() / "not-a-backup.txt").string(), "b",
         "No section of the book matches the backup: " + (dir.path() / "not-a-backup.txt").string()},
        {(dir.path() / "empty-folder").string(), "b",
         "No section of the book matches the backup: " + (dir.path() / "empty-folder").string()},
        {(dir.path() / "binary.md").string(), "b", "Backup file is not UTF-8 text: " + (dir.path() / "binary.md").string()},
        {(dir.path() / "missing.md").string(), "b", "Cannot read backup file: " + (dir.path() / "missing.md").string()},
        {(dir.path() / "other.md").string(), "nobody", "Book not found: nobody"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.err("restore_from_backup", restore(c.path, c.book)), c.error) << c.path;
        EXPECT_EQ(texts(t, "b"), before) << c.path;
    }
    EXPECT_EQ(backup_count(t), 0);
    EXPECT_THAT(t.err("restore_from_backup", {{"bookId", "b"}}), HasSubstr("missing required key backupPath"));
}

TEST(RestoreFromBackup, AFailedWriteLeavesEveryTextAsItWas) {
    testing::TestCore t;
    testing::TempDir dir;
    add_book(t, "b", "Book", {{"a", "section", "A", std::nullopt, 0, "old a"}, {"z", "section", "Z", std::nullopt, 1, "old z"}});
    ASSERT_TRUE(t.pool()
                    .exec("CREATE TRIGGER refuse BEFORE INSERT ON contents WHEN NEW.content = 'boom' "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
                    .ok());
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
    ASSERT_EQ(::mkfifo((tree / "Scene.md").c_str(), 0600), 0);
    const fs::path big = dir.path() / "big.md";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(commands::assets::kMaxReadBytes));
        out.put('x');
    }

    struct Case {
        fs::path path;
        const char* error;
    };
    for (const auto& c : {Case{fifo, "not a regular file"}, Case{"/dev/zero", "not a regular file"},
                          Case{big, "larger than 50 MiB"}, Case{tree, "No section of the book matches"}}) {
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

TEST(RestoreFromBackup, NeedsTheDatabase) {
    testing::TestCore t(false);
    EXPECT_EQ(t.err("restore_from_backup", restore("/x", "b")), "database not initialized");
}

}  // namespace
}  // namespace olvane
