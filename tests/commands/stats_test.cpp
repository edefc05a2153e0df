/*
 * Runs the statistics and search commands by name through a TestCore, passing JSON arguments and
 * comparing the JSON answer or the error text. Many rows go in as plain SQL through the core's
 * pool, which lets a test set up states the commands would refuse, such as text in a count column.
 * Dates and times are arguments as well, so no result here depends on the clock. The streak, word
 * count and session tests build their own core, while the search tests share a fixture that fills
 * one with two books.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "commands/db_stats.h"
#include "support/test_app.h"

namespace olvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The book has to exist before nodes or sessions are added for it: log_writing_session refuses an
// unknown bookId.
void make_book(testing::TestCore& t, const std::string& id) {
    t.ok("create_book", {{"id", id}, {"title", "Book " + id}, {"author", "A"}, {"now", "t"}, {"coverColor", "#000"}});
}

// A failed ASSERT returns from this helper only. The test is marked as failed, but its body runs
// on with fewer rows than it asked for.
void days(testing::TestCore& t, std::initializer_list<std::pair<const char*, std::int64_t>> rows) {
    for (const auto& [day, words] : rows)
        ASSERT_TRUE(t.pool().exec("INSERT INTO daily_progress (date, word_count) VALUES (?, ?)", {day, words}).ok());
}

// The streak counts back from today over consecutive days that reach the goal, and stops at the
// first day that is missing or short. With a goal of 500, counts of 600, 550 and 100 give 2, while
// 300 today gives 0 whatever came before. A count equal to the goal is enough: with goal 0 a row
// of 0 words counts, but a day without a row still ends the run.
TEST(Stats, StreakCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::int64_t>> rows;
        const char* today;
        std::int64_t goal;
        std::int64_t streak;
    };
    const std::vector<Case> cases = {
        {"two days over the goal", {{"2026-05-10", 600}, {"2026-05-09", 550}, {"2026-05-08", 100}}, "2026-05-10", 500, 2},
        {"today below the goal", {{"2026-05-10", 300}, {"2026-05-09", 550}, {"2026-05-08", 600}}, "2026-05-10", 500, 0},
        {"no row today", {{"2026-05-09", 550}}, "2026-05-10", 500, 0},
        {"goal zero counts rows", {{"2026-05-10", 0}, {"2026-05-09", 3}}, "2026-05-10", 0, 2},
        {"gap ends the run", {{"2026-05-10", 900}, {"2026-05-08", 900}}, "2026-05-10", 500, 1},
        {"across a year", {{"2026-01-01", 700}, {"2025-12-31", 700}}, "2026-01-01", 500, 2},
        {"across a month", {{"2026-03-01", 700}, {"2026-02-28", 700}, {"2026-02-27", 700}}, "2026-03-01", 500, 3},
        {"leap day", {{"2024-03-01", 700}, {"2024-02-29", 700}, {"2024-02-28", 700}}, "2024-03-01", 500, 3},
        {"no leap day in 2025", {{"2025-03-01", 700}, {"2025-02-28", 700}}, "2025-03-01", 500, 2},
        {"future row passed over", {{"2026-05-12", 900}, {"2026-05-10", 900}, {"2026-05-09", 900}}, "2026-05-10", 500, 2},
        {"unreadable rows are skipped",
         {{"2026-05-10", 900}, {"2026-05-09x", 900}, {"garbage", 900}, {"2026-05-09", 900}},
         "2026-05-10",
         500,
         2},
        {"no rows", {}, "2026-05-10", 500, 0},
    };
    for (const auto& c : cases) {
        // A new core for each case, because the cases reuse the same dates and their rows would
        // otherwise mix.
        testing::TestCore t;
        // The helper above takes an initializer_list, which a vector does not convert to, so the
        // rows are inserted here.
        for (const auto& [day, words] : c.rows)
            ASSERT_TRUE(t.pool().exec("INSERT INTO daily_progress (date, word_count) VALUES (?, ?)", {day, words}).ok());
        EXPECT_EQ(t.ok("get_streak", {{"today", c.today}, {"dailyGoal", c.goal}}), c.streak) << c.name;
    }
}

TEST(Stats, StreakSkipsRowsOfTheWrongKind) {
    testing::TestCore t;
    days(t, {{"2026-05-10", 900}, {"2026-05-09", 900}});
    // One date is a blob and the other a number whose digits look like the missing day. If
    // 20260509 with its 900 words were taken for 2026-05-09, the streak below would be 2 instead
    // of 1.
    ASSERT_TRUE(t.pool().exec("INSERT INTO daily_progress (date, word_count) VALUES (X'00', 5), (20260509, 900)").ok());
    ASSERT_TRUE(t.pool().exec("UPDATE daily_progress SET word_count = 'many' WHERE date = '2026-05-09'").ok());
    // 2026-05-09 cannot be read, so the run ends at today.
    EXPECT_EQ(t.ok("get_streak", {{"today", "2026-05-10"}, {"dailyGoal", 500}}), 1);
}

// A stored row with a bad date is skipped, but a bad today is an error, since there is no day to
// count back from. Month 13 and a date followed by a time are refused too, so it takes more than a
// date at the front of the string.
TEST(Stats, StreakRefusesAnUnreadableToday) {
    testing::TestCore t;
    for (auto today : {"2026-13-01", "today", "2026-05-10T00:00", ""}) {
        EXPECT_THAT(t.err("get_streak", {{"today", today}, {"dailyGoal", 1}}), HasSubstr("Cannot read the date")) << today;
    }
}

TEST(Stats, TodayWordsAndBookWordCount) {
    testing::TestCore t;
    make_book(t, "B");
    days(t, {{"2026-05-10", 321}});
    EXPECT_EQ(t.ok("get_today_words", {{"today", "2026-05-10"}}), 321);
    // A day without a row gives 0, not an error.
    EXPECT_EQ(t.ok("get_today_words", {{"today", "2026-05-11"}}), 0);
    // A count that is not a number also reads as 0, so one damaged row does not make the command
    // fail.
    ASSERT_TRUE(t.pool().exec("UPDATE daily_progress SET word_count = 'x' WHERE date = '2026-05-10'").ok());
    EXPECT_EQ(t.ok("get_today_words", {{"today", "2026-05-10"}}), 0);

    EXPECT_EQ(t.ok("get_book_word_count", {{"bookId", "B"}}), 0);
    // The chapter's own 5 words count along with the section's 100, which makes 105. The third
    // node has deleted_at set, and its 1000 words must stay out of the sum.
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, deleted_at) "
                          "VALUES ('c', 'chapter', 'C', NULL, 0, 't', 't', 'B', NULL), "
                          "('s', 'section', 'S', 'c', 0, 't', 't', 'B', NULL), "
                          "('gone', 'section', 'G', 'c', 1, 't', 't', 'B', 'x')")
                    .ok());
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES ('c', '', 5, 't'), "
                          "('s', '', 100, 't'), ('gone', '', 1000, 't')")
                    .ok());
    EXPECT_EQ(t.ok("get_book_word_count", {{"bookId", "B"}}), 105);
    // A store whose counts' index is gone (it is made again at the next
    // open) still gives the sum.
    ASSERT_TRUE(t.pool().exec("DROP INDEX idx_contents_word_count").ok());
    EXPECT_EQ(t.ok("get_book_word_count", {{"bookId", "B"}}), 105);
}

TEST(Stats, WritingSessions) {
    testing::TestCore t;
    make_book(t, "B");
    // Returns the raw result, so that the caller decides whether failure is expected. The words
    // written are taken as given, not worked out from wordsStart and wordsEnd: 300 is stored and
    // summed although those two differ by 1.
    auto log = [&](const char* started, std::int64_t words, std::int64_t pomodoros) {
        return t.call("log_writing_session", {{"bookId", "B"}, {"startedAt", started}, {"endedAt", "e"}, {"durationSecs", 60},
                                               {"wordsStart", 1}, {"wordsEnd", 2}, {"wordsWritten", words},
                                               {"pomodoros", pomodoros}});
    };
    Json range = {{"bookId", "B"}, {"localTodayStart", "2026-05-10T00:00:00"}, {"localTodayEnd", "2026-05-10T23:59:59"}};
    // With no sessions the sums are 0, not null. Comparing the dumped text also fixes the order of
    // the keys.
    EXPECT_EQ(t.ok("get_today_sessions_summary", range).dump(), R"({"total_pomodoros":0,"total_words_written":0})");
    ASSERT_TRUE(log("2026-05-10T08:00:00", 300, 2).ok());
    ASSERT_TRUE(log("2026-05-10T23:59:59", 50, 1).ok());  // the end bound is included
    // One second past the end bound, so its 999 words and 9 pomodoros must not show: 300 + 50 =
    // 350 and 2 + 1 = 3.
    ASSERT_TRUE(log("2026-05-11T00:00:00", 999, 9).ok());
    EXPECT_EQ(t.ok("get_today_sessions_summary", range).dump(), R"({"total_pomodoros":3,"total_words_written":350})");

    // The id and both times are made by the command, as the call passes none of them. The count of
    // 300 picks out one row, because the other sessions have 50 and 999.
    auto row = t.pool().query_one("SELECT id, created_at, updated_at FROM sessions_log WHERE words_written = 300");
    EXPECT_THAT(*(*row)->text("id"), ::testing::MatchesRegex("[0-9a-f-]{36}"));
    EXPECT_EQ(*(*row)->text("created_at"), *(*row)->text("updated_at"));
    auto orphan = t.call("log_writing_session", {{"bookId", "nobody"}, {"startedAt", "s"}, {"endedAt", "e"}, {"durationSecs", 1},
                                                 {"wordsStart", 1}, {"wordsEnd", 2}, {"wordsWritten", 3}, {"pomodoros", 0}});
    ASSERT_FALSE(orphan.ok());
    EXPECT_EQ(orphan.error(), "Book not found: nobody");
}

// Counts of 2^63-1 once overflowed the daily and session sums, and the
// book's word count failed from then on. Negative or absurd counts are
// refused, and the sums stay readable whatever an older store holds.
TEST(Stats, AbsurdWordCountsAreRefusedAndSumsNeverOverflow) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    testing::TestCore t;
    make_book(t, "B");
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id) "
                          "VALUES ('s1', 'section', 'S', NULL, 0, 't', 't', 'B'), ('s2', 'section', 'T', NULL, 1, 't', 't', 'B')")
                    .ok());
    // Only builds the arguments. Both nodes are saved with the same today, so their words land in
    // the same daily row.
    auto save = [](const char* node, std::int64_t words) {
        return Json{{"nodeId", node}, {"content", "<p>x</p>"}, {"wordCount", words}, {"now", "n"}, {"today", "2026-05-10"}};
    };
    // The values sit just below the range, just above it and at the top of the type. The -1 is
    // written as an int64_t because a braced list in a range-for needs one common element type.
    for (std::int64_t bad : {std::int64_t{-1}, commands::db::kMaxWordCount + 1, top}) {
        EXPECT_THAT(t.err("save_content", save("s1", bad)), HasSubstr("Invalid wordCount")) << bad;
        EXPECT_THAT(t.err("log_writing_session", {{"bookId", "B"}, {"startedAt", "2026-05-10T08:00:00"}, {"endedAt", "e"},
                                                  {"durationSecs", 60}, {"wordsStart", 0}, {"wordsEnd", 0},
                                                  {"wordsWritten", bad}, {"pomodoros", 0}}),
                    HasSubstr("Invalid wordsWritten"))
            << bad;
    }
    EXPECT_EQ(t.ok("get_today_words", {{"today", "2026-05-10"}}), 0);
    // A refused call must leave nothing behind: no daily words, no contents and no session.
    EXPECT_EQ(t.pool().query_one("SELECT 1 FROM contents WHERE node_id IN ('s1', 's2')")->has_value(), false);
    EXPECT_EQ(t.pool().query_one("SELECT 1 FROM sessions_log WHERE book_id = 'B'")->has_value(), false);

    // The largest accepted counts, many times over, still sum.
    t.ok("save_content", save("s1", commands::db::kMaxWordCount));
    // The second save adds to the day, so the daily total may pass the limit for a single count.
    t.ok("save_content", save("s2", commands::db::kMaxWordCount));
    EXPECT_EQ(t.ok("get_book_word_count", {{"bookId", "B"}}), 2 * commands::db::kMaxWordCount);
    EXPECT_EQ(t.ok("get_today_words", {{"today", "2026-05-10"}}), 2 * commands::db::kMaxWordCount);

    // Rows an older store wrote before the check: each counts at most the
    // largest accepted count, and a day at the top stays readable.
    ASSERT_TRUE(t.pool().exec("UPDATE contents SET word_count = ?", {top}).ok());
    ASSERT_TRUE(t.pool().exec("UPDATE daily_progress SET word_count = ?", {top}).ok());
    // ?1 is used four times, so one bound value fills the words and pomodoros of both rows. Each
    // is cut to kMaxWordCount before summing, which gives twice that limit; adding two raw values
    // would overflow.
    ASSERT_TRUE(t.pool()
                    .exec("INSERT INTO sessions_log (id, book_id, started_at, ended_at, duration_secs, words_start, "
                          "words_end, words_written, pomodoros, created_at, updated_at) VALUES "
                          "('x1', 'B', '2026-05-10T09:00:00', 'e', 1, 0, 0, ?1, ?1, 't', 't'), "
                          "('x2', 'B', '2026-05-10T10:00:00', 'e', 1, 0, 0, ?1, ?1, 't', 't')",
                          {top})
                    .ok());
    EXPECT_EQ(t.ok("get_book_word_count", {{"bookId", "B"}}), 2 * commands::db::kMaxWordCount);
    Json range = {{"bookId", "B"}, {"localTodayStart", "2026-05-10T00:00:00"}, {"localTodayEnd", "2026-05-10T23:59:59"}};
    Json summary = t.ok("get_today_sessions_summary", range);
    EXPECT_EQ(summary["total_words_written"], 2 * commands::db::kMaxWordCount);
    EXPECT_EQ(summary["total_pomodoros"], 2 * commands::db::kMaxWordCount);
    // This save changes a node whose stored count is the top value, on a day that is also at the
    // top. The daily update has to survive both.
    t.ok("save_content", save("s1", 10));
    Json today = t.ok("get_today_words", {{"today", "2026-05-10"}});
    // The kind is checked first, because a sum that had turned into a floating-point number could
    // still pass the comparison with 0.
    ASSERT_TRUE(today.is_number_integer());
    EXPECT_GT(today.get<std::int64_t>(), 0);
}

// Each test gets its own fixture object, and with it a freshly filled core. If an ASSERT in SetUp
// fails, the test body is not run.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_book(t, "B");
        make_book(t, "Other");
        // The nodes differ in one respect each: ch and untitled get no contents row, root has no
        // parent, trashed is deleted, and elsewhere belongs to the other book. The positions set
        // the order in which hits are expected.
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO nodes (id, type, title, parent_id, position, created_at, updated_at, book_id, deleted_at) "
                              "VALUES ('ch', 'chapter', 'The Harbour', NULL, 0, 't', 't', 'B', NULL), "
                              "('json', 'section', 'Morning', 'ch', 1, 't', 't', 'B', NULL), "
                              "('html', 'section', 'Evening', 'ch', 2, 't', 't', 'B', NULL), "
                              "('root', 'section', 'Loose page', NULL, 3, 't', 't', 'B', NULL), "
                              "('untitled', 'section', 'Lighthouse keeper', 'ch', 4, 't', 't', 'B', NULL), "
                              "('trashed', 'section', 'Old', 'ch', 5, 't', 't', 'B', 'x'), "
                              "('elsewhere', 'section', 'Far', NULL, 0, 't', 't', 'Other', NULL)")
                        .ok());
        // The backslashes in this raw string are JSON escapes, so the text a reader sees is: Sails
        // at 50% "full" a_b and C:\x. It is bound as a parameter, which keeps its quotes out of
        // the SQL.
        const std::string doc =
            R"({"type":"doc","content":[{"type":"paragraph","attrs":{"textAlign":"left"},"content":[{"type":"text","text":"Sails at 50% \"full\" a_b and C:\\x"}]}]})";
        ASSERT_TRUE(t.pool()
                        .exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES "
                              "('json', ?, 1, 't'), ('html', '<p>Fish &amp; chips, 50 percent</p>', 1, 't'), "
                              "('root', 'plain axb words', 1, 't'), ('trashed', 'secret kraken', 1, 't'), "
                              "('elsewhere', 'kraken fish', 1, 't')",
                              {doc})
                        .ok());
    }
    // Searches book B only and keeps the order of the results, so comparing the lists checks order
    // as well as content.
    std::vector<std::string> hits(const std::string& query) {
        std::vector<std::string> ids;
        for (const auto& r : t.ok("search_book", {{"bookId", "B"}, {"query", query}})) ids.push_back(r["node_id"]);
        return ids;
    }
    testing::TestCore t;
};

TEST_F(SearchTest, MatchesTheTextAReaderSees) {
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // Several queries have a near miss in another node. As a wildcard, 50% would also find "50
    // percent" in html, and a_b would find "axb" in root. Neither ch nor untitled has text, yet
    // only untitled, a section, is found by its title.
    const std::vector<Case> cases = {
        {"a", {}},                         // too short
        {"paragraph", {}},                 // JSON syntax is not text
        {"textAlign", {}},                 // nor are attributes
        {"amp", {}},                       // nor entities
        {"fish & chips", {"html"}},        // decoded entity, ASCII case ignored
        {"50%", {"json"}},                 // percent stands for itself
        {"a_b", {"json"}},                 // underscore stands for itself
        {"C:\\x", {"json"}},               // backslash stands for itself
        {"\"full\"", {"json"}},            // quotes as written, not JSON-escaped
        {"kraken", {}},                    // trashed and other books
        {"harbour", {}},                   // a chapter without text
        {"keeper", {"untitled"}},          // title match without stored text
        {"morning", {"json"}},             // title match
        {"SAILS", {"json"}},
    };
    for (const auto& c : cases) EXPECT_EQ(hits(c.query), c.ids) << c.query;
}

TEST_F(SearchTest, ResultRecords) {
    // "in" is found in the titles Morning and Evening and in the word "plain", so hits by title
    // and hits by text are sorted together. Two characters are enough for a search.
    Json all = t.ok("search_book", {{"bookId", "B"}, {"query", "in"}});
    std::vector<std::string> ids;
    for (const auto& r : all) ids.push_back(r["node_id"]);
    EXPECT_THAT(ids, ElementsAre("json", "html", "root"));  // by position
    // Matching works on the decoded text, but the record carries the content as stored, with its
    // markup and entities.
    EXPECT_EQ(all[1].dump(), R"({"node_id":"html","section_title":"Evening","node_type":"section",)"
                             R"("content":"<p>Fish &amp; chips, 50 percent</p>","parent_title":"The Harbour"})");
    // A section without a contents row is still returned, and its content is a string rather than
    // null.
    Json untitled = t.ok("search_book", {{"bookId", "B"}, {"query", "house"}});
    ASSERT_EQ(untitled.size(), 1u);
    EXPECT_EQ(untitled[0]["content"], "");
    Json root = t.ok("search_book", {{"bookId", "B"}, {"query", "axb"}});
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0]["parent_title"], "");

    // This core has no open database. A query that is too short is answered before the database is
    // needed, so "x" gives an empty list while "xy" reports the error.
    testing::TestCore closed(false);
    EXPECT_EQ(closed.ok("search_book", {{"bookId", "B"}, {"query", "x"}}), Json::array());
    EXPECT_EQ(closed.err("search_book", {{"bookId", "B"}, {"query", "xy"}}), "database not initialized");
}

}  // namespace
}  // namespace olvane
