#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/harness_process.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::StartsWith;

TEST(Harness, ServesCommandsEventsAndStopsOnSigterm) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    EXPECT_THAT(h.url(), StartsWith("http://127.0.0.1:"));

    // The database opens in the background: wait until it is ready.
    Json ready;
    for (int i = 0; i < 100; ++i) {
        ready = h.ipc("is_db_ready", "{}");
        if (ready["value"] == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(ready, (Json{{"ok", true}, {"value", true}}));

    EXPECT_EQ(h.ipc("create_book", R"({"id":"b","title":"T","author":"A","now":"2030-01-01T00:00:00.000Z","coverColor":"#000"})"),
              (Json{{"ok", true}, {"value", nullptr}}));
    auto books = h.ipc("get_books", "");
    ASSERT_EQ(books["ok"], true);
    EXPECT_EQ(books["value"][0]["id"], "b");

    EXPECT_EQ(h.ipc("GetBooks", "{}"), (Json{{"ok", false}, {"error", "Command GetBooks not found"}}));
    EXPECT_EQ(h.ipc("get-books", "{}"), (Json{{"ok", false}, {"error", "Command get-books not found"}}));
    auto bad = h.ipc("get_book", "{\"id\": [[[");
    EXPECT_EQ(bad["ok"], false);
    EXPECT_THAT(bad["error"].get<std::string>(), StartsWith("invalid args for command `get_book`"));

    // The event stream opens and announces itself.
    httplib::Client client("127.0.0.1", h.port());
    std::string received;
    std::thread listener([&] {
        client.Get("/events", [&](const char* data, size_t n) {
            received.append(data, n);
            return received.find("\n\n") == std::string::npos;
        });
    });
    listener.join();
    EXPECT_THAT(received, StartsWith(": connected"));

    EXPECT_EQ(h.terminate(), 0);
}

TEST(Harness, OnlyListensOnLoopback) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    // Every listening socket on the harness port is bound to 127.0.0.1.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", h.port());
    int listening = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A" || local.substr(local.find(':') + 1) != port_hex) continue;
        ++listening;
        EXPECT_EQ(local.substr(0, local.find(':')), "0100007F");
    }
    EXPECT_EQ(listening, 1);
    std::ifstream tcp6("/proc/net/tcp6");
    while (std::getline(tcp6, line)) EXPECT_EQ(line.find(std::string(":") + port_hex + " 00000000000000000000000000000000:0000 0A"), std::string::npos);
}


TEST(Harness, PageJsonFromEveryEntryIsDepthLimited) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(100)));
    httplib::Client client("127.0.0.1", h.port());
    // Deep enough to overflow a recursive copy; the process must answer and live on.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    for (const char* path : {"/emit/some-event", "/op/zoom.set", "/ipc/get_setting"}) {
        SCOPED_TRACE(path);
        auto res = client.Post(path, deep, "application/json");
        ASSERT_TRUE(res);
        auto body = Json::parse(res->body);
        EXPECT_EQ(body["ok"], false);
        EXPECT_NE(body["error"].get<std::string>().find("nested deeper than 128 levels"), std::string::npos)
            << body["error"];
    }
    EXPECT_EQ(h.ipc("is_db_ready", "{}")["value"], true);
    EXPECT_EQ(h.terminate(), 0);
}

TEST(Harness, OpenEventStreamsLeaveRoomForCommands) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(100)));
    // More streams than httplib's fixed worker pool has threads.
    constexpr int kStreams = 64;
    std::vector<std::thread> listeners;
    std::atomic<int> connected{0};
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < kStreams; ++i) {
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", h.port()));
        clients.back()->set_read_timeout(30, 0);
    }
    for (int i = 0; i < kStreams; ++i) {
        listeners.emplace_back([&, i] {
            bool counted = false;
            clients[i]->Get("/events", [&](const char*, size_t) {
                if (!counted) counted = true, ++connected;
                return true;
            });
        });
    }
    // However the checks below end, the harness stops, which closes the streams and lets
    // their threads end.
    struct Closer {
        testing::HarnessProcess& harness;
        std::vector<std::thread>& threads;
        bool stopped = false;
        ~Closer() {
            if (!stopped) harness.terminate();
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } closer{h, listeners};
    // A bound that only catches a hang: a busy two-core machine connects 64 clients slowly.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (connected < kStreams && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(connected.load(), kStreams);

    httplib::Client caller("127.0.0.1", h.port());
    caller.set_read_timeout(5, 0);
    auto res = caller.Post("/ipc/is_db_ready", "{}", "application/json");
    ASSERT_TRUE(res) << "a command went unanswered while event streams were open";
    EXPECT_EQ(Json::parse(res->body)["value"], true);

    // SIGTERM closes the streams and ends the process.
    closer.stopped = true;
    EXPECT_EQ(h.terminate(), 0);
    for (auto& t : listeners) t.join();
}

