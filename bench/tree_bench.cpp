// Book-store benchmarks: the editor's save sequence through the harness on
// loopback, and save_content / get_nodes through the dispatcher against the
// bare SQLite statements that do the same work.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <optional>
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
namespace fs = std::filesystem;

namespace {

// An editor document of `words` words in paragraphs of 50.
std::string document(int seed, int words) {
    // Builds the JSON by hand, which works because none of the words needs escaping. The text
    // depends only on seed and words, so the dispatched and the bare saves can be given equal
    // work.
    static const char* const kWords[] = {"the", "keeper", "climbed", "lighthouse", "every", "night", "and", "watched",
                                         "storm", "over", "grey", "water", "while", "gulls", "cried", "softly"};
    std::string doc = R"({"type":"doc","content":[)";
    // The last paragraph takes what is left: 401 words give eight paragraphs of 50 and one with a
    // single word. With 0 words the content array stays empty.
    for (int p = 0; p * 50 < words; ++p) {
        if (p) doc += ',';
        doc += R"({"type":"paragraph","content":[{"type":"text","text":")";
        for (int w = 0; w < 50 && p * 50 + w < words; ++w) {
            if (w) doc += ' ';
            // The seed and the paragraph shift the starting word and w steps by 3, so neighbouring
            // paragraphs and documents differ: seed 1, paragraph 1 starts at index 12, "while".
            doc += kWords[(seed * 7 + p * 5 + w * 3) % 16];
        }
        doc += R"("}]})";
    }
    return doc + "]}";
}

// A book "bench" of `chapters` chapters holding `sections` sections in all,
// each with a text of `words` words.
void seed_book(const fs::path& dir, int chapters, int sections, int words) {
    // The app, the pool and the lease live only in this function, so the caller can open the same
    // directory afresh. chapters must be above 0, as the sections are dealt out by a remainder.
    harness::HarnessApp app(dir, {});
    auto pool = open_fresh_db(app);
    if (!pool) throw std::runtime_error(pool.error());
    // One connection for the whole seeding keeps all inserts inside the one transaction.
    auto conn = (*pool)->acquire();
    (void)conn->exec("BEGIN");
    (void)conn->exec(
        "INSERT INTO books (id, title, author, created_at, updated_at, cover_color) VALUES ('bench', 'Bench', 'A', 't', 't', "
        "'#000')");
    for (int c = 0; c < chapters; ++c)
        (void)conn->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                         "VALUES (?, 'chapter', ?, NULL, ?, 't', 't', 'bench')",
                         {fmt::format("c{}", c), fmt::format("Chapter {}", c), c});
    // Sections are dealt out to the chapters in turn. With 25 chapters, s27 goes to chapter c2 at
    // position 1, and 500 sections make 20 per chapter.
    for (int s = 0; s < sections; ++s) {
        const std::string id = fmt::format("s{}", s);
        (void)conn->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                         "VALUES (?, 'section', ?, ?, ?, 't', 't', 'bench')",
                         {id, fmt::format("Section {}", s), fmt::format("c{}", s % chapters), s / chapters});
        // With words at 0 no contents row is written at all, so a join on contents finds nothing
        // for these sections and the word count has to come from a default.
        if (words > 0)
            (void)conn->exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, 't')",
                             {id, document(s, words), words});
    }
    // A month of daily rows, as a writer who has been at it for a while has.
    for (int d = 1; d <= 28; ++d)
        (void)conn->exec("INSERT INTO daily_progress (date, word_count) VALUES (?, 600)", {fmt::format("2026-02-{:02}", d)});
    (void)conn->exec("COMMIT");
}

// Arguments of the i-th save. They walk through s0 to s499 and start again, so the seeded book
// needs 500 sections. Text and wordCount agree and alternate between 400 and 401: i = 3 saves 401
// words to s3, which was seeded with 400, so the day's count changes too.
Json save_args(int i) {
    return {{"nodeId", fmt::format("s{}", i % 500)}, {"content", document(i, 400 + i % 2)}, {"wordCount", 400 + i % 2},
            {"now", "2026-03-01T10:00:00.000Z"}, {"today", "2026-03-01"}};
}

