#pragma once
//! One writer per data folder: a process that opens the store holds the
//! folder's lock for as long as it may write there, and a second process
//! asking for it is refused before it writes anything.
#include <filesystem>
#include <memory>
#include <string>

#include "result.h"

namespace olvane::db {

//! The lock file in the data folder; left in place when the lock goes.
inline constexpr const char* kLockFile = "olvane-ink.lock";
//! The refusal while another process holds the folder.
inline constexpr const char* kFolderHeld = "Olvane Ink is already open on this data folder";

class FolderHold;

//! Takes the lock of `dir` (making the folder when missing), or shares the
//! hold this process already has on it. Fails with `kFolderHeld` while
//! another process holds it, leaving the folder as it was, and with the
//! system's text when the folder or its lock file cannot be made.
Result<std::shared_ptr<const FolderHold>> hold_data_folder(const std::filesystem::path& dir);

//! This process's hold on a data folder; the lock goes with the last hold.
class FolderHold {
public:
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

private:
    friend Result<std::shared_ptr<const FolderHold>> hold_data_folder(const std::filesystem::path& dir);
    explicit FolderHold(std::string key) : key_(std::move(key)) {}
    std::string key_;
};

}  // namespace olvane::db