// A 300 MB save took 75 s and 1.7 GB before it was refused: a body longer
// than any call takes is passed by unread and refused, the stored text kept.
TEST(Harness, ABodyLongerThanAnyCallTakesIsRefusedUnread) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(100)));
    ASSERT_EQ(h.ipc("create_book", R"({"id":"b","title":"T","author":"A","now":"2030-01-01T00:00:00.000Z","coverColor":"#000"})")["ok"], true);
    ASSERT_EQ(h.ipc("add_node", R"({"id":"s","nodeType":"chapter","title":"C","parentId":null,"position":0,"bookId":"b","now":"n"})")["ok"], true);
    ASSERT_EQ(h.ipc("save_content", R"({"nodeId":"s","content":"<p>kept words</p>","wordCount":2,"now":"n","today":"2030-01-01"})")["ok"], true);

    httplib::Client client("127.0.0.1", h.port());
    client.set_write_timeout(std::chrono::seconds(300));
    client.set_read_timeout(std::chrono::seconds(300));
    const std::size_t total = std::size_t{300} << 20;
    const std::string chunk(std::size_t{1} << 20, ' ');
    auto res = client.Post(
        "/ipc/save_content", total,
        [&](size_t, size_t length, httplib::DataSink& sink) { return sink.write(chunk.data(), std::min(length, chunk.size())); },
        "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);
    const Json answer = Json::parse(res->body);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_THAT(answer["error"].get<std::string>(), StartsWith("Request too large (300.0 MB); no call takes more than 101.0 MB"));
    EXPECT_EQ(h.ipc("get_content", R"({"nodeId":"s"})"), (Json{{"ok", true}, {"value", "<p>kept words</p>"}}));
    EXPECT_EQ(h.terminate(), 0);
}

// Sends one request on the open connection `fd` and answers the whole
// response, or what came before the server closed the connection.
std::string round_trip(int fd, const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return {};
        sent += static_cast<std::size_t>(n);
    }
    std::string got;
    char buffer[4096];
    for (;;) {
        const auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto at = got.find("Content-Length: ");
            if (at != std::string::npos && got.size() >= end + 4 + std::stoul(got.substr(at + 16))) return got;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    return fd;
}

// Under load a client's next call on a connection it kept alive raced the
// server's close of it ("other side closed"): the server keeps such a
// connection until the client closes it, and still stops at once.
TEST(Harness, AConnectionKeptAliveStaysOpenUntilTheClientClosesIt) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(100)));
    const std::string request =
        "POST /ipc/is_db_ready HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    const int fd = connect_to(h.port());
    const std::string first = round_trip(fd, request);
    EXPECT_THAT(first, ::testing::HasSubstr(R"({"ok":true,"value":true})"));
    EXPECT_THAT(first, ::testing::HasSubstr("Keep-Alive: timeout=86400"));
    // Idle past the five seconds after which the server used to close it.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_THAT(round_trip(fd, request), ::testing::HasSubstr(R"({"ok":true,"value":true})"));

    // Many clients at once wait in the queue of pending connections, not reset.
    if (FILE* ss = ::popen(("ss -ltnH 'sport = :" + std::to_string(h.port()) + "' 2>/dev/null").c_str(), "r")) {
        char line[512] = {};
        const bool listed = std::fgets(line, sizeof(line), ss) != nullptr;
        ::pclose(ss);
        if (listed) {
            std::istringstream fields(line);
            std::string state;
            long queued = 0, queue = 0;
            fields >> state >> queued >> queue;
            EXPECT_GE(queue, 128) << line;
        }
    }
    // A connection kept open does not hold up the end.
    EXPECT_EQ(h.terminate(), 0);
    EXPECT_EQ(round_trip(fd, request), "");
    ::close(fd);
}

}  // namespace
}  // namespace olvane