// Listens on the harness's event stream and notes when each automatic
// backup ends, as the page hears of it ("backup-complete").
class BackupEnds {
public:
    // Returns only once the stream has answered, so a backup started by any later save is heard.
    // The wait is 500 steps of 2 ms, about a second, and then it gives up with an exception.
    explicit BackupEnds(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(std::chrono::seconds(60));
        listener_ = std::thread([this] {
            std::string pending;
            client_.Get("/events", [&](const char* data, size_t n) {
                // Taken before the lock and the search, so the stamp is the arrival of the data.
                // Events that come in one chunk share it.
                const auto now = Clock::now();
                pending.append(data, n);
                std::lock_guard lock(mutex_);
                if (pending.find(": connected") != std::string::npos) connected_ = true;
                // A marker may be split over two chunks, so the search runs over the collected
                // text and not over the new data alone.
                for (auto at = pending.find("event: backup-complete"); at != std::string::npos;
                     at = pending.find("event: backup-complete")) {
                    // Erasing up to and including the marker's first letter is enough to keep it
                    // from being found twice, and leaves the text after it for the next search.
                    // The marker is 22 characters long, so the tail of 64 kept below can hold any
                    // unfinished one.
                    ends_.push_back(now);
                    pending.erase(0, at + 1);
                }
                // Keep only a tail that may still hold the start of a marker.
                if (pending.size() > 64) pending.erase(0, pending.size() - 64);
                // Returning false would make the client drop the stream.
                return true;
            });
        });
        for (int i = 0; i < 500 && !connected(); ++i) usleep(2000);
        if (!connected()) throw std::runtime_error("the event stream did not open");
    }
    //! Once the harness has ended (which closes the stream).
    std::vector<Clock::time_point> take() {
        // The stream has to be closed first, or the join waits on a listener that is still
        // reading. After the join nothing else writes ends_, so it is read without the mutex. A
        // thread can be joined once, so this may be called once.
        listener_.join();
        return ends_;
    }

private:
    bool connected() {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    httplib::Client client_;
    // Started in the constructor's body, when the mutex and the fields declared below it already
    // exist.
    std::thread listener_;
    std::mutex mutex_;
    bool connected_ = false;
    std::vector<Clock::time_point> ends_;
};

// Runs the six commands of an editor save over one kept connection and times each of them.
// Afterwards it splits the sequences by whether a backup was running and compares the 99th
// percentile with that of a bare synced commit. The database is seeded first and closed again
// before the harness process opens it.
void bench_save_sequence(int runs) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-bench-save-{}", getpid());
    fs::remove_all(dir);
    seed_book(dir, 25, 500, 400);
    std::vector<double> times;
    // Index k means the same command here, in step_names and in the steps array of the loop, so
    // the three must keep the same order and length.
    std::vector<double> per_step[6];
    const char* const step_names[] = {"save_content", "touch_book", "persist_cursor_state", "get_book_word_count",
                                      "get_today_words", "get_streak"};
    // Each sequence's span, and where its save started an automatic backup
    // (every tenth save of the book) the end of that save.
    struct Span {
        Clock::time_point start, end;
        // Empty for nine sequences out of ten, which is how the pairing below tells the ones that
        // started a backup.
        std::optional<Clock::time_point> backup_from;
    };
    std::vector<Span> spans;
    std::vector<Clock::time_point> backup_ends;
    {
        testing::HarnessProcess h(dir);
        while (h.ipc("is_db_ready", "{}")["value"] != true) usleep(1000);
        // Subscribed before the first save, as the pairing counts backup events from the
        // beginning.
        BackupEnds ends(h.port());
        // The page's fetch keeps its connection to the harness between
        // calls; so does this client.
        httplib::Client page("127.0.0.1", h.port());
        page.set_keep_alive(true);
        // Sends small requests at once, so the socket's own buffering delay does not show up as
        // time spent in the harness.
        page.set_tcp_nodelay(true);
        auto ipc = [&](const char* name, const std::string& body) {
            auto res = page.Post(fmt::format("/ipc/{}", name), body, "application/json");
            if (!res) throw std::runtime_error(fmt::format("no answer from the harness to {}", name));
            return Json::parse(res->body);
        };
        ipc("get_nodes", R"({"bookId":"bench"})");
        // The 20 extra sequences come first and are left out of the times, but their spans are
        // kept because they start backups as well.
        for (int i = 0; i < runs + 20; ++i) {
            // The JSON is built before the clocks start, so the cost of making a document is not
            // measured.
            const std::string save = save_args(i).dump();
            const std::string cursor = Json{{"bookId", "bench"}, {"nodeId", fmt::format("s{}", i % 500)}, {"offset", i}}.dump();
            ipc("update_cursor_state", cursor);  // sent on its own timer by the editor, not part of a save
            // Also prepared ahead of the timed loop. The time in touch_book takes minutes and
            // seconds from i: i = 75 gives 10:01:15.
            const std::pair<const char*, std::string> steps[] = {
                {"save_content", save},
                // A new time at every save, as the page's clock gives it.
                {"touch_book", Json{{"id", "bench"}, {"now", fmt::format("2026-03-01T10:{:02}:{:02}.000Z", i / 60 % 60, i % 60)}}.dump()},
                {"persist_cursor_state", "{}"},
                {"get_book_word_count", R"({"bookId":"bench"})"},
                {"get_today_words", R"({"today":"2026-03-01"})"},
                {"get_streak", R"({"today":"2026-03-01","dailyGoal":500})"},
            };
            bool ok = true;
            double ms = 0;
            Span span{Clock::now(), {}, {}};
            for (std::size_t k = 0; k < std::size(steps); ++k) {
                auto t0 = Clock::now();
                // The compound assignment evaluates the call even when an earlier step failed, so
                // each sequence sends all six commands and the check comes after the timing.
                ok &= ipc(steps[k].first, steps[k].second)["ok"] == true;
                const double step = ms_since(t0);
                // The sequence's time is the sum of the six steps, without the bookkeeping between
                // them.
                ms += step;
                // i counts from 0, so the tenth save is i = 9. The moment is taken right after the
                // save was answered, while the other five steps are still to come.
                if (k == 0 && (i + 1) % 10 == 0) span.backup_from = Clock::now();
                if (i >= 20) per_step[k].push_back(step);
            }
            span.end = Clock::now();
            if (!ok) throw std::runtime_error("a command of the save sequence failed");
            spans.push_back(span);
            if (i >= 20) times.push_back(ms);  // the first ones warm the caches
        }
        // Let the last backup end before the harness does.
        usleep(300 * 1000);
        // Ending the harness closes the event stream, and only that lets take() return. The pause
        // before it gives the last backup time to report.
        h.terminate();
        backup_ends = ends.take();
    }
    // The sequences that ran while an automatic backup was being made: from
    // the end of the save that started it to its "backup-complete" event.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> backups;
    // Backups carry no number, so the first start is paired with the first end, the second with
    // the second, and so on. Starts left over when fewer events arrived get no pair. This needs
    // one event per start, in the same order.
    for (const Span& s : spans)
        if (s.backup_from && backups.size() < backup_ends.size())
            backups.emplace_back(*s.backup_from, backup_ends[backups.size()]);
    std::vector<double> during, outside, backup_ms;
    for (const auto& [from, to] : backups) backup_ms.push_back(std::chrono::duration<double, std::milli>(to - from).count());
    // spans holds the warm-up sequences and times does not, so spans[20] belongs to times[0].
    for (std::size_t i = 20; i < spans.size(); ++i) {
        // Two intervals overlap when each starts before the other ends. For a backup from 100 to
        // 130 ms, a sequence from 90 to 105 counts as during it and one from 130 to 140 does not.
        // The sequence that started the backup normally counts too, since its later steps run
        // after the save.
        const bool overlapped = std::any_of(backups.begin(), backups.end(), [&](const auto& b) {
            return b.first < spans[i].end && b.second > spans[i].start;
        });
        (overlapped ? during : outside).push_back(times[i - 20]);
    }
    // The floor on this disk, in the same run: one bare commit of one small
    // row, synced as the store syncs its commits (WAL, synchronous FULL).
    std::vector<double> commits;
    {
        // The file lies in the benchmark's own directory, so it is on the same disk as the store
        // that was just measured.
        sqlite3* raw = nullptr;
        sqlite3_open_v2((dir / "bare-commit.db").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(raw, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)",
                     nullptr, nullptr, nullptr);
        for (int i = 0; i < runs + 20; ++i) {
            auto t0 = Clock::now();
            // Outside a transaction every statement commits by itself, so this is one commit per
            // turn. The key stays 1, so the table never grows past one row.
            sqlite3_exec(raw, "INSERT OR REPLACE INTO t (k, v) VALUES (1, 'x')", nullptr, nullptr, nullptr);
            if (i >= 20) commits.push_back(ms_since(t0));
        }
        sqlite3_close(raw);
    }
    fs::remove_all(dir);
    // Dividing by the bare commit tells a slow disk from slow code: 8 ms over a floor of 4 ms
    // prints 2.00.
    const double p99 = percentile(times, 0.99), floor99 = percentile(commits, 0.99);
    std::printf("save_sequence_harness_p50_ms (500 sections x 400 words, %d sequences): %.2f\n", runs, percentile(times, 0.5));
    std::printf("save_sequence_harness_p99_ms (goal < 10): %.2f\n", p99);
    std::printf("bare_fsync_commit_p99_ms (one synced SQLite commit, same run): %.2f\n", floor99);
    std::printf("save_sequence_p99_over_bare_commit_p99: %.2f\n", p99 / floor99);
    for (std::size_t k = 0; k < std::size(step_names); ++k)
        std::printf("  %s p50 / p99 ms: %.2f / %.2f\n", step_names[k], percentile(per_step[k], 0.5),
                    percentile(per_step[k], 0.99));
    // Each group is printed only if it has entries, since a percentile or a maximum needs at least
    // one value.
    if (!during.empty())
        std::printf("  sequences_during_an_automatic_backup (%zu of %zu) p50 / p99 ms: %.2f / %.2f\n", during.size(),
                    times.size(), percentile(during, 0.5), percentile(during, 0.99));
    if (!outside.empty())
        std::printf("  sequences_without_a_backup (%zu) p50 / p99 ms: %.2f / %.2f\n", outside.size(), percentile(outside, 0.5),
                    percentile(outside, 0.99));
    if (!backup_ms.empty())
        std::printf("  automatic_backup_ms (save answered to backup-complete, %zu backups) p50 / max: %.1f / %.1f\n",
                    backup_ms.size(), percentile(backup_ms, 0.5), *std::max_element(backup_ms.begin(), backup_ms.end()));
}

