/*
 * Runs jobs on three separate thread pools, so that a full one does not hold up the others. Jobs
 * are wrapped before they are posted, so an exception ends the job and not its thread. Exports
 * share the slow pool but first pass a counter and a queue, and an export that ends hands its slot
 * to the next one waiting. Timers wait on the worker pool and run their job there.
 */
#include "runtime.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace olvane {

namespace {
// hardware_concurrency() may answer 0 when the count is unknown; the floor then gives 4 threads.
unsigned default_workers() { return std::max(4u, std::thread::hardware_concurrency()); }

// Slow jobs mostly wait on a network or a disk; room for many of them at
// once keeps one kind of slow work from queueing behind another.
unsigned default_slow_workers() { return std::max(16u, std::thread::hardware_concurrency()); }

// A job must never take a worker down with it; failures inside background
// work are dropped on purpose.
std::function<void()> guarded(std::function<void()> job) {
    return [job = std::move(job)] {
        try {
            job();
        } catch (...) {
        }
    };
}
}  // namespace

struct Runtime::Impl {
    asio::thread_pool workers;
    asio::thread_pool slow;
    asio::thread_pool blocking;
    // Exports waiting for one of the running ones to end.
    std::mutex export_mutex;
    std::deque<std::function<void()>> export_queue;
    // Slots in use, from 0 to kMaxExports; export_mutex guards it together with the queue.
    unsigned exports_running = 0;

    Impl(unsigned w, unsigned b, unsigned s) : workers(w), slow(s), blocking(b) {}

    // The job must not throw, or its slot would never be given back; spawn passes it in already
    // guarded.
    void start_export(std::function<void()> job) {
        asio::post(slow, [this, job = std::move(job)] {
            job();
            std::function<void()> next;
            {
                // Checking the queue and giving up the slot share one lock: a job queued between
                // the two would have no ending export left to start it.
                std::lock_guard lock(export_mutex);
                if (export_queue.empty()) {
                    --exports_running;
                    return;
                }
                next = std::move(export_queue.front());
                export_queue.pop_front();
            }
            // The slot is passed on without counting: with 2 running and 1 queued, the first to
            // end starts the third and exports_running stays 2.
            start_export(std::move(next));
        });
    }

    void spawn_export(std::function<void()> job) {
        {
            std::lock_guard lock(export_mutex);
            if (exports_running >= kMaxExports) {
                export_queue.push_back(std::move(job));
                return;
            }
            ++exports_running;
        }
        start_export(std::move(job));
    }
};

Runtime::Runtime(unsigned workers, unsigned blocking_workers, unsigned slow_workers)
    : impl_(std::make_unique<Impl>(workers ? workers : default_workers(),
                                   blocking_workers ? blocking_workers : default_workers(),
                                   slow_workers ? slow_workers : default_slow_workers())) {}

// Export jobs hold a raw pointer to Impl, so they must end before its mutex and queue are
// destroyed.
Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> job) { asio::post(impl_->workers, guarded(std::move(job))); }

void Runtime::spawn(Lane lane, std::function<void()> job) {
    switch (lane) {
        case Lane::Store: return spawn(std::move(job));
        case Lane::Slow: return asio::post(impl_->slow, guarded(std::move(job)));
        case Lane::Export: return impl_->spawn_export(guarded(std::move(job)));
    }
}

void Runtime::spawn_blocking(std::function<void()> job) {
    asio::post(impl_->blocking, guarded(std::move(job)));
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> job) {
    // The handler's copy keeps the timer alive; otherwise it would be destroyed on return, which
    // ends the wait at once.
    auto timer = std::make_shared<asio::steady_timer>(impl_->workers, delay);
    timer->async_wait([timer, job = guarded(std::move(job))](const std::error_code&) { job(); });
}

std::function<void()> Runtime::after_unless_cancelled(std::chrono::milliseconds delay, std::function<void()> job) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->workers, delay);
    auto mutex = std::make_shared<std::mutex>();
    timer->async_wait([timer, job = guarded(std::move(job))](const std::error_code& ec) {
        if (!ec) job();
    });
    // The weak pointer makes a call after the wait has finished do nothing. The mutex is there
    // because copies of this function may be called from several threads and a timer object is not
    // thread-safe.
    return [weak = std::weak_ptr<asio::steady_timer>(timer), mutex] {
        std::lock_guard lock(*mutex);
        if (auto t = weak.lock()) t->cancel();
    };
}

void Runtime::join() {
    impl_->workers.join();
    impl_->slow.join();
    impl_->blocking.join();
}

}  // namespace olvane
