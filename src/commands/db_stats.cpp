/*
 * Answers questions about writing progress from the store: a book's words, today's words, the run
 * of days that met the goal, timed sessions, and a search through a book. Each command registered
 * at the end reads its arguments, stops if one was bad, and hands them to a function that takes
 * the pool from the state, runs its SQL and returns a result or a failure. Counts sent with a
 * session are refused outside 0 to kMaxWordCount, while the sums over stored counts clamp each row
 * to that range inside the SQL. No function depends on another having run before it.
 */
#include "commands/db_stats.h"

#include "doc/book.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cctype>
#include <cstring>

#include "utils/random.h"
#include "utils/text.h"
#include "utils/time.h"

namespace olvane::commands::db {

namespace {

using utils::lower_ascii;

// ---- dates ----

std::optional<std::chrono::sys_days> read_day(std::string_view text) {
    // "%Y-%m-%d" with nothing after it.
    auto number = [&](std::size_t& at, std::size_t max_digits, int& out) {
        // Reads a run of digits at `at` and leaves `at` on the first character it did not take.
        // The digit limit keeps `out` well inside an int, and no digit at all is a failure.
        const std::size_t start = at;
        out = 0;
        while (at < text.size() && at - start < max_digits && text[at] >= '0' && text[at] <= '9')
            out = out * 10 + (text[at++] - '0');
        return at > start;
    };
    std::size_t at = 0;
    int y, m, d;
    // The bounds test comes before `text[at++]`, so a text that ends early is refused without
    // reading past it. Leading zeros are optional: "2024-3-5" reads as 2024-03-05. "20245-01-01"
    // fails, since after four digits a '5' stands where the dash belongs.
    if (!number(at, 4, y) || at >= text.size() || text[at++] != '-') return std::nullopt;
    if (!number(at, 2, m) || at >= text.size() || text[at++] != '-') return std::nullopt;
    if (!number(at, 2, d) || at != text.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // The digits may still name a day the calendar lacks: 2023-02-29 is refused here, 2024-02-29
    // passes.
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd};
}

// Compares bytes as they are, so both arguments must already be lowered by the caller. An empty
// needle would match everything; search_book returns before that can happen.
bool contains_ascii_nocase(const std::string& haystack_lower, const std::string& needle_lower) {
    return haystack_lower.find(needle_lower) != std::string::npos;
}

}  // namespace

// Both ends are allowed: 0 and 1,000,000,000 pass, -1 and 1,000,000,001 are refused.
Status check_word_count(const char* name, std::int64_t value) {
    if (value < 0 || value > kMaxWordCount)
        return fail(fmt::format("Invalid {}: {} is not a word count between 0 and {}", name, value, kMaxWordCount));
    return {};
}

// The number given to the writer equals the number of fields added after it; a new field changes
// both.
void to_json(Json& j, const SearchResult& r) {
    RecordWriter(j, 5)
        .add("node_id", r.node_id)
        .add("section_title", r.section_title)
        .add("node_type", r.node_type)
        .add("content", r.content)
        .add("parent_title", r.parent_title);
}

void to_json(Json& j, const SessionsSummary& s) {
    RecordWriter(j, 2).add("total_pomodoros", s.total_pomodoros).add("total_words_written", s.total_words_written);
}

// Each row is clamped before it is summed: stored counts of -5, 300 and 2,000,000,000 give 0 + 300
// + 1,000,000,000 = 1,000,000,300. The cast turns a count stored as a REAL into an integer, so
// that the sum stays an integer too. Words of trashed nodes are left out.
Result<std::int64_t> get_book_word_count(AppState& state, const std::string& book_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // The planner prefers the primary key's index, which leads to the rows
    // and so to every section's text; the counts' own index holds all this
    // reads. Should that index be missing (it is made on open, and a failed
    // CREATE is passed over), the same sum is read from the rows.
    static constexpr const char* kSum =
        "SELECT COALESCE(SUM(CAST(MIN(MAX(c.word_count, 0), ?) AS INTEGER)), 0) AS total FROM contents c {} "
        "JOIN nodes n ON c.node_id = n.id WHERE n.book_id = ? AND n.deleted_at IS NULL";
    auto row = (*pool)->query_one(fmt::format(kSum, "INDEXED BY idx_contents_word_count"), {kMaxWordCount, book_id});
    // Matched by SQLite's message text: any other failure skips the second try and is returned
    // below. The empty argument takes the index hint out of the same statement.
    if (!row && row.error().find("no such index") != std::string::npos)
        row = (*pool)->query_one(fmt::format(kSum, ""), {kMaxWordCount, book_id});
    if (!row) return row.failure();
    // A sum without GROUP BY gives one row even for an unknown book, whose total is then 0 through
    // COALESCE; this line is just a guard.
    if (!*row) return std::int64_t{0};
    return (**row).i64("total");
}

Result<std::int64_t> get_today_words(AppState& state, const std::string& today) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // The date is compared as text, so `today` must be spelled exactly as the key was stored. A
    // day without a row counts as 0 words.
    auto row = (*pool)->query_one("SELECT word_count FROM daily_progress WHERE date = ?", {today});
    if (!row) return row.failure();
    if (!*row) return std::int64_t{0};
    auto count = (**row).i64("word_count");
    // A count that cannot be read shows as 0 instead of failing the command.
    return count ? *count : 0;
}

