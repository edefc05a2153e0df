#pragma once
//! The process-wide state shared by all commands (the start-up task that
//! opens the database is startup.h's).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_handle.h"
#include "db/sqlite.h"
#include "menu/menu_model.h"
#include "result.h"
#include "runtime.h"

namespace olvane {

//! The last caret position the editor reported.
struct CursorState {
    std::optional<std::string> book_id;
    std::optional<std::string> node_id;
    std::uint64_t offset = 0;
};

//! Whether the application lock holds in this process.
enum class AppLock {
    Open,     //!< no password was stored at start, or it was given in this process
    Pending,  //!< the database is not read yet: held like a lock
    Locked,   //!< a password was stored at start and has not been given yet
};

struct PrintData {
    std::string title;
    std::string content_html;
    std::string book_title;
};

//! The failed-attempt record of a password (the application's or a book's).
struct LockoutState {
    std::mutex mutex;
    std::uint32_t failures = 0;
    std::optional<std::chrono::steady_clock::time_point> locked_until;
};

//! Shared state; each lock guards only its own field and is never held
//! across a statement or a call out.
class AppState {
public:
    //! Stores the pool once; a second pool is dropped.
    void set_pool(std::shared_ptr<db::Pool> pool);
    //! The pool, or null while the database is not open.
    std::shared_ptr<db::Pool> pool() const;

    std::optional<std::string> current_book_id() const;
    void set_current_book_id(std::optional<std::string> id);

    CursorState cursor() const;
    void set_cursor(CursorState cursor);

    std::optional<PrintData> print_data() const;

    //! The native menu's labels, marks and recent books (own locks inside).
    menu::MenuState& menu() { return menu_; }

    AppLock app_lock() const { return app_lock_.load(); }
    //! True while a command that reaches the writer's data must be refused.
    bool app_locked() const { return app_lock() != AppLock::Open; }
    //! Sets the lock (and the menu's copy of it); answers the previous value.
    //! Leaving `Pending` runs the jobs that waited for it.
    AppLock set_app_lock(AppLock lock);
    //! Runs `job` once the lock is known (not `Pending`): at once when it
    //! is, else on the thread that decides it.
    void when_lock_known(std::function<void()> job);

    //! Books whose password was given (or chosen at creation) in this process.
    bool book_unlocked(const std::string& book_id) const;
    void mark_book_unlocked(const std::string& book_id);
    //! The failed-attempt record of a book's password, made on first use;
    //! it lives as long as the state, so the reference stays valid.
    LockoutState& book_lockout(const std::string& book_id);

private:
    std::shared_ptr<db::Pool> db_;
    std::atomic<bool> db_set_{false};
    mutable std::mutex db_mutex_;

    mutable std::mutex book_mutex_;
    std::optional<std::string> current_book_id_;

    mutable std::mutex cursor_mutex_;
    CursorState cursor_;

    mutable std::mutex print_mutex_;
    std::optional<PrintData> print_data_;

    menu::MenuState menu_;

    // Open by default: a state built by hand (tests) has no stored lock;
    // the start-up task holds it until the database has been read.
    std::atomic<AppLock> app_lock_{AppLock::Open};
    std::mutex lock_waiters_mutex_;
    std::vector<std::function<void()>> lock_waiters_;

    mutable std::mutex unlocked_books_mutex_;
    std::set<std::string> unlocked_books_;

    mutable std::mutex book_lockouts_mutex_;
    std::map<std::string, LockoutState> book_lockouts_;
};

//! The pool, or "database not initialized" while the database is not open.
Result<std::shared_ptr<db::Pool>> db_pool(const AppState& state);

}  // namespace olvane
