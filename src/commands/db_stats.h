#pragma once
//! Writing statistics (book and daily word counts, streaks, timed sessions)
//! and the full-text search over a book.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/db.h"

namespace olvane::commands::db {

//! One search hit.
struct SearchResult {
    std::string node_id;
    std::string section_title;
    std::string node_type;
    //! The whole stored text of the node, for the page's excerpts.
    std::string content;
    std::optional<std::string> parent_title;
};
void to_json(Json& j, const SearchResult& r);

struct SessionsSummary {
    std::int64_t total_pomodoros = 0;
    std::int64_t total_words_written = 0;
};
void to_json(Json& j, const SessionsSummary& s);

//! The largest word count a save or a writing session may report. Sums of
//! stored counts take each row at most this much, so no total can leave the
//! 64-bit range whatever an older store holds.
inline constexpr std::int64_t kMaxWordCount = 1'000'000'000;

//! Refuses a count below 0 or above `kMaxWordCount`, naming the argument.
Status check_word_count(const char* name, std::int64_t value);

Result<std::int64_t> get_book_word_count(AppState& state, const std::string& book_id);
Result<std::int64_t> get_today_words(AppState& state, const std::string& today);
//! Consecutive days up to and including `today` that reached `daily_goal`.
Result<std::int64_t> get_streak(AppState& state, const std::string& today, std::int64_t daily_goal);
Status log_writing_session(AppState& state, const std::string& book_id, const std::string& started_at,
                           const std::string& ended_at, std::int64_t duration_secs, std::int64_t words_start,
                           std::int64_t words_end, std::int64_t words_written, std::int64_t pomodoros);
Result<SessionsSummary> get_today_sessions_summary(AppState& state, const std::string& book_id,
                                                   const std::string& local_today_start, const std::string& local_today_end);
//! Live nodes of the book whose title or reader-visible text contains `query`
//! (ASCII letters without regard to case), by position.
Result<std::vector<SearchResult>> search_book(AppState& state, const std::string& book_id, const std::string& query);

void register_stats_commands(Dispatcher& d);

}  // namespace olvane::commands::db
