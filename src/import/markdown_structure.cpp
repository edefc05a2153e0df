#include "import/markdown_structure.h"

#include <algorithm>
#include <optional>

#include "utils/text.h"
#include "utils/regex.h"
#include "utils/white_space.h"

namespace olvane::import {

namespace {

using utils::trim_white_space;

// Lines split at LF, CRLF or a lone CR: files from any system read alike.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// A line (already trimmed) of three or more "*", "-" or "_", spaces between
// allowed: the manuscript's scene break.
bool is_scene_break(std::string_view t) {
    if (t.empty() || (t.front() != '*' && t.front() != '-' && t.front() != '_')) return false;
    char mark = t.front();
    std::size_t marks = 0;
    for (char c : t) {
        if (c == mark) ++marks;
        else if (c != ' ' && c != '\t') return false;
    }
    return marks >= 3;
}

// The number of "#" of a heading line (already trimmed), or 0.
int heading_marks(std::string_view t) {
    std::size_t k = 0;
    while (k < t.size() && t[k] == '#') ++k;
    if (k == 0 || k > 6) return 0;
    if (k == t.size() || t[k] == ' ') return static_cast<int>(k);
    return 0;
}

std::string joined_trimmed(const std::vector<std::string_view>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    return std::string(trim_white_space(joined));
}

std::string_view strip_leading(std::string_view s, std::string_view chars) {
    std::size_t i = s.find_first_not_of(chars);
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

const char* level_word(int level, int min, int depth) {
    if (depth == 0) return "section";
    if (depth == 1) return level == min ? "chapter" : "section";
    if (level == min) return "part";
    if (level == min + 1) return "chapter";
    return "section";
}

// The tree under construction: at most one open part and one open chapter.
struct Assembly {
    std::vector<ImportNode> top;
    ImportNode part, chapter;
    bool has_part = false, has_chapter = false;

    // Closes the open chapter into the open part, or the top level.
    void flush_chapters() {
        if (!has_chapter) return;
        (has_part ? part.children : top).push_back(std::move(chapter));
        chapter = ImportNode{};
        has_chapter = false;
    }

    void add(ImportNode node) {
        if (node.level == "part") {
            flush_chapters();
            if (has_part) top.push_back(std::move(part));
            part = std::move(node);
            has_part = true;
        } else if (node.level == "chapter") {
            flush_chapters();
            chapter = std::move(node);
            has_chapter = true;
        } else if (has_chapter) {
            chapter.children.push_back(std::move(node));
        } else if (has_part) {
            part.children.push_back(std::move(node));
        } else {
            top.push_back(std::move(node));
        }
    }

    std::vector<ImportNode> finish() {
        flush_chapters();
        if (has_part) top.push_back(std::move(part));
        has_part = false;
        return std::move(top);
    }
};

}  // namespace

std::vector<ParsedHeading> parse_markdown_structure(std::string_view text) {
    std::vector<ParsedHeading> result;
    std::optional<ParsedHeading> current;
    std::vector<std::string_view> buffer;
    auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::string_view t = trim_white_space(line);
        if (int k = heading_marks(t); k > 0) {
            if (current) {
                current->content = joined_trimmed(buffer);
                result.push_back(std::move(*current));
            } else if (std::string opening = joined_trimmed(buffer); !opening.empty()) {
                // A prologue, epigraph or dedication before the first heading is kept.
                result.push_back(ParsedHeading{kOpeningTitle, std::move(opening), 0, 0, true});
            }
            buffer.clear();
            current = ParsedHeading{std::string(trim_white_space(strip_leading(t, "#"))), {}, k, i};
            continue;
        }
        // Blank lines directly under a heading (or at the top) are skipped;
        // those between text lines stay in the content.
        if (!t.empty() || !buffer.empty()) buffer.push_back(line);
    }
    if (current) {
        current->content = joined_trimmed(buffer);
        result.push_back(std::move(*current));
    } else {
        // A file without headings is one section of its non-blank lines.
        std::erase_if(buffer, [](std::string_view l) { return trim_white_space(l).empty(); });
        if (std::string body = joined_trimmed(buffer); !body.empty())
            result.push_back(ParsedHeading{"Section", std::move(body), 2, 0});
    }
    return result;
}

ImportTree build_import_tree(std::vector<HeadingBlock> headings) {
    ImportTree tree;
    std::optional<HeadingBlock> opening;
    if (!headings.empty() && headings.front().opening) {
        opening = std::move(headings.front());
        headings.erase(headings.begin());
    }
    if (headings.empty()) {
        // Text under no heading at all: the one section of a file without headings.
        if (opening && !opening->html.empty())
            tree.structure.push_back(ImportNode{"section", "Section", std::move(opening->html), opening->words, {}});
        return tree;
    }

    auto by_level = [](const HeadingBlock& a, const HeadingBlock& b) { return a.level < b.level; };
    auto [lo, hi] = std::minmax_element(headings.begin(), headings.end(), by_level);
    int min = lo->level, max = hi->level;
    auto at_min = std::count_if(headings.begin(), headings.end(), [&](const HeadingBlock& h) { return h.level == min; });
    if (max != min && at_min == 1) {
        // The first heading, whatever its level, names the book; the text
        // under it joins the opening, where it stood in the file.
        tree.title = headings.front().title;
        if (!tree.title.empty()) {
            if (!opening) opening = HeadingBlock{kOpeningTitle, 0, true, {}, 0};
            opening->html += headings.front().html;
            opening->words += headings.front().words;
            headings.erase(headings.begin());
        }
    }

    Assembly assembly;
    if (!headings.empty()) {
        auto [lo2, hi2] = std::minmax_element(headings.begin(), headings.end(), by_level);
        min = lo2->level;
        int depth = hi2->level - min;
        for (auto& h : headings)
            assembly.add(ImportNode{level_word(h.level, min, depth), std::move(h.title), std::move(h.html), h.words, {}});
    }
    tree.structure = assembly.finish();
    if (opening && !opening->html.empty())
        tree.structure.insert(tree.structure.begin(),
                              ImportNode{"section", kOpeningTitle, std::move(opening->html), opening->words, {}});
    return tree;
}

ImportTree build_import_tree(std::vector<ParsedHeading> headings) {
    std::vector<HeadingBlock> blocks;
    blocks.reserve(headings.size());
    for (auto& h : headings)
        blocks.push_back(HeadingBlock{std::move(h.title), h.level, h.opening, markdown_block_to_html(h.content),
                                      count_words(h.content)});
    return build_import_tree(std::move(blocks));
}

std::string markdown_block_to_html(std::string_view text) {
    std::string out;
    bool quote = false;
    const char* list = nullptr;  // "ul", "ol" or none
    auto close_list = [&] {
        if (!list) return;
        out += "</";
        out += list;
        out += '>';
        list = nullptr;
    };
    auto open_list = [&](const char* kind) {
        if (list && std::string_view(list) != kind) close_list();
        if (!list) {
            out += '<';
            out += kind;
            out += '>';
            list = kind;
        }
    };
    for (std::string_view raw : split_lines(text)) {
        std::string_view t = trim_white_space(raw);
        if (!t.empty() && t.front() == '>') {
            if (!quote) {
                out += "<blockquote>";
                quote = true;
            }
            out += utils::escape_html(trim_white_space(strip_leading(t, ">")));
            out += ' ';
            continue;
        }
        if (quote) {
            out += "</blockquote>";
            quote = false;
        }
        if (t.empty()) continue;
        if (is_scene_break(t)) {
            close_list();
            out += "<hr>";
        } else if (t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* "))) {
            open_list("ul");
            out += "<li>" + format_inline(trim_white_space(strip_leading(t, "-*"))) + "</li>";
        } else if (t.front() >= '0' && t.front() <= '9' && t.find(". ") != std::string_view::npos) {
            open_list("ol");
            out += "<li>" + format_inline(t.substr(t.find(". ") + 2)) + "</li>";
        } else {
            close_list();
            out += "<p>" + format_inline(t) + "</p>";
        }
    }
    if (quote) out += "</blockquote>";
    close_list();
    return out;
}

std::string format_inline(std::string_view line) {
    static const utils::Regex strong(R"(\*\*(.+?)\*\*|__(.+?)__)");
    static const utils::Regex em(R"(\*(.+?)\*|_(.+?)_)");
    static const utils::Regex code(R"(`(.+?)`)");
    auto wrap = [](const char* open, const char* close) {
        return [open, close](const utils::RegexMatch& m) {
            auto g = m.group(1);
            if (!g) g = m.group(2);
            std::string out = open;
            if (g) out += *g;
            out += close;
            return out;
        };
    };
    std::string s = utils::escape_html(line);
    s = strong.replace_all(s, wrap("<strong>", "</strong>"));
    s = em.replace_all(s, wrap("<em>", "</em>"));
    s = code.replace_all(s, wrap("<code>", "</code>"));
    return s;
}

std::uint64_t count_words(std::string_view text) { return utils::count_runs(text); }

}  // namespace olvane::import
