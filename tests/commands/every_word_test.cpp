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

#include "convert/export_formats.h"
#include "support/export_calls.h"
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

    // Every row of the writer table in every scope it offers: the whole book,
    // each chapter with its text and its section's, each section as the
    // editor sends it, the book on a preset's page and on its own layout.
    testing::StandInPandoc pandoc(testing::StandInPandoc::kPassesItsInput);
    for (const convert::ExportFormat& row : convert::export_formats()) {
        for (const convert::ExportOffer scope : testing::kExportScopes) {
            if (!row.offered(scope)) continue;
            for (const std::string n : {"0", "1", "2"}) {
                testing::ExportSubject subject;
                subject.chapter_id = "c" + n;
                std::vector<Cell> expected = f.cells;
                if (scope == convert::ExportOffer::Chapter) {
                    std::erase_if(expected, [&](const Cell& c) { return c.chapter != subject.chapter_id; });
                    ASSERT_EQ(expected.size(), 2u);
                } else if (scope == convert::ExportOffer::Section) {
                    // The editor holds the section's words as its own document and HTML.
                    std::erase_if(expected, [&](const Cell& c) { return c.node_id != "s" + n; });
                    ASSERT_EQ(expected.size(), 1u);
                    const std::string w = word(expected[0].kind, expected[0].form);
                    subject.section_json = Json::parse(stored("json", w));
                    subject.section_html = stored("html", w);
                } else if (n != "0") {
                    continue;  // the whole book once
                }
                for (const testing::ExportCall& call : testing::export_calls(scope, row, subject, out, n)) {
                    t.ok(call.command, call.args);
                    expect_words(testing::export_text(call, row.format), expected, call.what + " " + n);
                }
            }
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

// The table of block kinds: each kind in each stored form, wrapped in
// containers to each nesting depth, is a section of one chapter, and its word
// reaches every output of every scope (book, chapter, the section sent from
// the editor). An editor document nests at most as deep as the store reads
// it; plain text has no nesting.
namespace table {

struct Kind {
    std::string name;
    std::function<std::string(const std::string&)> html;   // none: HTML has no such block
    std::function<Json(const std::string&)> json;   // none: the editor has no such block
    std::function<std::string(const std::string&)> plain;  // none: plain text has none
};

Json text_node(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
Json para(const std::string& t) { return {{"type", "paragraph"}, {"content", Json::array({text_node("Kilo " + t + " lima")})}}; }
Json block(const char* type, Json content) { return {{"type", type}, {"content", std::move(content)}}; }
Json list(const char* type, const std::string& w) { return block(type, Json::array({block("listItem", Json::array({para(w)}))})); }

std::string wrap_html(const std::string& inner, const char* tag, int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += std::string("<") + tag + ">";
    out += inner;
    for (int i = 0; i < depth; ++i) out += std::string("</") + tag + ">";
    return out;
}

Json wrap_json(Json inner, const char* type, int depth) {
    for (int i = 0; i < depth; ++i) inner = block(type, Json::array({inner}));
    return inner;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"paragraph", [](auto& w) { return "<p>Kilo " + w + " lima</p>"; }, [](auto& w) { return para(w); },
         [](auto& w) { return "Kilo " + w + " lima"; }},
        {"heading", [](auto& w) { return "<h3>Kilo " + w + "</h3>"; },
         [](auto& w) { return Json{{"type", "heading"}, {"attrs", {{"level", 3}}}, {"content", Json::array({text_node("Kilo " + w)})}}; },
         [](auto& w) { return "## Kilo " + w; }},
        {"list", [](auto& w) { return "<ul><li>Kilo " + w + "</li></ul>"; }, [](auto& w) { return list("bulletList", w); },
         [](auto& w) { return "- Kilo " + w; }},
        {"nested list", [](auto& w) { return "<ol><li>one<ul><li>Kilo " + w + "</li></ul></li></ol>"; },
         [](auto& w) {
             return block("orderedList", Json::array({block("listItem", Json::array({para("one"), list("bulletList", w)}))}));
         },
         nullptr},
        {"quotation", [](auto& w) { return "<blockquote><p>Kilo " + w + "</p></blockquote>"; },
         [](auto& w) { return block("blockquote", Json::array({para(w)})); }, [](auto& w) { return "> Kilo " + w; }},
        {"deep quotation", [](auto& w) { return wrap_html("<p>Kilo " + w + "</p>", "blockquote", 20); },
         [](auto& w) { return wrap_json(para(w), "blockquote", 20); }, nullptr},
        {"code block", [](auto& w) { return "<pre><code>step one\n#### " + w + " then\nmore</code></pre>"; },
         [](auto& w) { return block("codeBlock", Json::array({text_node("step one\n#### " + w + " then\nmore")})); },
         [](auto& w) { return "    code " + w; }},
        {"table", [](auto& w) { return "<table><tr><td>a</td><td>Kilo " + w + "</td></tr></table>"; },
         [](auto& w) {
             return block("table", Json::array({block("tableRow", Json::array({block("tableCell", Json::array({para(w)}))}))}));
         },
         nullptr},
        {"line break", [](auto& w) { return "<p>first<br>Kilo " + w + "</p>"; },
         [](auto& w) {
             return block("paragraph", Json::array({text_node("first"), Json{{"type", "hardBreak"}}, text_node("Kilo " + w)}));
         },
         [](auto& w) { return "first\nKilo " + w; }},
        {"picture caption", [](auto& w) { return "<figure><img src=\"plate.png\"><figcaption>Kilo " + w + "</figcaption></figure>"; },
         nullptr, nullptr},
        // A stored block that carries its words in its own "text" member, without content.
        {"paragraph with its own text", nullptr,
         [](auto& w) { return Json{{"type", "paragraph"}, {"text", "Kilo " + w + " lima"}}; }, nullptr},
        {"heading with its own text", nullptr,
         [](auto& w) { return Json{{"type", "heading"}, {"attrs", {{"level", 2}}}, {"text", "Kilo " + w}}; }, nullptr},
        {"quotation with its own text", nullptr,
         [](auto& w) { return Json{{"type", "blockquote"}, {"text", "Kilo " + w + " lima"}}; }, nullptr},
        {"inline node of another editor", nullptr,
         [](auto& w) {
             return block("paragraph", Json::array({text_node("Kilo "), block("mention", Json::array({text_node(w)})),
                                                    text_node(" lima")}));
         },
         nullptr},
        // Elements no book text uses still hold words the writer pasted: each output keeps them as text.
        {"drawing", [](auto& w) { return "<svg viewBox=\"0 0 9 9\"><text x=\"1\" y=\"5\">Kilo " + w + "</text></svg>"; },
         nullptr, nullptr},
        {"formula", [](auto& w) { return "<p>Kilo <math><mi>" + w + "</mi></math> lima</p>"; }, nullptr, nullptr},
        {"button", [](auto& w) { return "<p><button type=\"button\">Kilo " + w + "</button></p>"; }, nullptr, nullptr},
        {"text area", [](auto& w) { return "<textarea>Kilo " + w + "</textarea>"; }, nullptr, nullptr},
        {"embedded object", [](auto& w) { return "<object data=\"plate.pdf\">Kilo " + w + "</object>"; }, nullptr, nullptr},
        {"frame", [](auto& w) { return "<iframe src=\"page.html\">Kilo " + w + "</iframe>"; }, nullptr, nullptr},
        {"choice list", [](auto& w) { return "<select><option>Kilo " + w + "</option></select>"; }, nullptr, nullptr},
    };
    return k;
}

struct Row {
    std::string word, kind, form;
    int depth = 1;
    std::string stored;
};

// A word of letters only, one per row, found nowhere else.
std::string word_of(std::size_t i) {
    std::string w = "zq";
    for (std::size_t n = i + 26; n > 0; n /= 26) w.push_back(static_cast<char>('a' + n % 26));
    return w;
}

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const Kind& k : kinds()) {
        if (k.html)
            for (int depth : {1, 128, 129, 300}) {
                Row r{word_of(out.size()), k.name, "html", depth, ""};
                r.stored = wrap_html(k.html(r.word), "div", depth - 1);
                out.push_back(r);
            }
        if (k.json)
            for (int depth : {1, 40}) {
                Row r{word_of(out.size()), k.name, "json", depth, ""};
                r.stored = Json{{"type", "doc"}, {"content", Json::array({wrap_json(k.json(r.word), "details", depth - 1)})}}.dump();
                out.push_back(r);
            }
        if (k.plain) {
            Row r{word_of(out.size()), k.name, "plain", 1, ""};
            r.stored = k.plain(r.word);
            out.push_back(r);
        }
    }
    return out;
}

