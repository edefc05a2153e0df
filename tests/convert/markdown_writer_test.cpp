// The Markdown writer's single-section file and the backup's section files,
// from each stored form a section can have.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "convert/markdown_writer.h"
#include "doc/book.h"

namespace olvane {
namespace {

using convert::markdown::section_file;
using convert::markdown::section_markdown;

std::optional<doc::Section> section(const std::string& stored) { return doc::read_section(stored).section; }

TEST(MarkdownSectionFile, FrontMatterTitleAndOneClosingLineFeed) {
    EXPECT_EQ(section_file("Say \"hi\"", "The \"Book\"", "2026-12-16", "\n\n  Body *x*  \n\n"),
              "---\ntitle: \"Say \\\"hi\\\"\"\nbook: \"The \\\"Book\\\"\"\ndate: 2026-12-16\n---\n\n"
              "# Say \\\"hi\\\"\n\nBody *x*\n");
    EXPECT_EQ(section_file("T", "B", "d", ""), "---\ntitle: \"T\"\nbook: \"B\"\ndate: d\n---\n\n# T\n\n\n");
}

TEST(MarkdownBackupSection, EveryStoredFormKeepsItsWords) {
    const std::string editor_doc = R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Arrival"}]},
        {"type":"paragraph","content":[{"type":"text","text":"a < b & "},
                                       {"type":"text","text":"bold","marks":[{"type":"bold"}]}]}]})";
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        const char* markdown;
    };
    const Case cases[] = {
        {"no content", std::nullopt, ""},
        {"blank", "  \n ", ""},
        {"null", "null", ""},
        {"editor document", editor_doc, "## Arrival\n\na < b & **bold**"},
        {"html", "<p>5 &lt; 6 and <em>it</em></p>", "5 < 6 and _it_"},
        {"plain text", "plain text < kept", "plain text < kept"},
        {"json that does not parse", "{\"type\":\"doc\",", "{\"type\":\"doc\","},
    };
    for (const auto& c : cases) {
        const auto content = c.stored ? section(*c.stored) : std::nullopt;
        EXPECT_EQ(section_markdown(content), c.markdown) << c.what;
    }
}

}  // namespace
}  // namespace olvane
