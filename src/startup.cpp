#include "startup.h"

#include <cstdio>
#include <fmt/format.h>

#include "commands/security.h"
#include "db/init_db.h"
#include "menu/menu.h"
#include "utils/logger.h"

namespace olvane {

void decide_app_lock(AppState& state, db::Pool& pool) {
    auto stored = commands::security::app_password_stored(pool);
    if (!stored) {
        utils::log_stderr(fmt::format("App lock check failed: {}", stored.error()));
        return;
    }
    state.set_app_lock(*stored ? AppLock::Locked : AppLock::Open);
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
