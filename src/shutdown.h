#pragma once
//! The three shutdown paths: a window close request, an application exit
//! request and the interrupt signal. While a book is open they let the page
//! save, then store the cursor and write a "shutdown" backup of that book.
//! The shell (and the test harness) call the three `on_*` handlers and carry
//! out what the application handle is asked for; nothing here blocks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app.h"
#include "app_handle.h"
#include "db/sqlite.h"
#include "result.h"
#include "runtime.h"

namespace olvane {

//! The two store calls the shutdown tasks make (results are ignored).
struct ShutdownWork {
    //! Writes the cursor into the book row and "last_opened_book".
    std::function<void(std::shared_ptr<db::Pool> pool, const std::string& book_id, const std::string& node_id,
                        std::uint64_t offset)>
        persist_cursor;
    //! Writes one backup of the book with the given trigger.
    std::function<Result<std::string>(AppHandle& app, std::shared_ptr<db::Pool> pool, const std::string& book_id,
                                      const std::string& trigger)>
        create_backup;
};

//! The store's own cursor write and backup writer.
ShutdownWork default_shutdown_work();

struct ShutdownTimings {
    //! How long the close path waits at most for the page to answer that its
    //! saves are done (`ready_to_close`) before the backup.
    std::chrono::milliseconds close_wait{10'000};
    //! How long after an exit request the process ends, whether or not the
    //! cursor and backup task has finished.
    std::chrono::milliseconds exit_deadline{3000};
    //! How long the interrupt path lets the page save before ending.
    std::chrono::milliseconds interrupt_wait{2000};
};

//! Where the tasks and timers run; `from_runtime` gives the shared runtime.
struct ShutdownScheduler {
    std::function<void(std::function<void()>)> spawn;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;

    static ShutdownScheduler from_runtime(Runtime& runtime);
};

class Shutdown {
public:
    Shutdown(AppHandle& app, AppState& state, ShutdownScheduler scheduler, ShutdownWork work,
             ShutdownTimings timings = {});
    //! A close still waiting for the page's answer stops waiting.
    ~Shutdown();

    //! A close request of the main window (main thread). True: let it close
    //! now. False: vetoed; the page is told to save and, once it answers that
    //! its saves are done (or after the close wait), the cursor and backup are
    //! written and the window is asked to close again
    //! (`AppHandle::request_main_window_close`), which then passes. When the
    //! page held the close instead (`hold_close`: a text it could not store),
    //! nothing is written and the window stays open.
    bool on_close_requested();

    //! An exit request of the application (main thread). True: let it exit
    //! now. False: vetoed; the page is told to save, the cursor and backup
    //! task starts at once, the event loop keeps running so the page's last
    //! save still arrives, and at the exit deadline `AppHandle::exit_process(0)`
    //! ends the process, whether or not the task has finished.
    bool on_exit_requested();

    //! The interrupt signal (any thread). Without a main window the process
    //! ends at once; otherwise the page is told to save and the process ends
    //! after the interrupt wait. No cursor and no backup on this path.
    void on_interrupt();

    //! Whether a vetoed close or exit is still under way.
    bool close_pending() const { return close_pending_.load(); }
    bool exit_pending() const { return exit_pending_.load(); }

private:
    void store_and_back_up(std::shared_ptr<db::Pool> pool, const std::string& book_id, const CursorState& cursor);
    void end_process();

    AppHandle& app_;
    AppState& state_;
    ShutdownScheduler scheduler_;
    ShutdownWork work_;
    ShutdownTimings timings_;
    std::atomic<bool> close_pending_{false};
    std::atomic<bool> exit_pending_{false};
    std::atomic<bool> ended_{false};
};

}  // namespace olvane
