/*
 * Answers shell operations by name from state held in memory and passes events to listeners as
 * text frames. shell_op records the operation, checks its arguments with the shell's own request
 * readers, then takes the result from queued dialog answers, stored flags, the secrets map or the
 * updater. An event goes from emit through EventHub::publish into one queue per subscriber, whose
 * condition variable wakes the reader. A close request runs under window_mutex_, while the menu,
 * the dialog queue and the record are under state_mutex_; where both are held, window_mutex_ comes
 * first.
 */
#include "harness_app.h"

#include <chrono>
#include <thread>

#include "app.h"
#include "menu/menu.h"
#include "shell/op_requests.h"
#include "paths.h"

namespace olvane::harness {

// The hub and the caller share ownership, so a reader can finish with its subscriber after
// unsubscribe. The queue starts empty: frames published earlier are not replayed.
std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(s);
    return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(s);
}

// Lock order is the hub's mutex_, then the subscriber's mutex, as in close_all and wait_drained.
// Calling into the hub while holding a subscriber's mutex could deadlock. With no subscribers the
// frame is dropped.
void EventHub::publish(const std::string& frame) {
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers_) {
        {
            std::lock_guard inner(s->mutex);
            s->queue.push_back(frame);
        }
        // Notified after the inner lock is released, so the woken reader does not block at once on
        // the subscriber's mutex.
        s->ready.notify_all();
    }
}

void EventHub::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers_) {
        {
            std::lock_guard inner(s->mutex);
            // Frames already queued stay there, so a reader can still take them after it sees the
            // flag.
            s->closed = true;
        }
        s->ready.notify_all();
    }
}

// Polls, since readers send no signal when they take a frame. Drained means that the queues were
// found empty in one pass; with no subscribers that holds at once.
void EventHub::wait_drained(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool drained = true;
        {
            std::lock_guard lock(mutex_);
            for (auto& s : subscribers_) {
                std::lock_guard inner(s->mutex);
                if (!s->queue.empty()) drained = false;
            }
        }
        // The clock is read after the queues, so a limit of zero still gives one full pass.
        if (drained || std::chrono::steady_clock::now() >= end) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

HarnessApp::HarnessApp(std::filesystem::path data_dir, std::filesystem::path resource_dir)
    : data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

Result<std::filesystem::path> HarnessApp::home_dir() const { return user_home_dir(); }

// Builds a server-sent event, where the blank line ends the frame: "event: x\ndata: {...}\n\n".
// The name is also inside the JSON, beside the payload. Success is returned even when nobody
// listens.
Status HarnessApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json frame = {{"event", event}, {"payload", payload}};
    events_.publish("event: " + event + "\ndata: " + to_wire(frame) + "\n\n");
    return {};
}

bool HarnessApp::has_main_window() const {
    std::lock_guard lock(state_mutex_);
    return window_open_;
}

Status HarnessApp::print_main_window() {
    // has_main_window and record_op each lock state_mutex_, which is not recursive, so it must not
    // be held here.
    if (!has_main_window()) return fail("Main window not found");
    record_op("window.print", Json::object());
    return {};
}

void HarnessApp::record_pick(const std::filesystem::path& path) {
    std::error_code ec;
    // Stored in resolved form so that another spelling of the same file matches later. Parts that
    // do not exist yet are allowed; on an error the path is kept as given, and was_picked_by_user
    // falls back the same way.
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    std::lock_guard lock(picks_mutex_);
    picks_.insert(ec ? path : canonical);
}

bool HarnessApp::was_picked_by_user(const std::filesystem::path& path) const {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    std::lock_guard lock(picks_mutex_);
    return picks_.count(ec ? path : canonical) != 0;
}

Status HarnessApp::rebuild_menu(const menu::MenuBar& bar) {
    std::lock_guard lock(state_mutex_);
    // Checked before the assignment, so a failed install leaves the previous menu in place.
    if (!menu_error_.empty()) return fail(menu_error_);
    menu_ = bar;
    return {};
}

