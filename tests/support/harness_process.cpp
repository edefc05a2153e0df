/*
 * Runs the harness binary as a child process and talks to it over HTTP on the loopback address.
 * The constructor blocks until the child prints its URL line, which gives the port that every
 * later request uses. `pid_` goes back to -1 once the child is reaped, so ending it again, also
 * from the destructor, does nothing.
 */
#include "support/harness_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace olvane::testing {

HarnessProcess::HarnessProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra_args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string dir = data_dir.string();
    // The pointers borrow from `dir` and `extra_args`, which must stay unchanged until the spawn.
    std::vector<const char*> argv = {OLVANE_HARNESS_BIN, "--data-dir", dir.c_str(), "--port", "0"};
    for (const auto& a : extra_args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, OLVANE_HARNESS_BIN, &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end still open, the read below would never see end of file if the
    // child died before printing a newline.
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the harness");
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') url_ += ch;
    close(out[0]);
    auto colon = url_.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("harness printed no URL: " + url_);
    port_ = std::stoi(url_.substr(colon + 1));
}

HarnessProcess::~HarnessProcess() {
    if (pid_ > 0) terminate();
}

Json HarnessProcess::ipc(const std::string& name, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post(("/ipc/" + name).c_str(), body, "application/json");
    if (!res) throw std::runtime_error("no answer from the harness");
    return Json::parse(res->body);
}

bool HarnessProcess::wait_for_db(std::chrono::milliseconds pause) {
    Json ready;
    // At most 100 tries; a harness that does not answer at all makes `ipc` throw instead of using
    // up a try.
    for (int i = 0; i < 100 && ready["value"] != true; ++i) {
        ready = ipc("is_db_ready", "{}");
        if (ready["value"] != true) std::this_thread::sleep_for(pause);
    }
    return ready["value"] == true;
}

int HarnessProcess::terminate() {
    // A pid of -1 passed to `kill` would signal every process the user may signal.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    // Polls for about 10 seconds (1000 times 10 ms) before resorting to SIGKILL, which answers -1.
    for (int i = 0; i < 1000; ++i) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // Death by a signal is reported as shells do: SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

void HarnessProcess::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace olvane::testing
