#pragma once
//! Opening files, folders and links with the desktop's default program.
#include <string>

#include "result.h"
#include "utils/process.h"

namespace olvane::utils {

//! Opens `target` (a path or a URL) with the platform opener ("xdg-open"),
//! started with an argument vector, never a shell, and reaped in the background.
Status open_with_system(const std::string& target);

}  // namespace olvane::utils
