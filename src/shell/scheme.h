#pragma once
//! The shell's two URI schemes: "olvane" serves the embedded interface and
//! "asset" serves files of the application data folder to the page.
#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/shell_policy.h"

namespace olvane::shell {

void register_schemes(WebKitWebContext* context, const std::filesystem::path& data_dir);

}  // namespace olvane::shell
