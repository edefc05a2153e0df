#pragma once
//! The application handle of the loopback harness: a data folder given on
//! the command line, events fanned out to every `GET /events` listener, and
//! stand-ins for what the desktop shell does natively (one main window, the
//! installed menu, dialogs answered from a queue filled by tests, a record
//! of every shell operation).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_handle.h"
#include "dispatcher.h"
#include "updater/updater.h"

namespace olvane::harness {

class EventHub {
public:
    struct Subscriber {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::string> queue;
        bool closed = false;
    };

    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    void publish(const std::string& frame);
    void close_all();
    //! Waits until every listener has been sent what was published, at most `limit`.
    void wait_drained(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
};

//! What the harness does on a close request, an exit request and the end of
//! the process; each may be left empty (close and exit then go through, the
//! exit status is only recorded).
struct WindowHooks {
    //! True lets the close go through (the window closes).
    std::function<bool()> close_requested;
    //! True lets the exit go through; false means it was vetoed.
    std::function<bool()> exit_requested;
    //! Ends the process with the status.
    std::function<void(int)> exit;
};

class HarnessApp : public AppHandle {
public:
    HarnessApp(std::filesystem::path data_dir, std::filesystem::path resource_dir);

    Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }
    Result<std::filesystem::path> resource_dir() const override { return resource_dir_; }
    Result<std::filesystem::path> home_dir() const override;
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    bool has_main_window() const override;
    Status print_main_window() override;
    bool was_picked_by_user(const std::filesystem::path& path) const override;
    Status rebuild_menu(const menu::MenuBar& bar) override;
    Status set_menu_item_checked(const std::string& id, bool checked) override;
    //! The close path of the one window: asks the close hook; when the close
    //! goes through the window is gone, and as it was the last one the
    //! application asks to exit (exit hook), then ends with status 0.
    void request_main_window_close() override;
    void exit_process(int status) override;

    //! Records a file as picked in an open dialog (tests stand in for the user).
    void record_pick(const std::filesystem::path& path);
    EventHub& events() { return events_; }

    void set_hooks(WindowHooks hooks);
    //! The menu bar last installed, if any.
    std::optional<menu::MenuBar> installed_menu() const;
    //! The status `exit_process` was called with, if it was.
    std::optional<int> exit_status() const;
    //! Makes the next menu installs fail with `error` (empty: succeed again),
    //! to check that a failed rebuild changes nothing.
    void fail_menu_installs(std::string error);

    //! Answers one shell operation as the desktop shell would, from the test
    //! controls below, and records it. The menu operations work on the
    //! menu state in `state`.
    Result<Json> shell_op(const std::string& op, const Json& args, AppState& state);
    //! Queues answers for the next dialogs: a path (or list of paths) or null
    //! for open/save, true/false for ask/confirm. An empty queue cancels.
    void queue_dialog_answers(const Json& answers);
    //! Every shell operation so far, as {op, args}, in call order.
    Json recorded_ops() const;
    //! Makes "updater.check" and "updater.downloadAndInstall" run the real
    //! updater with `config` (until then they find no update). Refuses a
    //! config whose manifest address is not an http(s) one.
    Status configure_updater(updater::UpdaterConfig config);

private:
    void record_op(const std::string& op, const Json& args);
    Result<Json> update(bool install);
    std::optional<Json> next_answer();

    std::filesystem::path data_dir_;
    std::filesystem::path resource_dir_;
    EventHub events_;
    mutable std::mutex picks_mutex_;
    std::set<std::filesystem::path> picks_;

    // Close and exit requests are handled one at a time, as on the shell's
    // main thread.
    std::recursive_mutex window_mutex_;
    mutable std::mutex state_mutex_;
    bool window_open_ = true;
    WindowHooks hooks_;
    std::optional<int> exit_status_;
    std::optional<menu::MenuBar> menu_;
    std::string menu_error_;
    std::deque<Json> dialog_answers_;
    Json ops_ = Json::array();
    std::map<std::string, std::string> secrets_;
    double zoom_ = 1.0;
    bool fullscreen_ = false;
    std::shared_ptr<updater::Updater> updater_;
};

}  // namespace olvane::harness
