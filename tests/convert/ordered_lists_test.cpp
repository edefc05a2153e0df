// Ordered lists through every writer: each prints the first number and the
// style of numbering the list holds, whether the section was stored as the
// editor's JSON or as HTML.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "convert/export_job.h"
#include "convert/epub_check.h"
#include "convert/export_nodes.h"
#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane::convert {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One list as it is stored and as it should print. Each row goes through all the formats tested
// below, in both stored forms.
struct ListCase {
    std::string name;
    // Without a value no start is stored and the list counts from 1.
    std::optional<int> start;
    std::string type;  // empty: none stored
    // Written out and not computed, so the tests have no numbering code of their own that could
    // share a mistake with the writers. Type "i" from 3 gives "iii" and "iv"; type "A" from 2
    // gives "B" and "C".
    std::string first, second;  // the numbers the two items print
    std::string word_format;    // the numbering format a word processor names
};

// Built once and handed out by reference; the stored documents and the checks loop over the same
// rows, so a new row is exported and expected without further change.
const std::vector<ListCase>& cases() {
    static const std::vector<ListCase> all = {
        {"three", 3, "", "3", "4", "decimal"},
        {"lower", std::nullopt, "a", "a", "b", "lowerLetter"},
        {"upper", 2, "A", "B", "C", "upperLetter"},
        {"roman", 3, "i", "iii", "iv", "lowerRoman"},
    };
    return all;
}

// Unique for each list, stored form and item, as in "roman json one". The checks find an item in
// the output by this text alone, so no name may make two of them equal.
std::string item_text(const ListCase& c, const std::string& form, const char* which) {
    return c.name + " " + form + " " + which;
}

json paragraph(const std::string& text) {
    // json::array is spelled out because nlohmann reads a brace list of pairs that start with a
    // string as an object.
    return {{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}

std::string editor_document() {
    json blocks = json::array();
    for (const auto& c : cases()) {
        json attrs = json::object();
        if (c.start) attrs["start"] = *c.start;
        // A list without a type stores an explicit null, unlike start, which is left out. The
        // reader therefore meets both ways of saying "none".
        attrs["type"] = c.type.empty() ? json(nullptr) : json(c.type);
        json items = json::array();
        for (const char* which : {"one", "two"})
            items.push_back({{"type", "listItem"}, {"content", json::array({paragraph(item_text(c, "json", which))})}});
        blocks.push_back({{"type", "orderedList"}, {"attrs", attrs}, {"content", items}});
        // Keeps neighbouring lists apart, so that each must start its own numbering and cannot run
        // on from the one before.
        blocks.push_back(paragraph("Between the lists."));
    }
    return json{{"type", "doc"}, {"content", blocks}}.dump();
}

// The same lists as editor_document, with "html" in the item texts to tell the two chapters apart
// in one output. Here a missing start or type is simply not written.
std::string html_document() {
    std::string html;
    for (const auto& c : cases()) {
        html += "<ol";
        if (c.start) html += " start=\"" + std::to_string(*c.start) + "\"";
        if (!c.type.empty()) html += " type=\"" + c.type + "\"";
        html += ">";
        for (const char* which : {"one", "two"}) html += "<li><p>" + item_text(c, "html", which) + "</p></li>";
        html += "</ol><p>Between the lists.</p>";
    }
    return html;
}

// The book every writer sets: one chapter stored as JSON, one as HTML.
ExportJob list_job(const std::string& format, const fs::path& dir) {
    ExportJob job;
    job.format = format;
    job.book = testing::book_of({testing::node("chapter", "Stored as JSON", "body", {}, editor_document()),
                                 testing::node("chapter", "Stored as HTML", "body", {}, html_document())});
    job.title = "Lists";
    job.author = "Ann Author";
    job.resource_dir = fs::path(OLVANE_BUILD_RESOURCE_DIR);
    // The stem matters: the DOCX test later looks for lists.pdf beside this file.
    job.output = dir / ("lists." + format);
    return job;
}

fs::path exported(const std::string& format, const fs::path& dir) {
    const auto job = list_job(format, dir);
    ExportLog log;
    const auto written = write_export(job, log);
    // A failed export is recorded but the path is still returned, since ASSERT macros work only in
    // functions that return void. The caller then goes on with whatever is at that path.
    EXPECT_TRUE(written.ok()) << format << ": " << written.error();
    return job.output;
}

// Lines of text with runs of blanks made one.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string squeezed;
        for (char c : line) {
            // Drops a blank at the start of a line or after another blank, so "  3.   three json
            // one" becomes "3. three json one". The form feed counts as a blank because pdftotext
            // puts one at a page break, in front of the next page's first line.
            if ((c == ' ' || c == '\t' || c == '\f') && (squeezed.empty() || squeezed.back() == ' ')) continue;
            squeezed += c == '\t' || c == '\f' ? ' ' : c;
        }
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        if (!squeezed.empty()) lines.push_back(squeezed);
    }
    return lines;
}

