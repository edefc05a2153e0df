#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

#include "close_hold.h"
#include "shutdown.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Jobs and timers are kept until the test runs them, so every wait is
// observable and nothing depends on the clock.
struct FakeScheduler {
    std::vector<std::function<void()>> spawned;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

    ShutdownScheduler get() {
        return {[this](std::function<void()> job) { spawned.push_back(std::move(job)); },
                [this](std::chrono::milliseconds d, std::function<void()> job) { timers.emplace_back(d, std::move(job)); }};
    }
    std::vector<std::chrono::milliseconds> delays() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& t : timers) out.push_back(t.first);
        return out;
    }
};

struct WorkLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    bool backup_fails = false;

    void add(std::string s) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(s));
    }
    ShutdownWork get() {
        return {[this](std::shared_ptr<db::Pool>, const std::string& book, const std::string& node, std::uint64_t offset) {
                    add("persist " + book + " " + node + " " + std::to_string(offset));
                },
                [this](AppHandle&, std::shared_ptr<db::Pool>, const std::string& book,
                       const std::string& trigger) -> Result<std::string> {
                    add("backup " + book + " " + trigger);
                    if (backup_fails) throw std::runtime_error("disk gone");
                    return std::string("/backups/x.md");
                }};
    }
};

class ShutdownPaths : public ::testing::Test {
protected:
    ShutdownPaths() : shutdown(t.app(), t.core().state(), scheduler.get(), work.get()) {
        t.app().set_hooks({[this] { return shutdown.on_close_requested(); }, [this] { return shutdown.on_exit_requested(); },
                           {}});
        events = t.app().events().subscribe();
    }

    void open_book(const char* id, std::optional<std::string> node = "n1") {
        t.core().state().set_current_book_id(id);
        t.core().state().set_cursor(CursorState{std::string(id), std::move(node), 42});
    }
    size_t force_saves() {
        size_t n = 0;
        for (const auto& frame : events->queue) n += frame.rfind("event: force-save-before-close\n", 0) == 0;
        return n;
    }

    testing::TestCore t;
    FakeScheduler scheduler;
    WorkLog work;
    Shutdown shutdown;
    std::shared_ptr<harness::EventHub::Subscriber> events;
};

TEST_F(ShutdownPaths, CloseWithoutBookGoesThroughAtOnce) {
    EXPECT_TRUE(shutdown.on_close_requested());
    EXPECT_EQ(force_saves(), 0u);
    EXPECT_TRUE(scheduler.timers.empty());
    EXPECT_TRUE(work.calls.empty());
}

TEST_F(ShutdownPaths, CloseWithBookButNoDatabaseGoesThrough) {
    testing::TestCore no_db(false);
    FakeScheduler s;
    Shutdown sd(no_db.app(), no_db.core().state(), s.get(), work.get());
    no_db.core().state().set_current_book_id("b1");
    EXPECT_TRUE(sd.on_close_requested());
    EXPECT_TRUE(s.timers.empty());
}

