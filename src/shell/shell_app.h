#pragma once
//! The desktop shell: one GTK window labelled "main" with a WebKitGTK web
//! view showing the embedded interface, the page bridge, the native menu
//! and the close, quit and interrupt paths. Only src/shell/ includes GTK or
//! WebKit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app_handle.h"
#include "core.h"
#include "db/folder_lock.h"
#include "shell/spelling.h"
#include "shutdown.h"
#include "updater/updater.h"

namespace olvane::shell {

//! Set by a restart for the run it starts: the process id of the run that
//! ends, whose end the new run waits for before it takes the data folder.
inline constexpr const char* kRestartedFromEnv = "OLVANE_RESTARTED_FROM";

//! Where the shell takes its folders from.
struct ShellOptions {
    std::filesystem::path data_dir;
    std::filesystem::path resource_dir;
    //! A script run in the page once it has loaded (tests and benchmarks
    //! only); the page's console then goes to standard output.
    std::string probe_script;
};

class ShellApp : public AppHandle {
public:
    explicit ShellApp(ShellOptions options);
    ~ShellApp() override;
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    //! Creates the window and the web view, starts the core and runs the
    //! main loop until the process is to end; answers the exit status.
    int run();

    // AppHandle; callable from any thread.
    Result<std::filesystem::path> app_data_dir() const override { return options_.data_dir; }
    Result<std::filesystem::path> resource_dir() const override;
    Result<std::filesystem::path> home_dir() const override;
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    bool has_main_window() const override { return window_alive_.load(); }
    Status print_main_window() override;
    bool was_picked_by_user(const std::filesystem::path& path) const override;
    Status rebuild_menu(const menu::MenuBar& bar) override;
    Status set_menu_item_checked(const std::string& id, bool checked) override;
    void request_main_window_close() override;
    void exit_process(int status) override;

    //! Records a file the user chose in an open dialog.
    void record_pick(const std::filesystem::path& path);
    //! The folder of the file (or the folder) last chosen in a file dialog; empty before one.
    //! Main thread only.
    const std::filesystem::path& last_dialog_folder() const { return last_dialog_folder_; }
    void set_last_dialog_folder(std::filesystem::path folder) { last_dialog_folder_ = std::move(folder); }

    // Main thread only.
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    Core& core() { return *core_; }
    updater::Updater& updater() { return *updater_; }
    Spelling& spelling() { return *spelling_; }
    bool is_fullscreen() const { return fullscreen_; }
    //! The application's exit request (the page's "app.exit" and
    //! "app.restart"); with `restart` the program starts again afterwards.
    void request_exit(int code, bool restart);
    //! A close request of the window, as its close button gives.
    void request_close();

private:
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    //! Registers this start as the data folder's instance on the session bus;
    //! answers true when a running window has the folder (it was asked to
    //! come to the front, and this start opens nothing).
    bool hand_over_to_running_window();
    //! Tells the writer why this start opens nothing (standard error and a message box).
    void refuse_start(const std::string& why);
    //! Lets the bus name go, so a program started next becomes the instance.
    void release_instance();
    void build_window();
    void quit(int code);
    Status install_menu(const menu::MenuBar& bar);
    void set_checked_now(const std::string& id, bool checked);
    void print_now();

    static void on_activate(GApplication*, gpointer self);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_sigint(gpointer self);
    static void on_menu_item(GtkMenuItem* item, gpointer self);
    static gboolean on_view_key(GtkWidget*, GdkEventKey*, gpointer self);
    static void on_display_event(GdkEvent* event, gpointer self);
    static gboolean on_view_button(GtkWidget*, GdkEventButton*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    ShellOptions options_;
    std::thread::id main_thread_;
    //! The single-instance registration on the session bus (never run as a loop).
    GtkApplication* application_ = nullptr;
    std::string application_id_;
    //! The data folder's lock, held for the life of the process.
    std::shared_ptr<const db::FolderHold> folder_hold_;
    std::unique_ptr<Core> core_;
    std::unique_ptr<Shutdown> shutdown_;
    std::unique_ptr<updater::Updater> updater_;
    std::unique_ptr<Spelling> spelling_;
    GtkWidget* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* menubar_ = nullptr;
    GtkAccelGroup* accel_group_ = nullptr;
    //! Items of the installed menu by id, for check marks.
    std::map<std::string, GtkWidget*> menu_items_;
    WebKitWebView* view_ = nullptr;
    //! Key presses handed to the view since its page was loaded.
    std::uint64_t keys_to_view_ = 0;
    //! The event from the display that is being handed to the widgets, if any.
    GdkEvent* display_event_ = nullptr;
    std::atomic<bool> window_alive_{false};
    bool fullscreen_ = false;
    bool loop_running_ = false;
    int exit_code_ = 0;
    bool restart_ = false;

    std::filesystem::path last_dialog_folder_;
    mutable std::mutex picks_mutex_;
    std::set<std::filesystem::path> picks_;
};

}  // namespace olvane::shell
