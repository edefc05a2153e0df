// The Markdown writer's single-section file and the book's Markdown, from
// each stored form a section can have.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "convert/markdown_writer.h"
#include "doc/book.h"
#include "convert/export_nodes.h"
#include "doc/html_reader.h"
#include "import/markdown_structure.h"

namespace olvane {
namespace {

using convert::markdown::document_markdown;
using convert::markdown::book_markdown;
using convert::markdown::yaml_quoted;

// Accepts either stored form, HTML or the editor's JSON. The optional is empty if the text does
// not read as a section, so callers that go through a table assert it before they use it.
std::optional<doc::Section> section(const std::string& stored) { return doc::read_section(stored).section; }

// Under a SingleDocument frame the book's nodes may be empty, as the text comes in as the last
// argument. That text is already Markdown: "*x*" passes through unescaped, and only the blank
// space around it is cut before one line feed is added. With no text the heading's blank line and
// that closing line feed remain, which gives the three line feeds after "# T".
TEST(MarkdownSectionFile, FrontMatterTitleAndOneClosingLineFeed) {
    auto single = [](std::string book_title) {
        return convert::DocumentFrame{convert::FrameKind::SingleDocument, std::move(book_title)};
    };
    EXPECT_EQ(book_markdown({}, "Say \"hi\"", "", "", "2026-12-16", single("The \"Book\""), "\n\n  Body *x*  \n\n"),
              "---\ntitle: \"Say \\\"hi\\\"\"\nbook: \"The \\\"Book\\\"\"\ndate: 2026-12-16\n---\n\n"
              "# Say \"hi\"\n\nBody *x*\n");
    EXPECT_EQ(book_markdown({}, "T", "", "", "d", single("B")), "---\ntitle: \"T\"\nbook: \"B\"\ndate: d\n---\n\n# T\n\n\n");
}

// Titles go into the header block as YAML double-quoted scalars.
// The contents page under the writer's own title, listing the tree's parts
// and chapters: no generated English in a French book.
TEST(MarkdownBook, ContentsPageListsTheTreeUnderItsOwnTitle) {
    // Wraps testing::node to set the id and the parent id, the two values build_book needs to hang
    // the flat rows into a tree. An empty parent puts the row at the top level.
    auto row = [](std::string id, std::optional<std::string> parent, std::string type, std::string title,
                  std::string zone, std::optional<std::string> subtype = {}) {
        doc::NodeRow n = testing::node(std::move(type), std::move(title), std::move(zone), std::move(subtype));
        n.id = std::move(id);
        n.parent_id = std::move(parent);
        return n;
    };
    // The rows cover each place an entry can have: a part, a chapter inside it, a section inside
    // that chapter, and a chapter outside any part.
    auto book = doc::build_book({row("t", {}, "section", "Table des mati\u00e8res", "front_matter", "toc"),
                                 row("p", {}, "part", "Premi\u00e8re partie", "body"),
                                 row("c1", "p", "chapter", "Le verger", "body"),
                                 row("s1", "c1", "section", "Matin", "body"),
                                 row("c2", {}, "chapter", "\u00c0 propos de l\u2019auteur", "body")});
    ASSERT_TRUE(book.ok());
    const std::string md = convert::markdown::book_markdown(*book, "Le Livre", "Ann", "part_chapter_section", "2026-12-17");
    // A chapter is indented by two spaces under its part and stands at the margin without one. The
    // section "Matin" and the contents page itself are not listed. The rule after the last entry
    // is part of the match, so a further entry at the end would fail it.
    EXPECT_NE(md.find("## Table des mati\u00e8res\n\n- Premi\u00e8re partie\n  - Le verger\n- \u00c0 propos de "
                      "l\u2019auteur\n\n---\n"),
              std::string::npos)
        << md;
    // The absence checks catch a stock heading or note written in addition to the title the writer
    // gave.
    EXPECT_EQ(md.find("Auto-generated"), std::string::npos) << md;
    EXPECT_EQ(md.find("Table of Contents"), std::string::npos) << md;
}

TEST(MarkdownYaml, TitlesAreValidDoubleQuotedScalars) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plain", "\"Plain\""},
        {"C:\\path \\par", "\"C:\\\\path \\\\par\""},
        {"Say \"hi\"", "\"Say \\\"hi\\\"\""},
        {"tab\there\nnew\x01line\x7f", "\"tabherenewline\""},
        {"C1 \xC2\x85 gone, \xC3\xA9 kept", "\"C1  gone, \xC3\xA9 kept\""},
        {"", "\"\""},
    };
    for (const auto& [title, quoted] : cases) EXPECT_EQ(yaml_quoted(title), quoted) << title;
}

