#pragma once
//! Reading order of a book's flat node list: front matter, body, back matter,
//! each walked depth first with siblings by position.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olvane::utils {

//! One node with its content as the whole-book exports read it.
struct NodeForExport {
    std::string id;
    std::string type;
    std::string title;
    //! "front_matter", "body" or "back_matter"; the export queries supply "body" when none is stored.
    std::string zone;
    std::optional<std::string> subtype;
    std::int64_t position = 0;
    std::optional<std::string> parent_id;
    std::optional<std::string> content;
};

//! Puts `nodes` into canonical order in place. Top-level nodes of an unknown
//! zone, nodes whose parent is not in the list and nodes caught in a parent
//! ring come last, in input order. Never fails.
void sort_nodes_hierarchically(std::vector<NodeForExport>& nodes);

}  // namespace olvane::utils
