#include "app.h"

#include <cstdio>
#include <fmt/format.h>

#include "db/init_db.h"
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

Result<std::shared_ptr<db::Pool>> db_pool(const AppState& state) {
    auto pool = state.pool();
    if (!pool) return fail("database not initialized");
    return pool;
}

namespace {

void attempt(Runtime& runtime, AppHandle& app, AppState& state, int n, std::function<void(bool)> done) {
    auto pool = db::init_db(app);
    if (pool) {
        state.set_pool(std::move(*pool));
        if (done) done(true);
        return;
    }
    utils::log_stderr(fmt::format("DB init attempt {} failed: {}", n, pool.error()));
    if (n >= 3) {
        utils::log_stderr("DB init failed after 3 attempts");
        if (done) done(false);
        return;
    }
    runtime.after(std::chrono::seconds(1), [&runtime, &app, &state, n, done = std::move(done)]() mutable {
        attempt(runtime, app, state, n + 1, std::move(done));
    });
}

}  // namespace

void db_init_task(Runtime& runtime, AppHandle& app, AppState& state, std::function<void(bool)> done) {
    runtime.spawn([&runtime, &app, &state, done = std::move(done)]() mutable { attempt(runtime, app, state, 1, std::move(done)); });
}

}  // namespace olvane
