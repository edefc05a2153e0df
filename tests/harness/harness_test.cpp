#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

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

}  // namespace
}  // namespace olvane
