#pragma once
//! A book's node tree: reading it, editing single nodes, moving and
//! converting nodes, and copying a node with its subtree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/db.h"
#include "commands/position_list.h"

namespace olvane::commands::db {

//! One node as the page receives it from `get_nodes`.
struct NodeOut {
    std::string id;
    std::string type;
    std::string title;
    std::optional<std::string> parent_id;
    std::int64_t position = 0;
    bool collapsed = false;
    std::optional<std::int64_t> word_goal;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> book_id;
    //! The word count of the node's text row, 0 without one.
    std::int64_t word_count = 0;
    //! "body" when none is stored.
    std::string zone;
    std::optional<std::string> subtype;
};
void to_json(Json& j, const NodeOut& n);

//! One new sibling position of a node.
using PositionUpdate = commands::IdPosition;

//! Decodes a list of {"id", "position"} objects (or [id, position] pairs);
//! any malformed entry rejects the whole argument.
std::vector<PositionUpdate> read_node_positions(Args& a, const char* key);

//! The live nodes of a book, flat, by position. Records the book as the open one first.
Result<std::vector<NodeOut>> get_nodes(AppState& state, const std::string& book_id);
//! The same list as the page's JSON records, written straight from the rows.
Result<Json> get_nodes_json(AppState& state, const std::string& book_id);
Status add_node(AppState& state, const AppHandle& app, const std::string& id, const std::string& node_type,
                const std::string& title, const std::optional<std::string>& parent_id, std::int64_t position,
                const std::string& book_id, const std::string& now, const std::optional<std::string>& subtype);
Status add_front_matter_node(AppState& state, const std::string& id, const std::string& book_id,
                             const std::string& subtype, const std::string& title, std::int64_t position,
                             const std::string& now);
Status rename_node(AppState& state, const AppHandle& app, const std::string& id, const std::string& title,
                   const std::string& now);
Status update_node_subtype(AppState& state, const std::string& id, const std::optional<std::string>& subtype);
Status set_collapsed(AppState& state, const std::string& id, bool collapsed);
Status set_node_positions(AppState& state, const std::vector<PositionUpdate>& positions);

//! Places a node under a new parent (or at the top level) following the
//! part > chapter > section hierarchy, renumbering the siblings.
Status move_node(AppState& state, const std::string& id, const std::optional<std::string>& new_parent_id,
                 std::int64_t new_position);
//! Like `move_node` while changing the node's type, without the hierarchy rule.
Status convert_and_move_node(AppState& state, const std::string& id, const std::string& new_type,
                             const std::optional<std::string>& new_parent_id, std::int64_t new_position);
//! Copies a live node with its live subtree and texts right after itself.
Status duplicate_node(AppState& state, const std::string& id);

void register_tree_commands(Dispatcher& d);

}  // namespace olvane::commands::db
