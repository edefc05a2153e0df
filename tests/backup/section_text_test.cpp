// The backup's section files, from each stored form a section can have.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backup/section_text.h"
#include "doc/book.h"

namespace olvane {
namespace {

using backup::section_markdown;

// Passes a stored text through the same reader for every form and keeps just its `section` member.
// That member is itself optional, so a stored text may yield no section at all.
std::optional<doc::Section> section(const std::string& stored) { return doc::read_section(stored).section; }

TEST(BackupSectionFile, EveryStoredFormKeepsItsWords) {
    const std::string editor_doc = R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Arrival"}]},
        {"type":"paragraph","content":[{"type":"text","text":"a < b & "},
                                       {"type":"text","text":"bold","marks":[{"type":"bold"}]}]}]})";
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        const char* markdown;
    };
    // The expected texts also pin the escaping: the `<` and `&` of the editor document stay bare,
    // and `&lt;` in the html row is decoded to `<` and not escaped again.
    const Case cases[] = {
        {"no content", std::nullopt, ""},
        {"blank", "  \n ", ""},
        {"null", "null", ""},
        {"editor document", editor_doc, "## Arrival\n\na < b & **bold**"},
        {"html", "<p>5 &lt; 6 and <em>it</em></p>", "5 < 6 and _it_"},
        {"plain text", "plain text < kept", "plain text < kept"},
        {"json that does not parse", "{\"type\":\"doc\",", "{\"type\":\"doc\","},
        // What Markdown has no mark for goes as the HTML that carries it.
        {"underline and a lettered list", "<p><u>under</u> line</p><ol type=\"a\"><li>x</li></ol>",
         "<u>under</u> line\n\n<ol type=\"a\">\n\n1. x\n\n</ol>"},
    };
    for (const auto& c : cases) {
        // A row without a stored value skips the reader and hands over an empty optional, which
        // must give "". The blank and "null" rows do go through the reader and must end the same
        // way.
        const auto content = c.stored ? section(*c.stored) : std::nullopt;
        EXPECT_EQ(section_markdown(content), c.markdown) << c.what;
    }
}

}  // namespace
}  // namespace olvane
