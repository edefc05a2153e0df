#pragma once
//! The lorebook: a book's tree of reference entries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::lore {

struct LoreItem {
    std::string id;
    std::string book_id;
    std::optional<std::string> parent_id;
    std::string title;
    std::string lore_type;
    std::string content;
    std::int32_t position = 0;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
};
void to_json(Json& j, const LoreItem& item);

//! One new sibling position for an entry.
struct PositionUpdate {
    std::string id;
    std::int32_t position = 0;
};

//! Decodes a list of {"id", "position"} objects (or [id, position] pairs);
//! a malformed entry or a position outside the signed 32-bit range rejects
//! the whole argument.
std::vector<PositionUpdate> read_lore_positions(Args& a, const char* key);

Result<std::vector<LoreItem>> get_lore_items(AppState& state, const std::string& book_id);
Status upsert_lore_item(AppState& state, const std::string& id, const std::string& book_id,
                        const std::optional<std::string>& parent_id, const std::string& title, const std::string& lore_type,
                        const std::string& content, std::int32_t position);
//! Removes an entry with everything below it.
Status delete_lore_item(AppState& state, const std::string& id);
Status update_lore_positions(AppState& state, const std::vector<PositionUpdate>& positions);

void register_lore_commands(Dispatcher& d);

}  // namespace olvane::commands::lore
