// A manuscript imported as a book keeps every word: one row per case, for
// Markdown and DOCX, from the file through the preview to the stored book.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"
#include "import/docx_fixture.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using testing::para;
using testing::run;
using testing::styled;

const fs::path kFixtures = fs::path(OLVANE_FIXTURES_DIR) / "import";

struct ImportCase {
    const char* name;
    const char* file;   // its extension picks the reader
    std::string bytes;  // empty: the fixture of that name
    const char* title;
    std::vector<std::string> nodes;  // pre-order: "depth level title | content"
    std::uint64_t words;             // the words of the file outside its headings
    std::uint64_t pictures = 0;      // pictures the preview says it leaves out
    std::uint64_t equations = 0;     // equations the preview says it keeps as text
    const char* author = "";         // the author the preview proposes
    std::uint64_t notes_unreadable = 0;  // notes parts the preview says it could not read
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

// The preview's tree, one line per node in pre-order.
void flatten(const Json& nodes, int depth, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
        out.push_back(std::to_string(depth) + " " + n["level"].get<std::string>() + " " + n["title"].get<std::string>() +
                      " | " + n["content"].get<std::string>());
        flatten(n["children"], depth + 1, out);
    }
}

std::uint64_t sum_words(const Json& nodes) {
    std::uint64_t total = 0;
    for (const auto& n : nodes) total += n["word_count"].get<std::uint64_t>() + sum_words(n["children"]);
    return total;
}

// HTML without its heading elements.
std::string without_headings(std::string html) {
    for (std::size_t at = 0; (at = html.find("<h", at)) != std::string::npos;) {
        std::size_t end = std::string::npos;
        std::string close = "</h" + html.substr(at + 2, 1) + ">";
        if (at + 3 < html.size() && html[at + 2] >= '1' && html[at + 2] <= '6' && html[at + 3] == '>')
            end = html.find(close, at);
        if (end == std::string::npos) {
            at += 2;
            continue;
        }
        html.erase(at, end + close.size() - at);
    }
    return html;
}

std::string numbered(const std::string& text) {
    return para("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>", run(text));
}

std::string docx(const std::string& body) { return testing::make_docx(body); }
const std::string kPageBreak = "<w:r><w:br w:type=\"page\"/></w:r>";

