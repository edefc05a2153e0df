#pragma once
// Starts the olvane-harness binary on a data folder and talks to it over HTTP.
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatcher.h"

namespace olvane::testing {

class HarnessProcess {
public:
    explicit HarnessProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra_args = {});
    ~HarnessProcess();

    const std::string& url() const { return url_; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    //! POST /ipc/<name>; answers the parsed JSON envelope.
    Json ipc(const std::string& name, const std::string& body);
    //! Asks "is_db_ready" up to 100 times, pausing `pause` after each "not
    //! yet"; answers whether the database became ready.
    bool wait_for_db(std::chrono::milliseconds pause);
    //! Sends SIGTERM and answers the exit status (-1 when it did not end within 10 s).
    int terminate();
    //! Sends SIGKILL (no chance to clean up) and reaps the process.
    void kill_now();

private:
    pid_t pid_ = -1;
    std::string url_;
    int port_ = 0;
};

}  // namespace olvane::testing
