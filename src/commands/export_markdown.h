#pragma once
//! The whole-book Markdown text, and the plain text of a section's stored
//! content (the editor document or HTML).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "doc/book.h"

namespace olvane::commands::export_markdown {

//! The Markdown of `nodes` (canonical order) with a header block dated `date`
//! ("YYYY-MM-DD"). Under the structure "chapter_section" parts are left out.
std::string nodes_to_markdown(const doc::Book& book, std::string_view title,
                              std::string_view author, std::string_view structure, std::string_view date);
//! The same, dated today (local time).
std::string nodes_to_markdown(const doc::Book& book, std::string_view title,
                              std::string_view author, std::string_view structure);

//! The plain text of a section: an editor document's blocks one per line,
//! HTML and plain text through `strip_html`.
std::string content_to_plain_text(const std::optional<doc::Section>& content);

//! The blocks of an editor document, one line each, trimmed.
std::string extract_text_from_editor_doc(const nlohmann::json& doc);

//! `value` with a backslash before every double quote, for a quoted header value.
std::string quote_escaped(std::string_view value);

}  // namespace olvane::commands::export_markdown
