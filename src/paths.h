#pragma once
//! Where the program keeps its files on this platform.
#include <filesystem>

#include "result.h"

namespace olvane {

//! $XDG_DATA_HOME/olvane-ink, else ~/.local/share/olvane-ink.
Result<std::filesystem::path> default_app_data_dir();
//! $HOME, else the password database's home folder.
Result<std::filesystem::path> user_home_dir();

}  // namespace olvane
