// olvane-harness: the real core behind a loopback HTTP server, for tests,
// browser tests and benchmarks.
//
//   olvane-harness --data-dir DIR [--port N] [--resource-dir DIR] [--ui-dir DIR]
//
// POST /ipc/<command>  body: the arguments object; answers {"ok":true,"value":...}
//                      or {"ok":false,"error":"..."}
// GET  /events         server-sent events: every event the core emits
// POST /emit/<event>   body: the payload; the page's own events, sent to every listener
// POST /op/<operation> body: the arguments; a shell operation (dialogs, opener, window,
//                      app, updater, menu, secrets) answered like /ipc from the test
//                      controls below, and recorded
// POST /test/pick      body: {"path": "..."}; records a file as picked by the user
// POST /test/dialog    body: {"answers": [...]}; queues answers for the next dialogs
// GET  /test/ops       the recorded shell operations, [{op, args}, ...]
// POST /test/menu      body: {"id": "..."}; chooses a native menu item
// POST /test/close     a close request of the main window (the close path)
// POST /test/interrupt an interrupt, as Ctrl+C in the terminal
// GET  /test/menu-model the installed native menu as JSON
// POST /test/updater   body: {"endpoint", "publicKey", "installDir", "currentVersion"?,
//                      "target"?}; from now on the updater operations run the real
//                      updater against that manifest (without it they find nothing)
// GET  /...            the built interface from --ui-dir, by the shell's lookup rule
//
// Environment (tests only): OLVANE_TEST_ANTHROPIC_API, OLVANE_TEST_OPENAI_API and
// OLVANE_TEST_GEMINI_API replace the AI providers' hosts ("http://127.0.0.1:port");
// OLVANE_TEST_AI_CHAT_SECONDS and OLVANE_TEST_AI_PROBE_SECONDS shorten the
// assistant's time limits (a chat turn; a model listing or connection test).
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>

#include "ai/endpoints.h"
#include "core.h"
#include "db/folder_lock.h"
#include "menu/menu.h"
#include "shutdown.h"
#include "harness_app.h"
#include "ui_assets.h"
#include "utils/process.h"

using olvane::Json;

namespace {

int usage() {
    std::fputs("usage: olvane-harness --data-dir DIR [--port N] [--resource-dir DIR] [--ui-dir DIR]\n", stderr);
    return 2;
}

std::string answer_text(const olvane::Result<Json>& r) {
    Json body = Json::object();
    if (r) {
        body["ok"] = true;
        body["value"] = *r;
    } else {
        body["ok"] = false;
        body["error"] = r.error();
    }
    return olvane::to_wire(body);
}

// Tests point the assistant at fake providers on the loopback address and
// shorten its time limits; the product itself never reads these.
void apply_test_ai_endpoints() {
    olvane::ai::Endpoints e = olvane::ai::default_endpoints();
    auto text = [](const char* name, std::string& target) {
        if (const char* v = std::getenv(name); v && *v) target = v;
    };
    auto seconds = [](const char* name, std::chrono::seconds& target) {
        if (const char* v = std::getenv(name); v && *v) target = std::chrono::seconds(std::atoi(v));
    };
    text("OLVANE_TEST_ANTHROPIC_API", e.anthropic);
    text("OLVANE_TEST_OPENAI_API", e.openai);
    text("OLVANE_TEST_GEMINI_API", e.gemini);
    seconds("OLVANE_TEST_AI_CHAT_SECONDS", e.chat_limit);
    seconds("OLVANE_TEST_AI_PROBE_SECONDS", e.probe_limit);
    seconds("OLVANE_TEST_AI_PROBE_SECONDS", e.list_limit);
    olvane::ai::set_endpoints(std::move(e));
}
// The listening socket and its port, once bound.
std::atomic<int> listening_fd{-1};
std::atomic<int> listening_port{0};

// The sockets of the connections the server accepted: every socket of this
// process on the listening port except the listening one.
std::vector<int> connection_sockets() {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd == listening_fd) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
        if (ntohs(local.sin_port) != listening_port) continue;
        int listens = 0;
        socklen_t size = sizeof(listens);
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listens, &size) != 0 || listens) continue;
        out.push_back(fd);
    }
    return out;
}

// The client ports of the connections whose request is being answered: from
// routing until the answer is written.
class BusyConnections {
public:
    void begin(int port) {
        std::lock_guard lock(mutex_);
        ports_.insert(port);
    }
    void end(int port) {
        std::lock_guard lock(mutex_);
        if (auto it = ports_.find(port); it != ports_.end()) ports_.erase(it);
    }
    bool busy(int fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
        std::lock_guard lock(mutex_);
        return ports_.count(ntohs(peer.sin_port)) > 0;
    }

private:
    std::mutex mutex_;
    std::multiset<int> ports_;
};
BusyConnections busy_connections;