// Each item's line as a reader sees it: its number, a full stop, its words.
void expect_printed_numbers(const std::string& text, const std::string& what) {
    const auto lines = text_lines(text);
    for (const auto& c : cases()) {
        for (const std::string form : {"json", "html"}) {
            // Pairs each item's word with its printed number, which gives sixteen expected lines
            // for the four lists in two forms.
            for (const auto& [which, number] : {std::pair{"one", c.first}, std::pair{"two", c.second}}) {
                const std::string item = item_text(c, form, which);
                const std::string want = number + ". " + item;
                bool found = false;
                // The line only has to contain the text, so whatever a tool prints around it does
                // not matter. The number, the full stop and the words must still share one line.
                for (const auto& line : lines) found = found || line.find(want) != std::string::npos;
                EXPECT_TRUE(found) << what << ": no line \"" << want << "\"";
            }
        }
    }
}

TEST(OrderedLists, ThePdfPrintsEachListsNumbers) {
    testing::TempDir dir;
    const auto pdf = exported("pdf", dir.path());
    // With -layout a number set apart from its words stays on their line, which the check depends
    // on; the final "-" sends the text to standard output.
    const auto text = testing::run_tool({"pdftotext", "-layout", pdf.string(), "-"});
    ASSERT_TRUE(text.has_value());
    expect_printed_numbers(*text, "pdf");
}

TEST(OrderedLists, TheRtfPrintsEachListsNumbers) {
    testing::TempDir dir;
    const std::string rtf = testing::read_file(exported("rtf", dir.path()));
    // Each paragraph's text on a line of its own, without its control words.
    std::string text;
    // Takes each paragraph group in turn: the first blank after its opening ends the control
    // words, and the text runs from there to the closing \par. The number is found only if it
    // stands in that text as plain characters. Each round moves on to the end of the paragraph
    // just read, so the loop advances, and a missing piece ends it.
    for (std::size_t at = 0; at < rtf.size();) {
        const auto pard = rtf.find("{\\pard", at);
        if (pard == std::string::npos) break;
        const auto words = rtf.find(' ', pard);
        const auto end = rtf.find("\\par}", words);
        if (words == std::string::npos || end == std::string::npos) break;
        text += rtf.substr(words + 1, end - words - 1) + "\n";
        at = end;
    }
    expect_printed_numbers(text, "rtf");
}

// The EPUB's and the HTML's lists carry their start and type, which readers and browsers number by.
void expect_list_attributes(const std::string& markup, const std::string& what) {
    for (const auto& c : cases()) {
        for (const std::string form : {"json", "html"}) {
            const auto at = markup.find(item_text(c, form, "one"));
            ASSERT_NE(at, std::string::npos) << what << " " << c.name << " " << form;
            // Searching backwards from the first item finds the opening of its own list, as the
            // lists are not nested.
            const auto open = markup.rfind("<ol", at);
            ASSERT_NE(open, std::string::npos);
            const std::string tag = markup.substr(open, markup.find('>', open) - open + 1);
            // A start of 1 is what a list has anyway, so none is expected in that case.
            const std::string start = c.start && *c.start != 1 ? " start=\"" + std::to_string(*c.start) + "\"" : "";
            const std::string type = c.type.empty() ? "" : " type=\"" + c.type + "\"";
            // Compares the whole tag, so an extra attribute or another order fails too. The list
            // named upper must carry start 2 and then type A, and nothing else.
            EXPECT_EQ(tag, "<ol" + start + type + ">") << what << " " << c.name << " " << form;
        }
    }
}

