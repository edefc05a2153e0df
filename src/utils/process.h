#pragma once
//! The program's one way to start another program: an argument vector (never
//! a shell), standard streams joined to /dev/null, a pipe or ours, and the
//! exit status read the same way everywhere.
#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <functional>

#include <string>
#include <vector>

#include "result.h"
#include "utils/file_io.h"

namespace olvane::utils {

//! Where one standard stream of the child goes.
enum class Stream {
    null,     //!< /dev/null
    pipe,     //!< a pipe whose other end the caller holds
    inherit,  //!< this process's own stream
};

struct SpawnOptions {
    //! The arguments; argv[0] is also the program, looked up on PATH.
    std::vector<std::string> argv;
    //! The program to run instead of argv[0] (a path with "/" is not looked up).
    std::string program;
    //! How the error of a failed start names the program (argv[0] when empty).
    std::string name;
    //! "NAME=value" entries the child gets on top of this process's environment.
    std::vector<std::string> env;
    Stream in = Stream::null;
    Stream out = Stream::null;
    Stream err = Stream::null;
    //! The child starts with no signal blocked and SIGPIPE, SIGTERM and SIGINT
    //! at their defaults, whatever this thread blocks or ignores.
    bool default_signals = false;
};

//! A started child and this side's ends of the pipes asked for.
struct Child {
    pid_t pid = -1;
    Fd in;   //!< writes to the child's standard input
    Fd out;  //!< reads the child's standard output
    Fd err;  //!< reads the child's standard error
};

//! Starts the child; fails with "cannot start {name}: {why}".
Result<Child> spawn(const SpawnOptions& options);

//! Waits for the child to end: its exit code, or 128 plus the signal that ended it.
int wait_for_exit(pid_t pid);

//! What a finished child process left.
struct ProcessOutput {
    int exit_status = 0;
    std::string out;
    std::string err;
};

//! Starts `argv[0]` from PATH with its input from /dev/null, collects both
//! outputs and reaps it. Fails when it cannot be started.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

//! Starts `argv[0]` (looked up on PATH) with its output discarded, waits for
//! it and answers its exit status; an error when it cannot be started.
Result<int> run_quietly(const std::vector<std::string>& argv);

//! How a transfer over a non-blocking pipe with a deadline ended.
enum class PipeIo { ok, timeout, closed, error };

//! Writes every byte of `parts` in order to the non-blocking `fd`, without
//! joining them first, before `deadline`; `closed` when the reader is gone.
PipeIo write_all(int fd, std::vector<iovec> parts, std::chrono::steady_clock::time_point deadline);

//! Reads exactly `size` bytes from the non-blocking `fd` before `deadline`;
//! `closed` when the writer ends first.
PipeIo read_all(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

//! Lets the threads of the process share two malloc arenas; called first
//! thing in main, before any thread starts. The lanes hand every export,
//! import and backup to whichever worker is free, and with an arena per
//! thread each job starts in a cold arena and faults in (and trims again) the
//! memory a whole book needs: that doubled a long book's export.
void share_allocator_arenas();

//! Runs `job` on a thread of its own at the lowest CPU priority and waits for
//! it, for background work nobody waits for: where it shares a core with a
//! command, the command runs first instead of queueing behind it for a time
//! slice. A thread of its own, because an unprivileged thread cannot raise
//! its priority again. Runs `job` here when no thread can be started; an
//! exception of `job` is thrown here.
void run_at_background_priority(const std::function<void()>& job);

}  // namespace olvane::utils
