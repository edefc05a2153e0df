#pragma once
//! The task runtime: a lane for the store's short commands (saves, reads, the
//! tree, settings) that slow work can never fill, a lane for slow work
//! (exports, conversions, imports, AI, custom-folder backups, the updater)
//! on which at most a few exports run at once, a pool for long blocking
//! work, and timers that wait without holding a thread.
#include <chrono>
#include <functional>
#include <memory>

namespace olvane {

//! Where a job runs.
enum class Lane {
    Store,   //!< short work on the store; nothing slow may run here
    Slow,    //!< network, files of the writer's choice, imports
    Export,  //!< the slow lane, at most `Runtime::kMaxExports` at once, the rest queued in order
};

class Runtime {
public:
    //! Exports that may run at once; more wait their turn.
    static constexpr unsigned kMaxExports = 2;

    explicit Runtime(unsigned workers = 0, unsigned blocking_workers = 0, unsigned slow_workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    //! Runs `job` on the store lane. Exceptions thrown by it are swallowed.
    void spawn(std::function<void()> job);
    //! Runs `job` on `lane`.
    void spawn(Lane lane, std::function<void()> job);
    //! Runs `job` on the blocking pool (conversions, external programs).
    void spawn_blocking(std::function<void()> job);
    //! Runs `job` on the store lane once `delay` has passed; no thread waits meanwhile.
    void after(std::chrono::milliseconds delay, std::function<void()> job);
    //! As `after`, answering a function that cancels the wait: the job then
    //! does not run, and `join` does not wait for it.
    std::function<void()> after_unless_cancelled(std::chrono::milliseconds delay, std::function<void()> job);
    //! Waits for every queued job and timer, then stops the pools.
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace olvane
