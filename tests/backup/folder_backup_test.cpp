// A section file of the folder backup, read back as the restore reads it,
// gives the section the blocks and marks it had, whatever form it was stored in.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "backup/section_text.h"
#include "doc/book.h"

namespace olvane {
namespace {

std::string mark_name(const doc::Mark& m) {
    switch (m.kind) {
        case doc::MarkKind::Bold: return "bold";
        case doc::MarkKind::Italic: return "italic";
        case doc::MarkKind::Underline: return "underline";
        case doc::MarkKind::Strike: return "strike";
        case doc::MarkKind::Code: return "code";
        case doc::MarkKind::Link: return "link(" + m.href.value_or("") + ")";
        default: return m.type_name;
    }
}

// A restore stores HTML, where code excludes every other mark (as in the editor).
std::string marks_of(const doc::Inline& in) {
    const bool code = std::any_of(in.marks.begin(), in.marks.end(), [](const doc::Mark& m) { return m.kind == doc::MarkKind::Code; });
    if (code) return "code";
    std::vector<std::string> names;
    for (const auto& m : in.marks) names.push_back(mark_name(m));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : "+") + n;
    return out;
}

// Runs of white space as one blank: the restored section is HTML, which shows them so.
std::string blanks_as_one(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n';
        if (blank && !out.empty() && out.back() == ' ') continue;
        out.push_back(blank ? ' ' : c);
    }
    return out;
}

// Inline content as runs: neighbours with the same marks joined, a hard break as "⏎".
std::string inlines_of(const std::vector<doc::Inline>& inlines, bool code_block) {
    std::string out, run, run_marks;
    bool open = false;
    auto flush = [&] {
        if (open) out += "[" + run_marks + "]" + (code_block ? run : blanks_as_one(run));
        run.clear();
        open = false;
    };
    for (const auto& in : inlines) {
        if (in.kind == doc::InlineKind::HardBreak) {
            flush();
            out += "\u23CE";
            continue;
        }
        if (in.text.empty()) continue;
        const std::string m = marks_of(in);
        if (open && m != run_marks) flush();
        run_marks = m;
        run += in.text;
        open = true;
    }
    flush();
    return out;
}

// The blocks as one line each, indented by depth: what every writer reads
// of a section. A list item's paragraph says whether the item is tight.
void describe(const std::vector<doc::Block>& blocks, int depth, bool in_item, std::string& out) {
    for (const auto& b : blocks) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        switch (b.kind) {
            case doc::BlockKind::Paragraph:
                out += in_item ? (b.source_tag == "li" ? "tight-paragraph" : "paragraph") : "paragraph";
                break;
            case doc::BlockKind::Heading: out += "heading" + std::to_string(b.level.value_or(0)); break;
            case doc::BlockKind::Blockquote: out += "quote"; break;
            case doc::BlockKind::BulletList: out += "bullets"; break;
            case doc::BlockKind::OrderedList:
                out += "ordered start=" + std::to_string(b.start.value_or(1)) + " type=" + b.list_type.value_or("");
                break;
            case doc::BlockKind::ListItem: out += "item"; break;
            case doc::BlockKind::CodeBlock: out += "code"; break;
            case doc::BlockKind::HorizontalRule: out += "rule"; break;
            case doc::BlockKind::Image: out += "image " + b.image.src.value_or(""); break;
            case doc::BlockKind::PageBreak: out += "page-break"; break;
            default: out += "other " + b.type_name; break;
        }
        if (!b.inlines.empty()) out += " " + inlines_of(b.inlines, b.kind == doc::BlockKind::CodeBlock);
        out += "\n";
        describe(b.children, depth + 1, b.kind == doc::BlockKind::ListItem, out);
    }
}

std::string model_of(std::string_view stored) {
    auto read = doc::read_section(stored);
    std::string out;
    if (read.section) describe(read.section->document.blocks, 0, false, out);
    return out;
}

// What a restore from the folder layout stores for a section stored as `stored`.
std::string restored(std::string_view stored) {
    const std::string file = backup::section_markdown(doc::read_section(stored).section);
    return backup::restored_text(file);
}

struct StoredCase {
    const char* what;
    std::string stored;
};

