#include "utils/opener.h"

#include <thread>

#include "utils/process.h"

namespace olvane::utils {

Status open_with_system(const std::string& target) {
    SpawnOptions options;
    options.argv = {"xdg-open", target};
    auto child = spawn(options);
    if (!child) return child.failure();
    // Reap the opener when it ends so no child is left behind.
    std::thread([p = child->pid] { (void)wait_for_exit(p); }).detach();
    return {};
}

}  // namespace olvane::utils
