/*
 * Turns a stored mark type name into the model's kind by exact, case-sensitive comparison, so
 * "Bold" is not "bold".
 */
#include "doc/mark.h"

#include <string_view>

namespace olvane::doc {

MarkKind mark_kind_from_name(std::string_view name) {
    if (name == "bold") return MarkKind::Bold;
    if (name == "italic") return MarkKind::Italic;
    if (name == "underline") return MarkKind::Underline;
    if (name == "strike") return MarkKind::Strike;
    if (name == "code") return MarkKind::Code;
    if (name == "link") return MarkKind::Link;
    if (name == "highlight") return MarkKind::Highlight;
    if (name == "textStyle") return MarkKind::TextStyle;
    // read_mark passes an empty name when the type is missing or no string; it lands here too.
    return MarkKind::Other;
}

}  // namespace olvane::doc
