// Feeds arbitrary text through the reader of single-file backups and checks
// what restore relies on: every text belongs to a part, chapter or section
// heading of the file, in the file's order, with its title on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/backup_tree.h"

using olvane::backup::parse_sections_from_markdown;

namespace {

bool has_outer_white_space(std::string_view s) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    return !s.empty() && (white(s.front()) || white(s.back()));
}

// Lines that open a node's text: "## ", "### " or "#### ".
std::size_t heading_lines(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0 || line.rfind("#### ", 0) == 0) ++n;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto sections = parse_sections_from_markdown(text);
    if (sections.size() > heading_lines(text)) std::abort();
    std::size_t at = 0;
    for (const auto& s : sections) {
        if (s.type != "part" && s.type != "chapter" && s.type != "section") std::abort();
        if (s.title.find('\n') != std::string::npos) std::abort();
        if (s.relative) std::abort();
        // Each title stands in the file after the one before it.
        const std::size_t found = text.find(s.title, at);
        if (found == std::string_view::npos) std::abort();
        at = found + s.title.size();
        if (s.body.size() > size) std::abort();
        // What the file held around a text is not part of it.
        if (has_outer_white_space(s.body)) std::abort();
    }
    // Reading is a function of the text alone.
    const auto again = parse_sections_from_markdown(text);
    if (again.size() != sections.size()) std::abort();
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (again[i].title != sections[i].title || again[i].body != sections[i].body || again[i].type != sections[i].type)
            std::abort();
    return 0;
}
