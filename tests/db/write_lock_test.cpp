// How the store's connections wait for one another's write lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/sqlite.h"
#include "support/files.h"

namespace olvane {
namespace {

using namespace std::chrono_literals;

// A write that meets another connection's open write transaction waits for
// it and then succeeds; one that meets a lock held for good gives up with
// SQLite's "database is locked", after about 5 s of tries, not at once and
// not never.
TEST(WriteLock, AWriteWaitsForTheOtherWriterAndGivesUpOnlyAfterAboutFiveSeconds) {
    testing::TempDir dir;
    auto pool = db::Pool::open(dir.path() / "store.db", 2);
    ASSERT_TRUE(pool.ok()) << pool.error();
    ASSERT_TRUE((*pool)->exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)").ok());

    {
        auto holder = (*pool)->acquire();
        ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
        ASSERT_TRUE(holder->exec("INSERT INTO t (k, v) VALUES (1, 'first')").ok());
        auto waiting = std::async(std::launch::async, [&] { return (*pool)->exec("INSERT INTO t (k, v) VALUES (2, 'second')"); });
        // Still waiting while the lock is held (it waits about 5 s in all).
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
        ASSERT_TRUE(holder->exec("COMMIT").ok());
        auto second = waiting.get();
        ASSERT_TRUE(second.ok()) << second.error();
    }
    auto rows = (*pool)->query("SELECT v FROM t ORDER BY k");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);

    // A lock that is never let go: the write gives up with the lock's error.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "store.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto started = std::chrono::steady_clock::now();
    auto refused = (*pool)->exec("INSERT INTO t (k, v) VALUES (3, 'third')");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("database is locked"), std::string::npos) << refused.error();
    EXPECT_GE(waited, 4s);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

}  // namespace
}  // namespace olvane
