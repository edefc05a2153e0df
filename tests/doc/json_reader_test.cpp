/*
 * Checks how editor JSON becomes the document model, both from an already parsed value and from
 * text, and how stored content is told apart as JSON, HTML or plain text before it is read.
 * Malformed members are treated as absent rather than as errors; only text that is not JSON and
 * nesting past the limit make a read fail. Several tests look at the blocks and at document_text
 * together, because a word held in the wrong place could be lost or seen twice by code that walks
 * the model.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc/content_reader.h"
#include "doc/json_reader.h"

namespace olvane::doc {
namespace {

using nlohmann::json;

TEST(JsonReader, ReadsBlocksInlinesMarksAndAttributes) {
    const json d = json::parse(R"({"type":"doc","content":[
      {"type":"heading","attrs":{"level":3,"textAlign":"center","lineHeight":"1.5"},"content":[{"type":"text","text":"Title"}]},
      {"type":"paragraph","attrs":{"indent":true,"textAlign":null,"lineHeight":null},"content":[
        {"type":"text","text":"bold","marks":[{"type":"bold"},{"type":"italic"}]},
        {"type":"hardBreak"},
        {"type":"text","text":"link","marks":[{"type":"link","attrs":{"href":"https://x.org","target":"_blank","rel":null,"class":"editor-link","title":null}}]},
        {"type":"text","text":"styled","marks":[{"type":"textStyle","attrs":{"fontFamily":"Lora","color":"#dc2626","fontSize":"14"}},{"type":"highlight","attrs":{"color":"#fef08a"}}]}]},
      {"type":"orderedList","attrs":{"start":3,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"item"}]}]}]},
      {"type":"image","attrs":{"src":"data:image/png;base64,AAAA","alt":"A","title":null,"width":120,"height":null}},
      {"type":"pageBreak"},{"type":"horizontalRule"},
      {"type":"codeBlock","attrs":{"language":"js"},"content":[{"type":"text","text":"x = 1"}]},
      {"type":"blockquote","content":[{"type":"paragraph"}]},
      {"type":"callout","content":[{"type":"paragraph","content":[{"type":"text","text":"inner"}]}]}]})");
    auto r = read_editor_json(d);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& b = r->blocks;
    // Every entry of the content array gives one block, including the unknown callout at the end,
    // so the indexes below follow the order of the JSON.
    ASSERT_EQ(b.size(), 9u);
    EXPECT_EQ(b[0].kind, BlockKind::Heading);
    EXPECT_EQ(b[0].level, 3u);
    EXPECT_EQ(b[0].text_align, "center");
    EXPECT_EQ(b[0].line_height, "1.5");
    EXPECT_EQ(b[1].kind, BlockKind::Paragraph);
    EXPECT_TRUE(b[1].indent);
    EXPECT_FALSE(b[1].text_align.has_value());
    ASSERT_EQ(b[1].inlines.size(), 4u);
    EXPECT_EQ(b[1].inlines[0].marks.size(), 2u);
    // Marks keep the order in which the JSON lists them, here bold before italic.
    EXPECT_EQ(b[1].inlines[0].marks[0].kind, MarkKind::Bold);
    EXPECT_EQ(b[1].inlines[1].kind, InlineKind::HardBreak);
    EXPECT_EQ(b[1].inlines[2].marks[0].href, "https://x.org");
    // An attribute that is null in the JSON is the same as one left out, so the optional has no
    // value instead of holding an empty or "null" string.
    EXPECT_FALSE(b[1].inlines[2].marks[0].rel.has_value());
    const Mark& style = b[1].inlines[3].marks[0];
    EXPECT_EQ(style.kind, MarkKind::TextStyle);
    EXPECT_EQ(style.font_family, "Lora");
    EXPECT_EQ(style.font_size, "14");
    EXPECT_EQ(style.color, "#dc2626");
    // A highlight and a text style use the same colour field, so the kind of the mark decides what
    // the colour applies to: text in the first mark of this run, background in the second.
    EXPECT_EQ(b[1].inlines[3].marks[1].color, "#fef08a");
    EXPECT_EQ(b[2].kind, BlockKind::OrderedList);
    EXPECT_EQ(b[2].start, 3);
    ASSERT_EQ(b[2].children.size(), 1u);
    EXPECT_EQ(b[2].children[0].kind, BlockKind::ListItem);
    EXPECT_EQ(block_text(b[2]), "item");
    EXPECT_EQ(b[3].kind, BlockKind::Image);
    EXPECT_EQ(b[3].image.src, "data:image/png;base64,AAAA");
    // The width is a number in the JSON and text in the model.
    EXPECT_EQ(b[3].image.width, "120");
    EXPECT_EQ(b[4].kind, BlockKind::PageBreak);
    EXPECT_EQ(b[5].kind, BlockKind::HorizontalRule);
    EXPECT_EQ(b[6].language, "js");
    EXPECT_EQ(block_text(b[6]), "x = 1");
    EXPECT_EQ(b[7].kind, BlockKind::Blockquote);
    // A type the reader does not know is kept as Other with its name, and its children are read as
    // usual, so the words inside still reach block_text.
    EXPECT_EQ(b[8].kind, BlockKind::Other);
    EXPECT_EQ(b[8].type_name, "callout");
    EXPECT_EQ(block_text(b[8]), "inner");
}

TEST(JsonReader, WrongTypesCountAsAbsent) {
    const json d = json::parse(R"({"type":"doc","content":[3,"s",
      {"type":"heading","attrs":{"level":-1}},{"type":"heading","attrs":{"level":2.0}},{"type":"heading","attrs":"x"},
      {"type":"paragraph","attrs":{"indent":"yes","lineHeight":1.5},"content":{"x":1}},
      {"type":"paragraph","content":[7,{"text":5},{"type":"text","text":"ok","marks":"bold"}]}]})");
    auto r = read_editor_json(d);
    ASSERT_TRUE(r.ok());
    const auto& b = r->blocks;
    // Of the seven entries the bare number and the bare string are dropped, as they are not
    // objects; the three headings and two paragraphs remain.
    ASSERT_EQ(b.size(), 5u);
    // A negative level, a level written as 2.0, which the JSON parser holds as a floating-point
    // number, and attributes that are not an object all leave the level unset. The blocks
    // themselves stay.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(b[i].level.has_value()) << i;
    // The types must match exactly: the string "yes" is no boolean, the number 1.5 is no line
    // height because that is expected as a string, and an object in place of the content array
    // counts as no content.
    EXPECT_FALSE(b[3].indent);
    EXPECT_FALSE(b[3].line_height.has_value());
    EXPECT_TRUE(b[3].inlines.empty());
    // The bare 7 is dropped, but the object without a type stays as an inline of kind Other. Its
    // text is a number and so is not taken, which own_text being false shows. The marks of the
    // last run are a string, not an array, and are ignored.
    ASSERT_EQ(b[4].inlines.size(), 2u);
    EXPECT_EQ(b[4].inlines[0].kind, InlineKind::Other);
    EXPECT_FALSE(b[4].inlines[0].own_text);
    EXPECT_EQ(b[4].inlines[1].text, "ok");
    EXPECT_TRUE(b[4].inlines[1].marks.empty());
}

// A known block's own "text" member is read once, here, as the block's text
// when it holds nothing else; every reader of the model (search, counts,
// writers) then sees the same words.
TEST(JsonReader, AKnownBlocksOwnTextIsItsTextWhenItHoldsNothingElse) {
    struct Case {
        const char* node;
        std::string text;  // what search sees, with the block's text in its place
        std::vector<BlockKind> path;  // the kinds down to the block that holds the run
    };
    const std::vector<Case> cases = {
        {R"({"type":"paragraph","text":"own words"})", "own words", {BlockKind::Paragraph}},
        {R"({"type":"paragraph","text":"own words","content":[]})", "own words", {BlockKind::Paragraph}},
        {R"({"type":"heading","attrs":{"level":2},"text":"own words"})", "own words", {BlockKind::Heading}},
        {R"({"type":"codeBlock","text":"own words"})", "own words", {BlockKind::CodeBlock}},
        {R"({"type":"blockquote","text":"own words"})", "own words", {BlockKind::Blockquote, BlockKind::Paragraph}},
        {R"({"type":"bulletList","text":"own words"})", "own words",
         {BlockKind::BulletList, BlockKind::ListItem, BlockKind::Paragraph}},
        {R"({"type":"listItem","text":"own words"})", "own words", {BlockKind::ListItem, BlockKind::Paragraph}},
        // Content present: the content is the text, as the editor shows it.
        {R"({"type":"paragraph","text":"hidden","content":[{"type":"text","text":"shown"}]})", "shown", {BlockKind::Paragraph}},
        {R"({"type":"blockquote","text":"hidden","content":[{"type":"paragraph","content":[{"type":"text","text":"shown"}]}]})",
         "shown", {BlockKind::Blockquote, BlockKind::Paragraph}},
        // A rule, picture or page break holds no text, nor content the editor never shows.
        {R"({"type":"horizontalRule","text":"hidden"})", "", {}},
        {R"({"type":"horizontalRule","content":[{"type":"paragraph","content":[{"type":"text","text":"hidden"}]}]})", "", {}},
        {R"({"type":"image","attrs":{"alt":"a"},"content":[{"type":"text","text":"hidden"}]})", "", {}},
        {R"({"type":"pageBreak","content":[{"type":"text","text":"hidden"}]})", "", {}},
    };
    for (const Case& c : cases) {
        const std::string stored = std::string(R"({"type":"doc","content":[)") + c.node + "]}";
        auto r = read_editor_json(json::parse(stored));
        ASSERT_TRUE(r.ok()) << stored;
        ASSERT_EQ(r->blocks.size(), 1u) << stored;
        EXPECT_EQ(document_text(*r), c.text) << stored;
        // Follows the expected kinds downwards, one only child at a time. For the bulleted list
        // the pointer moves twice, from list to item to paragraph, and ends on the block that must
        // hold the run.
        const Block* at = &r->blocks[0];
        for (std::size_t i = 0; i < c.path.size(); ++i) {
            EXPECT_EQ(at->kind, c.path[i]) << stored;
            // Once the words have become a run, no block on the way may still carry them, or code
            // that reads both places would count them twice.
            EXPECT_FALSE(at->own_text.has_value()) << stored;
            // The last kind in the path has no step below it: its inlines are checked after the
            // loop, not its children.
            if (i + 1 < c.path.size()) {
                ASSERT_EQ(at->children.size(), 1u) << stored;
                at = &at->children[0];
            }
        }
        // An empty path marks the cases whose block may hold no words: rule, picture and page
        // break. They must have neither text of their own nor children, even where the JSON gave
        // them content.
        if (!c.path.empty()) {
            ASSERT_EQ(at->inlines.size(), 1u) << stored;
            EXPECT_EQ(at->inlines[0].kind, InlineKind::Text) << stored;
            // On an inline, own_text is a flag that the run's text is its own, while on a block it
            // is an optional string. It is true for ordinary text runs too, so the cases with
            // content present pass this check as well.
            EXPECT_TRUE(at->inlines[0].own_text) << stored;
            EXPECT_EQ(at->inlines[0].text, c.text) << stored;
        } else {
            EXPECT_FALSE(r->blocks[0].own_text.has_value()) << stored;
            EXPECT_TRUE(r->blocks[0].children.empty()) << stored;
        }
    }
    // An unknown node keeps its own text as such.
    auto other = read_editor_json(json::parse(R"({"type":"doc","content":[{"type":"callout","text":"kept"}]})"));
    ASSERT_TRUE(other.ok());
    // With an unknown type the reader cannot tell which child should hold the words, so they stay
    // on the block instead of moving into a run.
    EXPECT_EQ(other->blocks[0].own_text, "kept");

    // The words of an unknown inline node are a run of text with its marks; a line break holds none.
    auto inlines = read_editor_json(json::parse(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"a "},
        {"type":"mention","marks":[{"type":"bold"}],"content":[{"type":"text","text":"Bob"}]},
        {"type":"emoji","text":"!"},{"type":"hardBreak","text":"x"},{"type":"mention","attrs":{"id":"7"}}]}]})"));
    ASSERT_TRUE(inlines.ok());
    const auto& runs = inlines->blocks[0].inlines;
    ASSERT_EQ(runs.size(), 5u);
    // The mention gives "Bob" from its content and the emoji "!" from its own text. The break adds
    // only its newline, not the "x" it carries, and the last mention, which has just an id, adds
    // nothing.
    EXPECT_EQ(document_text(*inlines), "a Bob!\n");
    // These two runs reach the same form by different ways: index 1 from nested content, index 2
    // from a text member.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(runs[i].kind, InlineKind::Text) << i;
        EXPECT_TRUE(runs[i].own_text) << i;
    }
    EXPECT_EQ(runs[1].type_name, "mention");
    ASSERT_EQ(runs[1].marks.size(), 1u);
    EXPECT_EQ(runs[1].marks[0].kind, MarkKind::Bold);
    EXPECT_EQ(runs[3].kind, InlineKind::HardBreak);
    EXPECT_FALSE(runs[3].own_text);
    // Without words an unknown inline cannot become a text run, so it stays in the list as Other
    // and keeps its place.
    EXPECT_EQ(runs[4].kind, InlineKind::Other);
}

TEST(JsonReader, RootWithoutContentIsEmpty) {
    // A root without a usable content array is an empty document and not an error, even when the
    // root is an array or a number.
    for (const char* text : {R"({"type":"doc"})", R"({"type":"doc","content":{}})", "[]", "5"}) {
        auto r = read_editor_json(json::parse(text));
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_TRUE(r->blocks.empty()) << text;
    }
}

// Builds valid JSON whose depth is twice the number of levels plus five: two for the document, and
// three for the paragraph, its content array and the text object. So 60 levels give a depth of 125
// and 70 give 145.
std::string nested_quotes(int levels) {
    std::string s = R"({"type":"doc","content":[)";
    for (int i = 0; i < levels; ++i) s += R"({"type":"blockquote","content":[)";
    s += R"({"type":"paragraph","content":[{"type":"text","text":"deep"}]})";
    for (int i = 0; i < levels; ++i) s += "]}";
    return s + "]}";
}

TEST(JsonReader, NestingPastTheLimitIsAClearError) {
    // Each quotation level is an object and an array: 63 levels stay within 128.
    auto ok = read_editor_json_text(nested_quotes(60));
    ASSERT_TRUE(ok.ok()) << ok.error();
    // At this size the limit has to be met while the text is being read, and the result must be
    // the ordinary error rather than a crash from recursion.
    auto deep = read_editor_json_text(nested_quotes(100000));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "Section JSON is nested deeper than 128 levels");
    // The limit also holds for a value parsed elsewhere, which never went through the text reader,
    // and the message is the same for both ways in.
    auto parsed = json::parse(nested_quotes(70));
    auto value = read_editor_json(parsed);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error(), "Section JSON is nested deeper than 128 levels");
}

TEST(JsonReader, DepthBoundary) {
    // The first array is level 1 and the loop adds 127 more, which makes exactly 128: allowed. One
    // more array gives 129 and is refused. A scalar adds no level, so it is not deeper than 1.
    json v = json::array();
    for (int i = 1; i < 128; ++i) v = json::array({v});
    EXPECT_FALSE(json_deeper_than(v, 128));
    EXPECT_TRUE(json_deeper_than(json::array({v}), 128));
    EXPECT_FALSE(json_deeper_than(json("scalar"), 1));
}

TEST(JsonReader, FlatteningKeepsDeepTextWithoutTheLimit) {
    JsonReadOptions o;
    // Zero switches the depth limit off, which lets the 5000 quotations through. What keeps the
    // model shallow is then flatten_below, which turns everything under that depth into text.
    o.max_json_depth = 0;
    o.flatten_below = 5;
    auto r = read_editor_json_text(nested_quotes(5000), o);
    ASSERT_TRUE(r.ok());
    // Goes down through first children until a block holds text of its own. With flatten_below at
    // 5 that takes six steps, and the block reached carries the word from the very bottom.
    const Block* b = &r->blocks[0];
    int levels = 0;
    while (!b->own_text && !b->children.empty()) b = &b->children[0], ++levels;
    EXPECT_EQ(levels, 6);
    EXPECT_EQ(b->own_text, "deep");
}

TEST(JsonReader, InvalidJsonNamesTheParserMessage) {
    auto r = read_editor_json_text("{oops");
    ASSERT_FALSE(r.ok());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The size check after it makes sure that the parser's own message follows.
    EXPECT_EQ(r.error().rfind("Invalid section JSON: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("Invalid section JSON: ").size());
}

TEST(ContentReader, TellsTheThreeFormsApart) {
    // Leading white space does not hide the form: the blanks before the brace and the newline
    // before the tag are skipped. Empty input counts as plain text.
    EXPECT_EQ(stored_form("  {\"type\":\"doc\"}"), StoredForm::EditorJson);
    EXPECT_EQ(stored_form("\n<p>x</p>"), StoredForm::Html);
    EXPECT_EQ(stored_form("plain"), StoredForm::PlainText);
    EXPECT_EQ(stored_form(""), StoredForm::PlainText);

    auto json_doc = read_content(R"( {"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]} )");
    ASSERT_TRUE(json_doc.ok());
    EXPECT_EQ(document_text(*json_doc), "a");
    auto html = read_content("<p>b</p>");
    ASSERT_TRUE(html.ok());
    EXPECT_EQ(document_text(*html), "b");
    auto text = read_content("c\n\nd");
    ASSERT_TRUE(text.ok());
    // The empty line parts two paragraphs, and document_text puts a single newline between blocks,
    // so one of the two newlines is gone.
    EXPECT_EQ(document_text(*text), "c\nd");
    // Here the caller gets the error itself; there is no quiet fall back to plain text.
    EXPECT_FALSE(read_content("{not json").ok());
}

}  // namespace
}  // namespace olvane::doc