// The text of a file, with words broken at a line end joined again.
std::string joined(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

void expect_rows(const std::string& text, const std::vector<Row>& rows, const std::string& where,
                 const std::function<bool(const Row&)>& in_scope = nullptr) {
    const std::string t = joined(text);
    for (const Row& r : rows) {
        if (in_scope && !in_scope(r)) continue;
        EXPECT_NE(t.find(r.word), std::string::npos)
            << where << ": the " << r.kind << " stored as " << r.form << " at depth " << r.depth << " lost its word";
    }
}

}  // namespace table

TEST(EveryWord, EveryBlockKindInEveryFormAtEveryDepthReachesEveryOutput) {
    using namespace table;
    testing::TestCore t;
    const std::vector<Row> all = rows();
    std::vector<Node> nodes = {{"c", "chapter", "Chapter", std::nullopt, 0}};
    for (std::size_t i = 0; i < all.size(); ++i)
        nodes.push_back({"s" + std::to_string(i), "section", "Section " + std::to_string(i), "c",
                         static_cast<std::int64_t>(i), all[i].stored});
    testing::add_stored_book(t, "b", "Words", "Ann", nodes);
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body'").ok());
    const fs::path out = t.data_dir() / "exports" / "table";

    // Search finds each word in its section, as the outputs below show it.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Json hits = t.ok("search_book", {{"bookId", "b"}, {"query", all[i].word}});
        ASSERT_EQ(hits.size(), 1u) << all[i].kind << " stored as " << all[i].form << " at depth " << all[i].depth;
        EXPECT_EQ(hits[0]["node_id"], "s" + std::to_string(i)) << all[i].kind;
    }

    // The section as the editor sends it: its document, or its HTML, as the
    // row reads a section. Every editor row goes into one document, every
    // HTML row into one fragment.
    testing::ExportSubject subject;
    subject.section_json = {{"type", "doc"}, {"content", Json::array()}};
    for (const Row& r : all) {
        if (r.form == "json") subject.section_json["content"].push_back(Json::parse(r.stored)["content"][0]);
        if (r.form == "html") subject.section_html += r.stored;
    }
    // Every row of the writer table in every scope it offers.
    testing::StandInPandoc pandoc(testing::StandInPandoc::kPassesItsInput);
    for (const convert::ExportFormat& row : convert::export_formats()) {
        for (const convert::ExportOffer scope : testing::kExportScopes) {
            if (!row.offered(scope)) continue;
            std::function<bool(const Row&)> in_scope;
            if (scope == convert::ExportOffer::Section) {
                const std::string form = testing::section_input(row) == convert::SectionInput::EditorDocument ? "json" : "html";
                in_scope = [form](const Row& r) { return r.form == form; };
            }
            for (const testing::ExportCall& call : testing::export_calls(scope, row, subject, out)) {
                t.ok(call.command, call.args);
                expect_rows(testing::export_text(call, row.format), all, call.what, in_scope);
            }
        }
    }
}

