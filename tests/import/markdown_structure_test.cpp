/*
 * Exercises the Markdown importer one stage at a time, then as a whole. Text goes through
 * parse_markdown_structure into a flat list of heading blocks, which build_import_tree turns into
 * a book title and nested parts, chapters and sections; markdown_block_to_html, format_inline and
 * count_words are also checked alone. The later tests call markdown_to_import_tree, which adds
 * size limits, front matter and pictures. Most checks are tables of input and expected output,
 * with the input printed on failure so that the failing row can be found. The tests share no
 * state, and just the picture test touches the disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/markdown_structure.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane::import {
namespace {

// A tree written compactly: "C:Title{S:a,S:b}" lists level letter, title
// and, in braces, the children.
std::string shape(const std::vector<ImportNode>& nodes) {
    // Recurses one level per generation of children. Titles are copied unescaped, so a test title
    // holding a comma, colon or brace would make the result ambiguous. Each level must be a
    // non-empty word, as its first letter alone is shown.
    std::string out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += ",";
        const auto& n = nodes[i];
        out += static_cast<char>(std::toupper(n.level[0]));
        out += ":" + n.title;
        // A leaf gets no braces, so a chapter without children reads "C:Two" and an untitled
        // section "S:".
        if (!n.children.empty()) out += "{" + shape(n.children) + "}";
    }
    return out;
}

TEST(ParseMarkdownStructure, HeadingRules) {
    struct Case {
        std::string text;
        // Level 0 stands for the text before the first heading, which the parser reports under the
        // title "Opening".
        std::vector<std::pair<std::string, int>> headings;  // title, level
    };
    // A marker needs one to six hashes and then white space: "#Hashtag" and seven hashes stay
    // text, and so become an opening when a real heading follows. Text with no heading at all is
    // instead one block, "Section" at level 2, and blank input gives no block. An underline of
    // dashes takes in the whole paragraph above it, so "x", "Two lines", "---" is the single
    // heading "x Two lines".
    std::vector<Case> cases = {
        {"# One\n## Two\n###### Six", {{"One", 1}, {"Two", 2}, {"Six", 6}}},
        {"#Hashtag\n# Real", {{"Opening", 0}, {"Real", 1}}},
        {"#\tTab\n# Real", {{"Tab", 1}, {"Real", 1}}},
        {"####### Seven\n# Real", {{"Opening", 0}, {"Real", 1}}},
        {"#\ntext", {{"", 1}}},
        {"## Title ##", {{"Title", 2}}},
        {"## Title {#id .class}\n# Two {-}\n# A {b}", {{"Title", 2}, {"Two", 1}, {"A {b}", 1}}},
        {"# \\*Not\\* &amp; *it* `a*b`", {{"*Not* & it a*b", 1}}},
        {"Book\n===\nx\n\nPart\n---", {{"Book", 1}, {"Part", 2}}},
        {"x\nTwo lines\n---", {{"x Two lines", 2}}},
        {"```\n# In code\n```\n# Real", {{"Opening", 0}, {"Real", 1}}},
        {"> # Quoted\n- # Listed\n# Real", {{"Opening", 0}, {"Real", 1}}},
        // Four columns of indent (a tab reaches them) make a line of code, no heading.
        {"   ## Three spaces", {{"Three spaces", 2}}},
        {"   \t## Indented", {{"Section", 2}}},
        {"# Real\n\n    # a comment\n\n\t# another", {{"Real", 1}}},
        {"\xEF\xBB\xBF# Behind BOM\n# Later", {{"Behind BOM", 1}, {"Later", 1}}},
        {"no heading here\n\nat all", {{"Section", 2}}},
        {"", {}},
        {"\n  \n\t\n", {}},
    };
    for (const auto& c : cases) {
        auto got = parse_markdown_structure(c.text);
        // Reduces each block to title and level, so a row here says nothing about content, line
        // numbers or the opening flag; the next tests check those.
        std::vector<std::pair<std::string, int>> titles;
        for (const auto& h : got) titles.emplace_back(h.title, h.level);
        EXPECT_EQ(titles, c.headings) << c.text;
    }
}

TEST(ParseMarkdownStructure, ContentKeepsInnerBlankLinesAndTheTextBeforeTheFirstHeading) {
    auto got = parse_markdown_structure("\n\nintro\n\nmore intro\n# A\n\n\nline 1\n\nline 2\n\n# B\nx\r\ny\r\n");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].opening);
    EXPECT_EQ(got[0].title, "Opening");
    EXPECT_EQ(got[0].content, "intro\n\nmore intro");
    EXPECT_FALSE(got[1].opening);
    EXPECT_EQ(got[1].content, "line 1\n\nline 2");
    EXPECT_EQ(got[1].line, 5u);
    EXPECT_EQ(got[2].content, "x\ny");
    EXPECT_EQ(got[2].line, 12u);
    // Blank lines before the first heading make no opening.
    auto blank = parse_markdown_structure("\n  \n# A\ntext");
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].title, "A");
}

TEST(ParseMarkdownStructure, EveryLineEndingSplitsLines) {
    // LF, CRLF, a lone CR (old Mac files) and a mix of the three read alike.
    std::vector<std::string> texts = {"# A\nx\n\ny\n# B\nz", "# A\r\nx\r\n\r\ny\r\n# B\r\nz",
                                      "# A\rx\r\ry\r# B\rz", "# A\rx\r\n\ny\r# B\r\nz"};
    for (const auto& text : texts) {
        auto got = parse_markdown_structure(text);
        ASSERT_EQ(got.size(), 2u) << text;
        EXPECT_EQ(got[0].title, "A");
        EXPECT_EQ(got[0].content, "x\n\ny");
        EXPECT_EQ(got[0].line, 0u);
        EXPECT_EQ(got[1].title, "B");
        EXPECT_EQ(got[1].content, "z");
        EXPECT_EQ(got[1].line, 4u);
    }
}

TEST(ParseMarkdownStructure, WindowsLineEndsReadLikeLineFeeds) {
    std::string unix_text = "# Book\n\n## One\nText\n\n- a\n## Two\nMore";
    std::string windows;
    // Both branches build a std::string because the conditional operator needs one common type for
    // a two-character and a one-character result.
    for (char c : unix_text) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto a = build_import_tree(parse_markdown_structure(unix_text));
    auto b = build_import_tree(parse_markdown_structure(windows));
    EXPECT_EQ(shape(a.structure), shape(b.structure));
    // Stops the test on unequal sizes, since the loop below uses the index of one tree on the
    // other. The loop compares top-level content, while shape has already compared titles and
    // nesting at every depth.
    ASSERT_EQ(a.structure.size(), b.structure.size());
    for (std::size_t i = 0; i < a.structure.size(); ++i) EXPECT_EQ(a.structure[i].content, b.structure[i].content);
}

TEST(BuildImportTree, TitleDetectionAndLevels) {
    struct Case {
        const char* text;
        const char* title;
        const char* tree;
    };
    // The title heading leaves the tree, and the levels that remain decide the names. One level
    // gives chapters, two neighbouring levels give chapters and sections, and three give parts,
    // chapters and sections. A skipped level still counts: "# A", "### x", "# B" spans levels 1 to
    // 3, so A is a part and x a section directly under it. A lone heading or an empty first one is
    // not taken as the title, and the tree's title is then empty.
    std::vector<Case> cases = {
        {"# Book\n\nIntro\n\n## One\nText\n## Two\nMore", "Book", "S:,C:One,C:Two"},
        {"Dedication\n# Book\n## P\n### C\n#### S", "Book", "S:,P:P{C:C{S:S}}"},
        {"Prologue\n# A\n# B", "", "S:,C:A,C:B"},
        {"# Book\n## Ch 1\n### S\n## Ch 2\n### T", "Book", "C:Ch 1{S:S},C:Ch 2{S:T}"},
        {"## Foreword\n# Book\n## Ch", "Foreword", "C:Book{S:Ch}"},
        {"# A\n## a1\n# B\n## b1", "", "C:A{S:a1},C:B{S:b1}"},
        {"# P1\n## C1\n### s1\n## C2\n# P2\n### s2", "", "P:P1{C:C1{S:s1},C:C2},P:P2{S:s2}"},
        {"# A\n### x\n# B", "", "P:A{S:x},P:B"},
        {"# A\n# B", "", "C:A,C:B"},
        {"### s0\n# P\n## C\n### s1", "s0", "P:P{C:C{S:s1}}"},
        {"# Only", "", "C:Only"},
        {"#\n## One\n## Two", "", "C:{S:One,S:Two}"},
        {"# Book\n## C\n# Other\n## D\n### E", "", "P:Book{C:C},P:Other{C:D{S:E}}"},
        {"# Title\n## Chapter", "Title", "C:Chapter"},
    };
    for (const auto& c : cases) {
        auto tree = build_import_tree(parse_markdown_structure(c.text));
        EXPECT_EQ(tree.title, c.title) << c.text;
        EXPECT_EQ(shape(tree.structure), c.tree) << c.text;
    }
}

TEST(BuildImportTree, TextBeforeTheFirstHeadingAndUnderTheTitleOpensTheBook) {
    // Text before the title and text under it join in one untitled section placed first: "For
    // Mara." has two words and "Intro words here" three, hence the count of 5.
    auto tree = build_import_tree(parse_markdown_structure("For Mara.\n# Book\nIntro words here\n## One\nText"));
    EXPECT_EQ(tree.title, "Book");
    ASSERT_EQ(tree.structure.size(), 2u);
    EXPECT_EQ(tree.structure[0].level, "section");
    EXPECT_EQ(tree.structure[0].title, "");  // no heading of the manuscript: none printed
    EXPECT_EQ(tree.structure[0].content, "<p>For Mara.</p><p>Intro words here</p>");
    EXPECT_EQ(tree.structure[0].word_count, 5u);
    EXPECT_EQ(tree.structure[1].content, "<p>Text</p>");
    EXPECT_EQ(tree.structure[1].word_count, 1u);
    // A title heading with nothing under it and nothing before it opens nothing.
    EXPECT_EQ(build_import_tree(parse_markdown_structure("# Book\n## One\nText")).structure.size(), 1u);
}

TEST(BuildImportTree, AnOpeningWithoutAnyHeadingIsTheOneSection) {
    // Built by hand because the parser names heading-less text "Section" itself. The builder must
    // also cope with a lone opening block, and here gives it that title instead of the empty one
    // an opening has beside real headings.
    std::vector<HeadingBlock> blocks{{"Opening", 0, true, "<p>x</p>", 1}};
    auto tree = build_import_tree(std::move(blocks));
    ASSERT_EQ(tree.structure.size(), 1u);
    EXPECT_EQ(tree.structure[0].title, "Section");
    EXPECT_EQ(tree.structure[0].content, "<p>x</p>");
    EXPECT_EQ(tree.title, "");
}

TEST(BuildImportTree, WordCountsAreOfTheRawTextUnderEachHeading) {
    // Markers set off by spaces count as words and heading lines do not: "- item" is 2 and
    // "**bold** and *it*" is 3. With the 4 words under P and none under Q, the total is 4 + 2 + 3
    // + 0 = 9. Each node counts its own text without that of its children.
    auto tree = build_import_tree(parse_markdown_structure("# P\nfour words right here\n## C\n- item\n### S\n**bold** and *it*\n# Q"));
    ASSERT_EQ(tree.structure.size(), 2u);
    const auto& part = tree.structure[0];
    EXPECT_EQ(part.word_count, 4u);
    EXPECT_EQ(part.children[0].word_count, 2u);
    EXPECT_EQ(part.children[0].children[0].word_count, 3u);
    auto counts = count_nodes(tree.structure);
    EXPECT_EQ(counts.parts, 2u);
    EXPECT_EQ(counts.chapters, 1u);
    EXPECT_EQ(counts.sections, 1u);
    EXPECT_EQ(counts.words, 9u);
}

TEST(MarkdownBlockToHtml, Blocks) {
    // A blank line between items makes a loose list, whose items hold paragraphs, and a change
    // between bullets and numbers starts a new list. A list number may have up to nine digits, and
    // start is written when the list does not begin at 1. Under a quote, "---" is a rule and not a
    // heading underline, because it lies outside the quote. Links to a script or a bare anchor
    // keep just their words. Quotation marks are escaped inside an attribute but left alone in
    // text.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"One\n- a\n- b", "<p>One</p><ul><li>a</li><li>b</li></ul>"},
        {"one line\nand the next\n\nnew paragraph", "<p>one line and the next</p><p>new paragraph</p>"},
        {"hard  \nbreak\\\nagain", "<p>hard<br>break<br>again</p>"},
        {"> a\n> b", "<blockquote><p>a b</p></blockquote>"},
        {"> a\n\n> b", "<blockquote><p>a</p></blockquote><blockquote><p>b</p></blockquote>"},
        {">> <deep> & co", "<blockquote><blockquote><p>&lt;deep&gt; &amp; co</p></blockquote></blockquote>"},
        {"> **bold**", "<blockquote><p><strong>bold</strong></p></blockquote>"},
        {"- a\n\n- b", "<ul><li><p>a</p></li><li><p>b</p></li></ul>"},
        {"- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>"},
        {"1. a\n* b", "<ol><li>a</li></ol><ul><li>b</li></ul>"},
        {"3.14 is close to pi. Yes", "<p>3.14 is close to pi. Yes</p>"},
        {"1) one\n2) two", "<ol><li>one</li><li>two</li></ol>"},
        {"7. seven", "<ol start=\"7\"><li>seven</li></ol>"},
        {"123456789. nine digits", "<ol start=\"123456789\"><li>nine digits</li></ol>"},
        {"1234567890. ten digits", "<p>1234567890. ten digits</p>"},
        {"1.5 alone", "<p>1.5 alone</p>"},
        {"- a\ntext", "<ul><li>a text</li></ul>"},
        {"-- double", "<p>-- double</p>"},
        {"#Hashtag", "<p>#Hashtag</p>"},
        {"A & B <tag>", "<p>A &amp; B &lt;tag&gt;</p>"},
        {"  spaced  \n\n\n", "<p>spaced</p>"},
        {"    indented prose", "<p>indented prose</p>"},
        {"", ""},
        {"a\n***\nb", "<p>a</p><hr><p>b</p>"},
        {"---\n___\n* * *\n  - - -  \n*****", "<hr><hr><hr><hr><hr>"},
        {"- a\n***\n- b", "<ul><li>a</li></ul><hr><ul><li>b</li></ul>"},
        {"> q\n---", "<blockquote><p>q</p></blockquote><hr>"},
        {"~~~\n<b> & *x*\n~~~", "<pre><code>&lt;b&gt; &amp; *x*\n</code></pre>"},
        {"<!-- a note -->\ntext", "<p>text</p>"},
        {"<div>kept <i>words</i></div>", "<p>kept words</p>"},
        // Raw HTML shows its text, never its tags; a script or style holds none.
        {"<div class=\"letter\">\n<p>Dear Mara,</p>\n<p>Yours<br>Ann</p>\n</div>", "<p>Dear Mara,</p><p>Yours<br>Ann</p>"},
        {"<script>\nvar a = 1;\n</script>\n<style>p {}</style>", ""},
        // The page break the Markdown export writes comes back as one; a division with words stays words.
        {"a\n\n<div style=\"page-break-after: always\"></div>\n\nb",
         "<p>a</p><div data-page-break=\"\"></div><p>b</p>"},
        {"<DIV style='break-before: page;'> </DIV>", "<div data-page-break=\"\"></div>"},
        {"<div style=\"page-break-after: always\">words</div>", "<p>words</p>"},
        {"a <span class=\"x\">b</span> <b>c</b><script>x()</script> d", "<p>a b c d</p>"},
        // A tag of no HTML element is the writer's text.
        {"<name> said so\n\nThe <box> and <i>it</i>", "<p>&lt;name&gt; said so</p><p>The &lt;box&gt; and it</p>"},
        {"<table><tr><td>cell one</td><td>two</td></tr></table>", "<p>cell one</p><p>two</p>"},
        {"# inside a section", "<p>inside a section</p>"},
        {"[x](javascript:alert(1)) [y](#anchor) <https://a.org/?q=\"1\"&b>",
         "<p>x y <a href=\"https://a.org/?q=&quot;1&quot;&amp;b\">https://a.org/?q=\"1\"&amp;b</a></p>"},
        // A paragraph left with nothing to show is none at all.
        {"![shown nowhere](pic.png)", ""},
        {"<span></span>\n\n<img src=\"x.png\"><br>\n\nkept", "<p>kept</p>"},
        {"**", "<p>**</p>"},
        {"*-*", "<p><em>-</em></p>"},
        {"--- a", "<p>--- a</p>"},
        {"\\# \\> \\- \\_x\\_", "<p># &gt; - _x_</p>"},
        {"caf&eacute; &#233; &#x1F30A; &bogus;", "<p>caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x8C\x8A &amp;bogus;</p>"},
    };
    for (const auto& [text, html] : cases) EXPECT_EQ(markdown_block_to_html(text), html) << text;
}

TEST(FormatInline, Markers) {
    // Markers without a partner stay as typed, and underscores inside a word never mark emphasis.
    // Code spans are taken literally except for HTML escaping, so the stars in "a*b*c" survive.
    // Three stars on each side nest as em around strong.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"**bold** and *it*", "<strong>bold</strong> and <em>it</em>"},
        {"__bold__ and _it_", "<strong>bold</strong> and <em>it</em>"},
        {"`a*b*c`", "<code>a*b*c</code>"},
        {"snake_case_name", "snake_case_name"},
        {"**unclosed", "**unclosed"},
        {"***x***", "<em><strong>x</strong></em>"},
        {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
        {"`<b>`", "<code>&lt;b&gt;</code>"},
        {"*a* *b*", "<em>a</em> <em>b</em>"},
        {"caf\xC3\xA9 *\xC3\xA9t\xC3\xA9*", "caf\xC3\xA9 <em>\xC3\xA9t\xC3\xA9</em>"},
    };
    for (const auto& [text, html] : cases) EXPECT_EQ(format_inline(text), html) << text;
}

TEST(CountWords, UnicodeWhiteSpace) {
    EXPECT_EQ(count_words(""), 0u);
    EXPECT_EQ(count_words("  \n\t "), 0u);
    EXPECT_EQ(count_words("- item"), 2u);
    // A hex escape in a C++ literal runs on for as long as hex digits follow. The text right after
    // one must therefore not begin with a digit or a letter from a to f, unless the literal is
    // split there.
    EXPECT_EQ(count_words("one\xE2\x80\x83two\xC2\xA0three"), 3u);  // em space and no-break space separate
    EXPECT_EQ(count_words("  lead and trail  "), 3u);
}

TEST(FormatInline, LongLineWithManyMarkersStaysLinear) {
    std::string line;
    // Each star stands before a letter and after a space or the line's start, so none can close
    // emphasis. Looking back through all earlier stars from each one would take about 200 million
    // steps, which would show in the run time.
    for (int i = 0; i < 20000; ++i) line += "*a ";
    std::string html = format_inline(line);
    // No marker closes another ("*" before a space opens nothing): all stay text.
    EXPECT_EQ(std::count(html.begin(), html.end(), '*'), 20000);
}

TEST(MarkdownToImportTree, EachLimitRefusesOnlyBeyondItself) {
    auto repeated = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        MarkdownLimits limits;
        std::string at_limit, beyond;
    };
    // Every row makes one limit tight and leaves the other three wide, because all refusals give
    // the same error and only the row tells which limit was hit. In the third row, ten "&" give 50
    // bytes plus 7 for the paragraph tags, exactly 57, and an eleventh makes 62. In the last row a
    // plain "b" continues the quoted paragraph, while "- b" starts a list of its own.
    std::vector<Case> cases = {
        {{100, 10, 1000, 1000}, repeated("## s\n", 10), repeated("## s\n", 11)},
        {{10, 100, 1000, 1000}, "# A\n" + repeated("p\n\n", 10), "# A\n" + repeated("p\n\n", 11)},
        // "&" is written "&amp;": five bytes of HTML for one of text.
        {{100, 100, 57, 1000}, repeated("&", 10), repeated("&", 11)},
        {{100, 100, 1000, 4}, "> > a\nb", "> > a\n- b"},
    };
    for (const auto& c : cases) {
        MarkdownOptions options;
        options.limits = c.limits;
        auto fine = markdown_to_import_tree(c.at_limit, options);
        EXPECT_TRUE(fine) << c.at_limit << ": " << (fine ? "" : fine.error());
        auto refused = markdown_to_import_tree(c.beyond, options);
        // Ends the test if the text was accepted, so that error() is read only from a refused
        // result.
        ASSERT_FALSE(refused) << c.beyond;
        EXPECT_EQ(refused.error(), kDocumentTooLarge);
    }
}

TEST(MarkdownToImportTree, FrontMatterIsNoBookText) {
    struct Case {
        const char* text;
        const char* title;
        const char* first_content;
        std::uint64_t words;
    };
    // The word counts show what was taken as front matter, since a "---" left in the text counts
    // as one word. In the fifth row the first "---" is a rule, and "title: x" with the dashes
    // below it is a heading that becomes the title, leaving "---" and "x" for 2 words. The last
    // row has two rules, four words of prose and "x", which makes 7.
    std::vector<Case> cases = {
        {"---\ntitle: The Salt Road\nauthor: Mara Lind\n---\n# A\nx\n# B\ny", "The Salt Road", "<p>x</p>", 2},
        {"---\ntitle: 'It''s \"here\"'\n...\n# A\nx", "It's \"here\"", "<p>x</p>", 1},
        {"---\ntitle: \"Say \\\"hi\\\"\" # a comment\n---\n# A\nx", "Say \"hi\"", "<p>x</p>", 1},
        {"---\nlang: en\n---\nBefore.\n# A\nx", "", "<p>Before.</p>", 2},
        // A scene break at the top, a blank line after it, or no closing line: no front matter.
        {"---\n\ntitle: x\n---\n# A\nx", "title: x", "<hr>", 2},
        {"---\ntitle: x\n# A\nx", "", "<hr><p>title: x</p>", 4},
        {"---\nA scene of prose.\n\n---\n# A\nx", "", "<hr><p>A scene of prose.</p><hr>", 7},
    };
    for (const auto& c : cases) {
        auto tree = markdown_to_import_tree(c.text);
        ASSERT_TRUE(tree) << c.text;
        EXPECT_EQ(tree->title, c.title) << c.text;
        ASSERT_FALSE(tree->structure.empty()) << c.text;
        EXPECT_EQ(tree->structure[0].content, c.first_content) << c.text;
        EXPECT_EQ(count_nodes(tree->structure).words, c.words) << c.text;
    }
}

TEST(MarkdownToImportTree, PicturesComeOnlyFromPictureFilesBesideTheManuscript) {
    testing::TempDir dir;
    std::ifstream in(std::filesystem::path(OLVANE_FIXTURES_DIR) / "import" / "gull.png", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. Stream buffer iterators copy every byte, including those that look like white
    // space.
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixture that cannot be opened reads as an empty string, so this fails here and not later
    // as a puzzling picture count.
    ASSERT_FALSE(png.empty());
    std::filesystem::path book = dir.path() / "book";
    testing::write_file(book / "pics" / "gull.png", png);
    testing::write_file(book / "pics" / "gull copy.png", png);
    // Has the right extension but text for content, so the name alone must not be enough to accept
    // a picture.
    testing::write_file(book / "notes.png", "not a picture at all");
    testing::write_file(dir.path() / "outside.png", png);
    // The link lies inside the book folder but its target does not. The target is a real picture,
    // so the refusals of "link", "up" and "abs" come from where the file is and not from what it
    // holds.
    std::filesystem::create_symlink(dir.path() / "outside.png", book / "link.png");

    // Of the eight pictures just "in" and "spaced" are accepted, the latter after %20 is decoded
    // to a space. The parent path, absolute path, symbolic link, false picture, web address and
    // missing file make the 6 left out.
    std::string text = "# A\n![in](pics/gull.png) ![spaced](pics/gull%20copy.png) ![up](../outside.png) ![abs](" +
                       (dir.path() / "outside.png").string() +
                       ") ![link](link.png) ![fake](notes.png) ![web](https://example.org/gull.png) ![none](gone.png)";
    MarkdownOptions options;
    options.picture_dir = book;
    auto tree = markdown_to_import_tree(text, options);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->pictures_left_out, 6u);
    const std::string& html = tree->structure.at(0).content;
    const std::string img = "<img src=\"data:image/png;base64,";
    std::size_t first = html.find(img);
    ASSERT_NE(first, std::string::npos) << html;
    EXPECT_NE(html.find(img, first + 1), std::string::npos) << html;
    // Together with the two checks above, this proves there are exactly two embedded pictures. If
    // the second search found nothing, npos + 1 would wrap to 0 and this search would find the
    // first picture, so the check would fail too.
    EXPECT_EQ(html.find(img, html.find(img, first + 1) + 1), std::string::npos) << html;
    EXPECT_NE(html.find("alt=\"spaced\""), std::string::npos);

    // Without the manuscript's folder every picture is left out.
    auto none = markdown_to_import_tree(text);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->pictures_left_out, 8u);
    EXPECT_EQ(none->structure.at(0).content.find("<img"), std::string::npos);
}

}  // namespace
}  // namespace olvane::import