// Each block of the model as the Markdown a reader reads back as that block.
TEST(MarkdownDocumentBlocks, EveryBlockIsMarkdown) {
    struct Case {
        const char* what;
        // HTML or the editor's JSON; both pass through read_section, so a row can use whichever
        // form shows the case better.
        std::string stored;
        std::string markdown;
    };
    // The spacing of lists follows the stored items: bare text gives a tight list, with one line
    // feed between items, and paragraphs give a loose one with a blank line. Blanks at the edge of
    // a mark move outside it, as CommonMark does not open emphasis on "** b". Escapes appear only
    // where text would be read as markup: the bracket before "span" gets a backslash, the one in
    // "x < y" does not. In the JSON row the marks come in a different order on the middle run, yet
    // bold must stay open across all three.
    const Case cases[] = {
        {"paragraphs apart", "<p>One</p><p>Two</p>", "One\n\nTwo"},
        {"hard break", "<p>a<br>b</p>", "a\\\nb"},
        {"list items", "<ul><li>the crooked meadow</li><li>A corridor</li></ul>", "- the crooked meadow\n- A corridor"},
        {"ordered list", "<ol start=\"3\"><li>c</li><li>d</li></ol>", "3. c\n4. d"},
        {"nested list", "<ul><li><p>a</p><ul><li>b</li></ul></li></ul>", "- a\n\n  - b"},
        {"quotation", "<blockquote><p>Q1</p><p>Q2</p></blockquote>", "> Q1\n>\n> Q2"},
        {"quotation without paragraph", "<blockquote>Said</blockquote>", "> Said"},
        {"scene break", "<p>a</p><hr><p>b</p>", "a\n\n* * *\n\nb"},
        {"heading", "<h3>Deep</h3>", "### Deep"},
        {"emphasis", "<p><strong>bold</strong> and <em>it</em> and <s>gone</s></p>", "**bold** and _it_ and ~~gone~~"},
        {"blank kept outside emphasis", "<p>a<strong> b </strong>c</p>", "a **b** c"},
        // CommonMark reads "_" inside a word as text.
        {"emphasis inside a word", "<p><em>FORMAT</em>s, un<em>frigging</em>believable, caf<em>\u00E9</em></p>",
         "*FORMAT*s, un*frigging*believable, caf*\u00E9*"},
        // A mark stays open over the runs that have it, code among them.
        {"emphasis around code", "<p><strong>see <code>x</code> here</strong> and <em>a <code>b</code> c</em></p>",
         "**see `x` here** and _a `b` c_"},
        {"bold code in an editor document",
         R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"run","marks":[{"type":"bold"}]},)"
         R"({"type":"text","text":"code","marks":[{"type":"code"},{"type":"bold"}]},)"
         R"({"type":"text","text":" end","marks":[{"type":"bold"}]}]}]})",
         "**run`code` end**"},
        {"marks over runs of several marks", "<p><strong>a <em>b</em> c</strong></p>", "**a _b_ c**"},
        {"loose list", "<ul><li><p>a</p></li><li><p>b</p></li></ul>", "- a\n\n- b"},
        {"tight list holding a list", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>", "- a\n  - b\n- c"},
        {"page break", "<p>a</p><div data-page-break=\"true\"></div><p>b</p>",
         "a\n\n<div style=\"page-break-after: always\"></div>\n\nb"},
        {"markers are text", "<p>1. no list</p><p># no heading</p><p>- no item</p>",
         "1\\. no list\n\n\\# no heading\n\n\\- no item"},
        {"inline markup is text", "<p>*a* _b_ [c](d) `e` &lt;span&gt; x &lt; y</p>",
         "\\*a\\* \\_b\\_ \\[c\\](d) \\`e\\` \\<span> x < y"},
        {"code", "<pre><code>if (a) {}</code></pre>", "```\nif (a) {}\n```"},
        {"link", "<p><a href=\"https://x.org/a\">site</a></p>", "[site](<https://x.org/a>)"},
    };
    for (const auto& c : cases) {
        const auto content = section(c.stored);
        // An assertion, as the next line dereferences the optional; it ends the whole test, so
        // later rows do not run.
        ASSERT_TRUE(content) << c.what;
        EXPECT_EQ(document_markdown(content->document), c.markdown) << c.what;
    }
}

