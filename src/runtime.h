#pragma once
//! The task runtime: a worker pool for command tasks and background jobs,
//! a separate pool for long blocking work, and timers that wait without
//! holding a thread.
#include <chrono>
#include <functional>
#include <memory>

namespace olvane {

class Runtime {
public:
    explicit Runtime(unsigned workers = 0, unsigned blocking_workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    //! Runs `job` on a worker thread. Exceptions thrown by it are swallowed.
    void spawn(std::function<void()> job);
    //! Runs `job` on the blocking pool (conversions, external programs).
    void spawn_blocking(std::function<void()> job);
    //! Runs `job` on a worker once `delay` has passed; no thread waits meanwhile.
    void after(std::chrono::milliseconds delay, std::function<void()> job);
    //! Waits for every queued job and timer, then stops the pools.
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace olvane