std::string notes_part(const std::string& notes) {
    return std::string("<w:footnotes xmlns:w=\"") + testing::kWordNs + "\">" + notes + "</w:footnotes>";
}
std::string note(const char* id, const std::string& content) {
    return std::string("<w:footnote w:id=\"") + id + "\">" + content + "</w:footnote>";
}
// XML that ends before its root element does.
std::string cut_short(std::string xml) { return xml.substr(0, xml.size() - 8); }
std::string cite(const char* id) { return std::string("<w:r><w:footnoteReference w:id=\"") + id + "\"/></w:r>"; }
std::string cells(const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<w:tbl>";
    for (const auto& row : rows) {
        out += "<w:tr>";
        for (const auto& cell : row) out += "<w:tc>" + para("", run(cell)) + "</w:tc>";
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}
std::string fonted(const std::string& font, const std::string& text) {
    return run(text, "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\"/>");
}

// UTF-8 text as Notepad's "Unicode": UTF-16 little-endian; a leading U+FEFF
// becomes its byte-order mark.
std::string utf16le(std::string_view utf8) {
    std::string out;
    auto unit = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

class ImportCases : public ::testing::TestWithParam<ImportCase> {
protected:
    testing::TestCore t;
    testing::TempDir dir;
};

TEST_P(ImportCases, PreviewKeepsEveryWordAndTheBookIsWhatThePreviewShowed) {
    const ImportCase& c = GetParam();
    fs::path path = c.bytes.empty() ? kFixtures / c.file : testing::write_file(dir.path() / c.file, c.bytes);
    Json preview = t.ok("preview_import", {{"filePath", path.string()}});
    EXPECT_EQ(preview["title"], c.title);
    std::vector<std::string> shown;
    flatten(preview["structure"], 0, shown);
    EXPECT_EQ(shown, c.nodes);
    EXPECT_EQ(preview["word_count"], c.words);
    EXPECT_EQ(sum_words(preview["structure"]), c.words);
    EXPECT_EQ(preview["pictures_left_out"], c.pictures);
    EXPECT_EQ(preview["equations"], c.equations);
    EXPECT_EQ(preview["author"], c.author);
    EXPECT_EQ(preview["notes_unreadable"], c.notes_unreadable);

    Json book = t.ok("confirm_import", {{"preview", preview}, {"title", ""}, {"author", ""}});
    EXPECT_EQ(book["title"], c.title);
    auto rows = *t.pool().query(
        "SELECT n.id, n.type, n.title, n.parent_id, c.content, c.word_count FROM nodes n "
        "LEFT JOIN contents c ON c.node_id = n.id WHERE n.book_id = ? AND n.zone = 'body' ORDER BY n.rowid",
        {book["book_id"].get<std::string>()});
    std::map<std::string, int> depth_of;
    std::vector<std::string> stored;
    std::uint64_t stored_words = 0;
    std::string stored_html;
    for (const auto& r : rows) {
        auto parent = *r.opt_text("parent_id");
        int depth = parent ? depth_of[*parent] + 1 : 0;
        depth_of[*r.text("id")] = depth;
        auto content = *r.opt_text("content");
        stored.push_back(std::to_string(depth) + " " + *r.text("type") + " " + *r.text("title") + " | " +
                         content.value_or(""));
        if (content) stored_words += static_cast<std::uint64_t>(*r.i64("word_count"));
        stored_html += content.value_or("");
    }
    EXPECT_EQ(stored, shown);
    EXPECT_EQ(stored_words, c.words);

    // Inserted into a section, the file gives the same blocks, its headings
    // standing before them.
    std::string section = t.ok("import_section_content", {{"filePath", path.string()}});
    EXPECT_EQ(without_headings(section), stored_html);
}

INSTANTIATE_TEST_SUITE_P(
    Markdown, ImportCases,
    ::testing::Values(
        ImportCase{"text_before_the_first_heading", "prologue.md",
                   "A dedication to Mara.\n\n# One\nText here.\n# Two\nMore.\n", "prologue",
                   {"0 section  | <p>A dedication to Mara.</p>", "0 chapter One | <p>Text here.</p>",
                    "0 chapter Two | <p>More.</p>"},
                   7},
        ImportCase{"body_under_the_title_heading", "epigraph.md",
                   "# The Book\n\nAn epigraph, kept.\n\n## One\nText.\n## Two\nMore.", "The Book",
                   {"0 section  | <p>An epigraph, kept.</p>", "0 chapter One | <p>Text.</p>",
                    "0 chapter Two | <p>More.</p>"},
                   5},
        ImportCase{"both_before_a_part", "both.md",
                   "For my mother.\n# Book\nAn epigraph.\n## Part One\nThe island.\n### Chapter\nText.", "Book",
                   {"0 section  | <p>For my mother.</p><p>An epigraph.</p>",
                    "0 chapter Part One | <p>The island.</p>", "1 section Chapter | <p>Text.</p>"},
                   8},
        ImportCase{"cr_only_line_endings", "old-mac.md", "# Book\r\rIntro.\r\r## One\rLine one.\rLine two.\r## Two\rMore.\r",
                   "Book",
                   {"0 section  | <p>Intro.</p>", "0 chapter One | <p>Line one. Line two.</p>",
                    "0 chapter Two | <p>More.</p>"},
                   6},
        ImportCase{"mixed_line_endings", "mixed.txt", "# A\r\nOne.\rTwo.\n# B\r\n- x\r- y\n", "mixed",
                   {"0 chapter A | <p>One.</p><p>Two.</p>", "0 chapter B | <ul><li>x</li><li>y</li></ul>"}, 6},
        ImportCase{"scene_breaks", "scenes.md", "# A\nBefore.\n\n***\n\nMiddle.\n\n---\n___\n* * *\nAfter.", "scenes",
                   {"0 chapter A | <p>Before.</p><hr><p>Middle.</p><hr><hr><hr><p>After.</p>"},
                   // the break lines count as the Markdown markers they are
                   9},
        // A comment at the top makes the file no HTML: its Markdown is read.
        ImportCase{"comment_at_the_top", "draft.md",
                   "<!-- draft 3 -->\n\n# One\n**Bold** and [text](https://example.org \"t\").\n\nTwo\n===\nMore.", "draft",
                   {"0 chapter One | <p><strong>Bold</strong> and <a href=\"https://example.org\">text</a>.</p>",
                    "0 chapter Two | <p>More.</p>"},
                   5},
        // A comment that never closes hides nothing: it is text, and the headings after it count.
        ImportCase{"unclosed_comment", "unclosed.md",
                   "# One\nBefore.\n<!-- a note never closed\n\nStill here.\n# Two\nMore.", "unclosed",
                   {"0 chapter One | <p>Before. &lt;!-- a note never closed</p><p>Still here.</p>",
                    "0 chapter Two | <p>More.</p>"},
                   9},
        // An indented line opens no HTML block that would run to its closing tag.
        ImportCase{"indented_html_start", "listing.md",
                   "# One\nCode:\n\n\t<pre>\n\nProse after.\n# Two\nMore.\n\n    </pre>\n", "listing",
                   {"0 chapter One | <p>Code:</p><p>&lt;pre&gt;</p><p>Prose after.</p>",
                    "0 chapter Two | <p>More.</p><p>&lt;/pre&gt;</p>"},
                   6},
        // Raw HTML keeps its text and shows no tag; its picture is one left out.
        ImportCase{"raw_html", "letters.md",
                   "# Letters\n<div class=\"letter\">\n<p>Dear Mara,</p>\n<p>I write <em>soon</em>.</p>\n</div>\n\n"
                   "<figure><img src=\"gull.png\" alt=\"a gull\"><figcaption>A gull at rest.</figcaption></figure>\n\n"
                   "She read it <span class=\"x\">twice</span>.<br>Then <img src=\"x.png\"> slept.<script>go()</script>",
                   "letters",
                   {"0 chapter Letters | <p>Dear Mara,</p><p>I write soon.</p><p>A gull at rest.</p>"
                    "<p>She read it twice.<br>Then  slept.</p>"},
                   23, 2},
        // A pipe table is flattened as the Word import flattens one; empty cells give nothing.
        ImportCase{"pipe_table", "kit.md", "# Kit\n| Item | Note |\n| :--- | --- |\n| Rope | long |\n| Salt | |\n",
                   "kit", {"0 chapter Kit | <p>Item</p><p>Note</p><p>Rope</p><p>long</p><p>Salt</p>"}, 19},
        // Footnotes become what the Word import makes of notes: a mark, and
        // numbered paragraphs at the end of the section that cites them.
        ImportCase{"footnotes", "notes.md",
                   "# One\nA claim[^1] and another[^n].\n\n[^1]: Source one.\n[^n]: Source\n    two.\n\n"
                   "# Two\nLater[^1] again[^x], `[^n]` as code.\n\n[^unused]: Kept all the same.\n",
                   "notes",
                   {"0 chapter One | <p>A claim\u00B9 and another\u00B2.</p><p>\u00B9 Source one.</p><p>\u00B2 Source two.</p>",
                    "0 chapter Two | <p>Later\u00B9 again[^x], <code>[^n]</code> as code.</p><p>Kept all the same.</p>"},
                   19},
        // One level of headings naming chapters makes a book of chapters.
        ImportCase{"chapters_by_name", "novel.md", "# Chapter One: Salt\nText.\n# Chapter 2\nMore.", "novel",
                   {"0 chapter Chapter One: Salt | <p>Text.</p>", "0 chapter Chapter 2 | <p>More.</p>"}, 2},
        ImportCase{"no_heading_at_all", "notes.md", "Just notes.\n\nNo headings.", "notes",
                   {"0 section Section | <p>Just notes.</p><p>No headings.</p>"}, 4},
        // An ordered item is a line of 1 to 9 digits, "." or ")" and a space: prose that starts with a number stays.
        ImportCase{"numbers_starting_prose", "numbers.md",
                   "# A\n1999 was the last good year. After that it rained.\n\n10 a.m. came.\n\n1. First\n2) Second\n"
                   "\n1234567890. Ten digits",
                   "numbers",
                   {"0 chapter A | <p>1999 was the last good year. After that it rained.</p><p>10 a.m. came.</p>"
                    "<ol><li>First</li></ol><ol start=\"2\"><li>Second</li></ol><p>1234567890. Ten digits</p>"},
                   20},
        ImportCase{"hard_wrapped_paragraphs", "wrapped.md",
                   "# A\nThe sea was grey\nand the wind came.\n\nA second paragraph\n  wraps too.\n> quoted\nlazily\n",
                   "wrapped",
                   {"0 chapter A | <p>The sea was grey and the wind came.</p><p>A second paragraph wraps too.</p>"
                    "<blockquote><p>quoted lazily</p></blockquote>"},
                   16},
        ImportCase{"text_file_with_blank_lines", "prose.txt", "Line one\ncontinues here.\n\nSecond.\n", "prose",
                   {"0 section Section | <p>Line one continues here.</p><p>Second.</p>"}, 5},
        ImportCase{"text_file_without_blank_lines", "lines.txt", "First line.\nSecond line.\nThird.\n", "lines",
                   {"0 section Section | <p>First line.</p><p>Second line.</p><p>Third.</p>"}, 5},
        ImportCase{"underlined_headings", "setext.md", "Book\n====\n\nIntro.\n\nOne\n---\nText.\n\nTwo\n---\nMore.",
                   "Book",
                   {"0 section  | <p>Intro.</p>", "0 chapter One | <p>Text.</p>", "0 chapter Two | <p>More.</p>"}, 3},
        ImportCase{"hash_lines_in_code", "code.md", "# A\n```\n# not a heading\n<b>\n```\nAfter.\n# B\nText.", "code",
                   {"0 chapter A | <pre><code># not a heading\n&lt;b&gt;\n</code></pre><p>After.</p>",
                    "0 chapter B | <p>Text.</p>"},
                   9},
        ImportCase{"front_matter", "front.md",
                   "---\ntitle: \"The Salt Road\"\nauthor: Mara\n---\n\nA dedication.\n# One\nText.\n# Two\nMore.",
                   "The Salt Road",
                   {"0 section  | <p>A dedication.</p>", "0 chapter One | <p>Text.</p>", "0 chapter Two | <p>More.</p>"},
                   4, 0, 0, "Mara"},
        ImportCase{"links_and_pictures", "pictures.md", "", "pictures",
                   {"0 chapter Harbour | <p>See <a href=\"https://example.org/map\">the map</a> and "
                    "<img src=\"data:image/png;base64,"
                    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP438AAAAQBAYDFKhhdAAAAAElFTkSuQmCC\" "
                    "alt=\"a gull\"> and .</p><p> local</p>"},
                   12, 2},
        ImportCase{"comments_and_escapes", "marks.md",
                   "# A\nBefore<!-- a note --> after.\n\n<!--\nA hidden\nblock\n-->\n\\*not emphasis\\* and 1\\. not a list\n\n"
                   "snake_case_name and `a*b*c` stay, <b>tags</b> too.",
                   "marks",
                   {"0 chapter A | <p>Before after.</p><p>*not emphasis* and 1. not a list</p>"
                    "<p>snake_case_name and <code>a*b*c</code> stay, tags too.</p>"},
                   23},
        ImportCase{"title_markup", "titles.md",
                   "# Chapter One ##\nx\n# Chapter Two {#two .unnumbered}\ny\n# \\#3 *is* `code`\nz", "titles",
                   {"0 chapter Chapter One | <p>x</p>", "0 chapter Chapter Two | <p>y</p>", "0 chapter #3 is code | <p>z</p>"},
                   3},
        // A text file is text: what looks like a tag or an entity is kept as written.
        ImportCase{"text_file_with_angle_brackets", "tags.txt",
                   "Use <b>bold</b> and <script>alert(1)</script> here. Also <dialog> names, &amp; more.\n",
                   "tags",
                   {"0 section Section | <p>Use &lt;b&gt;bold&lt;/b&gt; and &lt;script&gt;alert(1)&lt;/script&gt; here. "
                    "Also &lt;dialog&gt; names, &amp;amp; more.</p>"},
                   10},
        // Indented lines are prose (indented code is off): an HTML example keeps its tags as
        // written, a shell comment opens no heading, in a list item too.
        ImportCase{"indented_html_and_comments", "example.md",
                   "# One\nThe page:\n\n    <div id=\"footer\">\n      <p>Bye</p>\n    </div>\n\n"
                   "\t# build it\n\t$ make <target>\n\n- Then:\n\n      <b>bold</b> `<i>` &amp;\n\n# Two\nText.",
                   "example",
                   {"0 chapter One | <p>The page:</p><p>&lt;div id=\"footer\"&gt; &lt;p&gt;Bye&lt;/p&gt; &lt;/div&gt;</p>"
                    "<p># build it $ make &lt;target&gt;</p><ul><li><p>Then:</p><p>&lt;b&gt;bold&lt;/b&gt; <code>&lt;i&gt;</code> "
                    "&amp;amp;</p></li></ul>",
                    "0 chapter Two | <p>Text.</p>"},
                   18},
        // Indented lines inside a block of raw HTML are that HTML's.
        ImportCase{"indented_lines_in_raw_html", "figure.md",
                   "# A\n\n<figure>\n    <img src=\"fig.png\" alt=\"x\">\n    <figcaption><em>Fig. 1: Flow</em></figcaption>\n"
                   "    <br><br>\n</figure>\n",
                   "figure", {"0 chapter A | <p>Fig. 1: Flow</p>"}, 9, 1},
        // Tags of a book tool (mdBook's listings) are markup like HTML's: dropped, their text kept.
        ImportCase{"unknown_tags_with_attributes", "listing.md",
                   "# A\n<Listing number=\"1-1\" file-name=\"main.rs\">\n\n```\nfn main() {}\n```\n\n</Listing>\n\n"
                   "A <Note kind=\"x\">kept words</Note>, but <name> stays.\n",
                   "listing",
                   {"0 chapter A | <pre><code>fn main() {}\n</code></pre><p>A kept words, but &lt;name&gt; stays.</p>"},
                   16},
        // A title in the front matter leaves the manuscript's heading in the book; one of the same words is the title.
        ImportCase{"front_matter_title_and_a_heading", "yaml.md",
                   "---\ntitle: The Salt Road\n---\n# Prologue\nFirst.\n## One\nText.\n## Two\nMore.", "The Salt Road",
                   {"0 chapter Prologue | <p>First.</p>", "1 section One | <p>Text.</p>", "1 section Two | <p>More.</p>"}, 3},
        ImportCase{"front_matter_title_as_the_heading", "same.md",
                   "---\ntitle: Salt\n---\n# Salt\n## One\nText.\n## Two\nMore.", "Salt",
                   {"0 chapter One | <p>Text.</p>", "0 chapter Two | <p>More.</p>"}, 2},
        // Link definitions are no words; a note label defined twice leaves no stray mark.
        ImportCase{"link_definitions_and_a_label_twice", "refs.md",
                   "# A\nTwo words[^1].\n\n[a]: https://example.org/x\n[b]: <https://example.org/y> \"A title\"\n\n"
                   "[^1]: First note.\n\n[^1]: Second note.\n",
                   "refs",
                   {"0 chapter A | <p>Two words\u00B9.</p><p>\u00B9 First note.</p><p>Second note.</p>"}, 7},
        ImportCase{"utf8_byte_order_mark", "bom.md", "\xEF\xBB\xBF# Book\n## One\nText.\n## Two\nMore.", "Book",
                   {"0 chapter One | <p>Text.</p>", "0 chapter Two | <p>More.</p>"}, 2},
        ImportCase{"utf16_with_byte_order_mark", "notepad.txt",
                   utf16le("\xEF\xBB\xBF# Caf\xC3\xA9\r\n\r\nTexte \xF0\x9F\x8C\x8A ici.\r\n# Deux\r\n\r\nFin."), "notepad",
                   {"0 chapter Caf\xC3\xA9 | <p>Texte \xF0\x9F\x8C\x8A ici.</p>", "0 chapter Deux | <p>Fin.</p>"}, 4}));

INSTANTIATE_TEST_SUITE_P(
    Docx, ImportCases,
    ::testing::Values(
        ImportCase{"text_before_the_first_heading", "prologue.docx",
                   docx(para("", run("To my mother.")) + styled("Heading1", "One") + para("", run("Text.")) +
                        styled("Heading1", "Two") + para("", run("More."))),
                   "prologue",
                   {"0 section  | <p>To my mother.</p>", "0 chapter One | <p>Text.</p>",
                    "0 chapter Two | <p>More.</p>"},
                   5},
        ImportCase{"body_under_the_title_heading", "epigraph.docx",
                   docx(styled("Heading1", "The Book") + para("", run("An epigraph.")) + styled("Heading2", "One") +
                        para("", run("x")) + styled("Heading2", "Two") + para("", run("y"))),
                   "The Book",
                   {"0 section  | <p>An epigraph.</p>", "0 chapter One | <p>x</p>", "0 chapter Two | <p>y</p>"}, 4},
        ImportCase{"soft_line_break", "poem.docx",
                   docx(styled("Heading1", "Poem") +
                        para("", "<w:r><w:t>line one</w:t><w:br/><w:t>line two</w:t></w:r>")),
                   "poem", {"0 chapter Poem | <p>line one<br>line two</p>"}, 4},
        ImportCase{"markers_stay_literal", "literal.docx",
                   docx(styled("Heading1", "Notes") + para("", run("- not a list")) + para("", run("> not a quote")) +
                        para("", run("1. not numbered")) + para("", run("snake_case and *stars*"))),
                   "literal",
                   {"0 chapter Notes | <p>- not a list</p><p>&gt; not a quote</p><p>1. not numbered</p>"
                    "<p>snake_case and *stars*</p>"},
                   14},
        ImportCase{"formatting_made_by_pandoc", "formatting.docx", "", "formatting",
                   {"0 section Section | <p>Some <strong>bold</strong> and <em>italic</em>.</p>"
                    "<ul><li>salt</li><li>rope</li></ul>"},
                   6},
        ImportCase{"notes_lists_and_quotations_reach_the_book", "structure.docx",
                   testing::make_docx(
                       styled("Heading1", "One") +
                           para("", run("A claim") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>" + run(".")) +
                           para("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"5\"/></w:numPr>", run("first")) +
                           para("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"5\"/></w:numPr>", run("second")) +
                           styled("Heading1", "Two") + styled("Quote", "Said she.") + para("", run("* * *")) +
                           para("", run("Later") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>"),
                       {{"word/numbering.xml",
                         std::string("<w:numbering xmlns:w=\"") + testing::kWordNs +
                             "\"><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt "
                             "w:val=\"decimal\"/></w:lvl></w:abstractNum><w:num w:numId=\"5\"><w:abstractNumId "
                             "w:val=\"0\"/></w:num></w:numbering>"},
                        {"word/footnotes.xml",
                         std::string("<w:footnotes xmlns:w=\"") + testing::kWordNs +
                             "\"><w:footnote w:id=\"1\">" + para("", "<w:r><w:footnoteRef/></w:r>" + run(" Source one.")) +
                             "</w:footnote><w:footnote w:id=\"2\">" + para("", run("Source two.")) +
                             "</w:footnote></w:footnotes>"}}),
                   "structure",
                   {"0 chapter One | <p>A claim\u00B9.</p><ol><li>first</li><li>second</li></ol><p>\u00B9 Source one.</p>",
                    "0 chapter Two | <blockquote><p>Said she.</p></blockquote><hr><p>Later\u00B2</p>"
                    "<p>\u00B2 Source two.</p>"},
                   // a note's mark counts as a word of its own, the scene break as none
                   13},
        // Word's cover pages and forms wrap rows and cells in content controls.
        ImportCase{"content_controls_around_rows_and_cells", "cover.docx",
                   docx("<w:tbl><w:sdt><w:sdtPr/><w:sdtContent><w:tr><w:tc>" + para("", run("A Thesis")) +
                        "</w:tc></w:tr></w:sdtContent></w:sdt><w:tr><w:sdt><w:sdtContent><w:tc>" + para("", run("By Mara")) +
                        "</w:tc></w:sdtContent></w:sdt><w:customXml><w:tc>" + para("", run("2026")) +
                        "</w:tc></w:customXml></w:tr></w:tbl>"),
                   "cover", {"0 section Section | <p>A Thesis</p><p>By Mara</p><p>2026</p>"}, 5},
        // An equation keeps its text in reading order, in a paragraph or standing alone.
        ImportCase{"equations", "physics.docx",
                   docx(styled("Heading1", "Energy") +
                        para("", run("So ") +
                                     "<m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">"
                                     "<m:r><m:t>E=m</m:t></m:r><m:sSup><m:e><m:r><m:t>c</m:t></m:r></m:e><m:sup><m:r>"
                                     "<m:t>2</m:t></m:r></m:sup></m:sSup></m:oMath>" +
                                     run(" holds.")) +
                        "<m:oMathPara xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><m:oMath>"
                        "<m:r><m:t>a+b</m:t></m:r></m:oMath></m:oMathPara>"),
                   "physics", {"0 chapter Energy | <p>So E=mc2 holds.</p><p>a+b</p>"}, 4, 0, 2},
        // Word writes a Symbol-font character in the private-use range or as the bare byte.
        ImportCase{"symbol_font_pairs", "symbols.docx",
                   docx(para("", "<w:r><w:t>a</w:t><w:sym w:font=\"Symbol\" w:char=\"F0DA\"/><w:t>b</w:t>"
                                 "<w:sym w:font=\"Symbol\" w:char=\"00DA\"/><w:t>c</w:t></w:r>")),
                   "symbols", {"0 section Section | <p>a\u2228b\u2228c</p>"}, 1},
        // Text in the Symbol font keeps its letters in the private-use range;
        // another font's private-use characters stay as they are.
        ImportCase{"symbol_font_text", "greek.docx",
                   testing::make_docx(
                       styled("Heading1", "Angles") +
                           para("", run("Let ") + fonted("Symbol", "\uF061 \uF0B3 \uF062\uF07F") + run(" hold.")) +
                           para("", run("Tick ") + fonted("Wingdings", "\uF0FC") + run(" and ") +
                                        run("\uF070", "<w:rStyle w:val=\"Greek\"/>")),
                       {{"word/styles.xml",
                         testing::styles_xml("<w:style w:type=\"character\" w:styleId=\"Greek\"><w:name w:val=\"Greek\"/>"
                                             "<w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\"/></w:rPr></w:style>")}}),
                   "greek",
                   {"0 chapter Angles | <p>Let \u03B1 \u2265 \u03B2\uF07F hold.</p><p>Tick \uF0FC and \u03C0</p>"}, 9},
        // A note's table keeps its text, flattened as the body's tables are.
        ImportCase{"table_in_a_note", "noted.docx",
                   testing::make_docx(styled("Heading1", "Harbour") + para("", run("Tides") + cite("1") + run(".")),
                                      {{"word/footnotes.xml",
                                        notes_part(note("1", para("", run("Heights:")) +
                                                                 cells({{"Dawn", "2 m"}, {"Dusk", "3 m"}})))}}),
                   "noted",
                   {"0 chapter Harbour | <p>Tides\u00B9.</p><p>\u00B9 Heights:</p><p>Dawn</p><p>2 m</p><p>Dusk</p>"
                    "<p>3 m</p>"},
                   // the note's mark counts as a word
                   9},
        // A notes part that is not well-formed loses its notes, and the preview says so.
        ImportCase{"damaged_notes_part", "damaged.docx",
                   testing::make_docx(styled("Heading1", "One") + para("", run("Text") + cite("1")),
                                      {{"word/footnotes.xml", cut_short(notes_part(note("1", para("", run("Lost")))))}}),
                   "damaged", {"0 chapter One | <p>Text</p>"}, 1, 0, 0, "", 1},
        // A heading that held only a picture is titled "Untitled"; a paragraph
        // that held only a page break is the page break, no empty paragraph.
        ImportCase{"untitled_heading_and_bare_breaks", "report.docx",
                   docx(para("", run("Before.")) + styled("Heading1", "One") +
                        para("", "<w:r><w:br w:type=\"page\"/></w:r>") + para("", run("Text.") + "<w:r><w:br/></w:r>") +
                        para("", run(" ", "<w:b/>") + "<w:r><w:br/></w:r>") +
                        para("<w:pStyle w:val=\"Heading1\"/>",
                             "<w:r><w:drawing><wp:inline xmlns:wp=\"urn:wp\"><a:graphic xmlns:a=\"urn:a\"><a:graphicData>"
                             "<pic:pic xmlns:pic=\"urn:pic\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>") +
                        para("", run("Under a picture.")) + styled("Heading1", "Two") + para("", run("End."))),
                   "report",
                   {"0 section  | <p>Before.</p>", "0 chapter One | <div data-page-break=\"\"></div><p>Text.<br></p>",
                    "0 chapter Untitled | <p>Under a picture.</p>", "0 chapter Two | <p>End.</p>"},
                   6, 1},
        // Code set in Pandoc's or Word's code styles, or in a monospace font
        // among other text, stays code; a paragraph wholly in Courier is the
        // writer's face.
        ImportCase{"code_blocks_and_inline_code", "code.docx",
                   testing::make_docx(
                       styled("Heading1", "Listing") + styled("SourceCode", "if (a) {") +
                           para("<w:pStyle w:val=\"SourceCode\"/>",
                                "<w:r><w:t xml:space=\"preserve\">  b();</w:t><w:br/><w:t>}</w:t></w:r>") +
                           styled("SourceCode", "") + styled("SourceCode", "***") + styled("Code1", "&lt;tag&gt; &amp; more") +
                           para("", run("Call ") + run("run()", "<w:rStyle w:val=\"VerbatimChar\"/>") + run(" or ") +
                                        fonted("Consolas", "exit") + run(".")) +
                           para("", fonted("Courier New", "Set in Courier.")),
                       {{"word/styles.xml",
                         testing::styles_xml("<w:style w:type=\"paragraph\" w:styleId=\"Code1\"><w:name w:val=\"HTML "
                                             "Preformatted\"/></w:style>")}}),
                   "code",
                   {"0 chapter Listing | <pre><code>if (a) {\n  b();\n}\n\n***\n&lt;tag&gt; &amp; more\n</code></pre>"
                    "<p>Call <code>run()</code> or <code>exit</code>.</p><p>Set in Courier.</p>"},
                   16},
        // Each of Word's page breaks is the book's: a paragraph of its own,
        // one inside a line, one before a paragraph (set on it or on its
        // style). Word's mark of where it last broke the page is none, and a
        // break before a node's heading ends nothing there.
        ImportCase{"word_page_breaks", "breaks.docx",
                   testing::make_docx(
                       styled("Heading1", "One") + para("", run("Before.")) + para("", kPageBreak) +
                           para("", run("Middle") + kPageBreak + run("after.", "<w:b/>")) +
                           para("<w:pageBreakBefore/>", run("Own page.")) +
                           para("", run("Rendered") + "<w:r><w:lastRenderedPageBreak/><w:t xml:space=\"preserve\"> "
                                                      "on.</w:t></w:r>") +
                           styled("Opener", "By style.") +
                           para("<w:pStyle w:val=\"Opener\"/><w:pageBreakBefore w:val=\"0\"/>", run("Not here.")) +
                           para("", kPageBreak) + para("<w:pStyle w:val=\"Heading1\"/><w:pageBreakBefore/>", run("Two")) +
                           para("", run("End.")),
                       {{"word/styles.xml",
                         testing::styles_xml("<w:style w:type=\"paragraph\" w:styleId=\"Opener\"><w:pPr>"
                                             "<w:pageBreakBefore/></w:pPr></w:style>")}}),
                   "breaks",
                   {"0 chapter One | <p>Before.</p><div data-page-break=\"\"></div><p>Middle</p><div "
                    "data-page-break=\"\"></div><p><strong>after.</strong></p><div data-page-break=\"\"></div><p>Own "
                    "page.</p><p>Rendered on.</p><div data-page-break=\"\"></div><p>By style.</p><p>Not here.</p>",
                    "0 chapter Two | <p>End.</p>"},
                   12},
        // A heading paragraph with nothing in it is no heading (its page
        // break stays); one holding only a field still marks its level.
        ImportCase{"empty_headings", "empty.docx",
                   docx(styled("Heading1", "One") + para("", run("Text.")) + para("<w:pStyle w:val=\"Heading1\"/>", "") +
                        styled("Heading2", "  ") + para("<w:pStyle w:val=\"Heading1\"/>", kPageBreak) +
                        para("", run("More.")) +
                        para("<w:pStyle w:val=\"Heading1\"/>", "<w:fldSimple w:instr=\" PAGE \"/>") +
                        para("", run("Under a field.")) +
                        para("<w:pStyle w:val=\"Heading1\"/>",
                             "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> TITLE </w:instrText>"
                             "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") +
                        para("", run("Under another."))),
                   "empty",
                   {"0 chapter One | <p>Text.</p><div data-page-break=\"\"></div><p>More.</p>",
                    "0 chapter Untitled | <p>Under a field.</p>", "0 chapter Untitled | <p>Under another.</p>"},
                   7},
        ImportCase{"heading_levels_decide_the_structure", "levels.docx",
                   docx(styled("Heading1", "Part A") + styled("Heading2", "Chapter") + styled("Heading3", "Scene") +
                        para("", run("under", "<w:u w:val=\"single\"/>") + run(" and ") + run("bold", "<w:b/>")) +
                        numbered("salt") + numbered("rope") + styled("Heading1", "Part B") + styled("Heading3", "Later") +
                        para("", run("end"))),
                   "levels",
                   {"0 part Part A | ", "1 chapter Chapter | ",
                    "2 section Scene | <p><u>under</u> and <strong>bold</strong></p><ul><li>salt</li><li>rope</li></ul>",
                    "0 part Part B | ", "1 section Later | <p>end</p>"},
                   6}));

// The title and author confirmed in the import dialog reach a page of the
// PDF, the DOCX and the EPUB, whether the manuscript gave them or the writer
// typed them: every imported book gets its title page.
TEST(ImportTitlePage, TheConfirmedTitleAndAuthorPrintInEveryFormat) {
    struct Case {
        const char* file;
        std::string bytes;
        const char* title;   // typed in the dialog
        const char* author;  // typed in the dialog
    };
    const std::vector<Case> cases = {
        {"salt.md", "---\nauthor: Mara Lind\n---\n# The Salt Road\n## One\nThe sea was grey.\n## Two\nMore.",
         "The Salt Road", "Mara Lind"},
        {"draft-7.docx", docx(para("", run("The sea was grey.")) + styled("Heading1", "One") + para("", run("More."))),
         "Harbour Lights", "Ida Berg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing::TestCore t;
        testing::TempDir dir;
        fs::path path = testing::write_file(dir.path() / c.file, c.bytes);
        Json preview = t.ok("preview_import", {{"filePath", path.string()}});
        std::string book =
            t.ok("confirm_import", {{"preview", preview}, {"title", c.title}, {"author", c.author}})["book_id"];
        auto pages =
            *t.pool().query("SELECT title, zone, subtype FROM nodes WHERE book_id = ? AND zone = 'front_matter'", {book});
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(*pages[0].opt_text("subtype"), "title_page");

        auto holds_both = [&](const std::string& text) {
            return text.find(c.title) != std::string::npos && text.find(c.author) != std::string::npos;
        };
        for (const char* format : {"pdf", "docx", "epub"}) {
            fs::path out = dir.path() / (std::string("book.") + format);
            Json args = {{"bookId", book},     {"outputPath", out.string()}, {"format", format},
                         {"presetId", "kdp-5.5x8.5"}, {"typography", "fiction"}};
            t.ok("export_with_preset", args);
            bool found = false;
            if (std::string(format) == "pdf") {
                std::string text = testing::run_tool({"pdftotext", out.string(), "-"}).value_or("");
                for (std::size_t start = 0; start <= text.size() && !found;) {
                    std::size_t end = std::min(text.find('\f', start), text.size());
                    found = holds_both(text.substr(start, end - start));
                    start = end + 1;
                }
            } else {
                // A page of the text, not the package's metadata.
                for (const auto& [name, part] : testing::unzip(testing::read_file(out)))
                    if ((name == "word/document.xml" || name.ends_with(".xhtml")) && holds_both(part)) found = true;
            }
            EXPECT_TRUE(found) << format;
        }
    }
}

// The section an import makes of the text before the first heading has no
// entry in the EPUB's contents (navigation document and NCX), and reading
// starts at the first titled chapter; the sections after it keep their entries.
TEST(ImportOpeningSection, HasNoContentsEntryAndIsNotWhereReadingStarts) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> entries;  // the navigation's entries, in order (the title page's first)
        const char* start;                 // the title of the page reading starts on
    };
    const std::vector<Case> cases = {
        {"chapters", para("", run("For my mother.")) + styled("Heading1", "One") + para("", run("Text.")) +
                         styled("Heading1", "Two") + para("", run("More.")),
         {"Title Page", "One", "Two"}, "One"},
        // One level of headings makes sections; after the opening they stand alone.
        {"sections", para("", run("Au commencement.")) + styled("Heading2", "Un") + para("", run("Texte.")) +
                         styled("Heading2", "Deux") + para("", run("Fin.")),
         {"Title Page", "Un", "Deux"}, "Un"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestCore t;
        testing::TempDir dir;
        fs::path path = testing::write_file(dir.path() / (std::string(c.name) + ".docx"), docx(c.body));
        Json preview = t.ok("preview_import", {{"filePath", path.string()}});
        ASSERT_EQ(preview["structure"][0]["title"], "");
        std::string book = t.ok("confirm_import", {{"preview", preview}, {"title", "Tides"}, {"author", "Ida"}})["book_id"];
        fs::path out = dir.path() / "book.epub";
        t.ok("export_with_preset", {{"bookId", book}, {"outputPath", out.string()}, {"format", "epub"},
                                    {"presetId", "kdp-5.5x8.5"}, {"typography", "fiction"}});
        std::map<std::string, std::string> parts;
        for (auto& [name, part] : testing::unzip(testing::read_file(out))) parts[name] = part;
        const std::string& nav = parts["OEBPS/nav.xhtml"];
        const std::string& ncx = parts["OEBPS/toc.ncx"];
        auto between = [](const std::string& text, const std::string& open, const std::string& close) {
            std::vector<std::string> out;
            for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
                at += open.size();
                out.push_back(text.substr(at, text.find(close, at) - at));
            }
            return out;
        };
        // The contents' links, before the landmarks.
        std::string toc = nav.substr(0, nav.find("epub:type=\"landmarks\""));
        std::vector<std::string> entries;
        for (const auto& a : between(toc, "<a href=\"", "</a>")) entries.push_back(a.substr(a.find('>') + 1));
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(between(ncx.substr(ncx.find("<navMap>")), "<text>", "</text>"), c.entries) << ncx;
        EXPECT_EQ(nav.find("untitled"), std::string::npos);
        // The start landmark leads to the page whose heading is the first chapter's.
        std::string landmarks = nav.substr(nav.find("epub:type=\"landmarks\""));
        auto start = landmarks.find("epub:type=\"bodymatter\"");
        ASSERT_NE(start, std::string::npos) << landmarks;
        std::string href = between(landmarks.substr(start), "href=\"", "\"").front();
        EXPECT_NE(parts["OEBPS/" + href].find(std::string(">") + c.start + "</h"), std::string::npos) << href;
        // The OPF's first "text" reference is that page too.
        const std::string& opf = parts["OEBPS/content.opf"];
        auto text_ref = opf.find("type=\"text\"");
        ASSERT_NE(text_ref, std::string::npos);
        EXPECT_EQ(between(opf.substr(text_ref), "href=\"", "\"").front(), href);
    }
}

// The writer is told how many pictures the book will not hold.
TEST(ImportPictures, PreviewCountsThePicturesItLeavesOut) {
    testing::TestCore t;
    testing::TempDir dir;
    std::string picture =
        "<w:r><w:drawing><wp:inline xmlns:wp=\"urn:wp\"><a:graphic xmlns:a=\"urn:a\"><a:graphicData><pic:pic "
        "xmlns:pic=\"urn:pic\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    fs::path path = testing::write_file(
        dir.path() / "pictures.docx",
        docx(styled("Heading1", "One") + para("", run("a") + picture) + para("", picture) + styled("Heading1", "Two")));
    Json preview = t.ok("preview_import", {{"filePath", path.string()}});
    EXPECT_EQ(preview["pictures_left_out"], 2);
    // The preview goes back to create the book with the count in it.
    Json book = t.ok("confirm_import", {{"preview", preview}, {"title", ""}, {"author", ""}});
    EXPECT_EQ(book["title"], "pictures");
}

// The same manuscript as Markdown and as the DOCX Pandoc makes of it
// (make-parity-docx.sh) gives the same book: title, tree, text and words.
TEST(ImportParity, MarkdownAndItsDocxGiveTheSameBook) {
    testing::TestCore t;
    for (const char* name : {"parity-levels"}) {
        std::map<std::string, Json> previews;
        for (const char* ext : {".md", ".docx"})
            previews[ext] = t.ok("preview_import", {{"filePath", (kFixtures / (std::string(name) + ext)).string()}});
        std::vector<std::string> md, docx;
        flatten(previews[".md"]["structure"], 0, md);
        flatten(previews[".docx"]["structure"], 0, docx);
        EXPECT_FALSE(md.empty()) << name;
        EXPECT_EQ(docx, md) << name;
        EXPECT_EQ(previews[".docx"]["title"], previews[".md"]["title"]) << name;
        for (const char* count : {"part_count", "chapter_count", "section_count", "word_count"})
            EXPECT_EQ(previews[".docx"][count], previews[".md"][count]) << name << " " << count;
    }
}

// A lone "#" line is a heading of Markdown, and the empty heading paragraph
// Pandoc writes for it is none in Word: the text under it stays where it is.
TEST(ImportParity, AnEmptyHeadingIsOneInMarkdownOnly) {
    testing::TestCore t;
    std::map<std::string, std::vector<std::string>> trees;
    std::map<std::string, Json> previews;
    for (const char* ext : {".md", ".docx"}) {
        previews[ext] = t.ok("preview_import", {{"filePath", (kFixtures / (std::string("parity-hash") + ext)).string()}});
        flatten(previews[ext]["structure"], 0, trees[ext]);
    }
    EXPECT_EQ(trees[".md"], (std::vector<std::string>{"0 chapter The Keeper | ", "1 section One | <p>The sea was grey.</p>",
                                                      "0 chapter Untitled | <p>The wind came.</p>",
                                                      "1 section Two | <p>More text <em>here</em>.</p>"}));
    EXPECT_EQ(trees[".docx"],
              (std::vector<std::string>{"0 chapter One | <p>The sea was grey.</p><p>The wind came.</p>",
                                        "0 chapter Two | <p>More text <em>here</em>.</p>"}));
    EXPECT_EQ(previews[".docx"]["title"], "The Keeper");
    EXPECT_EQ(previews[".docx"]["word_count"], previews[".md"]["word_count"]);
}

// A book exported as Markdown and imported again keeps its touching lists
// and quotations apart: they come back as the blocks they were.
TEST(ImportRoundTrip, TouchingListsAndQuotationsComeBackApart) {
    testing::TestCore t;
    const std::string stored =
        "<ul><li>a</li><li>b</li></ul><ul><li><p>c</p></li><li><p>d</p></li></ul><ol><li>e</li></ol><ol><li>f</li></ol>"
        "<blockquote><p>q1</p></blockquote><blockquote><p>q2</p></blockquote><blockquote><ul><li>g</li></ul>"
        "</blockquote><blockquote><p>q3</p></blockquote>";
    testing::add_stored_book(t, "b", "Round", "Ann",
                             {{"c1", "chapter", "One", std::nullopt, 0, stored},
                              {"c2", "chapter", "Two", std::nullopt, 1, std::string("<p>End.</p>")}});
    const fs::path file = t.data_dir() / "exports" / "round.md";
    t.ok("export_book", {{"bookId", "b"}, {"format", "md"}, {"outputPath", file.string()}});
    Json preview = t.ok("preview_import", {{"filePath", file.string()}});
    std::vector<std::string> shown;
    flatten(preview["structure"], 0, shown);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "0 section  | <p><em>Ann</em></p>",
                         "0 chapter One | <ul><li>a</li><li>b</li></ul><ul><li><p>c</p></li><li><p>d</p></li></ul>"
                         "<ol><li>e</li></ol><ol><li>f</li></ol><blockquote><p>q1</p></blockquote><blockquote><p>q2</p>"
                         "</blockquote><blockquote><ul><li>g</li></ul></blockquote><blockquote><p>q3</p></blockquote>",
                         "0 chapter Two | <p>End.</p>"}));
}

