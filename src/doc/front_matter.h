#pragma once
//! The kinds of front-matter page a section can be, in book order.
#include <optional>
#include <string_view>

namespace olvane::doc {

enum class FrontMatterKind {
    HalfTitle,
    TitlePage,
    Copyright,
    Reviews,
    Dedication,
    Epigraph,
    Toc,
    Foreword,
    Preface,
    Acknowledgements,
    Prologue,
    Introduction,
};

//! The kind stored as a node subtype ("half_title", "title_page", …); none when it is no front-matter kind.
std::optional<FrontMatterKind> front_matter_kind(std::string_view subtype);
//! The stored subtype name of a kind.
std::string_view front_matter_name(FrontMatterKind kind);

}  // namespace olvane::doc
