#pragma once
//! Opening files, folders and links with the desktop's default program.
#include <string>
#include <vector>

#include "result.h"

namespace olvane::utils {

//! Opens `target` (a path or a URL) with the platform opener ("xdg-open"),
//! started with an argument vector, never a shell, and reaped in the background.
Status open_with_system(const std::string& target);

//! Starts `argv[0]` (looked up on PATH) with its output discarded, waits for
//! it and answers its exit status; an error when it cannot be started.
Result<int> run_quietly(const std::vector<std::string>& argv);

}  // namespace olvane::utils
