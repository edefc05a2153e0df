/*
 * Feeds hand-made rows and raw stored strings through the readers and checks what a book, a single
 * section and a plain-text view make of the same content. The three views share one
 * classification: editor JSON, HTML or plain text, with blank or null content giving no section.
 * Content that cannot be read as its form either falls back to its characters with a warning or
 * fails the book, and the tests fix which happens when.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc/book.h"

namespace olvane::doc {
namespace {

NodeRow row(std::string title, std::optional<std::string> content, std::string zone = "body", bool included = true) {
    NodeRow r;
    // The title is copied into the id before it is moved into its own field two lines on; with the
    // order turned round, the id would be taken from a moved-from string.
    r.id = title;
    r.type = "section";
    r.title = std::move(title);
    r.zone = std::move(zone);
    r.content = std::move(content);
    r.included = included;
    return r;
}

// Wraps one paragraph from the inside out in 200 quotations. Each adds an object and an array, so
// with the document's own two levels and the paragraph the value is 403 levels deep, well past the
// limit of 128.
std::string deep_json() {
    std::string deep = R"({"type":"paragraph"})";
    for (int i = 0; i < 200; ++i) deep = R"({"type":"blockquote","content":[)" + deep + "]}";
    return R"({"type":"doc","content":[)" + deep + "]}";
}

TEST(BuildBook, DeeplyNestedHtmlKeepsItsTextAndIsLogged) {
    std::string html;
    for (int i = 0; i < 300; ++i) html += "<div>";
    html += "bottom words";
    for (int i = 0; i < 300; ++i) html += "</div>";
    html += "<p>last words</p>";
    EXPECT_EQ(stored_text(html), "bottom words\nlast words");
    // HTML nested too deeply still builds a book, with one warning, because its text can be kept.
    // JSON nested too deeply fails the whole build instead.
    auto book = build_book({row("Deep", html)});
    ASSERT_TRUE(book.ok()) << book.error();
    ASSERT_EQ(book->warnings.size(), 1u);
    EXPECT_EQ(book->warnings[0], "Section \"Deep\": content nested too deeply was read as its text");
}

TEST(ReadSection, EachStoredFormOnce) {
    struct Case {
        const char* stored;
        std::optional<StoredForm> form;  // none: no section
        const char* text;
    };
    const Case cases[] = {
        {"", std::nullopt, ""},
        {"  \n", std::nullopt, ""},
        {" null ", std::nullopt, ""},
        {R"( {"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Hi"}]}]} )",
         StoredForm::EditorJson, "Hi"},
        {"<p>One <b>two</b></p><p>three</p>", StoredForm::Html, "One two\nthree"},
        {"just words", StoredForm::PlainText, "just words"},
        {"{not json", StoredForm::PlainText, "{not json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SectionRead read = read_section(c.stored);
        // Whether a section exists is asserted first, so the lines below can dereference both
        // optionals once the cases without a form are skipped.
        ASSERT_EQ(read.section.has_value(), c.form.has_value());
        if (!c.form) continue;
        EXPECT_EQ(read.section->form, *c.form);
        EXPECT_EQ(document_text(read.section->document), c.text);
    }
}

TEST(ReadSection, ContentThatDoesNotReadHasAKind) {
    // An error does not by itself mean there is no section: this same input yields a plain-text
    // section in the test above, while the too-deep one yields none.
    SectionRead not_json = read_section("{not json");
    ASSERT_TRUE(not_json.error.has_value());
    EXPECT_EQ(not_json.error->kind, ContentErrorKind::NotJson);
    SectionRead deep = read_section(deep_json());
    ASSERT_TRUE(deep.error.has_value());
    EXPECT_EQ(deep.error->kind, ContentErrorKind::TooDeep);
    EXPECT_FALSE(deep.section.has_value());
    EXPECT_FALSE(read_section("<p>fine</p>").error.has_value());
}

TEST(BuildBook, NodesInOrderExcludedFrontMatterLeftOut) {
    auto book = build_book({row("Cover note", "<p>x</p>", "front_matter", false), row("Dedication", "<p>d</p>", "front_matter"),
                            row("One", std::nullopt), row("Blank", "  "), row("Two", "words")});
    ASSERT_TRUE(book.ok()) << book.error();
    std::vector<std::string> titles;
    for (const BookNode& n : book->nodes) titles.push_back(n.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Dedication", "One", "Blank", "Two"}));
    // With the excluded cover note gone, index 1 is "One", which had no content at all, and index
    // 2 is "Blank", whose two spaces count as stored yet give no content to read.
    EXPECT_FALSE(book->nodes[1].stored);
    EXPECT_TRUE(book->nodes[2].stored);
    EXPECT_FALSE(book->nodes[2].content.has_value());
    ASSERT_TRUE(book->nodes[3].content.has_value());
    EXPECT_EQ(book->nodes[3].content->stored, "words");
    EXPECT_TRUE(book->warnings.empty());
}

TEST(BuildBook, OnePolicyForContentThatDoesNotRead) {
    // Not JSON after all: its characters are the text, and the export log hears of it.
    auto book = build_book({row("Broken", "{\"type\": ")});
    ASSERT_TRUE(book.ok());
    ASSERT_EQ(book->warnings.size(), 1u);
    EXPECT_NE(book->warnings[0].find("\"Broken\""), std::string::npos);
    EXPECT_NE(book->warnings[0].find("Invalid section JSON"), std::string::npos);
    // The stored text ends in a blank and the expected one does not: the fallback trims the ends
    // and keeps all other characters.
    EXPECT_EQ(document_text(book->nodes[0].content->document), "{\"type\":");
    // Too deep to read: a clear error naming the section.
    auto deep = build_book({row("Fine", "<p>x</p>"), row("Deep", deep_json())});
    // One section too deep to read fails the build even though "Fine" before it reads well, so no
    // partial book is returned.
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "Section \"Deep\": Section JSON is nested deeper than 128 levels");
}

TEST(StoredText, WhatAReaderSeesOfEachForm) {
    struct Case {
        const char* stored;
        const char* visible;
    };
    // The expected bytes for the accented letters are split from the "A" after them because a hex
    // escape takes in every hex digit that follows, and "A" is one. The markup case shows that
    // comments and scripts add no words, and the "a < b" case that a lone angle bracket does not
    // turn plain text into HTML.
    const Case cases[] = {
        {R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Hello "},)"
         R"({"type":"text","marks":[{"type":"bold"}],"text":"world"}]},{"type":"paragraph","content":[{"type":"text","text":"Next"}]}]})",
         "Hello world\nNext"},
        {R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"}]}]})",
         "a\nb"},
        {"<p>Fish &amp; chips</p><p>caf&eacute; &#233;&#x41;</p>", "Fish & chips\ncaf\xC3\xA9 \xC3\xA9" "A"},
        {"<h1 class=\"x\">Title</h1><!-- note --><p>Body<br>line</p><script>var paragraph;</script>", "Title\nBody\nline"},
        {"plain text with a < b and AT&T", "plain text with a < b and AT&T"},
        {"{not json", "{not json"},
        {" null ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stored_text(c.stored), c.visible) << c.stored;
}

}  // namespace
}  // namespace olvane::doc
