// The store's short commands while slow work runs: save_content through
// olvane-harness on loopback while eight chat_openai calls wait on a provider
// that trickles two bytes a second and ten export_full_book PDF exports run.
//   olvane_slow_work_bench SAVES RESOURCE_DIR
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "support/harness_process.h"

namespace fs = std::filesystem;
using namespace olvane;
using olvane::bench::Clock;
using olvane::bench::ms_since;
using olvane::bench::percentile;

namespace {

// A provider that answers 200 and then two bytes a second until it is stopped.
class TricklingProvider {
public:
    // The route is set before the server listens, and the port is bound before the thread starts,
    // so url() is right as soon as the constructor returns. The wait at the end makes sure that
    // the first request finds a running server.
    TricklingProvider() {
        server_.Post(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
            // The library calls this provider again for as long as it returns true, so each call
            // adds one second and two bytes to an answer that has no end of its own. Returning
            // false breaks the answer off.
            res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) return false;
                // The write happens without the mutex, so one slow connection does not hold up the
                // other streams or the destructor.
                lock.unlock();
                return sink.write("  ", 2);
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TricklingProvider() {
        {
            // The flag is set under the mutex so that a stream between checking it and going to
            // sleep cannot miss the wake-up. The streams are woken before the server is stopped
            // and its thread joined; otherwise they would first sit out their second.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

// One request on a connection of its own; answers the parsed envelope.
Json post(int port, const std::string& name, const Json& body) {
    // A client per call lets the threads send side by side without sharing a connection. It also
    // means that every measured save includes opening a connection.
    httplib::Client client("127.0.0.1", port);
    // The exports may take long under load, so the client waits up to ten minutes for data.
    client.set_read_timeout(std::chrono::seconds(600));
    auto res = client.Post("/ipc/" + name, body.dump(), "application/json");
    // A failed connection gets the same shape as a refused command, so callers need to look only
    // at "ok". A body that is not JSON gives a discarded value here and no exception.
    if (!res) return Json{{"ok", false}, {"error", "no answer"}};
    return Json::parse(res->body, nullptr, false);
}

// Makes 100 words that depend on n alone, so every run of the benchmark sends the same text. Steps
// of 3 through 16 words visit all of them before repeating: n = 0 starts "the lighthouse and
// over". The texts repeat when n grows by 16.
std::string paragraph_text(int n) {
    static const char* const kWords[] = {"the", "keeper", "climbed", "lighthouse", "every", "night", "and", "watched",
                                         "storm", "over", "grey", "water", "while", "gulls", "cried", "softly"};
    std::string text;
    for (int w = 0; w < 100; ++w) text += std::string(kWords[(n * 7 + w * 3) % 16]) + " ";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: olvane_slow_work_bench SAVES RESOURCE_DIR\n");
        return 2;
    }
    // The floor of 50 also covers an argument that is not a number, which atoi reads as 0.
    const int saves = std::max(50, std::atoi(argv[1]));
    const std::string resources = argv[2];
    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-slow-work-bench-{}", ::getpid());
    fs::create_directories(dir / "data");

    TricklingProvider provider;
    // Has to be set before the harness is started below, since a child process takes its
    // environment at the start.
    setenv("OLVANE_TEST_OPENAI_API", provider.url().c_str(), 1);
    int status = 0;
    {
        testing::HarnessProcess h(dir / "data", {"--resource-dir", resources});
        if (!h.wait_for_db(std::chrono::milliseconds(100))) {
            std::fprintf(stderr, "the harness did not open its database\n");
            return 1;
        }
        const int port = h.port();
        // For the preparation only: a failed command ends the program at once, because timings on
        // a half-built book would mean nothing.
        auto must = [&](const std::string& name, const Json& body) {
            Json r = post(port, name, body);
            if (r["ok"] != true) {
                std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.dump().c_str());
                std::exit(1);
            }
            return r["value"];
        };
        // A 40,000-word book: 20 chapters of two 1,000-word sections.
        const std::string now = "2026-01-01T00:00:00.000Z";
        must("create_book", {{"id", "b"}, {"title", "Slow Work"}, {"author", "A"}, {"now", now}, {"coverColor", "#000"}});
        for (int c = 0; c < 20; ++c) {
            const std::string chapter = fmt::format("c{}", c);
            must("add_node", {{"id", chapter}, {"nodeType", "chapter"}, {"title", fmt::format("Chapter {}", c + 1)},
                              {"parentId", nullptr}, {"position", c}, {"bookId", "b"}, {"now", now}});
            for (int s = 0; s < 2; ++s) {
                const std::string section = fmt::format("s{}-{}", c, s);
                must("add_node", {{"id", section}, {"nodeType", "section"}, {"title", "Scene"}, {"parentId", chapter},
                                  {"position", s}, {"bookId", "b"}, {"now", now}});
                std::string html;
                // The paragraph number differs throughout the book: chapter 1, section 1,
                // paragraph 3 gives 20 + 10 + 3 = 33. Ten paragraphs of 100 words match the
                // wordCount of 1000 sent with them.
                for (int p = 0; p < 10; ++p) html += "<p>" + paragraph_text(c * 20 + s * 10 + p) + "</p>";
                must("save_content", {{"nodeId", section}, {"content", html}, {"wordCount", 1000}, {"now", now},
                                      {"today", "2026-01-01"}});
            }
        }
        // One warm export, so the first save below does not meet a cold worker start alone.
        must("export_full_book", {{"bookId", "b"}, {"format", "pdf"}, {"outputPath", nullptr}});

        std::vector<std::thread> slow;
        // Shared by ten export threads and the save loop, hence atomic. It counts calls that have
        // returned, whatever they answered.
        std::atomic<int> exports_left{10};
        for (int i = 0; i < 8; ++i)
            slow.emplace_back([port] {
                (void)post(port, "chat_openai",
                           {{"apiKey", "sk-bench"}, {"system", "Be brief."},
                            {"messages", Json::array({Json{{"role", "user"}, {"content", "Hi"}}})}});
            });
        // Each export writes to a path of its own, so no two of them meet in one file.
        for (int i = 0; i < 10; ++i)
            slow.emplace_back([port, i, &dir, &exports_left] {
                (void)post(port, "export_full_book",
                           {{"bookId", "b"},
                            {"format", "pdf"},
                            {"outputPath", (dir / fmt::format("export-{}.pdf", i)).string()}});
                --exports_left;
            });
        // Give the slow work a moment to take its threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // Saves one after another, as the editor sends them, for as long as
        // exports run and at least `saves` times.
        std::vector<double> times;
        // Both conditions can keep the loop going: with 50 saves asked for and exports still
        // running at the fiftieth, it goes on until the last export has returned.
        for (int i = 0; i < saves || exports_left > 0; ++i) {
            const std::string html = "<p>" + paragraph_text(i) + "</p>";
            auto t = Clock::now();
            // The word count is 101 at i = 9, 19 and so on and 100 otherwise, so it changes on two
            // saves out of ten and stays the same on the rest.
            Json r = post(port, "save_content",
                          {{"nodeId", "s0-0"}, {"content", html}, {"wordCount", 100 + (i % 10 == 9 ? 1 : 0)},
                           {"now", now}, {"today", "2026-01-01"}});
            times.push_back(ms_since(t));
            // A failed save breaks the loop but does not leave the function, so the harness is
            // still ended and the threads are still joined.
            if (r["ok"] != true) {
                std::fprintf(stderr, "save_content failed: %s\n", r.dump().c_str());
                status = 1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const int exports_done = 10 - exports_left;
        if (!times.empty()) {
            std::printf("save_content_under_slow_work_saves (during 8 trickling chats and 10 PDF exports; %d exports done): %zu\n",
                        exports_done, times.size());
            std::printf("save_content_under_slow_work_p50_ms: %.1f\n", percentile(times, 0.5));
            std::printf("save_content_under_slow_work_p99_ms (goal < 50): %.1f\n", percentile(times, 0.99));
        }
        // The chats wait for their deadline; the harness ends them.
        h.kill_now();
        // Joined only after the harness is gone, since the chat calls would otherwise block here.
        // The threads use dir and exports_left by reference, so they must end before those do.
        for (auto& t : slow) t.join();
    }
    fs::remove_all(dir);
    return status;
}
