#pragma once
//! Image files on disk: reading one for the page, storing a copy per book.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app.h"
#include "app_handle.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::assets {

//! The largest file `read_file_as_base64` hands to the page.
inline constexpr std::uintmax_t kMaxReadBytes = 50ull * 1024 * 1024;

//! The file behind `path` with every link resolved, when the page may read
//! it: a regular file below the data folder's stored covers ("books") or
//! stored images ("assets"), or one the user picked in an open dialog during
//! this run. The database, its side files and the logs are never readable.
//! Errors start with "Cannot read file: ".
Result<std::filesystem::path> resolve_readable(const AppHandle& app, const std::string& path);

//! The whole file in standard Base64. Only regular files up to
//! `kMaxReadBytes` that `resolve_readable` allows are read.
Result<std::string> read_file_as_base64(const AppHandle& app, const std::string& path);

//! Copies a file into "assets/{bookId}" of the data folder under a new
//! random name; answers the stored copy's path.
//! A book of that id is required; nothing is stored for an unknown one.
Result<std::string> save_asset(AppState& state, const AppHandle& app, const std::string& book_id,
                               const std::string& source_path);

//! Succeeds when a `books` row (live or trashed) has this id; otherwise
//! "Book not found: {id}".
Status check_book_exists(AppState& state, const std::string& book_id);

void register_asset_commands(Dispatcher& d);

}  // namespace olvane::commands::assets
