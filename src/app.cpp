/*
 * Holds shared state behind a mutex per field: getters copy a value out and setters move one in,
 * so callers work on copies. A lockout record is instead handed out by reference and carries its
 * own mutex. Jobs that depend on the application lock enter through when_lock_known, and
 * set_app_lock releases the queued ones.
 */
#include "app.h"

namespace olvane {

void AppState::set_pool(std::shared_ptr<db::Pool> pool) {
    std::lock_guard lock(db_mutex_);
    if (db_) return;
    db_ = std::move(pool);
    db_set_.store(true, std::memory_order_release);
}

std::shared_ptr<db::Pool> AppState::pool() const {
    // Answers without the mutex until set_pool has stored a pool; this acquire pairs with its
    // release.
    if (!db_set_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(db_mutex_);
    return db_;
}

std::optional<std::string> AppState::current_book_id() const {
    std::lock_guard lock(book_mutex_);
    return current_book_id_;
}

void AppState::set_current_book_id(std::optional<std::string> id) {
    std::lock_guard lock(book_mutex_);
    current_book_id_ = std::move(id);
}

CursorState AppState::cursor() const {
    std::lock_guard lock(cursor_mutex_);
    return cursor_;
}

void AppState::set_cursor(CursorState cursor) {
    std::lock_guard lock(cursor_mutex_);
    cursor_ = std::move(cursor);
}

std::optional<PrintData> AppState::print_data() const {
    std::lock_guard lock(print_mutex_);
    return print_data_;
}

AppLock AppState::set_app_lock(AppLock lock) {
    menu_.set_locked(lock != AppLock::Open);
    std::vector<std::function<void()>> ready;
    AppLock before;
    {
        std::lock_guard guard(lock_waiters_mutex_);
        // Shares the mutex with the check in when_lock_known, so a job is either queued before
        // this swap or sees the new value; none is stranded.
        before = app_lock_.exchange(lock);
        if (lock != AppLock::Pending) ready.swap(lock_waiters_);
    }
    // Run with the mutex released, since a job may call when_lock_known again.
    for (auto& job : ready) job();
    return before;
}

void AppState::when_lock_known(std::function<void()> job) {
    {
        std::lock_guard guard(lock_waiters_mutex_);
        if (app_lock_.load() == AppLock::Pending) {
            lock_waiters_.push_back(std::move(job));
            return;
        }
    }
    job();
}

bool AppState::book_unlocked(const std::string& book_id) const {
    std::lock_guard lock(unlocked_books_mutex_);
    return unlocked_books_.count(book_id) != 0;
}

void AppState::mark_book_unlocked(const std::string& book_id) {
    std::lock_guard lock(unlocked_books_mutex_);
    unlocked_books_.insert(book_id);
}

LockoutState& AppState::book_lockout(const std::string& book_id) {
    std::lock_guard lock(book_lockouts_mutex_);
    // Map entries stay in place when others are added, so the reference outlives this lock.
    return book_lockouts_[book_id];
}

Result<std::shared_ptr<db::Pool>> db_pool(const AppState& state) {
    auto pool = state.pool();
    if (!pool) return fail("database not initialized");
    return pool;
}

}  // namespace olvane
