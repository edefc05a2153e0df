#pragma once
//! The asset origin: how the page shows files of the application data
//! folder ("asset://localhost/" followed by the percent-encoded absolute
//! path). Only files below that folder are served; links are resolved first
//! so none leads out of it.
#include <filesystem>
#include <string_view>

#include "result.h"

namespace olvane::shell {

inline constexpr const char* kAssetScheme = "asset";

//! The absolute path an asset URL names (its path part, percent-decoded).
//! Fails for another scheme or host, a relative or empty path, or a NUL byte.
Result<std::filesystem::path> asset_url_path(std::string_view uri);

//! The real file behind `uri` when it is a regular file strictly below the
//! real `data_dir`; an error for anything else (missing file, folder, a link
//! or ".." leading out of the folder, another folder altogether).
Result<std::filesystem::path> resolve_asset(std::string_view uri, const std::filesystem::path& data_dir);

}  // namespace olvane::shell
