#pragma once
//! What the core needs of the shell that hosts it. The desktop shell
//! implements it with GTK/WebKit; the test harness implements it for tests.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace olvane {

// The menu model's bar (menu/menu_model.h): the host only installs one.
namespace menu {
struct MenuItem;
using MenuBar = std::vector<MenuItem>;
}  // namespace menu

class AppHandle {
public:
    virtual ~AppHandle() = default;

    //! The application data folder (database, books, assets, backups, logs).
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    //! The folder of shipped resources (fonts for the PDF engine).
    virtual Result<std::filesystem::path> resource_dir() const = 0;
    //! The user's home folder.
    virtual Result<std::filesystem::path> home_dir() const = 0;

    //! Sends an event with a JSON payload to the page.
    virtual Status emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    //! Whether the window labelled "main" exists.
    virtual bool has_main_window() const = 0;
    //! Asks the web view of the main window to print.
    virtual Status print_main_window() { return fail("Main window not found"); }
    //! Whether the user picked `path` in an open dialog during this run.
    virtual bool was_picked_by_user(const std::filesystem::path&) const { return false; }

    //! Installs `bar` as the application's menu bar in place of the one shown
    //! (nothing of the old menu is kept). Callable from any thread: the shell
    //! creates the widgets on the main thread and answers once they are
    //! installed, or with the toolkit's error (the old menu then stays).
    virtual Status rebuild_menu(const menu::MenuBar& bar) {
        (void)bar;
        return {};
    }
    //! Sets the mark of the check item `id` in the installed menu, nested
    //! submenus included. An id that is not there, or names no check item,
    //! changes nothing and is no error. Callable from any thread.
    virtual Status set_menu_item_checked(const std::string& id, bool checked) {
        (void)id;
        (void)checked;
        return {};
    }
    //! Asks the main window to close exactly as its close button does, so the
    //! close path runs (see shutdown.h). Returns at once; callable from any thread.
    virtual void request_main_window_close() {}
    //! Ends the event loop and then the process with `status`, without a
    //! further exit request. Callable from any thread.
    virtual void exit_process(int status) { (void)status; }
};

}  // namespace olvane
