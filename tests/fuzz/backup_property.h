#pragma once
// The backup round trip as a property, shared by the fuzz target and the
// native test suite: a generated book (parts, chapters, sections, front and
// back matter; editor JSON, HTML and plain text; lines that begin with "#",
// "##", "###", "####" and "---", code, quotations, tight and loose lists side
// by side, neighbouring marks, empty links, runs of blanks, plain-text
// headings over several lines) written as a backup comes back with every
// text as it was stored (the folder layout: with the same blocks, marks and
// text, see `backup::section_outline`); and after the
// edits a writer makes (renames, new sections, moves, changed texts) a
// restore gives every node the backup held its backed-up text and leaves
// every other node's text as it is.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/backup_file.h"
#include "backup/section_text.h"
#include "doc/document.h"
#include "doc/book.h"
#include "utils/white_space.h"

namespace olvane::fuzz {

//! Where the choices come from: a fuzzer's bytes or a seeded generator.
class Draw {
public:
    explicit Draw(std::function<std::uint32_t()> next) : next_(std::move(next)) {}
    //! A number below `n` (0 for n of 0).
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next_() % n; }
    bool chance(std::uint32_t in) { return below(in) == 0; }
    template <class T>
    const T& pick(const std::vector<T>& options) {
        return options[below(static_cast<std::uint32_t>(options.size()))];
    }

private:
    std::function<std::uint32_t()> next_;
};

//! One node of a generated book, in the store's terms.
struct GeneratedNode {
    std::string id, type, title, zone = "body";
    std::optional<std::string> subtype;
    std::optional<std::string> parent;
    std::int64_t position = 0;
    std::optional<std::string> content;
};

namespace detail {

// Words and the line openings that once cut a backup, and characters that
// are markup in Markdown or HTML.
inline const std::vector<std::string> kAtoms{
    "word", "Snowfall", "flats", "#", "##", "###", "####", "#####", "---", "***", "\\", "\\#", "*", "_", "__",
    "`", "~~", "[x]", ">", "- ", "1.", "<", "&", "&amp;", "\"", "'", ":", "ü", "日本", "—", "a_b_c", "#### then check",
    "## Part", "### Chapter", "\\pagebreak", "  ", "|", "+", "a  b", " lead", "tail ", "\t", "&#32;", "<u>", "`x`"};

inline std::string words(Draw& d, std::uint32_t most) {
    std::string out;
    const std::uint32_t n = 1 + d.below(most);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i) out += d.chance(3) ? "" : " ";
        out += d.pick(kAtoms);
    }
    return out;
}

// Lines for code and plain text: some open with what a heading or a rule would.
inline std::string line(Draw& d) {
    static const std::vector<std::string> openings{"", "", "# ", "## ", "### ", "#### ", "---", "\\#### ", "> ", "- ", "    "};
    return d.pick(openings) + words(d, 5);
}

inline std::string escape_html(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out.push_back(c);
    }
    return out;
}

// A run of text with marks, as HTML and as editor JSON.
inline void run(Draw& d, std::string& html, nlohmann::json& inlines) {
    static const std::vector<std::pair<const char*, const char*>> marks{
        {"strong", "bold"}, {"em", "italic"}, {"s", "strike"}, {"code", "code"}, {"u", "underline"}, {"a", "link"}};
    std::vector<std::pair<const char*, const char*>> on;
    for (const auto& m : marks)
        if (d.chance(4)) on.push_back(m);
    // Code excludes every other mark in the editor: a run has it alone.
    if (std::any_of(on.begin(), on.end(), [](const auto& m) { return std::string_view(m.second) == "code"; }))
        on = {{"code", "code"}};
    std::string text = words(d, 6);
    // Runs mostly end in a word; now and then in blanks, as typed before a mark.
    std::string_view t = d.chance(3) ? std::string_view(text) : utils::trim_white_space(text);
    if (utils::is_blank(t)) t = "w";
    // A link to nowhere (an address not filled in yet), or to a page.
    const std::string href = d.chance(2) ? "" : "https://example.org/a_b";
    for (const auto& m : on)
        html += std::string("<") + m.first + (std::string_view(m.first) == "a" ? " href=\"" + href + "\"" : "") + ">";
    html += escape_html(t);
    for (auto it = on.rbegin(); it != on.rend(); ++it) html += std::string("</") + it->first + ">";
    nlohmann::json node{{"type", "text"}, {"text", std::string(t)}};
    if (!on.empty()) {
        node["marks"] = nlohmann::json::array();
        for (const auto& m : on) {
            nlohmann::json mark{{"type", m.second}};
            if (std::string_view(m.second) == "link") mark["attrs"] = {{"href", href}};
            node["marks"].push_back(std::move(mark));
        }
    }
    inlines.push_back(std::move(node));
}

inline void inline_content(Draw& d, std::string& html, nlohmann::json& node) {
    node["content"] = nlohmann::json::array();
    const std::uint32_t n = 1 + d.below(3);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Runs apart by a blank, or touching (neighbouring marks).
        if (i && !d.chance(3)) {
            html += " ";
            node["content"].push_back({{"type", "text"}, {"text", " "}});
        }
        run(d, html, node["content"]);
    }
}

