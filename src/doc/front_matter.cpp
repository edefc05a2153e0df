/*
 * Translates front-matter kinds to their stored names and back by a linear search through one
 * table, so both directions agree.
 */
#include "doc/front_matter.h"

#include <array>
#include <utility>

namespace olvane::doc {

namespace {

// The array size is written out: a new kind needs a row here and a larger count, or both lookups
// miss it.
constexpr std::array<std::pair<FrontMatterKind, std::string_view>, 12> kKinds{{
    {FrontMatterKind::HalfTitle, "half_title"},
    {FrontMatterKind::TitlePage, "title_page"},
    {FrontMatterKind::Copyright, "copyright"},
    {FrontMatterKind::Reviews, "reviews"},
    {FrontMatterKind::Dedication, "dedication"},
    {FrontMatterKind::Epigraph, "epigraph"},
    {FrontMatterKind::Toc, "toc"},
    {FrontMatterKind::Foreword, "foreword"},
    {FrontMatterKind::Preface, "preface"},
    {FrontMatterKind::Acknowledgements, "acknowledgements"},
    {FrontMatterKind::Prologue, "prologue"},
    {FrontMatterKind::Introduction, "introduction"},
}};

}  // namespace

std::optional<FrontMatterKind> front_matter_kind(std::string_view subtype) {
    // The match is exact, so "Toc" or " toc" gives none.
    for (const auto& [kind, name] : kKinds)
        if (name == subtype) return kind;
    return std::nullopt;
}

std::string_view front_matter_name(FrontMatterKind kind) {
    for (const auto& [k, name] : kKinds)
        if (k == kind) return name;
    return {};
}

}  // namespace olvane::doc
