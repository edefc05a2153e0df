// Generates a book from the input, writes it as both backup layouts and
// reads it back: every node's stored text comes back from the single file
// exactly (trimmed), and every section file reads back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "backup_property.h"
#include "doc/content_reader.h"

using namespace olvane;

namespace {

[[noreturn]] void failed(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "property failed: %s\n--- expected\n%s\n--- got\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    fuzz::Draw draw([&]() -> std::uint32_t { return at < size ? data[at++] : 0; });
    const std::vector<fuzz::GeneratedNode> nodes = fuzz::generate_book(draw, 12);

    // The book as the single-file backup reads it: each stored text trimmed, with its form.
    doc::Book book;
    for (const auto& n : nodes) {
        doc::BookNode& node = book.nodes.emplace_back();
        node.id = n.id;
        node.type = n.type;
        node.title = n.title;
        node.zone = n.zone;
        node.subtype = n.subtype;
        if (auto text = fuzz::expected_text(n.content)) {
            doc::Section kept;
            kept.stored = *text;
            kept.form = doc::stored_form(kept.stored);
            node.content = std::move(kept);
        }
    }
    const std::string file = convert::markdown::backup_markdown(book, {"Book\n## not a part", "Ada", "now", "manual"});
    const auto texts = convert::backup_text::read_backup_file(file);
    if (texts.size() != nodes.size()) failed("one text per node", std::to_string(nodes.size()), file);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (texts[i].type != nodes[i].type) failed("the node's type", nodes[i].type, texts[i].type);
        if (texts[i].title != convert::backup_text::one_line(nodes[i].title)) failed("the node's title", nodes[i].title, texts[i].title);
        const std::string expected = fuzz::expected_text(nodes[i].content).value_or("");
        if (texts[i].body != expected) failed("the stored text", expected, texts[i].body);
    }

    for (const auto& n : nodes) {
        if (!n.content) continue;
        const std::string markdown = fuzz::folder_markdown(*n.content);
        const std::string again = fuzz::folder_round_trip(markdown);
        if (fuzz::blanks_as_one(again) != fuzz::blanks_as_one(markdown))
            failed("the section file reads back as its text", *n.content + "\n--- as Markdown\n" + markdown, again);
    }
    return 0;
}