// A package of a few hundred kilobytes whose main part inflates to hundreds
// of megabytes of empty paragraphs is refused, whichever limit it meets first.
TEST(ImportTooLarge, DocxOfEmptyParagraphsIsRefused) {
    testing::TestCore t;
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::size_t xml_bytes;
    };
    // 51 MiB passes no inflate limit; 30 MiB inflates but would parse into
    // millions of nodes.
    for (Case c : {Case{"over-the-import-limit.docx", 51u << 20}, Case{"many-paragraphs.docx", 30u << 20}}) {
        std::string body;
        body.reserve(c.xml_bytes);
        while (body.size() < c.xml_bytes) body += "<w:p/>";
        std::string bytes = testing::make_docx(body);
        ASSERT_LT(bytes.size(), 1u << 20) << c.name;
        fs::path path = testing::write_file(dir.path() / c.name, bytes);
        for (const char* command : {"preview_import", "import_section_content"})
            EXPECT_EQ(t.err(command, {{"filePath", path.string()}}), "Failed to parse DOCX: the document is too large")
                << c.name << " " << command;
    }
}

// A note cited a hundred thousand times makes the book and the section as
// many copies of it: beyond the import's limit, both commands say so.
TEST(ImportTooLarge, ANoteCitedOverAndOverIsRefused) {
    testing::TestCore t;
    testing::TempDir dir;
    std::string words;
    while (words.size() < 24'000) words += "tide ";
    std::string cites;
    for (int i = 0; i < 100'000; ++i) cites += cite("1");
    fs::path path = testing::write_file(
        dir.path() / "cited.docx",
        testing::make_docx(styled("Heading1", "One") + para("", run("Text") + cites),
                           {{"word/footnotes.xml", notes_part(note("1", para("", run(words))))}}));
    for (const char* command : {"preview_import", "import_section_content"})
        EXPECT_EQ(t.err(command, {{"filePath", path.string()}}), "Failed to parse DOCX: the document is too large")
            << command;
    // Cited a few times, the same note is written at each place.
    path = testing::write_file(dir.path() / "few.docx",
                               testing::make_docx(styled("Heading1", "One") + para("", run("Text") + cite("1") + cite("1")),
                                                  {{"word/footnotes.xml", notes_part(note("1", para("", run("Tide."))))}}));
    Json preview = t.ok("preview_import", {{"filePath", path.string()}});
    EXPECT_EQ(preview["structure"][0]["content"], "<p>Text\u00B9\u00B2</p><p>\u00B9 Tide.</p><p>\u00B2 Tide.</p>");
}

// A Markdown manuscript beyond the limits of the DOCX reader (headings,
// paragraphs, HTML written) is refused instead of becoming a book of
// hundreds of thousands of nodes.
TEST(ImportTooLarge, MarkdownBeyondTheReadersLimitsIsRefused) {
    testing::TestCore t;
    testing::TempDir dir;
    auto repeated = [](std::string_view piece, std::size_t bytes) {
        std::string out;
        out.reserve(bytes + piece.size());
        while (out.size() < bytes) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"hashes.md", repeated("#\n", 1u << 20)}, Case{"paragraphs.txt", repeated("a\n\n", 1'800'000)},
                          Case{"quotes.md", repeated("> ", 4'100'000)}}) {
        fs::path path = testing::write_file(dir.path() / c.name, c.bytes);
        EXPECT_EQ(t.err("preview_import", {{"filePath", path.string()}}), "Failed to read file: the document is too large")
            << c.name;
    }
}

}  // namespace
}  // namespace olvane