// The statements save_content runs for an ordinary save, on the bare C API.
void bare_save(sqlite3* db, const Json& a) {
    // Prepares, binds, runs and finalises one statement. It answers the first column of the last
    // row as text, or an empty string for no row, a NULL or a statement without a result.
    // Preparing anew each time is part of the measured work.
    auto run = [&](const char* sql, auto bind) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        bind(st);
        std::string out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // SQLite's pointer is good only until the next step or the finalise, so the text is
            // copied into out at once.
            auto text = sqlite3_column_text(st, 0);
            out = text ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(st);
        return out;
    };
    const std::string node = a["nodeId"], content = a["content"], now = a["now"], today = a["today"];
    const std::int64_t words = a["wordCount"];
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so each string must
    // outlive its statement. The ones bound here are named locals of bare_save for that reason.
    // Parameters count from 1.
    auto text = [](sqlite3_stmt* st, int i, const std::string& s) { sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_STATIC); };
    // Read before the upsert replaces it, because the day's progress needs the difference between
    // the two counts.
    const std::string old = run("SELECT word_count FROM contents WHERE node_id = ?", [&](sqlite3_stmt* st) { text(st, 1, node); });
    run("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT(node_id) DO UPDATE "
        "SET content = excluded.content, word_count = excluded.word_count, updated_at = excluded.updated_at",
        [&](sqlite3_stmt* st) {
            text(st, 1, node);
            text(st, 2, content);
            sqlite3_bind_int64(st, 3, words);
            text(st, 4, now);
        });
    // An empty answer converts to 0, so a first text of 401 words adds 401, while going from 400
    // to 401 adds 1.
    const std::int64_t delta = words - std::atoll(old.c_str());
    run("INSERT INTO daily_progress (date, word_count) VALUES (?, ?) ON CONFLICT(date) DO UPDATE SET word_count = "
        "MAX(0, word_count + ?)",
        [&](sqlite3_stmt* st) {
            text(st, 1, today);
            // A new day cannot start below zero, so the insert takes only a positive difference.
            // An existing day gets the signed one and is held at 0 by MAX: a day of 3 words and a
            // difference of -5 ends at 0.
            sqlite3_bind_int64(st, 2, std::max<std::int64_t>(delta, 0));
            sqlite3_bind_int64(st, 3, delta);
        });
    const std::string book = run("SELECT book_id FROM nodes WHERE id = ?", [&](sqlite3_stmt* st) { text(st, 1, node); });
    // The counter is kept per book, as text in the settings. A missing row reads as 0 and becomes
    // "1"; the "1" set before each timed save becomes "2".
    const std::string key = "save_counter_" + book;
    const std::string n = run("SELECT value FROM settings WHERE key = ?", [&](sqlite3_stmt* st) { text(st, 1, key); });
    const std::string count = std::to_string(std::atoll(n.c_str()) + 1);
    // No BEGIN surrounds these statements, so the three writes commit one by one, and those
    // commits are part of the time the caller measures.
    run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        [&](sqlite3_stmt* st) {
            text(st, 1, key);
            text(st, 2, count);
        });
}

