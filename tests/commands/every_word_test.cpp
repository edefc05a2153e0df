// Every word the store holds, on every kind of node and in every stored form,
// reaches every output and every backup, and a restored backup gives it back.
// One small book: front matter, parts, chapters and sections, each kind in
// each stored form once, each text carrying a word found nowhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using Node = testing::StoredNode;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The word of one cell: the node's kind and its stored form.
std::string word(const std::string& kind, const std::string& form) { return kind + form; }

std::string stored(const std::string& form, const std::string& w) {
    const std::string text = "Kilo lima " + w + ".";
    if (form == "json")
        return R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]}]})";
    if (form == "html") return "<p>" + text + "</p>";
    return text;
}

const std::vector<std::string> kForms = {"json", "html", "plain"};

struct Cell {
    std::string node_id, kind, form;
    std::string chapter;  // the chapter the node belongs to, if any
};

// Part i holds chapter i holds section i; the forms rotate so every kind meets every form.
struct Fixture {
    std::vector<Node> nodes;
    std::vector<Cell> cells;
};

Fixture fixture() {
    Fixture f;
    const char* part_titles[] = {"Alpha", "Delta", "Golf"};
    const char* chapter_titles[] = {"Bravo", "Echo", "Hotel"};
    const char* section_titles[] = {"Charlie", "Foxtrot", "India"};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        const std::string& front = kForms[i];
        const std::string& part = kForms[i];
        const std::string& chapter = kForms[(i + 1) % 3];
        const std::string& section = kForms[(i + 2) % 3];
        f.nodes.push_back({"f" + n, "section", std::string("Preface ") + section_titles[i], std::nullopt, i,
                           stored(front, word("front", front))});
        f.nodes.push_back({"p" + n, "part", part_titles[i], std::nullopt, 10 + i, stored(part, word("part", part))});
        f.nodes.push_back({"c" + n, "chapter", chapter_titles[i], "p" + n, 0, stored(chapter, word("chapter", chapter))});
        f.nodes.push_back({"s" + n, "section", section_titles[i], "c" + n, 0, stored(section, word("section", section))});
        f.cells.push_back({"f" + n, "front", front, ""});
        f.cells.push_back({"p" + n, "part", part, ""});
        f.cells.push_back({"c" + n, "chapter", chapter, "c" + n});
        f.cells.push_back({"s" + n, "section", section, "c" + n});
    }
    return f;
}

void add_fixture_book(testing::TestCore& t, const Fixture& f) {
    testing::add_stored_book(t, "b", "Words", "Ann", f.nodes);
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'front_matter', subtype = 'preface' WHERE id LIKE 'f%'").ok());
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body' WHERE zone IS NULL").ok());
}

std::string without_tags(const std::string& xml) {
    std::string out;
    bool in_tag = false;
    for (char c : xml) {
        if (c == '<') in_tag = true;
        else if (c == '>') {
            in_tag = false;
            out.push_back(' ');
        } else if (!in_tag) out.push_back(c);
    }
    return out;
}

// The text a reader of the file sees, read the way each format is read.
std::string output_text(const fs::path& file, const std::string& format) {
    const std::string bytes = read_all(file);
    if (format == "pdf") return testing::run_tool({"pdftotext", file.string(), "-"}).value_or("<pdftotext failed>");
    if (format == "docx" || format == "epub") {
        std::string text;
        for (const auto& [name, part] : testing::unzip(bytes))
            if (name == "word/document.xml" || name.ends_with(".xhtml")) text += without_tags(part) + "\n";
        return text;
    }
    return bytes;
}

// Every .md file below a folder, run together.
std::string tree_text(const fs::path& folder) {
    std::string text;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".md") text += read_all(e.path()) + "\n";
    return text;
}

void expect_words(const std::string& text, const std::vector<Cell>& cells, const std::string& where) {
    for (const Cell& c : cells)
        EXPECT_NE(text.find(word(c.kind, c.form)), std::string::npos)
            << where << ": the " << c.kind << " stored as " << c.form << " lost its word";
}