inline void block(Draw& d, std::string& html, nlohmann::json& content, int depth) {
    const std::uint32_t kind = d.below(depth > 2 ? 3 : 9);
    switch (kind) {
        case 0:
        case 1: {
            nlohmann::json p{{"type", "paragraph"}};
            html += "<p>";
            inline_content(d, html, p);
            html += "</p>";
            content.push_back(std::move(p));
            return;
        }
        case 2: {
            // The editor has four heading levels.
            const int level = 1 + static_cast<int>(d.below(4));
            nlohmann::json h{{"type", "heading"}, {"attrs", {{"level", level}}}};
            html += "<h" + std::to_string(level) + ">";
            inline_content(d, html, h);
            html += "</h" + std::to_string(level) + ">";
            content.push_back(std::move(h));
            return;
        }
        case 3: {
            std::string code;
            const std::uint32_t n = 1 + d.below(4);
            for (std::uint32_t i = 0; i < n; ++i) code += (i ? "\n" : "") + line(d);
            html += "<pre><code>" + escape_html(code) + "</code></pre>";
            content.push_back({{"type", "codeBlock"}, {"content", {{{"type", "text"}, {"text", code}}}}});
            return;
        }
        case 4: {
            nlohmann::json q{{"type", "blockquote"}, {"content", nlohmann::json::array()}};
            html += "<blockquote>";
            const std::uint32_t n = 1 + d.below(2);
            for (std::uint32_t i = 0; i < n; ++i) block(d, html, q["content"], depth + 1);
            html += "</blockquote>";
            content.push_back(std::move(q));
            return;
        }
        case 5: {
            // Lists follow each other directly, tight ones and loose ones.
            const bool ordered = d.chance(2);
            const bool tight = d.chance(2);
            nlohmann::json l{{"type", ordered ? "orderedList" : "bulletList"}, {"content", nlohmann::json::array()}};
            html += ordered ? "<ol>" : "<ul>";
            const std::uint32_t n = 1 + d.below(3);
            for (std::uint32_t i = 0; i < n; ++i) {
                nlohmann::json item{{"type", "listItem"}, {"content", nlohmann::json::array()}};
                html += "<li>";
                nlohmann::json p{{"type", "paragraph"}};
                html += tight ? "" : "<p>";
                inline_content(d, html, p);
                html += tight ? "" : "</p>";
                item["content"].push_back(std::move(p));
                if (d.chance(3)) block(d, html, item["content"], depth + 2);
                html += "</li>";
                l["content"].push_back(std::move(item));
            }
            html += ordered ? "</ol>" : "</ul>";
            content.push_back(std::move(l));
            return;
        }
        case 6:
            html += "<hr>";
            content.push_back({{"type", "horizontalRule"}});
            return;
        case 7:
            html += "<div data-page-break=\"\"></div>";
            content.push_back({{"type", "pageBreak"}});
            return;
        default: {
            // A hard break inside a paragraph.
            nlohmann::json p{{"type", "paragraph"}};
            html += "<p>";
            inline_content(d, html, p);
            html += "<br>";
            p["content"].push_back({{"type", "hardBreak"}});
            nlohmann::json more;
            inline_content(d, html, more);
            for (auto& in : more["content"]) p["content"].push_back(in);
            html += "</p>";
            content.push_back(std::move(p));
            return;
        }
    }
}

}  // namespace detail

//! A stored text in one of the three forms (or blank, which stores nothing).
inline std::optional<std::string> generate_text(Draw& d) {
    const std::uint32_t form = d.below(5);
    if (form == 4) return d.chance(2) ? std::nullopt : std::optional<std::string>(d.chance(2) ? "" : "  \n ");
    if (form == 3) {
        std::string text;
        const std::uint32_t n = 1 + d.below(5);
        for (std::uint32_t i = 0; i < n; ++i) text += (i ? (d.chance(3) ? "\n\n" : "\n") : "") + detail::line(d);
        return text;
    }
    std::string html;
    nlohmann::json doc{{"type", "doc"}, {"content", nlohmann::json::array()}};
    const std::uint32_t n = 1 + d.below(5);
    for (std::uint32_t i = 0; i < n; ++i) detail::block(d, html, doc["content"], 0);
    if (form == 2) return html;
    return doc.dump();
}