// Alternates a save through the dispatcher with a bare one on the same database file and compares
// the medians, so both meet the same disk and the same table sizes. The first 10 rounds are left
// out as warm-up.
void bench_save_in_process(int runs) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-bench-save-ip-{}", getpid());
    fs::remove_all(dir);
    seed_book(dir, 25, 500, 400);
    harness::HarnessApp app(dir, {});
    std::vector<double> dispatched, bare;
    {
        Core core(app);
        auto pool = db::init_db(app);
        core.state().set_pool(*pool);
        sqlite3* raw = nullptr;
        // A second connection of its own, opened without the create flag so that a wrong path
        // cannot produce an empty database.
        sqlite3_open_v2((dir / db::kDatabaseFile).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // The pool's connections use the same file, so a lock may be held when the bare save
        // begins. This waits up to five seconds for it instead of failing at once.
        sqlite3_busy_timeout(raw, 5000);
        // SQLite keeps this setting per connection, so it has to be made here for the bare writes
        // to carry the cost of the key checks.
        sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        // Keep the counter away from multiples of ten: the backup is measured elsewhere.
        auto keep_counter_low = [&] {
            (void)(*pool)->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('save_counter_bench', '1')");
        };
        for (int i = 0; i < runs + 10; ++i) {
            // Done before each of the two saves and outside their clocks. Left alone, the counter
            // would climb by two every round and reach a multiple of ten.
            keep_counter_low();
            Json args = save_args(i);
            auto t0 = Clock::now();
            auto r = core.call("save_content", args);
            const double d = ms_since(t0);
            if (!r) throw std::runtime_error(r.error());
            keep_counter_low();
            // The index is one ahead, so the two saves of a round go to different sections: round
            // 0 dispatches s0 and writes s1 bare. The next round dispatches s1 again with the same
            // text.
            Json again = save_args(i + 1);
            t0 = Clock::now();
            bare_save(raw, again);
            const double b = ms_since(t0);
            if (i >= 10) {
                dispatched.push_back(d);
                bare.push_back(b);
            }
        }
        // The bare connection, the pool and the core are all closed before the directory is
        // deleted.
        sqlite3_close(raw);
    }
    fs::remove_all(dir);
    const double d = percentile(dispatched, 0.5), b = percentile(bare, 0.5);
    std::printf("save_content_dispatcher_ms (400 words, median of %d): %.3f\n", runs, d);
    std::printf("save_content_bare_sqlite_ms (median of %d): %.3f\n", runs, b);
    std::printf("save_content_ratio (goal <= 2.0): %.2f\n", d / b);
}

