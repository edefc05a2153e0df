#pragma once
//! Opening the database: the data folder, the pool, the column check, the
//! migrations and the default settings.
#include <memory>

#include "db/sqlite.h"
#include "result.h"

namespace olvane {
class AppHandle;
}  // namespace olvane

namespace olvane::db {

inline constexpr const char* kDatabaseFile = "olvane-ink.db";

//! Opens (creating when needed) and prepares the database in the data folder.
//! The pool holds the folder's lock (db/folder_lock.h) for as long as it
//! lives; while another process holds it, fails with `kFolderHeld` and
//! opens, migrates and writes nothing.
Result<std::shared_ptr<Pool>> init_db(const AppHandle& app);

}  // namespace olvane::db