// Quotations nested past what Typst sets still make a PDF, from every road:
// stored HTML, the editor's document and a Markdown import.
TEST(EveryWord, DeepQuotationsMakeAPdf) {
    testing::TestCore t;
    const std::string html = table::wrap_html("<p>Kilo zqdeep lima</p>", "blockquote", 24);
    const std::string json =
        Json{{"type", "doc"}, {"content", Json::array({table::wrap_json(table::para("zqdeeper"), "blockquote", 24)})}}.dump();
    testing::add_stored_book(t, "b", "Quotes", "Ann",
                             {{"c", "chapter", "Chapter", std::nullopt, 0},
                              {"s1", "section", "Stored", "c", 0, html},
                              {"s2", "section", "Typed", "c", 1, json}});
    ASSERT_TRUE(t.pool().exec("UPDATE nodes SET zone = 'body'").ok());
    const fs::path file = t.data_dir() / "exports" / "quotes.pdf";
    t.ok("export_full_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", file.string()}});
    const std::string text = testing::export_text(file, "pdf");
    EXPECT_THAT(text, ::testing::HasSubstr("zqdeep "));
    EXPECT_THAT(text, ::testing::HasSubstr("zqdeeper"));

    testing::TempDir in;
    const fs::path md = in.path() / "quotes.md";
    std::ofstream(md) << "# Quotes\n\n" << std::string(16, '>') << " Kilo zqimported lima\n";
    const Json preview = t.ok("preview_import", {{"filePath", md.string()}});
    const Json imported = t.ok("confirm_import", {{"preview", preview}, {"title", "Imported"}, {"author", "Ann"}});
    const fs::path from_import = t.data_dir() / "exports" / "imported.pdf";
    t.ok("export_full_book", {{"bookId", imported["book_id"]}, {"format", "pdf"}, {"outputPath", from_import.string()}});
    EXPECT_THAT(testing::export_text(from_import, "pdf"), ::testing::HasSubstr("zqimported"));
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

// The book and chapter exports of the formats the program writes as markup
// (those that read a section from its HTML: HTML and Markdown) carry an
// editor document's checked pictures, as their single-section exports do; one
// that is not embedded is left out and named in the export log.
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
    for (const convert::ExportFormat& row : convert::export_formats()) {
        if (testing::section_input(row) == convert::SectionInput::EditorDocument) continue;
        const std::string format(row.format);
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
