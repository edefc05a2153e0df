#pragma once
//! The caret position: kept in memory while the editor moves, stored in the
//! book row at chosen moments, and read back to resume at start.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/db.h"

namespace olvane::commands::db {

//! Where to resume: the last persisted book and, when still live, its section.
struct LastOpenedInfo {
    std::string book_id;
    std::string book_title;
    std::string node_id;
    std::string node_title;
    std::int64_t cursor_offset = 0;
};
void to_json(Json& j, const LastOpenedInfo& info);

//! Stores the caret in the book row and names the book in "last_opened_book".
//! Both writes are attempted; their failures are swallowed (never fails).
void do_persist_cursor(std::shared_ptr<Pool> pool, const std::string& book_id, const std::string& node_id,
                       std::uint64_t offset);

//! Writes the in-memory cursor when both its ids are known; otherwise does nothing.
Status persist_cursor_state(AppState& state);

//! The last persisted book, or nothing when the setting is empty or its book is gone.
Result<std::optional<LastOpenedInfo>> get_last_opened_book(AppState& state);

}  // namespace olvane::commands::db