// Reads the whole tree through the dispatcher and by a plain statement in turn and compares the
// medians, leaving out the first 5 rounds.
void bench_get_nodes(int runs) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-bench-nodes-{}", getpid());
    fs::remove_all(dir);
    // 100 chapters and 1,900 sections, 19 to a chapter. No section has a text, so word_count comes
    // out of COALESCE as 0.
    seed_book(dir, 100, 1900, 0);  // 2,000 nodes
    harness::HarnessApp app(dir, {});
    std::vector<double> dispatched, bare;
    std::size_t rows_dispatched = 0, rows_bare = 0;
    {
        Core core(app);
        auto pool = db::init_db(app);
        core.state().set_pool(*pool);
        sqlite3* raw = nullptr;
        // Reading is all this connection does, so it is opened read-only and cannot change what
        // the dispatcher reads.
        sqlite3_open_v2((dir / db::kDatabaseFile).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        const char* sql =
            "SELECT n.id, n.type, n.title, n.parent_id, n.position, n.collapsed, n.word_goal, n.created_at, n.updated_at, "
            "n.book_id, COALESCE(c.word_count, 0) AS word_count, COALESCE(n.zone, 'body') AS zone, n.subtype "
            "FROM nodes n LEFT JOIN contents c ON c.node_id = n.id WHERE n.book_id = ? AND n.deleted_at IS NULL "
            "ORDER BY n.position";
        for (int r = 0; r < runs + 5; ++r) {
            auto t0 = Clock::now();
            auto answer = core.call("get_nodes", {{"bookId", "bench"}});
            const double d = ms_since(t0);
            if (!answer) throw std::runtime_error(answer.error());
            // Kept next to the bare row count and printed with it, so a difference in what the two
            // sides read would show.
            rows_dispatched = answer->size();

            t0 = Clock::now();
            // The clock already runs here, so preparing and binding count as part of the bare
            // read.
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
            sqlite3_bind_text(st, 1, "bench", -1, SQLITE_STATIC);
            const auto rows = rows_as_text(st);
            const double b = ms_since(t0);
            rows_bare = rows.size();
            if (r >= 5) {
                dispatched.push_back(d);
                bare.push_back(b);
            }
        }
        sqlite3_close(raw);
    }
    fs::remove_all(dir);
    const double d = percentile(dispatched, 0.5), b = percentile(bare, 0.5);
    std::printf("get_nodes_dispatcher_ms (%zu nodes, median of %d): %.3f\n", rows_dispatched, runs, d);
    std::printf("get_nodes_bare_sqlite_ms (%zu rows, median of %d): %.3f\n", rows_bare, runs, b);
    std::printf("get_nodes_ratio (goal <= 2.0): %.2f\n", d / b);
}

