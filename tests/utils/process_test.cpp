/*
 * Checks how child processes are started, fed, awaited and reported, and how work runs on a
 * background thread. Real programs such as sh and cat serve as children, and their output and exit
 * status show what reached them. Where a test reads a child's pipe, it reads to the end before it
 * waits, as a child stuck on a full pipe would never exit. The later tests cover signal masks,
 * pipe transfers with a deadline and scheduling policy.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/process.h"

namespace olvane {
namespace {

TEST(Process, RunProcessCollectsBothOutputsAndTheExitStatus) {
    // The shell's read fails only at the end of its input, so " no input" shows that the child was
    // given nothing to read. With the test's own terminal as input it would wait instead.
    auto run = utils::run_process({"sh", "-c", "printf out; printf err >&2; read x || printf ' no input' >&2; exit 3"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->out, "out");
    EXPECT_EQ(run->err, "err no input");
    EXPECT_EQ(run->exit_status, 3);
    // The shell kills itself, and the status is 128 plus the signal's number, here 137.
    EXPECT_EQ(*utils::run_quietly({"sh", "-c", "echo hidden; kill -KILL $$"}), 128 + SIGKILL);
}

TEST(Process, AFailedStartNamesTheProgram) {
    utils::SpawnOptions options;
    options.argv = {"olvane-no-such-program"};
    // A program that cannot be found is an error of spawn itself, not a child that starts and
    // exits with a status.
    auto child = utils::spawn(options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "cannot start olvane-no-such-program: No such file or directory");
    // A given name takes the place of argv[0] in the message; the program that is looked up stays
    // the same.
    options.name = "the helper";
    EXPECT_EQ(utils::spawn(options).error(), "cannot start the helper: No such file or directory");
    EXPECT_EQ(utils::run_quietly({}).error(), "no program given");
}

TEST(Process, PipesReachTheChildAndOnlyTheChildsEndsAreLeftOpenToIt) {
    utils::SpawnOptions options;
    options.argv = {"cat"};
    // cat ends only when every write end of its input is closed. If the child kept a copy of the
    // parent's end, closing ours would not be enough and the loop below would never finish.
    options.in = options.out = utils::Stream::pipe;
    auto child = utils::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(utils::write_all(child->in.get(), "through the pipe").ok());
    ASSERT_TRUE(child->in.close().ok());  // cat sees the end of its input
    std::string got;
    char buf[256];
    // The loop stops at end of file, which comes only if the parent holds no copy of the child's
    // write end.
    for (ssize_t n; (n = ::read(child->out.get(), buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    EXPECT_EQ(got, "through the pipe");
    EXPECT_EQ(utils::wait_for_exit(child->pid), 0);
}

TEST(Process, AddedEnvironmentEntriesReachTheChildOverOursAndLeaveOursAlone) {
    ::setenv("OLVANE_TEST_KEPT", "ours", 1);
    ::setenv("OLVANE_TEST_REPLACED", "ours", 1);
    utils::SpawnOptions options;
    // The dollar signs reach the child's shell unexpanded, so the values printed come from its
    // environment and not from ours.
    options.argv = {"sh", "-c", "printf '%s %s %s' \"$OLVANE_TEST_KEPT\" \"$OLVANE_TEST_REPLACED\" \"$OLVANE_TEST_NEW\""};
    // One entry replaces a variable that we set and one is new; the variable not named here must
    // pass through unchanged.
    options.env = {"OLVANE_TEST_REPLACED=theirs", "OLVANE_TEST_NEW=new"};
    options.out = utils::Stream::pipe;
    auto child = utils::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(child->out.get(), buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    EXPECT_EQ(utils::wait_for_exit(child->pid), 0);
    EXPECT_EQ(got, "ours theirs new");
    // The additions are for the child alone, so our own value stands and the new name does not
    // exist here.
    EXPECT_STREQ(::getenv("OLVANE_TEST_REPLACED"), "ours");
    EXPECT_EQ(::getenv("OLVANE_TEST_NEW"), nullptr);
    ::unsetenv("OLVANE_TEST_KEPT");
    ::unsetenv("OLVANE_TEST_REPLACED");
}

TEST(Process, DefaultSignalsUndoWhatThisThreadBlocks) {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A blocked signal stays blocked in a program started from this thread, unless the start
    // resets the mask.
    pthread_sigmask(SIG_BLOCK, &term, &old);
    auto status = [](bool defaults) {
        utils::SpawnOptions options;
        // With SIGTERM blocked the signal stays pending and the shell goes on to exit 0. With the
        // defaults restored it dies from the signal, which gives 128 + 15 = 143.
        options.argv = {"sh", "-c", "kill -TERM $$; exit 0"};
        options.default_signals = defaults;
        auto child = utils::spawn(options);
        // A failed start gives -1, which matches neither expected status.
        return child ? utils::wait_for_exit(child->pid) : -1;
    };
    const int inherited = status(false), defaults = status(true);
    // The mask is put back before the checks, so later tests on this thread do not inherit the
    // block.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(inherited, 0);
    EXPECT_EQ(defaults, 128 + SIGTERM);
}

TEST(Process, PipeTransfersWithADeadlineSayHowTheyEnded) {
    using namespace std::chrono_literals;
    int fds[2];
    // Both ends are nonblocking, as a read that blocks on an empty pipe could not be cut short by
    // a deadline.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    utils::Fd in(fds[0]), out(fds[1]);
    std::string a = "head", b, c = "tail";  // an empty part in between is skipped
    std::vector<iovec> parts{{a.data(), a.size()}, {b.data(), 0}, {c.data(), c.size()}};
    const auto soon = std::chrono::steady_clock::now() + 5s;
    ASSERT_EQ(utils::write_all(out.get(), parts, soon), utils::PipeIo::ok);
    char got[8];
    // The read asks for exactly the eight bytes of "head" and "tail", so ok means that all of them
    // arrived.
    ASSERT_EQ(utils::read_all(in.get(), got, sizeof got, soon), utils::PipeIo::ok);
    EXPECT_EQ(std::string(got, sizeof got), "headtail");
    // Nothing more was written: the deadline passes, then the writer's end closes.
    EXPECT_EQ(utils::read_all(in.get(), got, 1, std::chrono::steady_clock::now()), utils::PipeIo::timeout);
    // This was the only write end, so the next read meets end of file and reports closed at once,
    // although its deadline may still be ahead.
    out.reset();
    EXPECT_EQ(utils::read_all(in.get(), got, 1, soon), utils::PipeIo::closed);
}

TEST(Process, BackgroundWorkRunsOnAThreadOfItsOwnAtIdlePriority) {
    const pid_t caller = ::gettid();
    const int caller_policy = ::sched_getscheduler(0);
    const int caller_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(caller));
    // These starting values fail the checks below if the job never runs.
    pid_t worker = caller;
    int policy = -1;
    // The call returns only after the job is done, so the locals it fills can be read afterwards
    // without a lock.
    utils::run_at_background_priority([&] {
        worker = ::gettid();
        policy = ::sched_getscheduler(0);
    });
    EXPECT_NE(worker, caller);
    EXPECT_EQ(policy, SCHED_IDLE);
    // The caller (a lane's worker) keeps its priority for the jobs after it.
    EXPECT_EQ(::sched_getscheduler(0), caller_policy);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(caller)), caller_nice);
    // What the job throws reaches the caller, as if it had run here.
    EXPECT_THROW(utils::run_at_background_priority([] { throw std::runtime_error("job failed"); }), std::runtime_error);
}

}  // namespace
}  // namespace olvane