Status HarnessApp::set_menu_item_checked(const std::string& id, bool checked) {
    std::lock_guard lock(state_mutex_);
    if (!menu_error_.empty()) return fail(menu_error_);
    // Having no menu installed counts as success, and so does an unknown id or an item that is not
    // a check item.
    if (!menu_) return {};
    if (auto* item = menu::find_item(*menu_, id); item && item->kind == menu::ItemKind::Check) item->checked = checked;
    return {};
}

void HarnessApp::set_hooks(WindowHooks hooks) {
    std::lock_guard lock(window_mutex_);
    hooks_ = std::move(hooks);
}

// The hooks run with window_mutex_ held. It is recursive, so a hook may ask for a close or exit
// again on the same thread, and exit_process can lock it below. state_mutex_ is free while they
// run. If the exit is vetoed the window still stays closed, and a further close request returns
// early.
void HarnessApp::request_main_window_close() {
    std::lock_guard window(window_mutex_);
    if (!has_main_window()) return;
    if (hooks_.close_requested && !hooks_.close_requested()) return;
    {
        std::lock_guard lock(state_mutex_);
        window_open_ = false;
    }
    // That was the last window: the application exits unless the exit is vetoed.
    if (!hooks_.exit_requested || hooks_.exit_requested()) exit_process(0);
}

void HarnessApp::exit_process(int status) {
    std::function<void(int)> exit;
    {
        std::lock_guard lock(state_mutex_);
        // The first status wins: after exit_process(0), a call with 3 changes nothing and the exit
        // hook is not run again.
        if (exit_status_) return;
        exit_status_ = status;
    }
    {
        std::lock_guard window(window_mutex_);
        // Copied so that this function's own lock is released before the hook runs; on the close
        // path the caller still holds window_mutex_.
        exit = hooks_.exit;
    }
    if (exit) exit(status);
}

std::optional<menu::MenuBar> HarnessApp::installed_menu() const {
    std::lock_guard lock(state_mutex_);
    return menu_;
}

std::optional<int> HarnessApp::exit_status() const {
    std::lock_guard lock(state_mutex_);
    return exit_status_;
}

void HarnessApp::fail_menu_installs(std::string error) {
    std::lock_guard lock(state_mutex_);
    menu_error_ = std::move(error);
}

void HarnessApp::queue_dialog_answers(const Json& answers) {
    std::lock_guard lock(state_mutex_);
    // Each array entry answers one dialog, so several files for one open dialog need a nested
    // list: [["/a","/b"], true] queues two answers.
    for (const auto& a : answers) dialog_answers_.push_back(a);
}

Json HarnessApp::recorded_ops() const {
    std::lock_guard lock(state_mutex_);
    return ops_;
}

void HarnessApp::record_op(const std::string& op, const Json& args) {
    std::lock_guard lock(state_mutex_);
    ops_.push_back(Json{{"op", op}, {"args", args}});
}

Status HarnessApp::configure_updater(updater::UpdaterConfig config) {
    const auto& url = config.manifest_url;
    if (!(url.starts_with("http://") || url.starts_with("https://")))
        return fail("the updater's manifest address must be an http:// or https:// URL");
    // url refers into config, so it must not be used after this move.
    auto made = std::make_shared<updater::Updater>(std::move(config));
    std::lock_guard lock(state_mutex_);
    updater_ = std::move(made);
    return {};
}

