#pragma once
//! Commands about the host system and the program's own files.
#include <functional>
#include <optional>
#include <string>

#include "app_handle.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::os {

//! Hands a folder to the desktop's opener without waiting for it.
using Opener = std::function<Status(const std::string& target)>;
//! The desktop's own opener (xdg-open, started with an argument vector).
Status system_opener(const std::string& target);

//! The folder that holds `path` (its last component removed); nothing for
//! the empty path and for a root. A bare file name gives the empty text.
std::optional<std::string> containing_folder(const std::string& path);

//! Opens the folder that holds `path`; "No parent directory" without one.
Status open_containing_folder(const std::string& path, const Opener& open = system_opener);
//! Creates (when missing) and opens the "exports" folder of the data folder.
Status open_export_folder(const AppHandle& app, const Opener& open = system_opener);

void register_os_commands(Dispatcher& d);

}  // namespace olvane::commands::os
