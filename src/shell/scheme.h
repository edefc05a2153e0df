#pragma once
//! The shell's two URI schemes: "olvane" serves the embedded interface and
//! "asset" serves files of the application data folder to the page.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace olvane::shell {

inline constexpr const char* kPageScheme = "olvane";
//! The start page of the window.
inline constexpr const char* kStartUri = "olvane://localhost/";

void register_schemes(WebKitWebContext* context, const std::filesystem::path& data_dir);

}  // namespace olvane::shell