// The blocks as a reader tells them apart: each list and quotation with
// what it holds, in order.
std::string shape(const std::vector<doc::Block>& blocks) {
    // Only nesting, order and text enter the result. Two bullet lists of one paragraph each give
    // "ul(li(a;))ul(li(b;))", and the same items merged give "ul(li(a;)li(b;))", so a lost
    // boundary shows. Start numbers and tight or loose spacing are left out, and differences in
    // them pass unseen.
    std::string out;
    for (const doc::Block& b : blocks) {
        switch (b.kind) {
            case doc::BlockKind::BulletList:
            case doc::BlockKind::OrderedList:
                out += b.kind == doc::BlockKind::BulletList ? "ul(" : "ol(";
                // Recursion carries the comparison into lists and quotations held by an item.
                for (const doc::Block& item : b.children) out += "li(" + shape(item.children) + ")";
                out += ")";
                break;
            case doc::BlockKind::Blockquote: out += "quote(" + shape(b.children) + ")"; break;
            default: out += doc::block_text(b) + ";"; break;
        }
    }
    return out;
}

// Blocks of one kind that touch are written apart, so the Markdown reads back
// with the blocks it was written from, also inside a quotation or an item.
TEST(MarkdownDocumentBlocks, TouchingBlocksReadBackApart) {
    // Markdown joins neighbouring lists of the same kind, and a second ordered list that starts at
    // 2 looks just like the next item of the first. The rows with mixed kinds, or with a paragraph
    // between, check that nothing is lost where the blocks already stand apart.
    const char* cases[] = {
        "<ul><li>a</li></ul><ul><li>b</li></ul>",
        "<ul><li><p>a</p></li><li><p>b</p></li></ul><ul><li>c</li><li>d</li></ul>",
        "<ul><li>a</li><li>b</li></ul><ul><li><p>c</p></li><li><p>d</p></li></ul>",
        "<ol><li>a</li></ol><ol><li>b</li></ol>",
        "<ol><li>a</li></ol><ol start=\"2\"><li>b</li></ol>",
        "<ul><li>a</li></ul><ol><li>b</li></ol><ul><li>c</li></ul>",
        "<blockquote><p>a</p></blockquote><blockquote><p>b</p></blockquote>",
        "<blockquote><p>a</p></blockquote><blockquote><p>b</p></blockquote><blockquote><p>c</p></blockquote>",
        "<blockquote><ul><li>a</li></ul><ul><li>b</li></ul></blockquote>",
        "<ul><li><p>x</p><ul><li>a</li></ul><ul><li>b</li></ul></li></ul>",
        "<ul><li>x<ul><li>a</li></ul><ul><li>b</li></ul></li><li>y</li></ul>",
        "<p>p</p><ul><li>a</li></ul><p>q</p><ul><li>b</li></ul>",
        "<blockquote><ul><li>a</li></ul></blockquote><blockquote><p>b</p></blockquote>",
        "<div><ul><li>a</li></ul></div><ul><li>b</li></ul>",
    };
    for (const char* stored : cases) {
        const auto content = section(stored);
        ASSERT_TRUE(content) << stored;
        const std::string markdown = document_markdown(content->document);
        // The way back goes through the importer's own Markdown reader, so writer and importer are
        // tested as a pair: a separator that only one of them knows would fail.
        const doc::Document back = doc::read_html(import::markdown_block_to_html(markdown));
        EXPECT_EQ(shape(back.blocks), shape(content->document.blocks)) << stored << "\n" << markdown;
    }
    // Pins the separator itself, an empty HTML comment between blank lines. It shows nothing to a
    // reader but ends the first list.
    EXPECT_EQ(document_markdown(section("<ul><li>a</li></ul><ul><li>b</li></ul>")->document), "- a\n\n<!-- -->\n\n- b");
    // Blocks that a reader tells apart anyway stay as they were written.
    EXPECT_EQ(document_markdown(section("<p>a</p><ul><li>b</li></ul><blockquote><p>c</p></blockquote>")->document),
              "a\n\n- b\n\n> c");
}

}  // namespace
}  // namespace olvane