TEST(EveryWord, ReachesEveryOutputAndEveryBackupAndComesBack) {
    testing::TestCore t;
    const Fixture f = fixture();
    add_fixture_book(t, f);
    const fs::path out = t.data_dir() / "exports" / "words";

    // The whole book in every format.
    for (const std::string format : {"md", "html"}) {
        const fs::path file = out / ("book." + format);
        t.ok("export_book", {{"bookId", "b"}, {"format", format}, {"outputPath", file.string()}});
        expect_words(output_text(file, format), f.cells, "book " + format);
    }
    for (const std::string format : {"pdf", "epub", "docx"}) {
        const fs::path file = out / ("book." + format);
        t.ok("export_full_book", {{"bookId", "b"}, {"format", format}, {"outputPath", file.string()}});
        expect_words(output_text(file, format), f.cells, "book " + format);
    }
    for (const std::string format : {"rtf", "pdf", "docx", "epub"}) {
        const fs::path file = out / ("preset." + format);
        t.ok("export_with_preset", {{"bookId", "b"}, {"outputPath", file.string()}, {"format", format},
                                    {"presetId", "kdp-5.5x8.5"}, {"typography", "fiction"}});
        expect_words(output_text(file, format), f.cells, "preset " + format);
    }

    // Each chapter on its own: its text and its section's.
    for (const std::string chapter : {"c0", "c1", "c2"}) {
        std::vector<Cell> in_chapter;
        for (const Cell& c : f.cells)
            if (c.chapter == chapter) in_chapter.push_back(c);
        ASSERT_EQ(in_chapter.size(), 2u);
        for (const std::string format : {"md", "html", "pdf", "rtf", "docx", "epub"}) {
            const fs::path file = out / (chapter + "." + format);
            t.ok("export_chapter", {{"chapterId", chapter}, {"outputPath", file.string()}, {"format", format}});
            expect_words(output_text(file, format), in_chapter, "chapter " + chapter + " " + format);
        }
    }

    // Both backup layouts, and a restore of each into a book whose texts are gone.
    testing::TempDir custom;
    for (const bool folder : {false, true}) {
        const std::string layout = folder ? "custom-folder backup" : "single-file backup";
        t.ok("save_setting", {{"key", "backup_folder"}, {"value", folder ? custom.path().string() : ""}});
        const std::string path = t.ok("create_backup", {{"bookId", "b"}, {"triggeredBy", "manual"}}).get<std::string>();
        expect_words(folder ? tree_text(path) : read_all(path), f.cells, layout);

        t.ok("save_setting", {{"key", "backup_folder"}, {"value", ""}});
        ASSERT_TRUE(t.pool().exec("DELETE FROM contents").ok());
        t.ok("restore_from_backup", {{"backupPath", path}, {"bookId", "b"}});
        for (const Cell& c : f.cells) {
            const Json text = t.ok("get_content", {{"nodeId", c.node_id}});
            EXPECT_THAT(text.is_string() ? text.get<std::string>() : "", ::testing::HasSubstr(word(c.kind, c.form)))
                << "restore of the " << layout << ": the " << c.kind << " stored as " << c.form;
        }
        // The next round starts from the stored texts again.
        ASSERT_TRUE(t.pool().exec("DELETE FROM contents").ok());
        for (const Node& n : f.nodes)
            ASSERT_TRUE(t.pool()
                            .exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 0, 't')",
                                  {n.id, *n.content})
                            .ok());
    }
}