// A book "big" of 10 parts, each of 40 chapters of 49 sections (2,001 nodes
// a part, 20,010 in all); every section holds a short text.
void seed_big_book(const fs::path& dir) {
    // As in seed_book, everything opened here is closed on return, before the benchmark opens the
    // directory again.
    harness::HarnessApp app(dir, {});
    auto pool = open_fresh_db(app);
    if (!pool) throw std::runtime_error(pool.error());
    auto conn = (*pool)->acquire();
    (void)conn->exec("BEGIN");
    (void)conn->exec(
        "INSERT INTO books (id, title, author, created_at, updated_at, cover_color) VALUES ('big', 'Big', 'A', 't', 't', '#000')");
    // Made once and stored in all 19,600 sections. Its 60 words fill one paragraph of 50 and one
    // of 10.
    const std::string text = document(1, 60);
    for (int p = 0; p < 10; ++p) {
        const std::string part = fmt::format("p{}", p);
        (void)conn->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                         "VALUES (?, 'part', ?, NULL, ?, 't', 't', 'big')",
                         {part, fmt::format("Part {}", p), p});
        for (int c = 0; c < 40; ++c) {
            const std::string chapter = fmt::format("p{}c{}", p, c);
            (void)conn->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                             "VALUES (?, 'chapter', ?, ?, ?, 't', 't', 'big')",
                             {chapter, fmt::format("Chapter {}", c), part, c});
            for (int k = 0; k < 49; ++k) {
                // The id spells the path, such as p9c0s0 for the first section of the last part.
                // The concurrent save below relies on that very id.
                const std::string section = fmt::format("p{}c{}s{}", p, c, k);
                (void)conn->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                                 "VALUES (?, 'section', ?, ?, ?, 't', 't', 'big')",
                                 {section, fmt::format("Section {}", k), chapter, k});
                (void)conn->exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 60, 't')",
                                 {section, text});
            }
        }
    }
    (void)conn->exec("COMMIT");
}

