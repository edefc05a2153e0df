// Backup benchmark: do_create_backup of a 150,000-word book, in the default
// layout (one Markdown file) and in a custom folder (one file per section).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "commands/backup.h"
#include "core.h"
#include "db/init_db.h"
#include "bench_support.h"
#include "harness_app.h"

using namespace olvane;
using namespace olvane::bench;
namespace fs = std::filesystem;

namespace {

// One editor paragraph of `words` words, some of them bold.
std::string paragraph(int seed, int words) {
    // Sixteen words, the modulus used below. The step of 3 shares no factor with 16, so 16 words
    // in a row use the whole list before it repeats. For seed 1 the indices start 7, 10, 13:
    // "watched grey gulls". The text depends on the seed alone and is the same in each run.
    static const char* const kWords[] = {"the", "keeper", "climbed", "lighthouse", "every", "night", "and", "watched",
                                         "storm", "over", "grey", "water", "while", "gulls", "cried", "softly"};
    std::string plain;
    for (int w = 0; w < words; ++w) {
        if (w) plain += ' ';
        plain += kWords[(seed * 7 + w * 3) % 16];
    }
    // The doubled braces are fmt's escapes for literal ones. The words go into the JSON unescaped,
    // which holds only while the list has no quotes or backslashes. The bold " end" adds one word,
    // so 49 asked for gives 50.
    return fmt::format(R"({{"type":"paragraph","content":[{{"type":"text","text":"{}"}},{{"type":"text","text":" end","marks":[{{"type":"bold"}}]}}]}})",
                       plain);
}

// 10 parts × 5 chapters × 6 sections, 500 words per section: 150,000 words.
void seed_book(db::Pool& pool) {
    // One leased connection carries BEGIN, the inserts and COMMIT. The transaction belongs to a
    // connection, so the inserts must not go through another lease.
    auto lease = pool.acquire();
    (void)lease->exec("BEGIN");
    (void)lease->exec(
        "INSERT INTO books (id, title, author, created_at, updated_at, cover_color, master_context) "
        "VALUES ('big', 'A Very Long Novel', 'Bench Author', 't', 't', '#000', '')");
    // Runs on through the whole book and is not reset per chapter, so the seeds below go from 0 to
    // 2999 without a repeat.
    int section = 0;
    for (int p = 0; p < 10; ++p) {
        const std::string part = fmt::format("part-{}", p);
        (void)lease->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                          "VALUES (?, 'part', ?, NULL, ?, 't', 't', 'big')",
                          {part, fmt::format("Part {}", p + 1), p});
        for (int c = 0; c < 5; ++c) {
            // Each id has its parent's id as prefix, which keeps ids unique although c and s
            // restart at 0. The titles number chapters across parts: part index 2, chapter index 3
            // gives Chapter 14.
            const std::string chapter = fmt::format("{}-chapter-{}", part, c);
            (void)lease->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                              "VALUES (?, 'chapter', ?, ?, ?, 't', 't', 'big')",
                              {chapter, fmt::format("Chapter {}: The Storm?", p * 5 + c + 1), part, c});
            for (int s = 0; s < 6; ++s, ++section) {
                const std::string id = fmt::format("{}-section-{}", chapter, s);
                (void)lease->exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                                  "VALUES (?, 'section', ?, ?, ?, 't', 't', 'big')",
                                  {id, fmt::format("Scene {}", s + 1), chapter, s});
                std::string doc = R"({"type":"doc","content":[)";
                // Ten paragraphs of 49 + 1 words make the 500 that the contents row states as its
                // word count. The comma goes before each paragraph but the first, so the array
                // stays valid JSON.
                for (int k = 0; k < 10; ++k) doc += (k ? "," : "") + paragraph(section * 10 + k, 49);
                doc += "]}";
                (void)lease->exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, 500, 't')",
                                  {id, doc});
            }
        }
    }
    (void)lease->exec("COMMIT");
}

// Expects the book "big" to be stored already. The layout is not an argument: it follows from the
// settings in the database at the time of the call.
void run(const char* label, harness::HarnessApp& app, const std::shared_ptr<db::Pool>& pool, int runs) {
    std::vector<double> times;
    std::int64_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        auto path = commands::backup::do_create_backup(app, pool, "big", "manual");
        // Taken before the result is checked and before the log is queried, so neither counts as
        // backup time.
        times.push_back(ms_since(t0));
        if (!path) {
            std::fprintf(stderr, "backup failed: %s\n", path.error().c_str());
            std::exit(1);
        }
        // Several runs may log the same path, so the newest row is the one read.
        auto row = pool->query_one("SELECT size_bytes FROM backup_log WHERE file_path = ? ORDER BY created_at DESC LIMIT 1",
                                   {*path});
        // The outer test is for a failed query, the inner one for no matching row. In both cases
        // the size from an earlier run, or 0, stays.
        if (row && *row) bytes = *(*row)->i64("size_bytes");
    }
    // The word and section counts are fixed text (10 × 5 × 6 = 300 sections) and must change
    // together with seed_book.
    std::printf("backup_%s_ms (150000 words, 300 sections, median of %d): %.2f\n", label, runs, median(times));
    std::printf("backup_%s_bytes_written: %lld\n", label, static_cast<long long>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max lifts that to 1. At least one run is needed
    // because median reads an element of the list.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // The process id keeps two benchmarks running at once out of each other's folders. Ids are
    // reused, so leftovers under the same name are removed first.
    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-bench-backup-{}", getpid());
    fs::remove_all(dir);
    fs::remove_all(dir.string() + "-custom");
    {
        // The block ends the life of the pool and then of the app before the folders under them
        // are removed.
        harness::HarnessApp app(dir, {});
        auto pool = open_fresh_db(app);
        if (!pool) {
            std::fprintf(stderr, "database did not open: %s\n", pool.error().c_str());
            return 1;
        }
        seed_book(**pool);
        run("default_layout", app, *pool, runs);

        // Outside the data folder: inside it only the default backups folder is
        // taken, and the backup would fall back to the default layout.
        const fs::path custom = fs::path(dir.string() + "-custom");
        fs::create_directories(custom);
        (void)(*pool)->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('backup_folder', ?)", {custom.string()});
        // Same app, pool and book as the first measurement; the changed setting is what selects
        // the other layout.
        run("custom_tree", app, *pool, runs);
    }
    fs::remove_all(dir);
    fs::remove_all(dir.string() + "-custom");
    return 0;
}