// The page never answers: the close goes on at the bound.
TEST_F(ShutdownPaths, CloseWithBookSavesWaitsBacksUpAndClosesAgain) {
    open_book("b1");
    t.app().request_main_window_close();
    EXPECT_TRUE(t.app().has_main_window());  // vetoed
    EXPECT_EQ(force_saves(), 1u);
    EXPECT_THAT(events->queue[0], ::testing::HasSubstr("\"payload\":null"));
    ASSERT_THAT(scheduler.delays(), ElementsAre(10'000ms));
    EXPECT_TRUE(work.calls.empty());  // nothing before the wait

    // A second click on the close button while saving starts nothing new.
    t.app().request_main_window_close();
    EXPECT_EQ(scheduler.timers.size(), 1u);
    EXPECT_TRUE(shutdown.close_pending());

    scheduler.timers[0].second();
    EXPECT_THAT(work.calls, ElementsAre("persist b1 n1 42", "backup b1 shutdown"));
    EXPECT_FALSE(t.core().state().current_book_id().has_value());
    EXPECT_FALSE(t.app().has_main_window());  // the second request went through
    EXPECT_EQ(t.app().exit_status(), 0);      // and the application ended without a second backup
    EXPECT_EQ(work.calls.size(), 2u);
    EXPECT_FALSE(shutdown.close_pending());
}

// A text the page could not store: it holds the close and says so; the window
// stays and nothing is written. The next close (the writer chose to close
// anyway) goes through, since its page did not hold it.
TEST_F(ShutdownPaths, ACloseThePageHoldsKeepsTheWindow) {
    open_book("b1");
    t.app().request_main_window_close();
    hold_close();
    ready_to_close();  // a hold of the same close still counts
    ASSERT_EQ(scheduler.spawned.size(), 1u);
    scheduler.spawned[0]();
    EXPECT_TRUE(t.app().has_main_window());
    EXPECT_TRUE(work.calls.empty());
    EXPECT_FALSE(shutdown.close_pending());
    EXPECT_EQ(t.core().state().current_book_id(), std::optional<std::string>("b1"));

    scheduler.timers[0].second();  // the first close's bound: that close is over
    EXPECT_TRUE(work.calls.empty());
    hold_close();  // left from before: not a hold of this close
    t.app().request_main_window_close();
    EXPECT_EQ(force_saves(), 2u);
    ASSERT_EQ(scheduler.timers.size(), 2u);
    scheduler.timers[1].second();
    EXPECT_THAT(work.calls, ElementsAre("persist b1 n1 42", "backup b1 shutdown"));
    EXPECT_FALSE(t.app().has_main_window());
}

// The page answers that every text is stored: the close goes on then, not
// at the bound, whose timer later does nothing.
TEST_F(ShutdownPaths, TheCloseGoesOnOnceThePageSaysItsSavesAreDone) {
    open_book("b1");
    ready_to_close();  // of no close: forgotten when the next one starts
    t.app().request_main_window_close();
    EXPECT_TRUE(scheduler.spawned.empty());
    EXPECT_TRUE(shutdown.close_pending());
    t.ok("ready_to_close");  // as the page sends it
    ready_to_close();        // a second answer wakes nothing more
    ASSERT_EQ(scheduler.spawned.size(), 1u);
    EXPECT_TRUE(work.calls.empty());
    scheduler.spawned[0]();
    EXPECT_THAT(work.calls, ElementsAre("persist b1 n1 42", "backup b1 shutdown"));
    EXPECT_FALSE(t.app().has_main_window());
    EXPECT_FALSE(shutdown.close_pending());
    ASSERT_EQ(scheduler.timers.size(), 1u);
    scheduler.timers[0].second();
    EXPECT_EQ(work.calls.size(), 2u);
}

TEST_F(ShutdownPaths, CloseWithoutFullCursorSkipsThePersist) {
    open_book("b1", std::nullopt);
    EXPECT_FALSE(shutdown.on_close_requested());
    scheduler.timers[0].second();
    EXPECT_THAT(work.calls, ElementsAre("backup b1 shutdown"));
}

TEST_F(ShutdownPaths, FailingBackupStillClosesTheWindow) {
    work.backup_fails = true;
    open_book("b1");
    t.app().request_main_window_close();
    scheduler.timers[0].second();
    EXPECT_FALSE(t.app().has_main_window());
    EXPECT_EQ(t.app().exit_status(), 0);
}

TEST_F(ShutdownPaths, ExitWithBookKeepsTheLoopRunningUntilTheDeadline) {
    open_book("b1");
    EXPECT_FALSE(shutdown.on_exit_requested());  // vetoed, and the caller is not held up
    EXPECT_EQ(force_saves(), 1u);
    ASSERT_EQ(scheduler.spawned.size(), 1u);  // the cursor and backup task starts at once
    ASSERT_THAT(scheduler.delays(), ElementsAre(3000ms));
    EXPECT_FALSE(t.app().exit_status().has_value());

    // While waiting, commands still run (the page's last save gets through).
    t.ok("update_cursor_state", {{"bookId", "b1"}, {"nodeId", "n2"}, {"offset", 7}});

    scheduler.spawned[0]();
    EXPECT_THAT(work.calls, ElementsAre("persist b1 n1 42", "backup b1 shutdown"));
    EXPECT_FALSE(t.app().exit_status().has_value());  // the task does not end the process
    // Further exit and close requests while the exit is pending start nothing.
    EXPECT_FALSE(shutdown.on_exit_requested());
    EXPECT_FALSE(shutdown.on_close_requested());
    EXPECT_EQ(scheduler.spawned.size(), 1u);
    EXPECT_EQ(scheduler.timers.size(), 1u);

    scheduler.timers[0].second();
    EXPECT_EQ(t.app().exit_status(), 0);
    EXPECT_TRUE(t.core().state().current_book_id().has_value());  // left as it was
}

TEST_F(ShutdownPaths, ExitDeadlineDoesNotWaitForTheTask) {
    open_book("b1");
    EXPECT_FALSE(shutdown.on_exit_requested());
    scheduler.timers[0].second();  // the task has not run yet
    EXPECT_EQ(t.app().exit_status(), 0);
}

TEST_F(ShutdownPaths, ExitWithoutBookGoesThrough) {
    EXPECT_TRUE(shutdown.on_exit_requested());
    EXPECT_TRUE(scheduler.spawned.empty());
    EXPECT_TRUE(scheduler.timers.empty());
    EXPECT_EQ(force_saves(), 0u);
}

TEST_F(ShutdownPaths, ExitWithBookButNoDatabaseStillWaitsAndEnds) {
    testing::TestCore no_db(false);
    FakeScheduler s;
    Shutdown sd(no_db.app(), no_db.core().state(), s.get(), work.get());
    no_db.core().state().set_current_book_id("b1");
    auto sub = no_db.app().events().subscribe();
    EXPECT_FALSE(sd.on_exit_requested());
    EXPECT_TRUE(s.spawned.empty());
    ASSERT_THAT(s.delays(), ElementsAre(3000ms));
    EXPECT_EQ(sub->queue.size(), 1u);
    s.timers[0].second();
    EXPECT_EQ(no_db.app().exit_status(), 0);
    EXPECT_TRUE(work.calls.empty());
}

TEST_F(ShutdownPaths, InterruptLetsThePageSaveThenEnds) {
    open_book("b1");
    shutdown.on_interrupt();
    EXPECT_EQ(force_saves(), 1u);
    ASSERT_THAT(scheduler.delays(), ElementsAre(2000ms));
    EXPECT_FALSE(t.app().exit_status().has_value());
    scheduler.timers[0].second();
    EXPECT_EQ(t.app().exit_status(), 0);
    EXPECT_TRUE(work.calls.empty());  // no cursor, no backup on this path
    EXPECT_TRUE(scheduler.spawned.empty());
}

TEST_F(ShutdownPaths, InterruptWithoutWindowEndsAtOnce) {
    testing::TempDir dir;
    harness::HarnessApp app(dir.path(), {});
    app.set_hooks({[] { return true; }, [] { return false; }, {}});
    app.request_main_window_close();  // the window is gone, the exit was vetoed
    ASSERT_FALSE(app.has_main_window());
    ASSERT_FALSE(app.exit_status().has_value());
    FakeScheduler s;
    Shutdown sd(app, t.core().state(), s.get(), work.get());
    sd.on_interrupt();
    EXPECT_EQ(app.exit_status(), 0);
    EXPECT_TRUE(s.timers.empty());
}

TEST(ShutdownRuntime, ExitEndsAtTheDeadlineWhileTheBackupIsStillRunning) {
    testing::TestCore t;
    std::mutex m;
    std::condition_variable cv;
    bool release_backup = false, backup_done = false;
    std::optional<int> exit_status;
    t.app().set_hooks({{}, {}, [&](int status) {
                           std::lock_guard lock(m);
                           exit_status = status;
                           cv.notify_all();
                       }});
    ShutdownWork slow;
    slow.create_backup = [&](AppHandle&, std::shared_ptr<db::Pool>, const std::string&, const std::string&) -> Result<std::string> {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release_backup; });
        backup_done = true;
        return std::string();
    };
    Shutdown sd(t.app(), t.core().state(), ShutdownScheduler::from_runtime(t.core().runtime()), slow,
                ShutdownTimings{50ms, 100ms, 50ms});
    t.core().state().set_current_book_id("b1");
    ASSERT_FALSE(sd.on_exit_requested());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return exit_status.has_value(); }));
        EXPECT_EQ(*exit_status, 0);
        EXPECT_FALSE(backup_done);
        release_backup = true;
    }
    cv.notify_all();
    t.core().runtime().join();  // the task ends before `sd` goes away
    EXPECT_TRUE(backup_done);
}

