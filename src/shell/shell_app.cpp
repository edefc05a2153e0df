#include "shell/shell_app.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "paths.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/main_thread.h"
#include "shell/scheme.h"
#include "shell/shell_policy.h"
#include "shell/view_signals.h"
#include "utils/logger.h"
#include "utils/process.h"

namespace olvane::shell {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1400, kHeight = 900, kMinWidth = 600, kMinHeight = 500;
// How long a worker waits for the main thread to install a menu or set a mark.
constexpr auto kMainThreadWait = std::chrono::seconds(10);

// The page's window.close() must never close the main window (the print
// route calls it); the request is dropped.
void on_view_close(WebKitWebView*, gpointer) {}

// The program's own command line, for a restart.
std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

void start_again() {
    utils::SpawnOptions options;
    options.argv = own_command_line();
    if (options.argv.empty()) return;
    options.program = "/proc/self/exe";
    // The new run waits for this one's end before it takes the data folder.
    options.env = {std::string(kRestartedFromEnv) + "=" + std::to_string(::getpid())};
    options.in = options.out = options.err = utils::Stream::inherit;
    if (!utils::spawn(options))
        utils::log_stderr("Olvane Ink: could not start again");
}

}  // namespace

ShellApp::ShellApp(ShellOptions options) : options_(std::move(options)) {}

ShellApp::~ShellApp() {
    if (application_) g_object_unref(application_);
}

bool ShellApp::hand_over_to_running_window() {
    application_id_ = application_id(options_.data_dir);
    application_ = gtk_application_new(application_id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        // This start goes on alone; the data folder's lock still keeps out a second writer.
        utils::log_stderr(std::string("Olvane Ink: ") + error->message);
        g_error_free(error);
        return false;
    }
    if (!g_application_get_is_remote(G_APPLICATION(application_))) return false;
    g_application_activate(G_APPLICATION(application_));
    // The request leaves asynchronously; it must be out before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_)))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
}

void ShellApp::on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    if (self->window_) gtk_window_present(GTK_WINDOW(self->window_));
}

void ShellApp::refuse_start(const std::string& why) {
    const bool held = why == db::kFolderHeld;
    utils::log_stderr(held ? why : "Olvane Ink: " + why);
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, held ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_CLOSE, "%s", held ? why.c_str() : "Olvane Ink cannot open its data folder");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                             held ? options_.data_dir.c_str() : why.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Olvane Ink");
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

void ShellApp::release_instance() {
    if (!application_ || g_application_get_is_remote(G_APPLICATION(application_))) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
    if (!bus) return;
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "ReleaseName", g_variant_new("(s)", application_id_.c_str()),
                                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
}

Result<fs::path> ShellApp::resource_dir() const {
    if (options_.resource_dir.empty()) return fail("No resource directory");
    return options_.resource_dir;
}

Result<fs::path> ShellApp::home_dir() const { return user_home_dir(); }

Status ShellApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    // With a probe, every event is also written to standard output, and the
    // probe's own "probe" lines as they are: that is how a test reads the
    // page (the page's console belongs to another process).
    if (!options_.probe_script.empty()) {
        if (event == "probe" && payload.is_string()) std::printf("%s\n", payload.get<std::string>().c_str());
        else std::printf("event %s %s\n", event.c_str(), to_wire(payload).c_str());
    }
    if (!window_alive_.load()) return fail("Main window not found");
    std::string script = event_script(event, to_wire(payload));
    post_to_main([this, script = std::move(script)] {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    return {};
}

void ShellApp::print_now() {
    if (!view_) return;
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    webkit_print_operation_run_dialog(op, GTK_WINDOW(window_));
    g_object_unref(op);
}

Status ShellApp::print_main_window() {
    if (!window_alive_.load()) return fail("Main window not found");
    // The print dialog runs a loop of its own; start it from the main loop
    // rather than inside the caller's handler.
    post_to_main([this] { print_now(); });
    return {};
}

void ShellApp::record_pick(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    std::lock_guard lock(picks_mutex_);
    picks_.insert(ec ? path : canonical);
}

bool ShellApp::was_picked_by_user(const fs::path& path) const {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    std::lock_guard lock(picks_mutex_);
    return picks_.count(ec ? path : canonical) != 0;
}

Status ShellApp::rebuild_menu(const menu::MenuBar& bar) {
    if (on_main_thread()) return install_menu(bar);
    auto done = std::make_shared<std::promise<Status>>();
    auto answer = done->get_future();
    post_to_main([this, done, bar = std::make_shared<menu::MenuBar>(bar)] { done->set_value(install_menu(*bar)); });
    if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return fail("The window did not answer");
    return answer.get();
}

Status ShellApp::set_menu_item_checked(const std::string& id, bool checked) {
    if (on_main_thread()) {
        set_checked_now(id, checked);
        return {};
    }
    auto done = std::make_shared<std::promise<void>>();
    auto answer = done->get_future();
    post_to_main([this, done, id, checked] {
        set_checked_now(id, checked);
        done->set_value();
    });
    if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return fail("The window did not answer");
    return {};
}

void ShellApp::request_main_window_close() {
    post_to_main([this] { request_close(); });
}

void ShellApp::request_close() {
    if (window_alive_.load()) gtk_window_close(GTK_WINDOW(window_));
}

void ShellApp::exit_process(int status) {
    post_to_main([this, status] { quit(status); });
}

void ShellApp::request_exit(int code, bool restart) {
    if (restart) restart_ = true;
    if (shutdown_->on_exit_requested()) quit(code);
    // Otherwise the exit was vetoed: the shutdown task ends the process.
}

void ShellApp::quit(int code) {
    // The first way out decides the status.
    if (!loop_running_) return;
    loop_running_ = false;
    exit_code_ = code;
    gtk_main_quit();
}

gboolean ShellApp::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    // FALSE lets GTK destroy the window; TRUE keeps it while the page saves.
    return self->shutdown_->on_close_requested() ? FALSE : TRUE;
}