// The Markdown book export read back by a Markdown reader keeps the book's
// paragraphs, list items and headings, and its front matter is valid YAML
// whatever the title holds.
TEST(EveryWord, TheMarkdownExportReadsBackWithTheBooksBlocks) {
    testing::TestCore t;
    const std::string rich = R"({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":"1. Not a list, "},{"type":"text","text":"bold","marks":[{"type":"bold"}]},{"type":"text","text":" # and *stars*"}]},
        {"type":"paragraph","content":[{"type":"text","text":"Line one"},{"type":"hardBreak"},{"type":"text","text":"- line two"}]},
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Inner heading"}]},
        {"type":"bulletList","content":[
          {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"the crooked meadow"}]}]},
          {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"A corridor"}]}]}]},
        {"type":"orderedList","attrs":{"start":3},"content":[
          {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"third"}]}]}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"Quoted"}]}]},
        {"type":"horizontalRule"},
        {"type":"paragraph","content":[{"type":"text","text":"After the break"}]}]})";
    testing::add_stored_book(t, "b", "C:\\path \\par \"quoted\"\ttitle", "Ann",
                             {{"p", "part", "Part", std::nullopt, 0, "<p>Part text</p>"},
                              {"c", "chapter", "Chapter", "p", 0, "Chapter text"},
                              {"s", "section", "Scene", "c", 0, rich},
                              {"s2", "section", "Quiet", "c", 1, "<blockquote>Imported quote</blockquote>"}});
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body'").ok());
    const fs::path file = t.data_dir() / "exports" / "book.md";
    t.ok("export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", file.string()}});
    auto read = testing::run_tool({"pandoc", "-f", "markdown", "-t", "json", file.string()});
    ASSERT_TRUE(read) << "Pandoc refused the file:\n" << read_all(file);
    const Json ast = Json::parse(*read);

    std::map<std::string, int> counts;
    std::function<void(const Json&)> walk = [&](const Json& j) {
        if (j.is_object() && j.contains("t")) {
            const std::string type = j["t"];
            ++counts[type];
            if (type == "BulletList") counts["item"] += static_cast<int>(j["c"].size());
            if (type == "OrderedList") counts["item"] += static_cast<int>(j["c"][1].size());
            if (type == "BlockQuote") counts["quoted"] += static_cast<int>(j["c"].size());
        }
        if (j.is_object() || j.is_array())
            for (const auto& v : j) walk(v);
    };
    walk(ast["blocks"]);
    // Title, part, chapter, two sections and the heading inside a text.
    EXPECT_EQ(counts["Header"], 6) << read_all(file);
    // The author line, the part's and the chapter's text, the scene's three
    // paragraphs and the paragraph of each of the two quotations (list items
    // of a tight list are no paragraphs).
    EXPECT_EQ(counts["Para"], 8) << read_all(file);
    EXPECT_EQ(counts["item"], 3) << read_all(file);
    EXPECT_EQ(counts["BlockQuote"], 2) << read_all(file);
    EXPECT_EQ(counts["HorizontalRule"], 1) << read_all(file);
    EXPECT_EQ(counts["LineBreak"], 1) << read_all(file);
    const std::string text = *testing::run_tool({"pandoc", "-f", "markdown", "-t", "plain", file.string()});
    for (const char* kept : {"1. Not a list,", " # and *stars*", "- line two", "the crooked meadow", "A corridor"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
    // The title came through the YAML header (a reader refuses the file when it is not valid YAML).
    EXPECT_THAT(ast["meta"]["title"].dump(), ::testing::HasSubstr("path"));
}

// The book and chapter exports in HTML and Markdown carry an editor
// document's checked pictures, as the single-section exports do; one that is
// not embedded is left out and named in the export log.
TEST(EveryWord, HtmlAndMarkdownCarryTheCheckedPicturesOfEditorDocuments) {
    testing::TestCore t;
    const std::string png =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAACXBIWXMAAAsSAAALEgHS3X78AAAAFUlEQVQI12M8YKnNgA0wMeAAg1MCAOl1ATQ4WzlJAAAAAElFTkSuQmCC";
    const std::string doc = R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Look"}]},)"
                            R"({"type":"image","attrs":{"src":")" + png + R"(","alt":"map"}},)"
                            R"({"type":"image","attrs":{"src":"https://example.org/far.png"}}]})";
    testing::add_stored_book(t, "b", "Pictures", "Ann",
                             {{"c", "chapter", "Chapter", std::nullopt, 0}, {"s", "section", "Plates", "c", 0, doc}});
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body'").ok());
    const fs::path out = t.data_dir() / "exports" / "pictures";
    for (const std::string format : {"html", "md"}) {
        const fs::path book = out / ("book." + format);
        const fs::path chapter = out / ("chapter." + format);
        t.ok("export_book", {{"bookId", "b"}, {"format", format}, {"outputPath", book.string()}});
        t.ok("export_chapter", {{"chapterId", "c"}, {"outputPath", chapter.string()}, {"format", format}});
        for (const fs::path& file : {book, chapter}) {
            const std::string text = read_all(file);
            EXPECT_NE(text.find(png), std::string::npos) << file;
            EXPECT_EQ(text.find("far.png"), std::string::npos) << file;
        }
    }
    const std::string log = read_all(t.data_dir() / "logs" / "export_errors.log");
    EXPECT_THAT(log, ::testing::HasSubstr("Section \"Plates\": 1 picture left out: not embedded in the text"));
}

}  // namespace
}  // namespace olvane
