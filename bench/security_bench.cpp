// Password hashing and book-creation benchmarks: derive_hash against a plain
// loop of the same SipHash-1-3 runs, and the template and guide books on a
// database of 1,000 books.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "commands/demo_book.h"
#include "commands/security.h"
#include "core.h"
#include "db/init_db.h"
#include "bench_support.h"
#include "harness_app.h"

using namespace olvane;
using namespace olvane::bench;
namespace fs = std::filesystem;
namespace sec = commands::security;

namespace {

// Keeps results observable so the loops are not optimised away.
volatile std::uint64_t g_sink = 0;

// Times derive_hash and a plain loop of 40,000 siphash13 calls by turns within each run, so a
// change in machine load falls on both lists. The printed ratio compares the medians. At least one
// run is needed for a median to exist, and main sees to that.
void bench_derive_hash(int runs) {
    const std::string salt = sec::gen_salt();
    const std::string password = "correct horse battery";
    // The message every SipHash run of derive_hash sees: lane, length,
    // 16 salt bytes, the password, the round and the 32-byte state.
    const std::size_t buffer = 16 + password.size() + 8 + 32;
    // With the 21-character password, buffer is 16 + 21 + 8 + 32 = 77, so the message is 93 bytes
    // long. The filler value does not matter here, only the length the hash has to read.
    std::vector<unsigned char> message(16 + buffer, 0x5a);

    std::vector<double> derive, plain;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        const std::string h = sec::derive_hash(password, salt);
        derive.push_back(ms_since(t0));
        // Adding a byte of the result to the volatile sink makes the call's outcome count. It
        // stands after the time is taken, so it is not measured.
        g_sink = g_sink + static_cast<unsigned char>(h[0]);

        t0 = Clock::now();
        std::uint64_t acc = 0;
        for (std::uint32_t i = 0; i < 40000; ++i) {
            // Two bytes change from one iteration to the next. i & 3 runs through lanes 0 to 3 and
            // i >> 2 is the round, so i = 9 gives lane 1 of round 2. The round goes to index 16 +
            // 77 - 33 = 60, the last of its 8 bytes, just before the 32-byte state. Only its low
            // byte is written, so it wraps after round 255.
            message[0] = static_cast<unsigned char>(i & 3);
            message[16 + buffer - 33] = static_cast<unsigned char>(i >> 2);
            acc ^= sec::siphash13(message.data(), message.size());
        }
        plain.push_back(ms_since(t0));
        g_sink = g_sink + acc;
    }
    const double d = median(derive), p = median(plain);
    std::printf("derive_hash_ms (40000 SipHash-1-3 runs, median of %d): %.3f\n", runs, d);
    std::printf("siphash13_plain_loop_ms (40000 runs over the same buffer size): %.3f\n", p);
    std::printf("derive_hash_ratio (derive_hash / plain loop; goal <= 1.2): %.2f\n", d / p);
}

// Writes all rows in one transaction, which spares a commit per book. Ids are padded to five
// digits, such as book-00007.
void seed_books(db::Pool& pool, int count) {
    // BEGIN and COMMIT belong to one connection, so every statement has to go through this one
    // lease and not through the pool.
    auto lease = pool.acquire();
    (void)lease->exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        (void)lease->exec(
            "INSERT INTO books (id, title, author, created_at, updated_at, cover_color, master_context) "
            "VALUES (?, ?, 'Bench Author', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', '#c8a96e', '')",
            {fmt::format("book-{:05}", i), fmt::format("Book number {}", i)});
    }
    (void)lease->exec("COMMIT");
}

// Removes every book titled like the guide, so the next seeding writes it again.
void remove_guides(db::Pool& pool) {
    // The rows go from the inside out: contents are found through nodes and nodes through the
    // book's title, so the book must be deleted last. Clearing parent_id first leaves no node
    // pointing at another while they are deleted. Without a matching book all four statements
    // change nothing.
    const std::string title = commands::db::kDemoBookTitle;
    (void)pool.exec("DELETE FROM contents WHERE node_id IN (SELECT n.id FROM nodes n JOIN books b ON b.id = n.book_id WHERE b.title = ?)",
                    {title});
    (void)pool.exec("UPDATE nodes SET parent_id = NULL WHERE book_id IN (SELECT id FROM books WHERE title = ?)", {title});
    (void)pool.exec("DELETE FROM nodes WHERE book_id IN (SELECT id FROM books WHERE title = ?)", {title});
    (void)pool.exec("DELETE FROM books WHERE title = ?", {title});
}

void bench_book_creation(int runs) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-bench-templates-{}", getpid());
    fs::remove_all(dir);
    {
        // The inner block ends the core, the pool and the app before the directory under them is
        // removed.
        harness::HarnessApp app(dir, {});
        auto pool = open_fresh_db(app);
        if (!pool) {
            std::fprintf(stderr, "database did not open: %s\n", pool.error().c_str());
            std::exit(1);
        }
        seed_books(**pool, 1000);
        Core core(app);
        core.state().set_pool(*pool);

        std::vector<double> from_template, guide;
        for (int r = 0; r < runs; ++r) {
            // Each run needs a book id of its own, because the books made from the template stay
            // in the database.
            Json args = {{"bookId", fmt::format("tpl-{}", r)}, {"title", "Bench"},      {"author", "A"},
                         {"now", "2026-01-01T00:00:00.000Z"},   {"coverColor", "#c8a96e"}, {"wordGoal", nullptr},
                         {"dailyWordGoal", nullptr},           {"templateId", "novel_save_the_cat"}};
            auto t0 = Clock::now();
            auto created = core.call("create_book_from_template", args);
            from_template.push_back(ms_since(t0));
            if (!created) {
                std::fprintf(stderr, "create_book_from_template failed: %s\n", created.error().c_str());
                std::exit(1);
            }

            // Runs before the clock is restarted, so the removal is not part of the seeding time.
            remove_guides(**pool);
            t0 = Clock::now();
            auto seeded = core.call("seed_demo_book");
            guide.push_back(ms_since(t0));
            if (!seeded) {
                std::fprintf(stderr, "seed_demo_book failed: %s\n", seeded.error().c_str());
                std::exit(1);
            }
        }
        std::printf("create_book_from_template_ms (save the cat: 23 nodes, 15 texts; 1000 books; median of %d): %.2f\n",
                    runs, median(from_template));
        std::printf("seed_demo_book_ms (38 nodes, 25 texts; 1000 books; median of %d): %.2f\n", runs, median(guide));
    }
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 in atoi and is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    bench_derive_hash(runs);
    bench_book_creation(runs);
    return 0;
}
