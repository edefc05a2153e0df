#pragma once
// The fixed book of the backup's golden files and of the backups of earlier
// versions kept under tests/fixtures/backup: front and back matter, a part
// with chapters, a chapter with a text of its own, a top-level section, two
// sections whose file names meet, titles that file names change, and texts
// in the three stored forms with the marks, lists, quotations, code, pictures
// and breaks a section can hold.
#include <optional>
#include <string>
#include <vector>

namespace olvane::testing {

struct FixedNode {
    const char* id;
    const char* type;
    const char* title;
    const char* zone;
    std::optional<std::string> subtype;
    std::optional<std::string> parent;
    long long position;
    std::optional<std::string> content;
    //! Only a file with the line guard keeps this text whole: its lines open
    //! with what the first single-file backups took for headings.
    bool needs_line_guard = false;
};

inline const std::vector<FixedNode>& fixed_book() {
    static const std::vector<FixedNode> nodes{
        {"fm-ded", "section", "Dedication", "front_matter", "dedication", std::nullopt, 0, "<p>For <em>A.</em>, always.</p>"},
        {"p1", "part", "Part One: The Coast", "body", std::nullopt, std::nullopt, 1, std::nullopt},
        {"c1", "chapter", "Arrival?", "body", std::nullopt, "p1", 0,
         "<p>Chapter notes of <strong>their own</strong>.</p>"},
        {"s1", "section", "Scene 1", "body", std::nullopt, "c1", 0,
         R"j({"type":"doc","content":[)j"
         R"j({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"The harbour"}]},)j"
         R"j({"type":"paragraph","content":[{"type":"text","text":"The "},{"type":"text","text":"boat","marks":[{"type":"bold"}]},)j"
         R"j({"type":"text","text":" came in "},{"type":"text","text":"late","marks":[{"type":"italic"}]},{"type":"text","text":", "},)j"
         R"j({"type":"text","text":"under","marks":[{"type":"underline"}]},{"type":"text","text":" a "},)j"
         R"j({"type":"text","text":"grey","marks":[{"type":"strike"}]},{"type":"text","text":" sky; see "},)j"
         R"j({"type":"text","text":"the map","marks":[{"type":"link","attrs":{"href":"https://example.org/map"}}]},)j"
         R"j({"type":"text","text":" and "},{"type":"text","text":"tide()","marks":[{"type":"code"}]},{"type":"text","text":"."}]},)j"
         R"j({"type":"paragraph","content":[{"type":"text","text":"First line"},{"type":"hardBreak"},{"type":"text","text":"second line"}]},)j"
         R"j({"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"Said the keeper."}]}]},)j"
         R"j({"type":"bulletList","content":[)j"
         R"j({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"rope"}]}]},)j"
         R"j({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"salt"}]}]}]},)j"
         R"j({"type":"horizontalRule"},)j"
         R"j({"type":"pageBreak"},)j"
         R"j({"type":"codeBlock","attrs":{"language":"text"},"content":[{"type":"text","text":"tide table\n06:00 high"}]},)j"
         R"j({"type":"paragraph","content":[{"type":"text","text":"After the break."}]}]})j"},
        {"s2", "section", "Scene 2", "body", std::nullopt, "c1", 1,
         "<p>Lists of every kind:</p><ol type=\"a\"><li>first</li><li>second</li></ol>"
         "<ol start=\"3\"><li><p>three</p></li><li><p>four</p></li></ol>"
         "<p><u>Underlined</u> and <strong><em>both</em></strong>.</p>"
         "<p>before</p><div data-page-break=\"\"></div><p>after</p>"},
        {"s3", "section", "Scene 2", "body", std::nullopt, "c1", 2, "<p>The second scene of that name.</p>"},
        {"s4", "section", "Plain", "body", std::nullopt, "c1", 3, "A plain text.\nIts second line.\n\nA new paragraph."},
        {"s5", "section", "Guarded", "body", std::nullopt, "c1", 4,
         "<p>Before.</p><pre><code>#### not a heading\n## nor this</code></pre><p>After.</p>", true},
        {"c2", "chapter", "Chapter 2. ", "body", std::nullopt, "p1", 1, std::nullopt},
        {"s6", "section", "Empty", "body", std::nullopt, "c2", 0, std::nullopt},
        {"s7", "section", "Picture", "body", std::nullopt, "c2", 1,
         "<p>A view:</p><img src=\"asset://local/pictures/coast.png\" alt=\"the coast\"><p>Below it.</p>"},
        {"top", "section", "Interlude", "body", std::nullopt, std::nullopt, 2, "<p>Between the parts.</p>"},
        {"bm", "section", "Afterword", "back_matter", std::nullopt, std::nullopt, 3, "<p>Thanks &amp; bye.</p>"},
    };
    return nodes;
}

}  // namespace olvane::testing