// One thread per connection. httplib's own pool has a fixed number of
// workers, and every open event stream holds one for as long as it lives: a
// few streams would leave no worker for the commands.
class ConnectionThreads : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        std::thread([this, fn = std::move(fn)] {
            fn();
            std::lock_guard lock(mutex_);
            if (--running_ == 0) idle_.notify_all();
        }).detach();
    }
    // The server ends only once every connection thread has returned. A
    // connection answering a request ends once its answer is written. One
    // kept alive for its client's next call would wait for that call as long
    // as the client keeps it: its reading side is shut, so it ends now. (Shut
    // while an answer is being written, that answer would fail.) Whatever is
    // still open after ten seconds is shut all the same.
    void shutdown() override {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::unique_lock lock(mutex_);
        while (running_ > 0) {
            lock.unlock();
            const bool late = std::chrono::steady_clock::now() >= bound;
            for (const int fd : connection_sockets())
                if (late || !busy_connections.busy(fd)) ::shutdown(fd, SHUT_RD);
            lock.lock();
            idle_.wait_for(lock, std::chrono::milliseconds(100), [&] { return running_ == 0; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    olvane::utils::share_allocator_arenas();
    std::string data_dir, resource_dir, ui_dir;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--data-dir") data_dir = argv[++i];
        else if (arg == "--port") port = std::atoi(argv[++i]);
        else if (arg == "--resource-dir") resource_dir = argv[++i];
        else if (arg == "--ui-dir") ui_dir = argv[++i];
        else return usage();
    }
    if (data_dir.empty() || port < 0 || port > 65535) return usage();
    apply_test_ai_endpoints();

    // Signals go to one waiting thread: SIGTERM stops the server, SIGINT
    // takes the interrupt path.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

#ifdef OLVANE_BUILD_RESOURCE_DIR
    // Without a folder of its own the harness uses the build's resources (fonts).
    if (resource_dir.empty()) resource_dir = OLVANE_BUILD_RESOURCE_DIR;
#endif
    // Like the window, the harness is the one writer of its data folder; it
    // holds the folder's lock until it ends, and another's folder stays as it is.
    auto folder = olvane::db::hold_data_folder(std::filesystem::absolute(data_dir));
    if (!folder) {
        std::fprintf(stderr, "olvane-harness: %s\n", folder.error().c_str());
        return 1;
    }
    olvane::harness::HarnessApp app(std::filesystem::absolute(data_dir),
                                    resource_dir.empty() ? std::filesystem::path() : std::filesystem::absolute(resource_dir));
    olvane::Core core(app);
    httplib::Server server;
    // Small answers go out at once instead of waiting for the peer's ACK.
    server.set_tcp_nodelay(true);
    // A page's connection lives as long as the page keeps using it; with the
    // library's default of five requests, every fifth call paid for a new
    // connection and a new thread.
    server.set_keep_alive_max_count(std::numeric_limits<int>::max());
    // Nor does the server close a connection the client keeps for later: a
    // client reuses one it holds for idle (a browser or Node for seconds to
    // minutes), and a close racing its next request fails that request
    // ("other side closed") on a busy machine. The client closes it; the
    // server only when it stops.
    server.set_keep_alive_timeout(24 * 60 * 60);
    // Browser tests open many connections at once (a page stores thousands of
    // rows in parallel batches): a longer queue of pending connections than
    // the library's 5, which reset some under 50 clients. The library listens
    // with its own queue length; listening again on the socket sets ours.
    server.set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        listening_fd = sock;
    });
    server.new_task_queue = [] { return new ConnectionThreads(); };
    // No call takes more than this, so a longer body is never read into
    // memory: the library passes it by and answers 413, given words below.
    server.set_payload_max_length(core.dispatcher().max_body());
    server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (res.status != 413) return;
        const std::string size = req.get_header_value("Content-Length");
        std::size_t bytes = 0;
        std::from_chars(size.data(), size.data() + size.size(), bytes);
        res.set_content(answer_text(olvane::fail(fmt::format("Request too large ({:.1f} MB); no call takes more than {:.1f} MB",
                                                             static_cast<double>(bytes) / 1048576.0,
                                                             static_cast<double>(core.dispatcher().max_body()) / 1048576.0))),
                        "application/json");
    });

    // The process ends the way the shell's does: through `exit_process`,
    // which stops the server from a thread of its own so that the request
    // that caused it still gets its answer.
    std::mutex exit_mutex;
    std::condition_variable exit_cv;
    std::optional<int> exit_code;
    auto request_exit = [&](int code) {
        {
            std::lock_guard lock(exit_mutex);
            if (exit_code) return;
            exit_code = code;
        }
        exit_cv.notify_all();
    };

    olvane::Shutdown shutdown(app, core.state(), olvane::ShutdownScheduler::from_runtime(core.runtime()),
                              olvane::default_shutdown_work());
    app.set_hooks({
        [&] { return shutdown.on_close_requested(); },
        [&] { return shutdown.on_exit_requested(); },
        request_exit,
    });
    if (auto installed = olvane::menu::install_initial_menu(app); !installed) {
        std::fprintf(stderr, "olvane-harness: %s\n", installed.error().c_str());
        return 1;
    }

    // Every body goes out plain. The server library would otherwise compress each answer whose
    // client accepts brotli, at brotli's slowest setting: about a second for the largest script
    // on every page load, and as much for a long book list. On loopback that buys nothing, and
    // the shell hands the page plain bodies as well. The request is the library's own
    // (non-const) object; only the header that asks for compression is dropped.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        busy_connections.begin(req.remote_port);
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Called once an answer is written.
    server.set_logger([](const httplib::Request& req, const httplib::Response&) { busy_connections.end(req.remote_port); });

    server.Post(R"(/ipc/([A-Za-z0-9_]+))",
                [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                    const std::string name = req.matches[1];
                    // Held at its full length from the start, as the window holds a message: grown
                    // piece by piece, a long body would for a moment take three times its size.
                    std::string body;
                    const std::string length = req.get_header_value("Content-Length");
                    std::size_t bytes = 0;
                    std::from_chars(length.data(), length.data() + length.size(), bytes);
                    body.reserve(std::min(bytes, core.dispatcher().max_body()));
                    read([&](const char* data, std::size_t size) {
                        body.append(data, size);
                        return true;
                    });
                    auto result = core.call_text(name, body);
                    res.set_content(answer_text(result), "application/json");
                });
    server.Post(R"(/ipc/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(answer_text(olvane::fail(olvane::command_not_found(req.matches[1]))), "application/json");
    });
    server.Post(R"(/op/([A-Za-z]+\.[A-Za-z]+))", [&](const httplib::Request& req, httplib::Response& res) {
        Json args = Json::object();
        if (!req.body.empty()) {
            auto parsed = olvane::parse_page_json(req.body);
            if (!parsed) {
                res.set_content(answer_text(olvane::fail("arguments are not JSON: " + parsed.error())), "application/json");
                return;
            }
            args = std::move(*parsed);
        }
        res.set_content(answer_text(app.shell_op(req.matches[1], args, core.state())), "application/json");
    });
    server.Post("/test/dialog", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array()) {
            res.status = 400;
            res.set_content(answer_text(olvane::fail("expected {\"answers\": [...]}")), "application/json");
            return;
        }
        app.queue_dialog_answers(body["answers"]);
        res.set_content(answer_text(Json(nullptr)), "application/json");
    });
    server.Get("/test/ops", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(olvane::to_wire(app.recorded_ops()), "application/json");
    });
    server.Get("/test/menu-model", [&](const httplib::Request&, httplib::Response& res) {
        auto bar = app.installed_menu();
        res.set_content(olvane::to_wire(bar ? olvane::menu::to_json(*bar) : Json(nullptr)), "application/json");
    });
    server.Post("/test/menu", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) {
            res.status = 400;
            res.set_content(answer_text(olvane::fail("expected {\"id\": \"...\"}")), "application/json");
            return;
        }
        olvane::menu::route_menu_event(app, body["id"].get<std::string>());
        res.set_content(answer_text(Json(nullptr)), "application/json");
    });
    server.Post("/test/close", [&](const httplib::Request&, httplib::Response& res) {
        app.request_main_window_close();
        res.set_content(answer_text(Json(nullptr)), "application/json");
    });
    server.Post("/test/interrupt", [&](const httplib::Request&, httplib::Response& res) {
        shutdown.on_interrupt();
        res.set_content(answer_text(Json(nullptr)), "application/json");
    });
    server.Post("/test/updater", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) body = Json();
        olvane::Args a("/test/updater", body);
        olvane::updater::UpdaterConfig config = olvane::updater::build_config();
        config.manifest_url = a.text("endpoint");
        config.public_key = a.text("publicKey");
        config.install_dir = a.text("installDir");
        if (auto v = a.opt_text("currentVersion")) config.current_version = *v;
        if (auto t = a.opt_text("target")) config.target = *t;
        olvane::Status configured = a.ok() ? app.configure_updater(std::move(config)) : olvane::Status(a.failure());
        if (!configured) res.status = 400;
        res.set_content(answer_text(olvane::json_result(configured)), "application/json");
    });
    server.Post("/test/pick", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
            res.status = 400;
            res.set_content(answer_text(olvane::fail("expected {\"path\": \"...\"}")), "application/json");
            return;
        }
        app.record_pick(body["path"].get<std::string>());
        res.set_content(answer_text(Json(nullptr)), "application/json");
    });
    server.Post(R"(/emit/([a-z][a-z0-9-]*))", [&](const httplib::Request& req, httplib::Response& res) {
        Json payload = nullptr;
        if (!req.body.empty()) {
            auto parsed = olvane::parse_page_json(req.body);
            if (!parsed) {
                res.status = 400;
                res.set_content(answer_text(olvane::fail("payload is not JSON: " + parsed.error())), "application/json");
                return;
            }
            payload = std::move(*parsed);
        }
        (void)app.emit(req.matches[1], payload);
        res.set_content(answer_text(Json(nullptr)), "application/json");
    });
    server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        auto sub = app.events().subscribe();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub](size_t offset, httplib::DataSink& sink) {
                if (offset == 0 && !sink.write(": connected\n\n", 13)) return false;
                std::unique_lock lock(sub->mutex);
                sub->ready.wait_for(lock, std::chrono::seconds(15), [&] { return sub->closed || !sub->queue.empty(); });
                // Events published before the end still go out; only then does the stream close.
                if (sub->queue.empty()) return !sub->closed && sink.write(": keep-alive\n\n", 14);
                while (!sub->queue.empty()) {
                    // Taken off the queue only once written: an empty queue means sent.
                    const std::string& frame = sub->queue.front();
                    if (!sink.write(frame.data(), frame.size())) return false;
                    sub->queue.pop_front();
                }
                return !sub->closed;
            },
            [&app, sub](bool) { app.events().unsubscribe(sub); });
    });

    if (!ui_dir.empty()) {
        const auto root = std::filesystem::weakly_canonical(std::filesystem::absolute(ui_dir));
        // A key names a regular file inside the interface folder; nothing outside it is served.
        auto file_of = [root](const std::string& key) -> std::optional<std::filesystem::path> {
            if (key.find("..") != std::string::npos || key.find('\\') != std::string::npos) return std::nullopt;
            std::error_code ec;
            auto path = std::filesystem::weakly_canonical(root / key.substr(1), ec);
            if (ec || path.string().rfind(root.string() + "/", 0) != 0) return std::nullopt;
            if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
            return path;
        };
        server.Get(R"(/(.*))", [file_of](const httplib::Request& req, httplib::Response& res) {
            auto key = olvane::ui_assets::resolve_key(req.path, [&](const std::string& k) { return file_of(k).has_value(); });
            if (!key) {
                res.status = 404;
                return;
            }
            std::ifstream in(*file_of(*key), std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (olvane::ui_assets::is_html(*key)) {
                res.set_header("Content-Security-Policy", olvane::ui_assets::content_security_policy());
                res.set_header("Cache-Control", "no-store");
            }
            res.set_content(std::move(body), olvane::ui_assets::mime_type(*key));
        });
    }

    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) {
        std::fprintf(stderr, "olvane-harness: cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }
    listening_port = bound;
    if (listening_fd >= 0) ::listen(listening_fd, SOMAXCONN);
    std::printf("http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);

    core.start();

    std::thread waiter([&] {
        for (;;) {
            int sig = 0;
            sigwait(&stop_signals, &sig);
            if (sig == SIGUSR1) return;  // woken to end
            if (sig == SIGINT) {
                // Ctrl+C takes the shell's interrupt path: the page saves, then the end.
                shutdown.on_interrupt();
                continue;
            }
            app.events().close_all();
            server.stop();
            return;
        }
    });
    std::thread stopper([&] {
        std::unique_lock lock(exit_mutex);
        exit_cv.wait(lock, [&] { return exit_code.has_value(); });
        if (*exit_code < 0) return;  // woken to end
        lock.unlock();
        app.events().close_all();
        app.events().wait_drained(std::chrono::seconds(1));
        server.stop();
    });
    server.listen_after_bind();
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    request_exit(-1);
    stopper.join();

    int code = 0;
    {
        std::lock_guard lock(exit_mutex);
        code = *exit_code;
    }
    if (code >= 0) {
        // Ended through the exit path: the process ends now, as the shell's
        // does, without waiting for shutdown work still under way.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // Stopped from outside: let tasks and timers finish while everything
    // they refer to still exists.
    core.runtime().join();
    return 0;
}