// As the desktop shell does: progress goes out as "updater-progress"
// {downloaded, total?} at most every 50 ms and once more at the end, and
// "updater-finished" follows a successful install.
Result<Json> HarnessApp::update(bool install) {
    // The shared pointer is copied so that a long download runs without state_mutex_, and
    // configure_updater can replace the updater meanwhile without destroying this one.
    std::shared_ptr<updater::Updater> updater;
    {
        std::lock_guard lock(state_mutex_);
        updater = updater_;
    }
    if (!updater) {
        if (!install) return Json(nullptr);
        return fail("No update available");
    }
    if (!install) return updater->check();
    using Clock = std::chrono::steady_clock;
    // Starts at the clock's epoch, so the first progress callback normally goes out at once.
    Clock::time_point last{};
    std::uint64_t sent = 0;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    auto send = [&] {
        Json p = Json::object();
        p["downloaded"] = downloaded;
        if (total) p["total"] = *total;
        (void)emit("updater-progress", p);
        sent = downloaded;
        last = Clock::now();
    };
    auto done = updater->download_and_install([&](std::uint64_t now, std::optional<std::uint64_t> length) {
        downloaded = now;
        total = length;
        // With callbacks at 0, 20 and 60 ms for 100, 200 and 300 bytes, 100 and 300 are sent and
        // 200 is skipped.
        if (Clock::now() - last >= std::chrono::milliseconds(50)) send();
    });
    // Sends the last count if the interval held it back, also after a failed download. If no bytes
    // arrived, both counts are 0 and nothing is sent.
    if (downloaded != sent) send();
    if (done) (void)emit("updater-finished", nullptr);
    return json_result(done);
}

// An empty queue gives nullopt, which differs from a queued null: ask and confirm turn the first
// into false but reject the second.
std::optional<Json> HarnessApp::next_answer() {
    std::lock_guard lock(state_mutex_);
    if (dialog_answers_.empty()) return std::nullopt;
    Json a = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return a;
}

namespace {
Error bad_answer(const std::string& op, const Json& answer, const char* expected) {
    return fail("queued answer for " + op + " is " + describe_json(answer) + ", expected " + expected);
}
}  // namespace

