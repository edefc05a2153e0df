#pragma once
//! Writing a backup's section texts back into a book.
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "backup/restore_match.h"
#include "doc/book.h"
#include "result.h"

namespace olvane::commands::backup {

//! What a restore did: the number of texts written back (of sections, and of
//! parts and chapters with a text), the titles of those whose node the book
//! no longer has, and the backup of the texts as they were before it.
struct RestoreOutcome {
    std::int64_t restored = 0;
    std::vector<std::string> missing;
    std::string safety_backup;
};
void to_json(Json& j, const RestoreOutcome& o);

//! Writes the texts of a backup file or folder back into the nodes they
//! were backed up from (see `plan_restore`); every other node keeps its
//! text. A folder's Markdown files are stored as the HTML they read as (as
//! the editor's document where HTML would change them). A
//! backup of the current state (trigger "before_restore") is written first
//! and the texts change in one transaction; when nothing matches, or a file
//! that matches cannot be read, nothing changes and the answer is an error.
Result<RestoreOutcome> restore_from_backup(AppHandle& app, std::shared_ptr<db::Pool> pool,
                                           const std::string& backup_path, const std::string& book_id);

void register_restore_commands(Dispatcher& d);

}  // namespace olvane::commands::backup