const StoredCase kStoredForms[] = {
    {"underline in html", "<p>an <u>underlined</u> word and <u><strong>both</strong></u></p>"},
    {"underline in an editor document",
     R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"under","marks":[{"type":"underline"}]},{"type":"text","text":" plain"}]}]})"},
    {"bold and italic around code",
     "<p><strong><code>bold code</code></strong>, <em><code>it code</code></em> and <strong><em><code>both</code></em></strong></p>"},
    {"bold and italic across a code span", "<p><strong>see <code>x</code> here</strong> and <em>a <code>b</code> c</em></p>"},
    {"bold code in an editor document",
     R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"run","marks":[{"type":"bold"}]},{"type":"text","text":"code","marks":[{"type":"code"},{"type":"bold"}]},{"type":"text","text":" end","marks":[{"type":"bold"}]}]}]})"},
    {"letter-numbered list", "<ol type=\"a\"><li>one</li><li>two</li></ol>"},
    {"capital letters from three", "<ol type=\"A\" start=\"3\"><li>three</li><li>four</li></ol>"},
    {"roman numerals", "<ol type=\"i\"><li>one</li><li>two</li></ol>"},
    {"tight list", "<ul><li>a</li><li>b</li></ul>"},
    {"loose list", "<ul><li><p>a</p></li><li><p>b</p></li></ul>"},
    {"loose ordered list", "<ol><li><p>a</p></li><li><p>b</p></li></ol>"},
    {"tight list holding a list", "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>"},
    {"plain text with line breaks", "first line\nsecond line\n\nnext paragraph\nits second line"},
    {"plain text with a heading marker inside", "a line\n#### not a heading\nand the line after"},
    {"plain text beginning with a heading marker", "#### Hash\nthe line after\n\nnext paragraph"},
    {"page break as the markdown export writes it",
     "<p>before</p><div style=\"page-break-after: always\"></div><p>after</p>"},
    {"page break in an editor document",
     R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"before"}]},{"type":"pageBreak"},{"type":"paragraph","content":[{"type":"text","text":"after"}]}]})"},
    {"page break of the editor", "<p>before</p><div data-page-break=\"\"></div><p>after</p>"},
};

// What a folder restore once changed: each comes back with exactly its blocks, marks and text.
const StoredCase kExactForms[] = {
    {"runs of blanks", R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"  two  blanks   three "}]}]})"},
    {"neighbouring marks",
     R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"bold ","marks":[{"type":"bold"}]},{"type":"text","text":"both","marks":[{"type":"bold"},{"type":"italic"}]},{"type":"text","text":" italic","marks":[{"type":"italic"}]}]}]})"},
    {"a tight list then a loose one", "<ul><li>a</li><li>b</li></ul><ul><li><p>c</p></li><li><p>d</p></li></ul>"},
    {"a loose list of one item", "<ol><li><p>only</p></li></ol>"},
    {"an empty link", R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"nowhere","marks":[{"type":"link","attrs":{"href":""}}]}]}]})"},
    {"a plain-text heading over two lines", "#### Scene 1\nwater\n\nnext"},
    {"a break at the end of a paragraph",
     R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"end"},{"type":"hardBreak"}]}]})"},
    {"an empty paragraph", R"({"type":"doc","content":[{"type":"paragraph"},{"type":"paragraph","content":[{"type":"text","text":"x"}]}]})"},
    {"code indented by a tab", "<pre><code>\tindented\n  two</code></pre>"},
    {"code indented by a tab in a quotation, blanks at its lines' ends",
     "<blockquote><pre><code>\t#### then tail \n- word [x]\t</code></pre></blockquote>"},
    {"code with blanks at its lines' ends in a quotation", "<blockquote><pre><code>one  \n two \n\nend</code></pre></blockquote>"},
    {"a plain-text heading holding an address in angle brackets after a blank", "### < word:\n># and more"},
    {"an address in angle brackets after a blank", "<p>see &lt; w:b&gt; here</p>"},
    {"a mail address in angle brackets opening with a digit", "<p>mail &lt;1a@b.c&gt; here</p>"},
    {"code holding a carriage return",
     R"({"type":"doc","content":[{"type":"codeBlock","content":[{"type":"text","text":"one\rtwo \r\nthree"}]}]})"},
    {"code indented by a tab in a list", "<ul><li><p>item</p><pre><code>\tone \n\n\ttwo</code></pre></li></ul>"},
};

class FolderBackupExact : public ::testing::TestWithParam<StoredCase> {};

TEST_P(FolderBackupExact, RestoredSectionHasExactlyItsBlocksMarksAndText) {
    const StoredCase& c = GetParam();
    const auto read = doc::read_section(c.stored);
    ASSERT_TRUE(read.section) << c.what;
    const std::string file = backup::section_markdown(read.section);
    const std::string stored = backup::restored_text(file);
    const auto again = doc::read_section(stored);
    ASSERT_TRUE(again.section) << c.what;
    EXPECT_EQ(backup::section_outline(again.section->document), backup::section_outline(read.section->document))
        << c.what << "\nfile:\n" << file << "\nrestored: " << stored;
}

INSTANTIATE_TEST_SUITE_P(StoredForms, FolderBackupExact, ::testing::ValuesIn(kExactForms));

class FolderBackupForms : public ::testing::TestWithParam<StoredCase> {};

TEST_P(FolderBackupForms, RestoredSectionHasTheBlocksAndMarksItHad) {
    const StoredCase& c = GetParam();
    const std::string original = model_of(c.stored);
    ASSERT_FALSE(original.empty()) << c.what;
    const std::string html = restored(c.stored);
    EXPECT_EQ(model_of(html), original) << c.what << "\nfile:\n"
                                        << backup::section_markdown(doc::read_section(c.stored).section)
                                        << "\nrestored: " << html;
}

INSTANTIATE_TEST_SUITE_P(StoredForms, FolderBackupForms, ::testing::ValuesIn(kStoredForms));

}  // namespace
}  // namespace olvane
