// One writer per data folder: a store that another process holds is never
// opened a second time, and a holder killed outright leaves nothing behind
// that blocks the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>

#include <fmt/format.h>

#include "startup.h"
#include "db/init_db.h"
#include "harness_app.h"
#include "support/harness_process.h"
#include "support/test_app.h"
#include "utils/process.h"

namespace olvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kHeld = "Olvane Ink is already open on this data folder";

// Every file under `dir` with its size, its change time and a digest of its bytes: what a
// second opener must leave exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        std::string facts = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode);
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            facts += " " + std::to_string(std::hash<std::string>()(std::string(std::istreambuf_iterator<char>(in), {})));
        }
        out[fs::relative(entry.path(), dir).string()] = std::move(facts);
    }
    return out;
}

// Runs olvane-harness on `dir` until it ends by itself (at most `limit`, then
// it is killed): its exit status and both outputs.
utils::ProcessOutput run_harness(const fs::path& dir, std::chrono::seconds limit) {
    utils::SpawnOptions options;
    options.argv = {OLVANE_HARNESS_BIN, "--data-dir", dir.string(), "--port", "0"};
    options.out = options.err = utils::Stream::pipe;
    auto child = utils::spawn(options);
    EXPECT_TRUE(child.ok()) << child.error();
    utils::ProcessOutput result;
    if (!child) return result;
    pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto end = std::chrono::steady_clock::now() + limit;
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < end) {
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, std::size_t(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (open > 0) ::kill(child->pid, SIGKILL);
    result.exit_status = utils::wait_for_exit(child->pid);
    return result;
}

// Another process (the harness) holds the store: an open from here is refused
// with the plain sentence and touches nothing; once the holder is killed with
// SIGKILL, the next open succeeds and finds what the holder stored.
TEST(FolderLock, AStoreHeldByAnotherProcessIsRefusedUntouchedAndFreedByItsKill) {
    testing::TempDir dir;
    testing::HarnessProcess holder(dir.path());
    ASSERT_TRUE(holder.wait_for_db(std::chrono::milliseconds(50)));
    ASSERT_EQ(holder.ipc("save_setting", R"({"key":"held_by","value":"the harness"})")["ok"], true);

    const auto before = snapshot(dir.path());
    ASSERT_TRUE(before.count(db::kDatabaseFile));
    harness::HarnessApp app(dir.path(), dir.path() / "resources");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto second = db::init_db(app);
        ASSERT_FALSE(second.ok()) << "a second writer opened the held store";
        EXPECT_EQ(second.error(), kHeld);
    }
    EXPECT_EQ(snapshot(dir.path()), before);

    holder.kill_now();
    auto after = db::init_db(app);
    ASSERT_TRUE(after.ok()) << after.error();
    auto row = (*after)->query_one("SELECT value FROM settings WHERE key = 'held_by'");
    ASSERT_TRUE(row.ok() && *row) << (row ? "no row" : row.error());
    EXPECT_EQ(*(*row)->text("value"), "the harness");
}

// The start-up task on a folder another process holds: each attempt says why,
// the task ends without a store, and the page hears that it is not ready.
TEST(FolderLock, TheStartUpTaskOnAHeldFolderEndsWithoutAStore) {
    testing::TempDir dir;
    testing::HarnessProcess holder(dir.path());
    ASSERT_TRUE(holder.wait_for_db(std::chrono::milliseconds(50)));
    testing::TestCore t(dir.path(), false);
    ::testing::internal::CaptureStderr();
    std::promise<bool> done;
    db_init_task(t.core().runtime(), t.app(), t.core().state(), [&](bool ok) { done.set_value(ok); });
    const bool ready = done.get_future().get();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ready);
    EXPECT_EQ(said, fmt::format("DB init attempt 1 failed: {0}\nDB init attempt 2 failed: {0}\n"
                                "DB init attempt 3 failed: {0}\nDB init failed after 3 attempts\n",
                                kHeld));
    EXPECT_EQ(t.ok("is_db_ready"), false);
    EXPECT_EQ(t.err("get_books"), "database not initialized");
}

// This process holds the store: the harness refuses to start on it, says why
// on standard error, serves nothing and changes nothing; once the store is
// let go, it starts.
TEST(FolderLock, TheHarnessRefusesAHeldFolderAndStartsOnceItIsFree) {
    testing::TempDir dir;
    {
        testing::TestCore holder(dir.path(), true);
        ASSERT_TRUE(holder.ok("save_setting", {{"key", "held_by"}, {"value", "the test"}}).is_null());
        const auto before = snapshot(dir.path());
        auto refused = run_harness(dir.path(), std::chrono::seconds(20));
        EXPECT_NE(refused.exit_status, 0);
        EXPECT_NE(refused.exit_status, 128 + SIGKILL) << "the harness served the held folder";
        EXPECT_THAT(refused.err, HasSubstr(kHeld));
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    testing::HarnessProcess started(dir.path());
    ASSERT_TRUE(started.wait_for_db(std::chrono::milliseconds(50)));
    EXPECT_EQ(started.ipc("get_setting", R"({"key":"held_by"})")["value"], "the test");
}

}  // namespace
}  // namespace olvane
