#pragma once
//! Names made from titles: the export slug and dated stem, the export
//! folder, and the file-name cleaning used by the backups.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "result.h"

namespace olvane::commands {

//! The longest file or folder name, in bytes, that common file systems accept.
inline constexpr std::size_t kMaxNameBytes = 255;

//! The slug of a text: ASCII letters lower-cased, other alphabetic and numeric
//! characters kept as they are, everything else a separator; runs of
//! separators become one "-" and none stands at either end. May be empty.
std::string slugify(std::string_view text);

//! slug of `title` + "-" + the local date "YYYY-MM-DD" of `now`.
std::string make_stem(std::string_view title, std::chrono::system_clock::time_point now);
std::string make_stem(std::string_view title);

//! The folder "exports" of the data folder, created with its parents.
Result<std::filesystem::path> resolve_export_dir(const AppHandle& app);

//! A title made safe as one file or folder name: control characters and
//! / \ : * ? " < > | become "-", white space at the ends and trailing dots
//! go, the result is at most `kMaxNameBytes` bytes; never empty ("untitled").
std::string sanitize_filename(std::string_view name);

//! `stem` shortened at a character boundary so that `stem + suffix` fits in
//! `kMaxNameBytes` bytes, followed by `suffix`.
std::string fit_name(std::string_view stem, std::string_view suffix);

}  // namespace olvane::commands
