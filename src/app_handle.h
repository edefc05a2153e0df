#pragma once
//! What the core needs of the shell that hosts it. The desktop shell
//! implements it with GTK/WebKit; the test harness implements it for tests.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

namespace olvane {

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
};

}  // namespace olvane
