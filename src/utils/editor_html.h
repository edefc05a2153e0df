#pragma once
//! The editor's JSON document as HTML, and a section's stored content (the
//! JSON document or HTML) as HTML or as the text a reader sees.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "doc/document.h"

namespace olvane::utils {

//! "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; quotes stay.
std::string escape_html(std::string_view text);

//! The plain text of one editor node (its own text, or its children's run together).
std::string editor_block_text(const nlohmann::json& node);
//! The inline HTML of one block: escaped text wrapped in its marks, hard breaks.
std::string editor_inlines_to_html(const nlohmann::json& block);
//! The items of one list block as "  <li>…</li>\n" lines.
std::string editor_list_items(const nlohmann::json& list);
std::string editor_block_to_html(const nlohmann::json& block);
std::string editor_doc_to_html(const nlohmann::json& doc);
//! The HTML of a document model by the same rules.
std::string document_to_html(const doc::Document& document);

//! A section's stored content as HTML: a JSON document is converted, any
//! other text is taken to be HTML already (trimmed, not escaped).
std::string content_to_html_str(const std::optional<std::string>& content);

//! The editor document held in a stored content, when it holds one.
std::optional<nlohmann::json> parse_editor_doc(std::string_view content);

//! The words of a stored content as a reader sees them: the text of a JSON
//! document, the text between the tags of HTML, or plain text/Markdown
//! without its block markers and image references; blocks are kept apart.
std::string reader_text(std::string_view content);
//! The number of words in `reader_text(content)`.
std::size_t reader_word_count(std::string_view content);

}  // namespace olvane::utils
