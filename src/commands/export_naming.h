#pragma once
//! Names made from titles for the exports: the dated stem and the export
//! folder. The slug and the file-name rules live in utils/naming.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "result.h"
#include "utils/naming.h"

namespace olvane::commands {

using utils::fit_name;
using utils::kMaxNameBytes;
using utils::sanitize_filename;
using utils::slugify;

//! slug of `title` + "-" + the local date "YYYY-MM-DD" of `now`.
std::string make_stem(std::string_view title, std::chrono::system_clock::time_point now);
std::string make_stem(std::string_view title);

//! The folder "exports" of the data folder, created with its parents.
Result<std::filesystem::path> resolve_export_dir(const AppHandle& app);

}  // namespace olvane::commands
