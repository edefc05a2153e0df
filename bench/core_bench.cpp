// Core benchmarks: start-up to a ready database, and the library list
// through the dispatcher against the bare SQLite query.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "db/init_db.h"
#include "bench_support.h"
#include "harness_app.h"
#include "support/harness_process.h"

using namespace olvane;
using namespace olvane::bench;

namespace {

// Only the number differs between books, so the rows have distinct texts of nearly equal length.
std::string commands_master_context(int i) {
    return fmt::format("---\n# Book {} \u2014 Master Context\n\n## Core Thesis\n...\n---", i);
}

// Fills the database under `dir` and throws if it can't be opened. The app, pool and lease are
// locals, so they go out of scope before the caller opens the same directory for measuring.
void seed_books(const std::filesystem::path& dir, int count) {
    harness::HarnessApp app(dir, {});
    auto pool = open_fresh_db(app);
    if (!pool) throw std::runtime_error(pool.error());
    // One lease serves everything from BEGIN to COMMIT, because an SQLite transaction belongs to a
    // single connection.
    auto lease = (*pool)->acquire();
    (void)lease->exec("BEGIN");
    // The milliseconds keep `updated_at` distinct for up to 1000 books, while the seconds wrap at
    // 60: book 59 gets 00:59.059 and book 60 gets 00:00.060. Insertion order is therefore not date
    // order, and the list query has real sorting to do.
    for (int i = 0; i < count; ++i) {
        (void)lease->exec(
            "INSERT INTO books (id, title, author, created_at, updated_at, cover_color, master_context, settings_json) "
            "VALUES (?, ?, 'Bench Author', ?, ?, '#c8a96e', ?, ?)",
            {fmt::format("book-{:05}", i), fmt::format("Book number {}", i), "2026-01-01T00:00:00.000Z",
             fmt::format("2026-02-01T00:00:{:02}.{:03}Z", i % 60, i % 1000), commands_master_context(i),
             R"({"trimSize":"6x9","fontFamily":"EB Garamond","fontSize":11})"});
    }
    (void)lease->exec("COMMIT");
}

}  // namespace

namespace {

// The directory is seeded once and reused, so each run opens an existing database instead of
// creating one.
void bench_startup(int runs) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("olvane-bench-start-{}", getpid());
    std::filesystem::remove_all(dir);
    seed_books(dir, 1000);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        // The clock starts before the harness is constructed, so launching the process counts. Its
        // destruction comes after the time is stored and does not.
        auto t0 = Clock::now();
        testing::HarnessProcess h(dir);
        while (h.ipc("is_db_ready", "{}")["value"] != true) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        times.push_back(ms_since(t0));
    }
    std::filesystem::remove_all(dir);
    std::printf("startup_to_db_ready_ms (1000 books, median of %d): %.1f\n", runs, median(times));
}

void bench_get_books(int runs) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("olvane-bench-books-{}", getpid());
    std::filesystem::remove_all(dir);
    seed_books(dir, 1000);
    harness::HarnessApp app(dir, {});
    Core core(app);
    auto pool = db::init_db(app);
    core.state().set_pool(*pool);

    std::vector<double> dispatched, wired, bare;
    size_t rows_dispatched = 0, rows_bare = 0;
    sqlite3* raw = nullptr;
    // A separate read-only connection to the same file, so the bare figure involves neither the
    // pool nor the dispatcher.
    sqlite3_open_v2((dir / db::kDatabaseFile).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::string sql = std::string(
        "SELECT id, title, author, created_at, updated_at, word_goal, daily_word_goal, cover_color, master_context, "
        "settings_json, cover_front_path, cover_back_path, blurb, author_bio, spine_color, language, book_type, "
        "CASE WHEN lock_hash IS NOT NULL AND lock_hash != '' THEN 1 ELSE 0 END AS is_locked "
        "FROM books WHERE deleted_at IS NULL ORDER BY updated_at DESC");
    // All three variants run in each pass, so a slow spell of the machine tends to touch them
    // alike.
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        auto answer = core.call("get_books");
        dispatched.push_back(ms_since(t0));
        rows_dispatched = answer->size();

        t0 = Clock::now();
        // This is a second complete call, so `wired` holds dispatch plus serialisation, not
        // serialisation alone.
        std::string wire = to_wire(*core.call("get_books"));
        wired.push_back(ms_since(t0));

        t0 = Clock::now();
        sqlite3_stmt* st = nullptr;
        // The statement is prepared inside the timed part, so the bare figure includes parsing and
        // planning the SQL.
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr);
        const auto rows = rows_as_text(st);
        bare.push_back(ms_since(t0));
        rows_bare = rows.size();
    }
    sqlite3_close(raw);
    std::filesystem::remove_all(dir);
    double d = median(dispatched), b = median(bare);
    std::printf("get_books_dispatcher_ms (1000 books, %zu rows, median of %d): %.3f\n", rows_dispatched, runs, d);
    std::printf("get_books_bare_sqlite_ms (%zu rows, median of %d): %.3f\n", rows_bare, runs, b);
    // For example, 3.0 ms dispatched against 1.5 ms bare prints 2.00, which just meets the goal.
    std::printf("get_books_ratio (goal <= 2.0): %.2f\n", d / b);
    std::printf("get_books_with_json_text_ms (median of %d): %.3f (ratio %.2f)\n", runs, median(wired), median(wired) / b);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    bench_startup(runs);
    // The list query gets four times as many passes as start-up: 60 with the default of 15.
    bench_get_books(runs * 4);
    return 0;
}
