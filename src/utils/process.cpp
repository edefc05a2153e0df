/*
 * Starts child processes, collects their output and exit status, moves bytes through pipes under a
 * deadline and runs jobs on a low-priority thread. spawn returns the pid and our pipe ends; the
 * pid must then go to wait_for_exit once, or the ended child stays behind as a zombie. run_process
 * and run_quietly do both steps. write_all and read_all take a point in time, not a duration, so
 * all their retries share one limit.
 */
#include "utils/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace olvane::utils {

namespace {

// The child's end (0) and ours (1) of one pipe, both closed on exec.
struct Pipe {
    Fd child, ours;
};

// pipe2 puts the read end in fds[0] and the write end in fds[1]. The child gets the read end for
// its standard input and the write end for its output streams. Any stream not set to `pipe` leaves
// `p` empty.
Status make_pipe(Stream s, bool child_reads, Pipe& p) {
    if (s != Stream::pipe) return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
    p.child.reset(child_reads ? fds[0] : fds[1]);
    p.ours.reset(child_reads ? fds[1] : fds[0]);
    return {};
}

// Joins the child's stream `target` as asked, on the file actions.
void join(posix_spawn_file_actions_t& actions, Stream s, const Pipe& p, int target) {
    // A stream that is neither `null` nor `pipe` gets no action, so the child shares ours. The
    // duplicate made for a pipe loses the close-on-exec flag and survives into the program, while
    // the original descriptors close.
    if (s == Stream::null)
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    else if (s == Stream::pipe)
        posix_spawn_file_actions_adddup2(&actions, p.child.get(), target);
}

// poll takes an int and reads a negative value as "wait forever", so a passed deadline becomes 0
// and a distant one is capped at 1,073,741,824 ms.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

}  // namespace

