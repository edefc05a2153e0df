#pragma once
//! The native side of the Typst worker (typst-worker/worker.js): a Node
//! process started once and kept alive, fed one job at a time over
//! length-prefixed frames on its stdin/stdout.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/fonts.h"
#include "convert/typst_source.h"
#include "result.h"

namespace olvane::convert {

//! What the worker answered for one job.
struct WorkerReply {
    bool ok = false;
    std::string stage;                  //!< on failure: "compile", "render" or "request"
    std::string error;                  //!< on failure: the engine's messages, joined with "; "
    std::vector<std::string> warnings;  //!< the compiler's warnings, also on success
    std::string pdf;                    //!< on success: the PDF file
    int pages = 0;
};

//! One worker process. Not thread-safe: one job at a time (see TypstWorkerPool).
//! Its memory stays bounded: a process past its bound after a job is ended
//! at once, and an idle one ends by itself (see `kIdleExit`).
class TypstWorker {
public:
    //! A process left idle for `idle_exit` ends by itself and gives its
    //! memory back; the next job starts another.
    explicit TypstWorker(std::filesystem::path script, std::chrono::milliseconds idle_exit = kIdleExit);

    //! How long an idle worker process lives.
    static constexpr std::chrono::milliseconds kIdleExit{30000};
    ~TypstWorker();
    TypstWorker(const TypstWorker&) = delete;
    TypstWorker& operator=(const TypstWorker&) = delete;

    //! Sends one job and waits for its answer. The process is started when
    //! none runs; past `timeout` it is killed, and the next job starts a new
    //! one. A failure here is the worker's (start, crash, time limit, broken
    //! frame), never the document's: that comes back as a reply.
    //! A font set with a key is sent once per process: later jobs name it by
    //! the key while the process says it holds it.
    Result<WorkerReply> run(const TypstSource& source, const FontSet& fonts, std::chrono::milliseconds timeout);

    //! The running process, or -1.
    pid_t pid() const { return pid_; }

private:
    struct Answer {
        WorkerReply reply;
        bool need_fonts = false;  //!< refused: the process does not hold the key the job named
        bool retire = false;      //!< the process outgrew its memory bound: end it now
    };
    Status start();
    void stop();
    Result<Answer> exchange(const TypstSource& source, const FontSet& fonts, bool with_fonts,
                            std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds timeout);

    std::filesystem::path script_;
    std::chrono::milliseconds idle_exit_;
    std::chrono::steady_clock::time_point last_answer_{};  //!< when the running process last answered
    pid_t pid_ = -1;
    std::string held_fonts_;  //!< the font key the running process holds, by its last answer
    std::filesystem::path folder_;  //!< the empty compiler root made for the running process
    int to_child_ = -1;
    int from_child_ = -1;
};

//! Hands each job a worker of its own, so two exports never share one.
//! Workers stay alive between jobs; at most `max_workers` run at once and
//! further jobs wait for a free one.
class TypstWorkerPool {
public:
    TypstWorkerPool(std::filesystem::path script, std::size_t max_workers);

    Result<WorkerReply> run(const TypstSource& source, const FontSet& fonts, std::chrono::milliseconds timeout);

private:
    std::filesystem::path script_;
    std::size_t max_workers_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<TypstWorker>> idle_;
    std::size_t busy_ = 0;
};

//! The process-wide pool for `script`.
TypstWorkerPool& shared_typst_workers(const std::filesystem::path& script);

//! worker.js: $OLVANE_TYPST_WORKER, else typst-worker/worker.js of the
//! resource folder, else the one of the source tree this was built from.
std::filesystem::path find_typst_worker_script(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace olvane::convert