// With a goal of 500 and today 2024-05-10, rows of 600 on the 10th, 500 on the 9th and 900 on the
// 7th give 2: after two hits the 8th is expected, the 7th lies before it, and the loop ends. If
// today is still short of the goal, the answer is 0, whatever the days before it reached.
Result<std::int64_t> get_streak(AppState& state, const std::string& today, std::int64_t daily_goal) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Newest first is what lets the loop stop at the first gap. The order is that of the text,
    // which equals date order for zero-padded keys.
    auto rows = (*pool)->query("SELECT date, word_count FROM daily_progress ORDER BY date DESC");
    if (!rows) return rows.failure();
    auto expected = read_day(today);
    if (!expected) return fail(fmt::format("Cannot read the date '{}': expected YYYY-MM-DD", today));
    std::int64_t count = 0;
    for (const auto& row : *rows) {
        // A row that cannot be read is passed over: one bad key must not
        // break the streak display for good.
        auto key = row.text("date");
        auto words = row.i64("word_count");
        if (!key || !words) continue;
        auto day = read_day(*key);
        if (!day) continue;
        if (*day == *expected) {
            // A day below the goal leaves `expected` where it is, so the next older day falls
            // before it and ends the count. Days later than `expected` match neither branch and
            // are passed over.
            if (*words >= daily_goal) {
                ++count;
                *expected -= std::chrono::days{1};
            }
        } else if (*day < *expected) {
            break;
        }
    }
    return count;
}

Status log_writing_session(AppState& state, const std::string& book_id, const std::string& started_at,
                           const std::string& ended_at, std::int64_t duration_secs, std::int64_t words_start,
                           std::int64_t words_end, std::int64_t words_written, std::int64_t pomodoros) {
    // The names are those of the command's arguments, so a refusal names the value as the page
    // sent it. Pomodoros share the limit for words.
    const std::pair<const char*, std::int64_t> counts[] = {
        {"wordsStart", words_start}, {"wordsEnd", words_end}, {"wordsWritten", words_written}, {"pomodoros", pomodoros}};
    for (const auto& [name, value] : counts)
        if (auto ok = check_word_count(name, value); !ok) return ok;
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    const std::string now = utils::utc_now_rfc3339();
    // Only for a book that exists: the schema's foreign key would answer in its own words.
    auto inserted = (*pool)->exec(
        "INSERT INTO sessions_log (id, book_id, started_at, ended_at, duration_secs, words_start, words_end, words_written, "
        "pomodoros, created_at, updated_at) SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM books WHERE id = ?)",
        {utils::uuid_v4(), book_id, started_at, ended_at, duration_secs, words_start, words_end, words_written, pomodoros,
         now, now, book_id});
    if (!inserted) return inserted.failure();
    // No row inserted means that the EXISTS test found no book. Test and insert are one statement,
    // so the book cannot disappear between them.
    if (*inserted == 0) return fail(book_not_found(book_id));
    return {};
}

// Both bounds are inclusive and compared as text with `started_at`, so all three must be written
// in the same format and offset for the range to hold. A span without sessions gives zeros through
// COALESCE.
Result<SessionsSummary> get_today_sessions_summary(AppState& state, const std::string& book_id,
                                                   const std::string& local_today_start, const std::string& local_today_end) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one(
        "SELECT COALESCE(SUM(CAST(MIN(MAX(pomodoros, 0), ?1) AS INTEGER)), 0) AS total_pomodoros, "
        "COALESCE(SUM(CAST(MIN(MAX(words_written, 0), ?1) AS INTEGER)), 0) AS total_words "
        "FROM sessions_log WHERE book_id = ?2 AND started_at >= ?3 AND started_at <= ?4",
        {kMaxWordCount, book_id, local_today_start, local_today_end});
    if (!row) return row.failure();
    SessionsSummary summary;
    if (!*row) return summary;
    auto pomodoros = (**row).i64("total_pomodoros");
    if (!pomodoros) return pomodoros.failure();
    auto words = (**row).i64("total_words");
    if (!words) return words.failure();
    summary.total_pomodoros = *pomodoros;
    summary.total_words_written = *words;
    return summary;
}

