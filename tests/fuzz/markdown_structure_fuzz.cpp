// Feeds arbitrary text through the Markdown structure reader, the tree
// builder and the HTML conversion, and checks what every preview promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/import_preview.h"
#include "import/markdown_structure.h"

using namespace olvane::import;

namespace {

void check(const std::vector<ImportNode>& nodes, int depth) {
    for (const auto& n : nodes) {
        if (n.level != "part" && n.level != "chapter" && n.level != "section") std::abort();
        if (n.level == "section" && !n.children.empty()) std::abort();
        if (depth > 2) std::abort();
        check(n.children, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto headings = parse_markdown_structure(text);
    for (const auto& h : headings)
        if (!h.opening && (h.level < 1 || h.level > 6)) std::abort();
    auto tree = build_import_tree(std::move(headings));
    check(tree.structure, 0);
    (void)count_nodes(tree.structure);
    (void)format_inline(text);
    // The whole reader of a file: front matter, the limits, plain-text lines.
    MarkdownLimits small{5'000, 500, 1u << 20, 20'000};
    for (bool plain : {false, true})
        if (auto whole = markdown_to_import_tree(std::string(text), MarkdownOptions{plain, {}, small}))
            check(whole->structure, 0);
    return 0;
}
