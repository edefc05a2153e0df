#pragma once
//! Reading order of a book's flat node list: front matter, body, back matter,
//! each walked depth first with siblings by position.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace olvane::utils {

//! Puts `nodes` into canonical order in place. Reads the fields `id`,
//! `parent_id` (optional), `zone` and `position` of each record and copies
//! whole records. Top-level nodes of an unknown zone, nodes whose parent is
//! not in the list and nodes caught in a parent ring come last, in input
//! order. Never fails.
template <class Node>
void sort_nodes_hierarchically(std::vector<Node>& nodes);

namespace node_order_detail {

using ChildrenMap = std::unordered_map<std::string_view, std::vector<std::size_t>>;

template <class Node>
struct Walk {
    const std::vector<Node>& input;
    const ChildrenMap& children;
    std::vector<Node>& output;
    //! Indexes already placed; a repeated id in the input would otherwise
    //! make a node its own descendant and the walk endless.
    std::vector<bool> placed;

    void place(std::size_t index) {
        placed[index] = true;
        output.push_back(input[index]);
    }

    // Iterative so that a deep (or corrupt) tree cannot overflow the stack.
    void walk_zone(std::string_view root_id) {
        struct Frame {
            const std::vector<std::size_t>* kids;
            std::size_t next;
        };
        std::vector<Frame> stack;
        auto push = [&](std::string_view id) {
            auto it = children.find(id);
            if (it != children.end()) stack.push_back({&it->second, 0});
        };
        push(root_id);
        while (!stack.empty()) {
            auto& top = stack.back();
            if (top.next == top.kids->size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t child = (*top.kids)[top.next++];
            if (placed[child]) continue;
            place(child);
            push(input[child].id);
        }
    }
};

}  // namespace node_order_detail

template <class Node>
void sort_nodes_hierarchically(std::vector<Node>& nodes) {
    using namespace node_order_detail;
    if (nodes.empty()) return;

    // Top-level nodes live under a key no id can equal: ids are looked up as
    // views of stored ids, the top level has its own vector.
    std::vector<std::size_t> top_level;
    ChildrenMap children;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].parent_id)
            children[*nodes[i].parent_id].push_back(i);
        else
            top_level.push_back(i);
    }
    auto by_position = [&](std::size_t a, std::size_t b) { return nodes[a].position < nodes[b].position; };
    std::stable_sort(top_level.begin(), top_level.end(), by_position);
    for (auto& [_, kids] : children)
        if (kids.size() > 1) std::stable_sort(kids.begin(), kids.end(), by_position);

    std::vector<Node> output;
    output.reserve(nodes.size());
    Walk<Node> walk{nodes, children, output, std::vector<bool>(nodes.size(), false)};

    static constexpr std::array<std::string_view, 3> kZones{"front_matter", "body", "back_matter"};
    for (auto zone : kZones) {
        for (std::size_t root : top_level) {
            if (nodes[root].zone != zone || walk.placed[root]) continue;
            walk.place(root);
            walk.walk_zone(nodes[root].id);
        }
    }

    if (output.size() < nodes.size()) {
        std::unordered_set<std::string_view> placed_ids;
        placed_ids.reserve(output.size());
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (walk.placed[i]) placed_ids.insert(nodes[i].id);
        for (const auto& n : nodes)
            if (!placed_ids.contains(n.id)) output.push_back(n);
    }
    nodes = std::move(output);
}

}  // namespace olvane::utils
