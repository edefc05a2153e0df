#pragma once
//! The menu's operations on the shared state: language changes, the recent
//! books, check marks, and routing a chosen item.
#include <string>
#include <vector>

#include "app_handle.h"
#include "dispatcher.h"
#include "menu/menu_model.h"
#include "result.h"

namespace olvane {
class AppState;
}

namespace olvane::menu {

//! Builds the first menu (English labels, all marks off, no recent books)
//! and installs it through the shell; a failure aborts start-up.
Status install_initial_menu(AppHandle& app);

//! Rebuilds the menu with `labels` and the stored marks and recent books,
//! installs it, and only then stores `labels` (replacing, not merging).
Status apply_locale(AppHandle& app, MenuState& menu, LabelMap labels);

//! Rebuilds the menu with `recent` and the stored labels and marks, installs
//! it, and only then stores `recent`.
Status apply_recent_books(AppHandle& app, MenuState& menu, std::vector<RecentBook> recent);

//! Reads the eight most recently opened live books and applies them.
Status refresh_recent_books(AppState& state, AppHandle& app, MenuState& menu);

//! Sets the mark in the installed menu, then the stored View mark (when the
//! id is one of the three View ids). A shell failure leaves the store as it was.
Status set_menu_checkbox(AppHandle& app, MenuState& menu, const std::string& id, bool checked);

//! Carries out the ids the native side handles itself; true when handled.
//! Only "quit": it asks the main window to close (the window's close path).
bool handle_native_only(AppHandle& app, const std::string& id);

//! The handler of every chosen menu item (the shell calls it on the main
//! thread): native ids first, every other id goes to the page as
//! "menu-action" with the id as payload, or is dropped without a main window.
void route_menu_event(AppHandle& app, const std::string& id);

//! `set_menu_locale`, `set_menu_checkbox`, `refresh_recent_books`.
void register_menu_commands(Dispatcher& d);

}  // namespace olvane::menu