Result<std::vector<SearchResult>> search_book(AppState& state, const std::string& book_id, const std::string& query) {
    // The length is in bytes: "a" gives an empty list and no failure, while a single accented
    // letter, two bytes in UTF-8, is searched.
    if (query.size() < 2) return std::vector<SearchResult>();
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // The text is matched as a reader sees it, so the stored markup (JSON
    // member names, tags, entities) neither matches nor hides a match; that
    // needs every live section of the book in memory. Sections without a
    // stored text still match by title.
    auto rows = (*pool)->query(
        "SELECT n.id AS node_id, n.title AS section_title, n.type AS node_type, c.content AS content, "
        "p.title AS parent_title FROM nodes n LEFT JOIN contents c ON c.node_id = n.id "
        "LEFT JOIN nodes p ON n.parent_id = p.id "
        "WHERE n.book_id = ? AND n.deleted_at IS NULL AND (c.node_id IS NOT NULL OR n.type = 'section') "
        "ORDER BY n.position",
        {book_id});
    if (!rows) return rows.failure();
    const std::string needle = lower_ascii(query);
    std::vector<SearchResult> hits;
    for (const auto& row : *rows) {
        // A column that cannot be read as text becomes empty, so one odd row does not fail the
        // whole search.
        auto text_of = [&](const char* column) {
            auto v = row.text(column);
            return v ? std::move(*v) : std::string();
        };
        SearchResult r;
        r.section_title = text_of("section_title");
        r.content = text_of("content");
        // The title is tried first; when it matches, the stored text is not parsed at all.
        if (!contains_ascii_nocase(lower_ascii(r.section_title), needle) &&
            !contains_ascii_nocase(lower_ascii(doc::stored_text(r.content)), needle))
            continue;
        r.node_id = text_of("node_id");
        r.node_type = text_of("node_type");
        // The raw value tells NULL from other types: a node without a parent gets an empty title,
        // and a parent title that is not text leaves the field unset.
        auto parent = row.raw("parent_title");
        if (parent) {
            if (std::holds_alternative<std::nullptr_t>(**parent)) r.parent_title = std::string();
            else if (auto t = std::get_if<std::string>(*parent)) r.parent_title = *t;
        }
        hits.push_back(std::move(r));
    }
    return hits;
}

// The handlers read every argument before they test `a.ok()`, and that test has to stay ahead of
// any use of the values.
void register_stats_commands(Dispatcher& d) {
    d.add("get_streak", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto today = a.text("today");
        auto daily_goal = a.i64("dailyGoal");
        if (!a.ok()) return a.failure();
        return json_result(get_streak(c.state, today, daily_goal));
    });
    d.add("get_today_words", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto today = a.text("today");
        if (!a.ok()) return a.failure();
        return json_result(get_today_words(c.state, today));
    });
    d.add("log_writing_session", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto started_at = a.text("startedAt");
        auto ended_at = a.text("endedAt");
        auto duration_secs = a.i64("durationSecs");
        auto words_start = a.i64("wordsStart");
        auto words_end = a.i64("wordsEnd");
        auto words_written = a.i64("wordsWritten");
        auto pomodoros = a.i64("pomodoros");
        if (!a.ok()) return a.failure();
        // Five integers of the same type follow each other here, so swapping two of them would
        // still compile.
        return json_result(log_writing_session(c.state, book_id, started_at, ended_at, duration_secs, words_start, words_end,
                                               words_written, pomodoros));
    });
    d.add("get_today_sessions_summary", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto start = a.text("localTodayStart");
        auto end = a.text("localTodayEnd");
        if (!a.ok()) return a.failure();
        return json_result(get_today_sessions_summary(c.state, book_id, start, end));
    });
    d.add("get_book_word_count", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        return json_result(get_book_word_count(c.state, book_id));
    });
    d.add("search_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto query = a.text("query");
        if (!a.ok()) return a.failure();
        return json_result(search_book(c.state, book_id, query));
    });
}

}  // namespace olvane::commands::db
