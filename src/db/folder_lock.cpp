#include "db/folder_lock.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <system_error>

#include "utils/file_io.h"

namespace olvane::db {

namespace {

namespace fs = std::filesystem;

// The locks this process holds, by canonical folder. A second flock of the
// same file from this process would be refused like another process's, so
// every opener here shares one descriptor, and it is closed under the same
// mutex that takes it: a new hold never meets a lock on its way out.
struct Held {
    utils::Fd fd;
    std::size_t holds = 0;
};

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Held>& registry() {
    static std::map<std::string, Held> held;
    return held;
}

}  // namespace

FolderHold::~FolderHold() {
    std::lock_guard lock(registry_mutex());
    auto& held = registry();
    auto it = held.find(key_);
    if (it != held.end() && --it->second.holds == 0) held.erase(it);
}

Result<std::shared_ptr<const FolderHold>> hold_data_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));
    const fs::path folder = fs::canonical(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));
    const std::string key = folder.string();

    std::lock_guard lock(registry_mutex());
    auto& held = registry();
    if (auto it = held.find(key); it != held.end()) {
        ++it->second.holds;
        return std::shared_ptr<const FolderHold>(new FolderHold(key));
    }
    auto taken = utils::try_lock_file(folder / kLockFile);
    if (!taken) return taken.failure();
    if (!*taken) return fail(kFolderHeld);
    held.emplace(key, Held{std::move(**taken), 1});
    return std::shared_ptr<const FolderHold>(new FolderHold(key));
}

}  // namespace olvane::db
