#pragma once
//! The start-up task: opens the database, decides the application lock from
//! the stored password and installs the menu that goes with it. It sits
//! above the commands it asks (the password, the recent books).
#include <functional>

#include "app.h"
#include "app_handle.h"
#include "db/sqlite.h"
#include "runtime.h"

namespace olvane {

//! Reads whether `pool` holds an application password and sets the lock of
//! `state` from it (Locked or Open); an unreadable answer keeps it as it is.
void decide_app_lock(AppState& state, db::Pool& pool);

//! Opens the database in up to three attempts one second apart, printing
//! each failure to standard error, and stores the pool in `state`. The app
//! lock holds from the call until the stored password has been read; when
//! the database cannot be opened at all it is released (nothing it guards
//! can be reached, and the commands answer that the database is missing).
//! `done` (optional) is called once the task has ended either way.
void db_init_task(Runtime& runtime, AppHandle& app, AppState& state, std::function<void(bool)> done = {});

}  // namespace olvane
