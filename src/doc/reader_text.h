#pragma once
//! The words of a stored content as a reader sees them, for word counts of
//! texts that come back from outside (restored backups).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace olvane::doc {

//! The editor document held in a stored content, when it holds one.
std::optional<nlohmann::json> parse_editor_doc(std::string_view content);

//! The words of a stored content as a reader sees them: the text of a JSON
//! document, the text between the tags of HTML, or plain text/Markdown
//! without its block markers and image references; blocks are kept apart.
std::string reader_text(std::string_view content);
//! The number of words in `reader_text(content)`.
std::size_t reader_word_count(std::string_view content);

}  // namespace olvane::doc