Result<Child> spawn(const SpawnOptions& o) {
    if (o.argv.empty()) return fail("no program given");
    // The file to run and the name used in error texts both fall back to argv[0], so the program
    // can be started under a different argv[0].
    const std::string& program = o.program.empty() ? o.argv[0] : o.program;
    const std::string& name = o.name.empty() ? o.argv[0] : o.name;
    auto cannot = [&](const std::string& why) { return fail(fmt::format("cannot start {}: {}", name, why)); };

    Pipe in, out, err;
    for (auto made : {make_pipe(o.in, true, in), make_pipe(o.out, false, out), make_pipe(o.err, false, err)})
        if (!made) return cannot(made.error());

    std::vector<char*> args;
    // The pointers lead into the strings of `o`, which must stay unchanged until posix_spawnp
    // returns. The same holds for the added environment entries.
    for (const auto& a : o.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    join(actions, o.in, in, STDIN_FILENO);
    join(actions, o.out, out, STDOUT_FILENO);
    join(actions, o.err, err, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A blocked signal stays blocked and an ignored one stays ignored across exec. Clearing the
    // mask and restoring these three defaults lets SIGTERM or SIGINT end the child even if we
    // block or ignore them.
    if (o.default_signals) {
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    // An added entry replaces ours of the same name: programs differ in which
    // of two entries of one name they read.
    std::vector<char*> envp;
    if (!o.env.empty()) {
        auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
        // With "LANG=C" added and "LANG=de_DE" and "PATH=/bin" inherited, the child gets "LANG=C"
        // and "PATH=/bin".
        for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
        for (char** e = environ; *e; ++e) {
            const bool replaced = std::any_of(o.env.begin(), o.env.end(),
                                              [&](const std::string& added) { return name_of(added) == name_of(*e); });
            if (!replaced) envp.push_back(*e);
        }
        envp.push_back(nullptr);
    }
    Child child;
    const int rc =
        posix_spawnp(&child.pid, program.c_str(), &actions, &attr, args.data(), o.env.empty() ? environ : envp.data());
    // Released before the result is checked, so the failure path frees them too.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and does not set errno.
    if (rc != 0) return cannot(std::strerror(rc));
    // Only our ends leave this function. A reader sees the end of a pipe only when no write end is
    // open any more, so the child's ends must not be kept.
    child.in = std::move(in.ours);
    child.out = std::move(out.ours);
    child.err = std::move(err.ours);
    return child;
}

// A child ended by a signal gives 128 plus its number, as shells do: SIGKILL (9) becomes 137.
int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.argv = argv;
    options.out = options.err = Stream::pipe;
    auto child = spawn(options);
    if (!child) return child.failure();

    ProcessOutput result;
    // Both pipes are drained together so a child filling one of them never blocks.
    pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    char buffer[16384];
    while (open_pipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may arrive with bytes still in the pipe, so it also leads to a read; only
            // a read of 0 marks the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips entries with a negative descriptor, so the other pipe can go on
                // alone.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    // Waiting comes after draining: a child stuck on a full pipe would never exit.
    result.exit_status = wait_for_exit(child->pid);
    return result;
}

Result<int> run_quietly(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.argv = argv;
    auto child = spawn(options);
    if (!child) return child.failure();
    return wait_for_exit(child->pid);
}

// Writes every byte of `parts` in order, without joining them first.
PipeIo write_all(int fd, std::vector<iovec> parts, std::chrono::steady_clock::time_point deadline) {
    std::size_t first = 0;
    while (first < parts.size()) {
        // Empty parts are passed over first, so a list of nothing else returns ok without touching
        // the descriptor.
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return PipeIo::error;
        if (r == 0) return PipeIo::timeout;
        // writev refuses more than IOV_MAX parts in one call; the rest goes out in later rounds.
        const int count = int(std::min<std::size_t>(parts.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd, parts.data() + first, count);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // EPIPE means the reader is gone. It is seen only where SIGPIPE does not end the process
        // first.
        if (n < 0) return errno == EPIPE ? PipeIo::closed : PipeIo::error;
        // Moves past what was accepted. With parts of 4 and 6 bytes and 7 written, the first part
        // is finished and the second goes on at offset 3 with 3 bytes left. Only the vector's own
        // entries change, not the bytes they point to.
        while (n > 0) {
            auto& part = parts[first];
            const std::size_t took = std::min<std::size_t>(std::size_t(n), part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + took;
            part.iov_len -= took;
            n -= ssize_t(took);
            if (part.iov_len == 0) ++first;
        }
    }
    return PipeIo::ok;
}

// Succeeds only when exactly `size` bytes have arrived. On any other result `data` may be partly
// filled, and the count is not reported.
PipeIo read_all(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return PipeIo::error;
        if (r == 0) return PipeIo::timeout;
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return PipeIo::error;
        if (n == 0) return PipeIo::closed;
        data += n;
        size -= std::size_t(n);
    }
    return PipeIo::ok;
}

namespace {

// Only this thread: the rest of the process keeps its priority.
void lower_this_thread() {
    // SCHED_IDLE accepts only priority 0, which this empty value holds. The pid 0 in the call
    // means the calling thread.
    sched_param none{};
    (void)::sched_setscheduler(0, SCHED_IDLE, &none);
}

}  // namespace

// Limits glibc's malloc to two arenas, which saves memory in a process with many threads at the
// price of more waiting for locks.
void share_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, 2); }

// Blocks until the job is done. The job gets a thread of its own so that the caller's priority
// stays as it was.
void run_at_background_priority(const std::function<void()>& job) {
    std::exception_ptr thrown;
    auto body = [&] {
        lower_this_thread();
        try {
            job();
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried
            // over and thrown again in the caller after the join.
            thrown = std::current_exception();
        }
    };
    std::thread worker;
    try {
        worker = std::thread(body);
    } catch (const std::system_error&) {
        // No thread could be started, so the job runs here at normal priority. Exceptions of a job
        // on the worker never reach this handler, so the job cannot run twice.
        job();
        return;
    }
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace olvane::utils
