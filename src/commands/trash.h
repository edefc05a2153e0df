#pragma once
//! The trash of a book's nodes and the trash of whole books: listing,
//! restoring and purging.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::trash {

//! The top of one trashed subtree, as the book's trash panel lists it.
struct TrashNode {
    std::string id;
    std::string node_type;
    std::string title;
    std::optional<std::string> book_id;
    std::optional<std::string> parent_id;
    std::string deleted_at;
};
void to_json(Json& j, const TrashNode& n);

//! One book in the library's trash.
struct TrashedBook {
    std::string id;
    std::string title;
    std::string author;
    std::optional<std::string> cover_color;
    std::string deleted_at;
};
void to_json(Json& j, const TrashedBook& b);

//! Brings a node back with its trashed descendants and its trashed
//! ancestors (so it is reachable again); answers the ids restored.
Result<std::vector<std::string>> restore_node(AppState& state, const std::string& id);
//! Removes a trashed node with its trashed descendants for good.
Status permanent_delete_node(AppState& state, const std::string& id);
Result<std::vector<TrashNode>> get_trash(AppState& state, const std::string& book_id);
//! Purges the book's trashed subtrees stamped before `before`; answers how many were removed.
Result<std::int64_t> empty_old_trash(AppState& state, const std::string& book_id, const std::string& before);
Status empty_all_old_trash(AppState& state, const std::string& before);
Result<std::vector<TrashedBook>> get_trashed_books(AppState& state);
Status restore_book(AppState& state, const std::string& id);
//! Removes books trashed before `before`; answers how many were removed.
Result<std::int64_t> empty_old_book_trash(AppState& state, AppHandle& app, const std::string& before);

//! Why a trashed subtree is removed: on request (a live top is refused) or
//! by a cut-off (a top restored or stamped again since is skipped).
enum class PurgeOf { Request, Cutoff };

//! A removal read ahead of its write transaction, so the write lock is held
//! only for the deletes. Keeps the connection that read it: the write asks
//! that connection whether anything was committed since.
struct PurgePlan {
    //! One node met below the top: trashed, or live (not entered) and
    //! keeping its trashed ancestors in the tree.
    struct Met {
        std::string id;
        std::string parent;
        bool trashed = false;
    };
    db::Pool::Lease conn;
    std::string top;
    std::vector<Met> met;
    std::int64_t data_version = 0;
};

//! Reads the subtree under `top` (the top first) without the write lock.
Result<PurgePlan> plan_purge(db::Pool& pool, const std::string& top);
//! Removes the planned subtree in one transaction, after checking that the
//! top is still in the trash (and older than `before` for a cut-off); reads
//! the subtree again when anything was committed since the plan. Answers
//! whether the top itself was removed.
Result<bool> apply_purge(PurgePlan& plan, PurgeOf purpose, const std::string& before = {});

void register_trash_commands(Dispatcher& d);

}  // namespace olvane::commands::trash
