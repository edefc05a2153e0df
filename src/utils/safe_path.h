#pragma once
//! Path checks for names that become folders and for paths that must stay
//! below a root folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace olvane::utils {

//! Whether `name` is one plain folder name: not empty, not "." or "..",
//! and free of path separators and NUL bytes.
bool is_plain_name(std::string_view name);

//! Succeeds for a plain name; otherwise "Invalid book id: {id}".
Status check_book_id(std::string_view id);

//! Whether `path` lies strictly below `root`. Both are compared as given
//! (component by component); resolve them first when links matter.
bool is_below(const std::filesystem::path& root, const std::filesystem::path& path);

//! Where inside the application data folder a written target may go.
enum class TargetUse {
    Export,  //!< only below "exports/"
    Backup,  //!< only the default "backups/" folder itself
};

//! The one check of every path a caller names as a target to write. Inside
//! the data folder `data_dir` only what `use` owns may be written: never the
//! database and its -wal/-shm/-journal files, the books, assets, backups or
//! logs, also when reached through a link or "..". Paths outside the data
//! folder pass. Error: "Cannot export into the application data folder: {path}".
Status check_target_path(const std::filesystem::path& data_dir, const std::filesystem::path& target, TargetUse use);

//! Refuses an output path that holds a NUL byte (the file system would cut
//! it there and write another file than the one answered) or is relative
//! (it would be written against the process's working folder).
Status check_output_path(std::string_view path);

//! The part of the file name of `path` after its last dot, or `fallback`
//! when there is none (no dot, or the only dot is the first character)
//! or when it is not valid UTF-8. A name ending in a dot has the empty extension.
std::string extension_or(const std::filesystem::path& path, std::string_view fallback);

}  // namespace olvane::utils
