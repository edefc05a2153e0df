#pragma once
//! Section texts: the editor's save path with its empty-save guard, daily
//! word count, save counter and every-tenth-save backup; reading and clearing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/db.h"
#include "import/manuscript_file.h"

namespace olvane {
class Runtime;
}

namespace olvane::commands::db {

//! Whether `text` is an editor document with nothing in it: a "doc" with no
//! blocks, or with one paragraph that holds nothing.
bool is_empty_doc_json(std::string_view text);

//! Whether `day` is a calendar date written YYYY-MM-DD.
bool is_day_key(std::string_view day);

//! The longest argument text a save may have: any section text within the
//! section cap fits, escaped as JSON, with room for the other arguments.
inline constexpr std::size_t kMaxSaveArguments = 2 * import::kMaxImportBytes + 1'048'576;

//! Stores a section's text unless it would blank out more than 10 stored
//! characters, moves `today`'s word count by the change, counts the book's
//! save and starts an automatic backup on every tenth one (on `runtime`,
//! without waiting for it).
Status save_content(AppState& state, AppHandle& app, Runtime& runtime, const std::string& node_id,
                    const std::string& content, std::int64_t word_count, const std::string& now, const std::string& today);
//! The stored text, or the empty text when there is none.
Result<std::string> get_content(AppState& state, const std::string& node_id);
//! Empties a section's text and word count.
Status clear_section_content(AppState& state, const std::string& node_id);

void register_content_commands(Dispatcher& d);

}  // namespace olvane::commands::db