gboolean ShellApp::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<ShellApp*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void ShellApp::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    self->window_alive_.store(false);
    self->view_ = nullptr;
    self->window_ = nullptr;
    self->menubar_ = nullptr;
    self->menu_items_.clear();
    // That was the last window: the application asks to exit (unless the
    // process is already on its way out).
    if (self->loop_running_ && self->shutdown_->on_exit_requested()) self->quit(0);
}

gboolean ShellApp::on_sigint(gpointer data) {
    static_cast<ShellApp*>(data)->shutdown_->on_interrupt();
    return G_SOURCE_CONTINUE;
}

// The view's keys and clicks, on their way in (these handlers run before the view's own).
// The engine hands keys to the page one at a time, each after the page answered the last,
// and clicks in a queue of their own: a click can reach the page while keys typed before it
// still wait. So each click first tells the page how many keys it was handed until then.
gboolean ShellApp::on_view_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    // Modifier keys are left out on both sides: the engine does not hand every press of one
    // to the page (a second Shift press while Shift is held, say). A key the page left alone
    // comes here a second time: the engine hands a copy back to the window (for its own
    // bindings) once the page is done with it. Only the key as it came from the display counts.
    if (!event->is_modifier && reinterpret_cast<GdkEvent*>(event) == self->display_event_) ++self->keys_to_view_;
    return FALSE;
}

// Every event from the display passes here on its way to the widgets, which tells the keys
// that came from the keyboard from the copies the engine hands back.
void ShellApp::on_display_event(GdkEvent* event, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    GdkEvent* outer = self->display_event_;
    self->display_event_ = event;
    gtk_main_do_event(event);
    self->display_event_ = outer;
}

gboolean ShellApp::on_view_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    if (event->type != GDK_BUTTON_PRESS || !self->view_) return FALSE;
    const std::string script = keys_at_click_script(self->keys_to_view_);
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return FALSE;
}

// A new document counts its keys from nought.
void ShellApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellApp*>(data)->keys_to_view_ = 0;
}

void ShellApp::build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "main");
    gtk_window_set_role(GTK_WINDOW(window_), "main");
    gtk_window_set_title(GTK_WINDOW(window_), "Olvane Ink");
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    GdkGeometry min{};
    min.min_width = kMinWidth;
    min.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min, GDK_HINT_MIN_SIZE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);

    // Web storage and caches live in the data folder, so a run on another
    // data folder (tests) starts clean and leaves the user's alone.
    const fs::path web = options_.data_dir / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (web / "data").c_str(), "base-cache-directory", (web / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_schemes(context, options_.data_dir);
    spelling_ = std::make_unique<Spelling>(context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    install_bridge(content, *this);
    if (!options_.probe_script.empty()) {
        WebKitUserScript* probe = webkit_user_script_new(options_.probe_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, probe);
        webkit_user_script_unref(probe);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!options_.probe_script.empty()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    connect_view_signals(view_, !options_.probe_script.empty());
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    gdk_event_handler_set(on_display_event, this, nullptr);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_view_key), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_button), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    window_alive_.store(true);
}

int ShellApp::run() {
    main_thread_ = std::this_thread::get_id();
    // One window per data folder: a second start (a second click on the
    // launcher) brings the first window to the front and ends with 0; a start
    // the bus cannot hand over still finds the folder locked and opens nothing.
    if (hand_over_to_running_window()) return 0;
    auto hold = db::hold_data_folder(options_.data_dir);
    if (!hold) {
        refuse_start(hold.error());
        return 1;
    }
    folder_hold_ = std::move(*hold);
    core_ = std::make_unique<Core>(*this);
    shutdown_ = std::make_unique<Shutdown>(*this, core_->state(), ShutdownScheduler::from_runtime(core_->runtime()),
                                           default_shutdown_work());
    updater_ = std::make_unique<updater::Updater>(updater::build_config());
    build_window();

    // Set-up, in the order the start-up needs: the interrupt handler, the
    // first menu, then the database task (the page polls is_db_ready).
    g_unix_signal_add(SIGINT, on_sigint, this);
    // A menu that cannot be installed ends the start-up with a failure status.
    if (auto menu = menu::install_initial_menu(*this); !menu) return 1;
    core_->start();
    webkit_web_view_load_uri(view_, kStartUri);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    loop_running_ = true;
    gtk_main();

    // The display's events go straight to the widgets again: this handler's object ends here.
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    if (window_alive_.load()) gtk_widget_destroy(window_);
    if (restart_) {
        release_instance();
        start_again();
    }
    return exit_code_;
}

}  // namespace olvane::shell
