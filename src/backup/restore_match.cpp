#include "backup/restore_match.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "utils/naming.h"

namespace olvane::backup {

using utils::fit_name;
using utils::sanitize_filename;

namespace fs = std::filesystem;

namespace {

// " (N)" at the end of a file stem, as the tree writer adds it to tell
// sections of one name apart; answers the stem without it.
std::optional<std::string> without_counter(const std::string& stem) {
    if (stem.size() < 4 || stem.back() != ')') return std::nullopt;
    std::size_t open = stem.rfind(" (");
    if (open == std::string::npos || open + 3 > stem.size() - 1) return std::nullopt;
    for (std::size_t i = open + 2; i + 1 < stem.size(); ++i)
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
    return stem.substr(0, open);
}

// The book's nodes of one type in backup order, then those the tree walk does not reach.
std::vector<const doc::NodeRow*> nodes_in_order(const std::vector<doc::NodeRow>& ordered,
                                                const std::vector<doc::NodeRow>& nodes, std::string_view type) {
    std::vector<const doc::NodeRow*> out;
    std::set<std::string_view> seen;
    for (const doc::NodeRow& n : ordered) {
        seen.insert(n.id);
        if (n.type == type) out.push_back(&n);
    }
    for (const auto& n : nodes)
        if (n.type == type && !seen.count(n.id)) out.push_back(&n);
    return out;
}

// Pairs of a single-file backup: the k-th pair of a type and title goes to
// the k-th node of that type and title, so same-titled nodes each get their own text.
void match_by_title(const std::vector<const SectionPair*>& pairs, const std::vector<doc::NodeRow>& nodes,
                    std::set<std::string>& taken, std::vector<RestoreMatch>& out) {
    const std::vector<doc::NodeRow> ordered = backup_order(nodes);
    std::map<std::pair<std::string, std::string>, std::deque<std::string>> free;
    for (const char* type : {"part", "chapter", "section"})
        for (const doc::NodeRow* n : nodes_in_order(ordered, nodes, type))
            if (!taken.count(n->id)) free[{type, one_line(n->title)}].push_back(n->id);
    for (const SectionPair* pair : pairs) {
        auto it = free.find({pair->type, pair->title});
        if (it == free.end() || it->second.empty()) continue;
        taken.insert(it->second.front());
        out.push_back({it->second.front(), pair});
        it->second.pop_front();
    }
}

// Files of a folder backup: first by their place in the tree the writer
// would make of the book now, then by cleaned title for files that moved
// (sections before the texts of parts and chapters).
void match_by_file(const std::vector<const SectionPair*>& pairs, const std::vector<doc::NodeRow>& nodes,
                   std::set<std::string>& taken, std::vector<RestoreMatch>& out) {
    const std::vector<doc::NodeRow> ordered = backup_order(nodes);
    std::set<fs::path> files;
    for (const SectionPair* pair : pairs)
        if (pair->relative) files.insert(*pair->relative);
    // A part or chapter had a text of its own where the backup holds its file.
    auto own_text = [&](const doc::NodeRow&, const fs::path& file) { return files.count(file) > 0; };
    std::map<fs::path, std::string> by_place;
    for (const TreeEntry& e : plan_backup_tree(ordered, own_text))
        if (!e.folder) by_place[e.relative] = ordered[e.index].id;
    std::vector<const SectionPair*> left;
    for (const SectionPair* pair : pairs) {
        auto it = pair->relative ? by_place.find(*pair->relative) : by_place.end();
        if (it != by_place.end() && !taken.count(it->second)) {
            taken.insert(it->second);
            out.push_back({it->second, pair});
        } else {
            left.push_back(pair);
        }
    }
    std::vector<const doc::NodeRow*> candidates;
    for (const char* type : {"section", "chapter", "part"})
        for (const doc::NodeRow* n : nodes_in_order(ordered, nodes, type)) candidates.push_back(n);
    std::vector<std::string> stems;
    for (const doc::NodeRow* s : candidates) {
        std::string file = fit_name(sanitize_filename(s->title), ".md");
        stems.push_back(file.substr(0, file.size() - 3));
    }
    auto first_free = [&](const std::string& stem) -> const doc::NodeRow* {
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (stems[i] == stem && !taken.count(candidates[i]->id)) return candidates[i];
        return nullptr;
    };
    // Exact names first, so "Scene.md" keeps the first section called Scene
    // and "Scene (2).md" the next, whatever order the files were listed in.
    std::vector<const SectionPair*> counted;
    for (const SectionPair* pair : left) {
        if (const doc::NodeRow* node = first_free(pair->title)) {
            taken.insert(node->id);
            out.push_back({node->id, pair});
        } else {
            counted.push_back(pair);
        }
    }
    for (const SectionPair* pair : counted) {
        auto base = without_counter(pair->title);
        const doc::NodeRow* node = base ? first_free(*base) : nullptr;
        if (!node) continue;
        taken.insert(node->id);
        out.push_back({node->id, pair});
    }
}

// Whether the backup held a text here: every section (also an empty one),
// and the parts and chapters that had a text of their own.
bool holds_text(const SectionPair& pair) { return pair.type == "section" || !pair.body.empty() || !pair.problem.empty(); }

}  // namespace

RestorePlan plan_restore(const std::vector<SectionPair>& pairs, const std::vector<doc::NodeRow>& nodes) {
    RestorePlan plan;
    std::set<std::string_view> ids;
    for (const doc::NodeRow& n : nodes) ids.insert(n.id);
    const bool use_ids =
        std::any_of(pairs.begin(), pairs.end(), [&](const SectionPair& p) { return p.id && ids.count(*p.id); });
    if (use_ids) {
        std::map<std::string, std::size_t> named;
        for (const SectionPair& pair : pairs)
            if (pair.id) ++named[*pair.id];
        for (const auto& [id, count] : named)
            if (count > 1) plan.repeated.emplace_back(id, count);
    }
    std::set<std::string> taken;
    std::vector<const SectionPair*> by_title, by_file;
    for (const SectionPair& pair : pairs) {
        if (!pair.id || !use_ids) {
            (pair.relative ? by_file : by_title).push_back(&pair);
        } else if (!ids.count(*pair.id)) {
            if (holds_text(pair)) plan.gone.push_back(&pair);
        } else if (taken.insert(*pair.id).second) {
            plan.matches.push_back({*pair.id, &pair});
        }
    }
    const std::size_t by_id = plan.matches.size();
    match_by_file(by_file, nodes, taken, plan.matches);
    match_by_title(by_title, nodes, taken, plan.matches);
    std::set<const SectionPair*> matched;
    for (std::size_t i = by_id; i < plan.matches.size(); ++i) matched.insert(plan.matches[i].pair);
    for (const auto* list : {&by_file, &by_title})
        for (const SectionPair* pair : *list)
            if (!matched.count(pair) && holds_text(*pair) && pair->problem.empty()) plan.gone.push_back(pair);
    for (const RestoreMatch& m : plan.matches)
        if (holds_text(*m.pair)) ++plan.restored;
    return plan;
}

}  // namespace olvane::backup
