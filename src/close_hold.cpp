/*
 * Passes the page's answer to the waiting close through one slot and one callback, both guarded by
 * the same mutex; the close arms the wait first and takes the answer last.
 */
#include "close_hold.h"

#include <mutex>
#include <utility>

namespace olvane {

namespace {
std::mutex mutex;
CloseAnswer answer = CloseAnswer::None;
std::function<void()> waiter;  // the close waiting for the answer, if any

void give(CloseAnswer given) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex);
        if (answer != CloseAnswer::Held) answer = given;
        wake = std::exchange(waiter, nullptr);
    }
    // Runs after the lock is released, so the callback may call take_close_answer without
    // deadlocking on the mutex.
    if (wake) wake();
}
}  // namespace

void hold_close() { give(CloseAnswer::Held); }

void ready_to_close() { give(CloseAnswer::Ready); }

void await_close_answer(std::function<void()> answered) {
    std::lock_guard lock(mutex);
    answer = CloseAnswer::None;
    waiter = std::move(answered);
}

CloseAnswer take_close_answer() {
    std::lock_guard lock(mutex);
    waiter = nullptr;
    return std::exchange(answer, CloseAnswer::None);
}

}  // namespace olvane