TEST(OrderedLists, TheEpubAndHtmlListsCarryTheirStartAndType) {
    testing::TempDir dir;
    const auto epub = exported("epub", dir.path());
    std::string chapters;
    // Joins the chapter files into one string, since the two stored forms are separate chapters
    // and may lie in separate files.
    for (auto& [name, bytes] : testing::unzip(testing::read_file(epub)))
        if (name.find("chapter-") != std::string::npos) chapters += bytes;
    expect_list_attributes(chapters, "epub");
    const auto findings = testing::epubcheck({epub});
    // One list of findings comes back for the one file passed in. The message below calls front()
    // on it only when the expectation fails, which is when the list has an entry.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(findings[0].empty()) << findings[0].front();
    expect_list_attributes(testing::read_file(exported("html", dir.path())), "html");
}

// Each list of the DOCX has a numbering instance of its own that starts at
// the list's number in the list's format; LibreOffice prints them so.
TEST(OrderedLists, TheDocxNumbersEachListFromItsStartInItsFormat) {
    testing::TempDir dir;
    const auto docx = exported("docx", dir.path());
    std::map<std::string, std::string> parts;
    for (auto& [name, bytes] : testing::unzip(testing::read_file(docx))) parts[name] = std::move(bytes);
    pugi::xml_document document, numbering;
    // A part that is not in the archive becomes an empty string in the map, which does not parse,
    // so this also asserts that the part exists.
    ASSERT_TRUE(document.load_string(parts["word/document.xml"].c_str()));
    ASSERT_TRUE(numbering.load_string(parts["word/numbering.xml"].c_str()));
    for (const auto& c : cases()) {
        for (const std::string form : {"json", "html"}) {
            SCOPED_TRACE(c.name + " " + form);
            const std::string text = item_text(c, form, "one");
            // Matches a paragraph with a run whose text is exactly the item's, so a number typed
            // into the text would not be found: it has to come from the list numbering. From here
            // the test follows the references from the paragraph's numId to the numbering instance
            // and on to its abstract definition.
            const auto p = document.select_node(("//w:p[w:r/w:t = '" + text + "']").c_str()).node();
            ASSERT_TRUE(p);
            const std::string num = p.select_node("w:pPr/w:numPr/w:numId").node().attribute("w:val").as_string();
            const auto instance = numbering.select_node(("//w:num[@w:numId='" + num + "']").c_str()).node();
            ASSERT_TRUE(instance);
            // A list without a start still needs a written override of 1, because a missing
            // attribute reads as 0 and fails.
            EXPECT_EQ(instance.select_node("w:lvlOverride[@w:ilvl='0']/w:startOverride").node().attribute("w:val").as_int(),
                      c.start.value_or(1));
            const std::string abstract = instance.child("w:abstractNumId").attribute("w:val").as_string();
            EXPECT_EQ(std::string(numbering
                                      .select_node(("//w:abstractNum[@w:abstractNumId='" + abstract +
                                                    "']/w:lvl[@w:ilvl='0']/w:numFmt")
                                                       .c_str())
                                      .node()
                                      .attribute("w:val")
                                      .as_string()),
                      c.word_format);
        }
    }
    // The markup checks above show only what was written; converting and reading the page shows
    // that a word processor counts from it as intended.
    ASSERT_TRUE(testing::office_convert({docx}, "pdf", dir.path()));
    const auto text = testing::run_tool({"pdftotext", "-layout", (dir.path() / "lists.pdf").string(), "-"});
    ASSERT_TRUE(text.has_value());
    expect_printed_numbers(*text, "docx in LibreOffice");
}

}  // namespace
}  // namespace olvane::convert
