#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <random>
#include <thread>

#include "support/files.h"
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

// A kill while a custom-folder backup was written once left a folder named
// like a backup with only some of its files, which a writer could pick and
// restore. The tree is written under a temporary name and renamed when
// whole: whenever the process dies, every folder named like a backup holds
// every file.
TEST(BackupHarness, AKilledFolderBackupNeverLeavesAPartialBackupFolder) {
    namespace fs = std::filesystem;
    testing::TempDir dir, outside;
    // Outside the data folder, where only the default backups folder is taken.
    const fs::path custom = outside.path();
    constexpr int kSections = 400;
    {
        testing::HarnessProcess h(dir.path());
        ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(100)));
        ASSERT_EQ(h.ipc("create_book", R"({"id":"b","title":"Kill Book","author":"A","now":"2030-01-01T00:00:00.000Z","coverColor":"#000"})")["ok"], true);
        for (int i = 0; i < kSections; ++i) {
            Json node{{"id", fmt::format("s{}", i)}, {"nodeType", "section"}, {"title", fmt::format("Scene {}", i)},
                      {"parentId", nullptr}, {"position", i}, {"bookId", "b"}, {"now", "n"}};
            ASSERT_EQ(h.ipc("add_node", node.dump())["ok"], true);
            Json text{{"nodeId", fmt::format("s{}", i)}, {"content", fmt::format("<p>Words of scene {} {}</p>", i, std::string(2000, 'w'))},
                      {"wordCount", 5}, {"now", "n"}, {"today", "2030-01-01"}};
            ASSERT_EQ(h.ipc("save_content", text.dump())["ok"], true);
        }
        ASSERT_EQ(h.ipc("save_setting", Json{{"key", "backup_folder"}, {"value", custom.string()}}.dump())["ok"], true);
        EXPECT_EQ(h.terminate(), 0);
    }

    // Whether a folder named like a backup holds the whole tree it lists: its
    // list, every file of it, and no other. The saves above start automatic
    // backups that may end after the folder was set, each with the sections
    // stored when it read them; a whole backup is one tree of its own moment.
    auto whole = [&](const fs::path& folder) {
        const std::string listed = testing::read_file(folder / ".olvane-backup.json");
        if (listed.empty()) return false;
        const Json manifest = Json::parse(listed, nullptr, false);
        if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array()) return false;
        for (const auto& file : manifest["files"])
            if (!fs::is_regular_file(folder / file["file"].get<std::string>())) return false;
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(folder)) files += e.path().extension() == ".md";
        return files == manifest["files"].size() && files > 0;
    };
    std::mt19937 random(7);
    std::chrono::milliseconds took{0};
    int partial = 0, kills = 0;
    for (int round = 0; round < 13; ++round) {
        testing::HarnessProcess h(dir.path());
        ASSERT_TRUE(h.wait_for_db(std::chrono::milliseconds(50)));
        const auto start = std::chrono::steady_clock::now();
        std::thread call([&] {
            try {
                (void)h.ipc("create_backup", R"({"bookId":"b","triggeredBy":"manual"})");
            } catch (const std::exception&) {
                // killed while it answered
            }
        });
        if (round == 0) {
            // The first backup runs to its end: it tells how long one takes.
            call.join();
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            EXPECT_EQ(h.terminate(), 0);
            continue;
        }
        std::uniform_int_distribution<long> delay(0, std::max<long>(1, took.count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        h.kill_now();
        ++kills;
        call.join();
    }
    std::size_t backups = 0;
    for (const auto& stamp : fs::directory_iterator(custom)) {
        if (!stamp.is_directory()) continue;
        for (const auto& folder : fs::directory_iterator(stamp.path())) {
            if (folder.path().filename().string().starts_with(".olvane-partial-")) continue;
            ++backups;
            if (!whole(folder.path())) ++partial;
        }
    }
    EXPECT_GE(backups, 1u);
    EXPECT_EQ(partial, 0) << "of " << backups << " backup folders after " << kills << " kills";
}

}  // namespace
}  // namespace olvane
