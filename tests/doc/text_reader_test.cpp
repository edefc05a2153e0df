/*
 * Checks how plain text is cut into headings and paragraphs at empty lines, with single newlines
 * kept as hard breaks, and how front matter names map to kinds and back.
 */
#include <gtest/gtest.h>

#include "doc/front_matter.h"
#include "doc/text_reader.h"

namespace olvane::doc {
namespace {

TEST(TextReader, PiecesHeadingsAndLineBreaks) {
    Document d = read_plain_text("# Title\n\nline one\nline two\n\n\n\n#### Four\n\n##### five\n\n   \n\n#NoSpace");
    // The piece holding only blanks gives no block, and extra newlines add none, so five remain.
    ASSERT_EQ(d.blocks.size(), 5u);
    EXPECT_EQ(d.blocks[0].kind, BlockKind::Heading);
    EXPECT_EQ(d.blocks[0].level, 1u);
    EXPECT_EQ(block_text(d.blocks[0]), "Title");
    ASSERT_EQ(d.blocks[1].inlines.size(), 3u);
    EXPECT_EQ(d.blocks[1].inlines[1].kind, InlineKind::HardBreak);
    EXPECT_EQ(d.blocks[2].level, 4u);
    // Headings end at four signs, and "#NoSpace" lacks the blank after its sign, so both stay
    // paragraphs with their signs as text.
    EXPECT_EQ(d.blocks[3].kind, BlockKind::Paragraph);
    EXPECT_EQ(block_text(d.blocks[3]), "##### five");
    EXPECT_EQ(d.blocks[4].kind, BlockKind::Paragraph);
}

TEST(TextReader, CarriageReturnsKeepOneParagraph) {
    Document d = read_plain_text("a\r\n\r\nb");
    // A carriage return stands between the two line feeds, so they do not form an empty line and
    // nothing is split.
    ASSERT_EQ(d.blocks.size(), 1u);
    EXPECT_EQ(block_text(d.blocks[0]), "ab");
}

TEST(TextReader, BlankIsEmptyAndMarkupIsText) {
    EXPECT_TRUE(read_plain_text(" \n\t\n ").blocks.empty());
    Document d = read_plain_text("5 < 6 <b>x</b>");
    EXPECT_EQ(block_text(d.blocks[0]), "5 < 6 <b>x</b>");
}

TEST(FrontMatter, KindsRoundTrip) {
    EXPECT_EQ(front_matter_kind("copyright"), FrontMatterKind::Copyright);
    EXPECT_EQ(front_matter_name(FrontMatterKind::HalfTitle), "half_title");
    EXPECT_FALSE(front_matter_kind("page_break").has_value());
    // Names match by exact case.
    EXPECT_FALSE(front_matter_kind("Copyright").has_value());
}

}  // namespace
}  // namespace olvane::doc