TEST(ShutdownWorkDefault, ClosePathStoresTheCursorAndWritesOneShutdownBackup) {
    testing::TestCore t;
    t.ok("create_book", {{"id", "b1"}, {"title", "T"}, {"author", "A"}, {"now", "2030-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
    t.ok("add_node", {{"id", "n9"}, {"nodeType", "section"}, {"title", "S"}, {"parentId", nullptr}, {"position", 0},
                      {"bookId", "b1"}, {"now", "n"}});
    FakeScheduler s;
    Shutdown sd(t.app(), t.core().state(), s.get(), default_shutdown_work());
    t.core().state().set_current_book_id("b1");
    t.core().state().set_cursor(CursorState{"b1", "n9", 120});
    EXPECT_FALSE(sd.on_close_requested());
    s.timers.at(0).second();
    auto row = t.pool().query_one("SELECT last_active_node_id, last_cursor_offset, last_opened_at FROM books WHERE id = 'b1'");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(*(*row)->text("last_active_node_id"), "n9");
    EXPECT_EQ(*(*row)->i64("last_cursor_offset"), 120);
    EXPECT_FALSE((*(*row)->text("last_opened_at")).empty());

    auto backups = t.pool().query("SELECT trigger, file_path FROM backup_log WHERE book_id = 'b1'");
    ASSERT_TRUE(backups);
    ASSERT_EQ(backups->size(), 1u);
    EXPECT_EQ(*(*backups)[0].text("trigger"), "shutdown");
    EXPECT_TRUE(std::filesystem::exists(*(*backups)[0].text("file_path")));
    EXPECT_FALSE(t.core().state().current_book_id().has_value());
}

TEST(ShutdownWorkDefault, ExitTaskWritesTheBackupToo) {
    testing::TestCore t;
    t.ok("create_book", {{"id", "b1"}, {"title", "T"}, {"author", "A"}, {"now", "2030-01-01T00:00:00.000Z"},
                         {"coverColor", "#000"}});
    FakeScheduler s;
    Shutdown sd(t.app(), t.core().state(), s.get(), default_shutdown_work());
    t.core().state().set_current_book_id("b1");
    EXPECT_FALSE(sd.on_exit_requested());
    s.spawned.at(0)();
    auto backups = t.pool().query("SELECT trigger FROM backup_log WHERE book_id = 'b1'");
    ASSERT_TRUE(backups);
    ASSERT_EQ(backups->size(), 1u);
    EXPECT_EQ(*(*backups)[0].text("trigger"), "shutdown");
}

}  // namespace
}  // namespace olvane
