/*
 * Flattens the block tree to text, depth first, adding a separating line feed only where non-empty
 * output does not already end in one.
 */
#include "doc/document.h"

namespace olvane::doc {

namespace {

void append_text(const Block& block, std::string& out) {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    // Own text replaces the block's inlines and children.
    if (block.own_text) {
        out += *block.own_text;
        return;
    }
    for (const Inline& i : block.inlines) {
        if (i.kind == InlineKind::HardBreak) out.push_back('\n');
        else out += i.text;
    }
    for (const Block& child : block.children) append_text(child, out);
}

}  // namespace

std::string document_text(const Document& document) {
    std::string out;
    for (const Block& block : document.blocks) append_text(block, out);
    return out;
}

}  // namespace olvane::doc
