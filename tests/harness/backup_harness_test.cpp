#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/harness_process.h"
#include "support/test_app.h"

namespace olvane {
namespace {

TEST(BackupHarness, CreateBackupIsListedAndAnnouncedOnTheEventStream) {
    testing::TempDir dir;
    testing::HarnessProcess h(dir.path());
    for (int i = 0; i < 100 && h.ipc("is_db_ready", "{}")["value"] != true; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(h.ipc("create_book", R"({"id":"b","title":"Harness Book","author":"A","now":"2030-01-01T00:00:00.000Z","coverColor":"#000"})")["ok"],
              true);

    // Listen on the event stream until the backup is announced.
    std::mutex mutex;
    std::string received;
    std::atomic<bool> connected{false};
    httplib::Client client("127.0.0.1", h.port());
    client.set_read_timeout(std::chrono::seconds(10));
    std::thread listener([&] {
        client.Get("/events", [&](const char* data, size_t n) {
            std::lock_guard lock(mutex);
            received.append(data, n);
            if (received.find(": connected") != std::string::npos) connected = true;
            return received.find("event: backup-complete") == std::string::npos ||
                   received.find("\n\n", received.find("event: backup-complete")) == std::string::npos;
        });
    });
    for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(connected);

    Json created = h.ipc("create_backup", R"({"bookId":"b","triggeredBy":"manual"})");
    ASSERT_EQ(created["ok"], true) << created.dump();
    const std::string path = created["value"];
    EXPECT_TRUE(std::filesystem::exists(path));

    Json list = h.ipc("get_backup_list", R"({"bookId":"b"})");
    ASSERT_EQ(list["ok"], true);
    ASSERT_EQ(list["value"].size(), 1u);
    EXPECT_EQ(list["value"][0]["file_path"], path);
    EXPECT_EQ(list["value"][0]["trigger"], "manual");

    listener.join();
    std::string frame;
    {
        std::lock_guard lock(mutex);
        auto at = received.find("event: backup-complete\ndata: ");
        ASSERT_NE(at, std::string::npos) << received;
        at += std::string("event: backup-complete\ndata: ").size();
        frame = received.substr(at, received.find("\n\n", at) - at);
    }
    Json event = Json::parse(frame);
    EXPECT_EQ(event["event"], "backup-complete");
    EXPECT_EQ(event["payload"]["book_id"], "b");
    EXPECT_EQ(event["payload"]["path"], path);
    EXPECT_EQ(event["payload"]["created_at"], list["value"][0]["created_at"]);

    EXPECT_EQ(h.ipc("create_backup", R"({"bookId":"missing","triggeredBy":"manual"})"),
              (Json{{"ok", false}, {"error", "no rows returned by a query that expected to return at least one row"}}));
    EXPECT_EQ(h.terminate(), 0);
}

}  // namespace
}  // namespace olvane
