#pragma once
//! The whole-book HTML document: a title page, front matter with publishing
//! roles, body and back matter as sections, part title pages and page breaks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/book.h"

namespace olvane::commands::export_html {

//! A section's stored content as HTML safe to write into an exported file:
//! an editor document is converted, stored HTML keeps only allowed markup.
//! With `embedded_images_only`, only images embedded as data addresses stay.
std::string safe_content_html(const std::optional<doc::Section>& content, bool embedded_images_only = false);

//! The standalone document of `nodes` (canonical order). Under the structure
//! "chapter_section" parts are left out. Never fails.
std::string nodes_to_html_document(const doc::Book& book, std::string_view title,
                                   std::string_view author, std::string_view language, std::string_view structure);

}  // namespace olvane::commands::export_html
