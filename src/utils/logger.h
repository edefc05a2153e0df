#pragma once
//! The two error logs in the data folder's "logs" folder, rolled over at 5 MiB.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace olvane {
class AppHandle;
}  // namespace olvane

namespace olvane::utils {

//! A log larger than this many bytes is moved aside before the next line.
inline constexpr std::uintmax_t kLogRollOverBytes = 5ull * 1024 * 1024;

//! The "logs" folder of the data folder, or nothing when it cannot be found.
std::optional<std::filesystem::path> log_dir(const AppHandle& app);

//! Creates the folder, rolls the file over when too large, appends `line`.
Status write_log_entry(const std::filesystem::path& dir, const std::filesystem::path& file, const std::string& line);

//! Appends "[time] [context] message" to "app_errors.log".
void log_app_error(const AppHandle& app, const std::string& context, const std::string& message);
//! Appends "[time] [context] message" to "export_errors.log".
void log_export_error(const AppHandle& app, const std::string& context, const std::string& message);

//! Writes `line` and a line feed to standard error in one write, so lines of
//! concurrent callers never mix. The program's only writer to standard error.
void log_stderr(std::string_view line);

//! The full path of "export_errors.log", whether or not it exists yet.
Result<std::string> get_export_log_path(const AppHandle& app);

}  // namespace olvane::utils