//! A book of up to `most` nodes: parts holding chapters holding sections,
//! chapters and sections at the top too, front and back matter sections;
//! titles repeat and carry characters that file names and headings change.
inline std::vector<GeneratedNode> generate_book(Draw& d, std::uint32_t most) {
    static const std::vector<std::string> titles{"Scene", "Scene", "Chapter 1: Arrival?", " Notes. ", "#### Hash",
                                                 "a/b\\c", "Scene (2)", "Dedication", "---", "two\nlines", "Ünïcode"};
    static const std::vector<std::string> front{"dedication", "epigraph", "foreword", "title_page", "toc"};
    std::vector<GeneratedNode> out;
    std::vector<std::pair<std::string, std::string>> open;  // possible parents: id, type
    const std::uint32_t n = 1 + d.below(most);
    for (std::uint32_t i = 0; i < n; ++i) {
        GeneratedNode node;
        node.id = "n" + std::to_string(i);
        node.position = static_cast<std::int64_t>(d.below(4));
        node.title = d.pick(titles);
        const std::uint32_t kind = d.below(6);
        if (kind == 0) {
            node.type = "part";
        } else if (kind == 1) {
            node.type = "chapter";
        } else {
            node.type = "section";
            if (kind == 2) {
                node.zone = d.chance(2) ? "front_matter" : "back_matter";
                if (node.zone == "front_matter") node.subtype = d.pick(front);
            }
        }
        if (node.zone == "body" && !open.empty() && !d.chance(3)) {
            const auto& parent = open[d.below(static_cast<std::uint32_t>(open.size()))];
            const bool fits = parent.second == "part" ? node.type != "part" : node.type == "section";
            if (fits) node.parent = parent.first;
        }
        // Parts and chapters hold a text of their own now and then, as an import leaves them.
        if (node.type == "section" || d.chance(4)) node.content = generate_text(d);
        if (node.type != "section") open.emplace_back(node.id, node.type);
        out.push_back(std::move(node));
    }
    return out;
}

//! The stored text a restore must give back: trimmed, none when blank.
inline std::optional<std::string> expected_text(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    const std::string_view t = utils::trim_white_space(*stored);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

//! A text as the folder layout writes it: the Markdown of its document.
inline std::string folder_markdown(std::string_view stored) {
    doc::SectionRead read = doc::read_section(stored);
    return backup::section_markdown(read.section);
}

//! The blocks, marks and text of a stored text as the model reads it: what
//! a section restored from a folder backup must have again.
inline std::string model_outline(std::string_view stored) {
    doc::SectionRead read = doc::read_section(stored);
    return read.section ? backup::section_outline(read.section->document) : std::string();
}

//! The edits a writer makes after a backup, up to `most` of them: a node
//! renamed, a new section (with or without a text), a section or chapter
//! moved to another parent, a text changed. Sections only ever go under parts
//! and chapters, chapters under parts, so the tree stays a tree.
inline void edit_book(Draw& d, std::vector<GeneratedNode>& nodes, std::uint32_t most) {
    static const std::vector<std::string> titles{"Scene", "Renamed", "Chapter 1: Arrival?", "Scene (2)", "#### Hash", "New"};
    const std::uint32_t n = d.below(most + 1);
    for (std::uint32_t i = 0; i < n && !nodes.empty(); ++i) {
        GeneratedNode& node = nodes[d.below(static_cast<std::uint32_t>(nodes.size()))];
        auto parent_for = [&](const std::string& type) -> std::optional<std::string> {
            std::vector<std::string> fits;
            for (const auto& p : nodes)
                if (p.zone == "body" && (p.type == "part" || (p.type == "chapter" && type == "section"))) fits.push_back(p.id);
            if (fits.empty() || d.chance(3)) return std::nullopt;
            return d.pick(fits);
        };
        switch (d.below(4)) {
            case 0:
                node.title = d.pick(titles) + (d.chance(2) ? " " + std::to_string(i) : "");
                break;
            case 1: {
                GeneratedNode added;
                added.id = "new" + std::to_string(nodes.size()) + "x" + std::to_string(i);
                added.type = "section";
                added.title = d.pick(titles);
                added.parent = parent_for("section");
                added.position = static_cast<std::int64_t>(d.below(6));
                if (!d.chance(4)) added.content = generate_text(d);
                nodes.push_back(std::move(added));
                break;
            }
            case 2:
                if (node.zone == "body" && (node.type == "section" || node.type == "chapter")) {
                    node.parent = parent_for(node.type);
                    node.position = static_cast<std::int64_t>(d.below(6));
                }
                break;
            default:
                node.content = d.chance(4) ? std::nullopt : generate_text(d);
                break;
        }
    }
    // Most days the writer works in many sections at once.
    for (GeneratedNode& node : nodes)
        if (d.chance(3)) node.content = "<p>edited " + node.id + "</p>";
}

//! Whether a backup holds a text for `node`: the single file one for every
//! node (empty where it had none), the folder one for sections and for parts
//! and chapters with a text of their own.
inline bool backup_holds(const GeneratedNode& node, bool folder) {
    return !folder || node.type == "section" || (node.content && !utils::is_blank(*node.content));
}

//! A text as the model reads it, word by word: what a section restored from
//! a folder backup must still say (its marks aside).
inline std::string model_words(std::string_view stored) {
    std::string out;
    doc::SectionRead read = doc::read_section(stored);
    const std::string text = read.section ? doc::document_text(read.section->document) : std::string();
    bool blank = true;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace olvane::fuzz