// Both times are in milliseconds. The command's is written by the runner thread, so it may be read
// only after that thread has been joined.
struct Concurrent {
    double command_ms = 0;
    double save_ms = 0;
};

// Runs `command` and, once it has had `head_start_ms` of head start, one
// save_content of a section elsewhere in the book; times both.
Concurrent with_a_save_meanwhile(Core& core, const std::string& command, const Json& args, int i, int head_start_ms = 5) {
    Concurrent out;
    // The thread works on the locals and parameters of this function by reference, so the function
    // must not return before the join.
    std::thread runner([&] {
        auto t0 = Clock::now();
        auto r = core.call(command, args);
        out.command_ms = ms_since(t0);
        if (!r) throw std::runtime_error(command + ": " + r.error());
    });
    // The head start is counted from starting the thread, not from a known point inside the
    // command, so where the save lands is approximate.
    std::this_thread::sleep_for(std::chrono::milliseconds(head_start_ms));
    // The section is in part p9, while the commands work on p0 and its copies, so a delay comes
    // from waiting for the store and not from a shared row. The word count alternates between 61
    // and 62 with i.
    Json save = {{"nodeId", "p9c0s0"}, {"content", document(i, 61)}, {"wordCount", 61 + i % 2},
                 {"now", "2026-03-01T10:00:00.000Z"}, {"today", "2026-03-01"}};
    auto t0 = Clock::now();
    auto saved = core.call("save_content", save);
    out.save_ms = ms_since(t0);
    // Comes before the check of the save: leaving by an exception with the thread still running
    // would end the program.
    runner.join();
    if (!saved) throw std::runtime_error("save_content: " + saved.error());
    return out;
}

