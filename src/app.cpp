#include "app.h"

#include <cstdio>
#include <fmt/format.h>

#include "commands/security.h"
#include "db/init_db.h"
#include "menu/menu.h"
#include "utils/logger.h"

namespace olvane {

void AppState::set_pool(std::shared_ptr<db::Pool> pool) {
    std::lock_guard lock(db_mutex_);
    if (db_) return;
    db_ = std::move(pool);
    db_set_.store(true, std::memory_order_release);
}

std::shared_ptr<db::Pool> AppState::pool() const {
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
        before = app_lock_.exchange(lock);
        if (lock != AppLock::Pending) ready.swap(lock_waiters_);
    }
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
    return book_lockouts_[book_id];
}

void decide_app_lock(AppState& state, db::Pool& pool) {
    auto stored = commands::security::app_password_stored(pool);
    if (!stored) {
        utils::log_stderr(fmt::format("App lock check failed: {}", stored.error()));
        return;
    }
    state.set_app_lock(*stored ? AppLock::Locked : AppLock::Open);
}

Result<std::shared_ptr<db::Pool>> db_pool(const AppState& state) {
    auto pool = state.pool();
    if (!pool) return fail("database not initialized");
    return pool;
}

namespace {

void attempt(Runtime& runtime, AppHandle& app, AppState& state, int n, std::function<void(bool)> done) {
    auto pool = db::init_db(app);
    if (pool) {
        // Shared while the lock is still pending, so no command sees the
        // store unlocked, and the calls that waited for the decision find it.
        std::shared_ptr<db::Pool> shared = std::move(*pool);
        state.set_pool(shared);
        if (state.app_locked()) {
            // Installed before the decision releases anything that waited.
            auto stored = commands::security::app_password_stored(*shared);
            if (stored && *stored) {
                auto& menu = state.menu();
                auto held = menu.hold_changes();
                (void)app.rebuild_menu(menu::build_menu(menu.labels(), menu.toggles(), {}, true));
            }
        }
        decide_app_lock(state, *shared);
        // A menu installed while the lock was pending (the page sends its
        // labels at once) is the locked one: an open store gets its own.
        if (!state.app_locked()) (void)menu::refresh_recent_books(state, app, state.menu());
        if (done) done(true);
        return;
    }
    utils::log_stderr(fmt::format("DB init attempt {} failed: {}", n, pool.error()));
    if (n >= 3) {
        utils::log_stderr("DB init failed after 3 attempts");
        state.set_app_lock(AppLock::Open);
        (void)menu::apply_recent_books(app, state.menu(), {});
        if (done) done(false);
        return;
    }
    runtime.after(std::chrono::seconds(1), [&runtime, &app, &state, n, done = std::move(done)]() mutable {
        attempt(runtime, app, state, n + 1, std::move(done));
    });
}

}  // namespace

void db_init_task(Runtime& runtime, AppHandle& app, AppState& state, std::function<void(bool)> done) {
    state.set_app_lock(AppLock::Pending);
    runtime.spawn([&runtime, &app, &state, done = std::move(done)]() mutable { attempt(runtime, app, state, 1, std::move(done)); });
}

}  // namespace olvane
