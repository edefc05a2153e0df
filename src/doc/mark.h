#pragma once
//! A mark on a run of text: emphasis, a link, a highlight or a text style.
#include <optional>
#include <string>

namespace olvane::doc {

enum class MarkKind { Bold, Italic, Underline, Strike, Code, Link, Highlight, TextStyle, Other };

struct Mark {
    MarkKind kind = MarkKind::Other;
    std::string type_name;  //!< the stored mark type, kept for marks this model does not know

    //! Link attributes (`MarkKind::Link`).
    std::optional<std::string> href;
    std::optional<std::string> target;
    std::optional<std::string> rel;
    std::optional<std::string> link_class;
    std::optional<std::string> title;

    //! Marker colour (`Highlight`) or text colour (`TextStyle`), as stored.
    std::optional<std::string> color;
    //! Text style attributes (`TextStyle`); the size is points as text, e.g. "14".
    std::optional<std::string> font_family;
    std::optional<std::string> font_size;
};

//! The model's mark for a stored mark type name ("bold", "italic", …); `Other` when unknown.
MarkKind mark_kind_from_name(std::string_view name);

}  // namespace olvane::doc
