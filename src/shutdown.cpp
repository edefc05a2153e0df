#include "shutdown.h"

#include "close_hold.h"

namespace olvane {

namespace {
constexpr const char* kForceSave = "force-save-before-close";
constexpr const char* kShutdownTrigger = "shutdown";
}  // namespace

ShutdownScheduler ShutdownScheduler::from_runtime(Runtime& runtime) {
    return ShutdownScheduler{
        [&runtime](std::function<void()> job) { runtime.spawn(std::move(job)); },
        [&runtime](std::chrono::milliseconds delay, std::function<void()> job) { runtime.after(delay, std::move(job)); },
    };
}

Shutdown::Shutdown(AppHandle& app, AppState& state, ShutdownScheduler scheduler, ShutdownWork work,
                   ShutdownTimings timings)
    : app_(app), state_(state), scheduler_(std::move(scheduler)), work_(std::move(work)), timings_(timings) {}

Shutdown::~Shutdown() {
    if (close_pending_.load()) (void)take_close_answer();
}

void Shutdown::store_and_back_up(std::shared_ptr<db::Pool> pool, const std::string& book_id, const CursorState& cursor) {
    // Each step's failure is ignored: shutdown must go on whatever happens.
    try {
        if (cursor.book_id && cursor.node_id && work_.persist_cursor)
            work_.persist_cursor(pool, *cursor.book_id, *cursor.node_id, cursor.offset);
    } catch (...) {
    }
    try {
        if (work_.create_backup) (void)work_.create_backup(app_, pool, book_id, kShutdownTrigger);
    } catch (...) {
    }
}

bool Shutdown::on_close_requested() {
    auto book_id = state_.current_book_id();
    if (!book_id) return true;
    auto pool = state_.pool();
    if (!pool) return true;
    // A close or an exit is already saving: wait for it instead of starting
    // a second shutdown backup of the same book.
    if (exit_pending_.load()) return false;
    if (close_pending_.exchange(true)) return false;

    auto cursor = state_.cursor();
    // Goes on once the page answers that its saves are done, or at the
    // bound when it does not answer; whichever comes first, once.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto go_on = [this, once, pool, book = *book_id, cursor] {
        if (once->exchange(true)) return;
        // The page could not store every text and says so in the window: it stays open.
        if (take_close_answer() == CloseAnswer::Held) {
            close_pending_.store(false);
            return;
        }
        store_and_back_up(pool, book, cursor);
        state_.set_current_book_id(std::nullopt);
        close_pending_.store(false);
        app_.request_main_window_close();
    };
    // Before the event, so that no answer comes before the wait; an answer of an earlier close is not this one's.
    await_close_answer([this, go_on] { scheduler_.spawn(go_on); });
    (void)app_.emit(kForceSave, nullptr);
    scheduler_.after(timings_.close_wait, go_on);
    return false;
}

bool Shutdown::on_exit_requested() {
    auto book_id = state_.current_book_id();
    if (!book_id) return true;
    if (exit_pending_.exchange(true)) return false;

    if (app_.has_main_window()) (void)app_.emit(kForceSave, nullptr);
    if (auto pool = state_.pool()) {
        auto cursor = state_.cursor();
        scheduler_.spawn([this, pool, book = *book_id, cursor] { store_and_back_up(pool, book, cursor); });
    }
    // The event loop keeps running until the deadline, so the page's last
    // save still reaches the database.
    scheduler_.after(timings_.exit_deadline, [this] { end_process(); });
    return false;
}

void Shutdown::on_interrupt() {
    if (!app_.has_main_window()) {
        end_process();
        return;
    }
    (void)app_.emit(kForceSave, nullptr);
    scheduler_.after(timings_.interrupt_wait, [this] { end_process(); });
}

void Shutdown::end_process() {
    if (ended_.exchange(true)) return;
    app_.exit_process(0);
}

}  // namespace olvane
