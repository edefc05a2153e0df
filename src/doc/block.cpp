/*
 * Maps stored node type names to block kinds, gathers the text of a block tree, and works out how
 * an ordered list numbers its items. The functions keep no state and read only what they are
 * given. For lists, `list_numbering` and `list_start` turn the stored attributes into a style and
 * a first number, the two kinds of value `list_number` takes to write an item's number.
 */
#include "doc/block.h"

#include <algorithm>
#include <utility>

#include <string_view>

namespace olvane::doc {

// Names match exactly, case included, so "Paragraph" gives `Other`.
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

// Own text stands for the whole block: inlines and children are then skipped. Otherwise the
// block's inlines come first, then its children, depth first.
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

ListNumbering list_numbering(const Block& list) {
    const std::string type = list.list_type.value_or("");
    if (type == "a") return ListNumbering::LowerAlpha;
    if (type == "A") return ListNumbering::UpperAlpha;
    if (type == "i") return ListNumbering::LowerRoman;
    if (type == "I") return ListNumbering::UpperRoman;
    return ListNumbering::Decimal;
}

// A stored -5 becomes 0; a missing start becomes 1.
std::int64_t list_start(const Block& list) {
    return std::clamp<std::int64_t>(list.start.value_or(1), 0, 999999999);
}

// One paragraph from a "p" element, directly inside any item, makes the whole list loose; deeper
// ones are not looked at.
bool list_is_loose(const Block& list) {
    for (const Block& item : list.children)
        for (const Block& child : item.children)
            if (child.kind == BlockKind::Paragraph && child.source_tag == "p") return true;
    return false;
}

std::string list_number(ListNumbering numbering, std::int64_t n) {
    const bool upper = numbering == ListNumbering::UpperAlpha || numbering == ListNumbering::UpperRoman;
    std::string out;
    // Letters have no zero digit, hence the `v - 1` at each step: 28 gives "b", leaves 1, which
    // puts "a" in front: "ab".
    if ((numbering == ListNumbering::LowerAlpha || numbering == ListNumbering::UpperAlpha) && n > 0) {
        // a … z, aa … az, ba …: as browsers and word processors count.
        for (std::int64_t v = n; v > 0; v = (v - 1) / 26) out.insert(out.begin(), char('a' + (v - 1) % 26));
    } else if ((numbering == ListNumbering::LowerRoman || numbering == ListNumbering::UpperRoman) && n > 0 &&
               n < 4000) {
        // Values must stay in descending order, with pairs such as "cm" as entries of their own,
        // so that taking the largest first works: 1994 gives m, cm, xc, iv.
        static constexpr std::pair<int, const char*> kNumerals[] = {
            {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
            {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
        std::int64_t v = n;
        for (const auto& [value, numeral] : kNumerals)
            for (; v >= value; v -= value) out += numeral;
    } else {
        return std::to_string(n);
    }
    // Digits have already returned above, so only a to z are shifted here.
    if (upper)
        for (char& c : out) c = char(c - 'a' + 'A');
    return out;
}

}  // namespace olvane::doc
