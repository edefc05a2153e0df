#include "doc/block.h"

#include <string_view>

namespace olvane::doc {

BlockKind block_kind_from_name(std::string_view name) {
    if (name == "paragraph") return BlockKind::Paragraph;
    if (name == "heading") return BlockKind::Heading;
    if (name == "blockquote") return BlockKind::Blockquote;
    if (name == "bulletList") return BlockKind::BulletList;
    if (name == "orderedList") return BlockKind::OrderedList;
    if (name == "listItem") return BlockKind::ListItem;
    if (name == "codeBlock") return BlockKind::CodeBlock;
    if (name == "horizontalRule") return BlockKind::HorizontalRule;
    if (name == "image") return BlockKind::Image;
    if (name == "pageBreak") return BlockKind::PageBreak;
    if (name == "chapter") return BlockKind::Chapter;
    return BlockKind::Other;
}

bool holds_inlines(BlockKind kind) {
    return kind == BlockKind::Paragraph || kind == BlockKind::Heading || kind == BlockKind::CodeBlock ||
           kind == BlockKind::Chapter;
}

std::string inline_text(const std::vector<Inline>& inlines) {
    std::string out;
    for (const Inline& i : inlines) out += i.text;
    return out;
}

namespace {

void append_block_text(const Block& block, std::string& out) {
    if (block.own_text) {
        out += *block.own_text;
        return;
    }
    out += inline_text(block.inlines);
    for (const Block& child : block.children) append_block_text(child, out);
}

}  // namespace

std::string block_text(const Block& block) {
    std::string out;
    append_block_text(block, out);
    return out;
}

}  // namespace olvane::doc
