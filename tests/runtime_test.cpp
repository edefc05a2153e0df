// The task lanes: the store's lane is never held up by slow work, and at
// most two exports run at once while the rest wait their turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime.h"

namespace olvane {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    //! Waits until `n` jobs wait at the gate; false after `limit`.
    bool await_waiting(int n, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_ >= n; });
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Something that happened, waited for.
class Signal {
public:
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool await(std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

TEST(Runtime, StoreWorkRunsWhileEverySlowAndExportJobWaits) {
    Runtime runtime(2, 2, 4);
    Gate gate;
    for (int i = 0; i < 12; ++i) runtime.spawn(Lane::Slow, [&] { gate.wait(); });
    for (int i = 0; i < 6; ++i) runtime.spawn(Lane::Export, [&] { gate.wait(); });
    ASSERT_TRUE(gate.await_waiting(4));
    Signal stored;
    runtime.spawn([&] { stored.set(); });
    Signal also_stored;
    runtime.spawn(Lane::Store, [&] { also_stored.set(); });
    EXPECT_TRUE(stored.await());
    EXPECT_TRUE(also_stored.await());
    gate.open();
    runtime.join();
    EXPECT_EQ(gate.waiting(), 0);
}

TEST(Runtime, AtMostTwoExportsRunAndTheOthersFollow) {
    Runtime runtime(2, 2, 8);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0;
    std::vector<int> started;
    bool open = false;
    for (int i = 0; i < 7; ++i)
        runtime.spawn(Lane::Export, [&, i] {
            std::unique_lock lock(mutex);
            started.push_back(i);
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            --running;
        });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return running == 2; }));
        EXPECT_EQ(started.size(), 2u) << "a third export started beside the two";
        open = true;
        changed.notify_all();
    }
    runtime.join();
    EXPECT_EQ(most, static_cast<int>(Runtime::kMaxExports));
    // Every queued export ran once.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(Runtime, AJobThatThrowsLeavesItsLaneWorking) {
    Runtime runtime(1, 1, 1);
    for (Lane lane : {Lane::Store, Lane::Slow, Lane::Export}) {
        runtime.spawn(lane, [] { throw std::runtime_error("boom"); });
        Signal after;
        runtime.spawn(lane, [&] { after.set(); });
        EXPECT_TRUE(after.await()) << static_cast<int>(lane);
    }
    // A third and fourth export still get their turn after the thrown one.
    Signal third, fourth;
    runtime.spawn(Lane::Export, [&] { third.set(); });
    runtime.spawn(Lane::Export, [&] { fourth.set(); });
    EXPECT_TRUE(third.await());
    EXPECT_TRUE(fourth.await());
}

}  // namespace
}  // namespace olvane
