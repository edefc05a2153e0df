#pragma once
//! A section's inline content as runs of the same marks: how the backup's
//! section writer and reader, and the outline a restore keeps, see it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/block.h"

namespace olvane::backup {

//! Characters under one set of marks, or a hard break. Code excludes every
//! other mark, as in the editor; a link without an address has the empty one.
struct Run {
    bool hard_break = false;
    std::string text;
    bool code = false, bold = false, italic = false, strike = false, underline = false;
    std::optional<std::string> link;

    bool same_marks(const Run& o) const {
        return hard_break == o.hard_break && code == o.code && bold == o.bold && italic == o.italic &&
               strike == o.strike && underline == o.underline && link == o.link;
    }
    bool operator==(const Run& o) const { return same_marks(o) && text == o.text; }
};

//! The runs of inline content, neighbours of the same marks joined; text
//! without words and empty runs leave nothing.
std::vector<Run> runs_of(const std::vector<doc::Inline>& inlines);

//! The runs as HTML elements (a link outermost, code innermost), the text
//! and the link addresses escaped by the caller's rules.
std::string runs_html(const std::vector<Run>& runs, std::string (*escape_text)(std::string_view),
                      std::string (*escape_attribute)(std::string_view));

inline bool same_runs(const std::vector<Run>& a, const std::vector<Run>& b) { return a == b; }

//! The runs of `markdown` read as one paragraph (empty when it reads as
//! anything else); of one heading line.
std::vector<Run> paragraph_runs(std::string_view markdown);
std::vector<Run> heading_runs(std::string_view markdown);

}  // namespace olvane::backup
