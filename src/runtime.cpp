#include "runtime.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <algorithm>
#include <thread>

namespace olvane {

struct Runtime::Impl {
    asio::thread_pool workers;
    asio::thread_pool blocking;
    Impl(unsigned w, unsigned b) : workers(w), blocking(b) {}
};

namespace {
unsigned default_workers() { return std::max(4u, std::thread::hardware_concurrency()); }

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

Runtime::Runtime(unsigned workers, unsigned blocking_workers)
    : impl_(std::make_unique<Impl>(workers ? workers : default_workers(),
                                   blocking_workers ? blocking_workers : default_workers())) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> job) { asio::post(impl_->workers, guarded(std::move(job))); }

void Runtime::spawn_blocking(std::function<void()> job) {
    asio::post(impl_->blocking, guarded(std::move(job)));
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> job) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->workers, delay);
    timer->async_wait([timer, job = guarded(std::move(job))](const std::error_code&) { job(); });
}

void Runtime::join() {
    impl_->workers.join();
    impl_->blocking.join();
}

}  // namespace olvane
