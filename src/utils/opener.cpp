#include "utils/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fmt/format.h>
#include <thread>

extern char** environ;

namespace olvane::utils {

namespace {

Result<pid_t> spawn_quiet(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("no program given");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
    return pid;
}

}  // namespace

Result<int> run_quietly(const std::vector<std::string>& argv) {
    auto pid = spawn_quiet(argv);
    if (!pid) return pid.failure();
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Status open_with_system(const std::string& target) {
    auto pid = spawn_quiet({"xdg-open", target});
    if (!pid) return pid.failure();
    // Reap the opener when it ends so no child is left behind.
    std::thread([p = *pid] {
        int status = 0;
        while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace olvane::utils