// Measures how long a save has to wait while a part of 2,001 nodes is duplicated or deleted for
// good. Each copy is removed again before the next is made, so every round starts from 20,010
// nodes and finds a single copy by its title.
void bench_large_book(int runs) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-bench-big-{}", getpid());
    fs::remove_all(dir);
    seed_big_book(dir);
    harness::HarnessApp app(dir, {});
    std::vector<double> duplicate, duplicate_save, purge, purge_save, late_save;
    {
        Core core(app);
        auto pool = db::init_db(app);
        if (!pool) throw std::runtime_error(pool.error());
        core.state().set_pool(*pool);
        for (int r = 0; r < runs; ++r) {
            // Keep the counter away from multiples of ten: no backup starts.
            (void)(*pool)->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('save_counter_big', '1')");
            auto dup = with_a_save_meanwhile(core, "duplicate_node", {{"id", "p0"}}, r);
            duplicate.push_back(dup.command_ms);
            duplicate_save.push_back(dup.save_ms);
            // The copy's id is looked up by title among the top-level nodes. The check below
            // covers two cases, a failed query and a query without a row.
            auto copy = (*pool)->query_one("SELECT id FROM nodes WHERE parent_id IS NULL AND book_id = 'big' AND title = 'Part 0 Copy'");
            if (!copy || !*copy) throw std::runtime_error("the copy is missing");
            const std::string copy_id = *(**copy).text("id");
            // The copy goes through delete_node before it is deleted for good, and this step is
            // not timed.
            if (auto trashed = core.call("delete_node", {{"id", copy_id}}); !trashed) throw std::runtime_error(trashed.error());
            (void)(*pool)->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('save_counter_big', '1')");
            auto gone = with_a_save_meanwhile(core, "permanent_delete_node", {{"id", copy_id}}, r + 1);
            purge.push_back(gone.command_ms);
            purge_save.push_back(gone.save_ms);
        }
        // The deletion reads the subtree before it takes the write lock, so a
        // save sent 5 ms in lands in the read; these land later, in the write.
        for (int late : {10, 15, 20, 25, 30, 40, 50}) {
            if (auto copied = core.call("duplicate_node", {{"id", "p0"}}); !copied) throw std::runtime_error(copied.error());
            auto copy = (*pool)->query_one("SELECT id FROM nodes WHERE parent_id IS NULL AND book_id = 'big' AND title = 'Part 0 Copy'");
            if (!copy || !*copy) throw std::runtime_error("the copy is missing");
            const std::string copy_id = *(**copy).text("id");
            if (auto trashed = core.call("delete_node", {{"id", copy_id}}); !trashed) throw std::runtime_error(trashed.error());
            (void)(*pool)->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('save_counter_big', '1')");
            // late serves twice, as the number that varies the saved text and as the head start in
            // milliseconds. Only the save's time is kept.
            late_save.push_back(with_a_save_meanwhile(core, "permanent_delete_node", {{"id", copy_id}}, late, late).save_ms);
        }
    }
    fs::remove_all(dir);
    // Commands are reported by their median, but saves by their maximum, because a single long
    // wait is what the goal rules out.
    std::printf("big_book_duplicate_part_ms (2,001 of 20,010 nodes, median of %d): %.1f\n", runs, median(duplicate));
    std::printf("  save_content_during_duplicate_max_ms (goal < 100): %.1f\n",
                *std::max_element(duplicate_save.begin(), duplicate_save.end()));
    std::printf("big_book_permanent_delete_part_ms (median of %d): %.1f\n", runs, median(purge));
    std::printf("  save_content_during_permanent_delete_max_ms (goal < 100): %.1f\n",
                *std::max_element(purge_save.begin(), purge_save.end()));
    std::printf("  save_content_during_permanent_delete_late_max_ms (sent 10-50 ms in, goal < 100): %.1f\n",
                *std::max_element(late_save.begin(), late_save.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // Each benchmark scales this number and has its own minimum. The default of 15 gives 300
    // sequences, 60 saves, 60 reads and 5 rounds on the large book. An argument of 0 or plain text
    // falls back to 200, 40, 40 and 3, so no list of times is empty.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    bench_save_sequence(std::max(runs * 20, 200));
    bench_save_in_process(std::max(runs * 4, 40));
    bench_get_nodes(std::max(runs * 4, 40));
    bench_large_book(std::max(runs / 3, 3));
    return 0;
}