Result<Json> HarnessApp::shell_op(const std::string& op, const Json& raw_args, AppState& state) {
    const Json args = raw_args.is_null() ? Json::object() : raw_args;
    // Recording comes before the checks, so refused operations appear in the record too. Only the
    // recorded copy is masked; the handler below still gets the real value.
    if (op == "secret.set" && args.is_object() && args.contains("value")) {
        Json shown = args;  // the record keeps no secret in clear
        shown["value"] = "(hidden)";
        record_op(op, shown);
    } else {
        record_op(op, args);
    }
    if (!args.is_object()) return fail("arguments of " + op + " must be an object");
    // The window's own rules decide what is asked; only the effect is faked here.
    if (auto granted = shell::check_granted(op); !granted) return granted.failure();
    Args a(op, args);

    if (op == "dialog.message") {
        if (auto request = shell::read_message_request(args); !request) return request.failure();
        return Json(nullptr);
    }
    if (op == "dialog.ask" || op == "dialog.confirm") {
        // The request is checked before next_answer, so a refused request uses up no queued
        // answer. An answer of the wrong type, however, is already taken when it is reported.
        if (auto request = shell::read_message_request(args); !request) return request.failure();
        auto answer = next_answer();
        if (!answer) return Json(false);
        if (!answer->is_boolean()) return bad_answer(op, *answer, "true or false");
        return *answer;
    }
    if (op == "dialog.open" || op == "dialog.save") {
        if (auto request = shell::read_file_dialog_request(args, op == "dialog.save"); !request) return request.failure();
        auto answer = next_answer();
        if (!answer || answer->is_null()) return Json(nullptr);
        if (answer->is_string()) {
            // Only open dialogs add to the picks; a path chosen for saving does not make
            // was_picked_by_user true.
            if (op == "dialog.open") record_pick(answer->get<std::string>());
            return *answer;
        }
        if (op == "dialog.open" && answer->is_array()) {
            // The whole list is checked before the first pick is recorded, so a bad entry leaves
            // no part of the list picked.
            for (const auto& p : *answer)
                if (!p.is_string()) return bad_answer(op, *answer, "a list of paths");
            for (const auto& p : *answer) record_pick(p.get<std::string>());
            return *answer;
        }
        return bad_answer(op, *answer, "a path or null");
    }
    if (op == "opener.openUrl") {
        if (auto url = shell::read_open_url_request(args); !url) return url.failure();
        return Json(nullptr);
    }
    if (op == "opener.revealItemInDir") {
        if (auto folder = shell::read_reveal_request(args); !folder) return folder.failure();
        return Json(nullptr);
    }
    if (op == "window.setZoom") {
        auto factor = shell::read_zoom_request(args);
        if (!factor) return factor.failure();
        std::lock_guard lock(state_mutex_);
        zoom_ = *factor;
        return Json(nullptr);
    }
    if (op == "window.setFullscreen") {
        auto on = shell::read_fullscreen_request(args);
        if (!on) return on.failure();
        std::lock_guard lock(state_mutex_);
        fullscreen_ = *on;
        return Json(nullptr);
    }
    if (op == "window.isFullscreen") {
        std::lock_guard lock(state_mutex_);
        return Json(fullscreen_);
    }
    if (op == "window.print") return Json(nullptr);
    if (op == "window.close") {
        // The answer is null whether the close went through or was vetoed.
        request_main_window_close();
        return Json(nullptr);
    }
    if (op == "app.version") return Json(OLVANE_VERSION);
    if (op == "app.exit") {
        auto code = shell::read_exit_request(args);
        if (!code) return code.failure();
        std::function<bool()> exit_requested;
        {
            std::lock_guard window(window_mutex_);
            // The hook is copied and called without the lock. Unlike a close request, this path
            // leaves window_open_ unchanged.
            exit_requested = hooks_.exit_requested;
        }
        if (!exit_requested || exit_requested()) exit_process(*code);
        return Json(nullptr);
    }
    if (op == "app.restart") {
        if (auto code = shell::read_exit_request(args); !code) return code.failure();
        return Json(nullptr);
    }
    if (op == "updater.check") return update(false);
    if (op == "updater.downloadAndInstall") return update(true);
    if (op == "menu.setLabels") {
        auto labels = a.string_map("labels");
        if (!a.ok()) return a.failure();
        // The menu code gets this object as its handle, and rebuild_menu locks state_mutex_, so
        // that lock must not be held across the call.
        return json_result(menu::apply_locale(*this, state.menu(), std::move(labels)));
    }
    if (op == "menu.setChecked") {
        auto id = a.text("id");
        auto checked = a.boolean("checked");
        if (!a.ok()) return a.failure();
        return json_result(menu::set_menu_checkbox(*this, state.menu(), id, checked));
    }
    if (op == "secret.get" || op == "secret.set" || op == "secret.delete") {
        // The lock state is read and the request checked before state_mutex_ is taken. Deleting a
        // key that is not stored succeeds.
        auto request = shell::read_secret_request(op, args, state.app_locked());
        if (!request) return request.failure();
        const std::string& key = request->key;
        const std::string value = request->value.value_or("");
        std::lock_guard lock(state_mutex_);
        if (op == "secret.set") {
            secrets_[key] = value;
            return Json(nullptr);
        }
        if (op == "secret.delete") {
            secrets_.erase(key);
            return Json(nullptr);
        }
        auto it = secrets_.find(key);
        // A missing key gives null, which a caller can tell from a stored empty string.
        return it == secrets_.end() ? Json(nullptr) : Json(it->second);
    }
    if (op == "spelling.setLanguage") {
        auto dictionary = shell::read_spelling_language_request(args);
        if (!dictionary) return dictionary.failure();
        return Json(*dictionary);
    }
    if (op == "spelling.suggest") {
        // The browser under test checks no spelling: every word passes.
        if (auto word = shell::read_spelling_word_request(args); !word) return word.failure();
        return Json{{"correct", true}, {"suggestions", Json::array()}};
    }
    if (op == "spelling.check") {
        if (auto words = shell::read_spelling_words_request(args); !words) return words.failure();
        return Json::array();
    }
    return fail("Unknown shell operation: " + op);
}

}  // namespace olvane::harness
