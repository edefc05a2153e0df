#include "commands/db_content.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <limits>

#include "commands/backup.h"
#include "commands/db_stats.h"
#include "doc/json_reader.h"
#include "import/manuscript_file.h"
#include "runtime.h"
#include "utils/logger.h"
#include "utils/white_space.h"

namespace olvane::commands::db {

namespace {

bool counts_as_empty(std::string_view content) {
    const std::string_view t = utils::trim_white_space(content);
    if (t.empty() || t == "null" || t == "<p></p>" || t == "undefined") return true;
    // Only an object can be an empty document; skip the parse for anything else.
    return t.front() == '{' && is_empty_doc_json(t);
}

//! A signed 64-bit decimal: an optional sign, then ASCII digits only.
std::optional<std::int64_t> parse_counter(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// A day's total stops growing here; with deltas bounded by one save's
// range, the update can never leave the 64-bit range.
constexpr std::int64_t kDailyCeiling = std::numeric_limits<std::int64_t>::max() - 2 * kMaxWordCount;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

bool is_empty_doc_json(std::string_view text) {
    const Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    auto type = doc.find("type");
    if (type == doc.end() || !type->is_string() || *type != "doc") return false;
    auto content = doc.find("content");
    if (content == doc.end() || !content->is_array() || content->empty()) return true;
    if (content->size() > 1) return false;
    const Json& block = (*content)[0];
    if (!block.is_object()) return false;
    auto block_type = block.find("type");
    if (block_type == block.end() || !block_type->is_string() || *block_type != "paragraph") return false;
    // Empty as the readers read it: a paragraph that carries its own words
    // (a "text" member, from producers other than the editor) is not.
    auto read = doc::read_editor_block(block);
    return read && read->inlines.empty();
}

bool is_day_key(std::string_view key) {
    if (key.size() != 10 || key[4] != '-' || key[7] != '-') return false;
    auto number = [&](std::size_t from, std::size_t count, int& out) {
        out = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (key[i] < '0' || key[i] > '9') return false;
            out = out * 10 + (key[i] - '0');
        }
        return true;
    };
    int y, m, d;
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return false;
    using namespace std::chrono;
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
}

namespace {

std::string section_too_large(std::size_t bytes) {
    return fmt::format("Section text is too large ({:.1f} MB). Maximum section size is 50 MB.",
                       static_cast<double>(bytes) / 1024.0 / 1024.0);
}

}  // namespace

Status save_content(AppState& state, AppHandle& app, Runtime& runtime, const std::string& node_id,
                    const std::string& content, std::int64_t word_count, const std::string& now, const std::string& today) {
    if (auto ok = check_word_count("wordCount", word_count); !ok) return ok;
    // A section holds no more text than an import may bring in.
    if (content.size() > import::kMaxImportBytes) return fail(section_too_large(content.size()));
    auto pool = db_pool(state);
    if (!pool) return pool.failure();

    auto conn = (*pool)->acquire();

    if (counts_as_empty(content)) {
        auto stored = conn->query_one("SELECT LENGTH(content) AS length FROM contents WHERE node_id = ?", {node_id});
        // Unable to look, the guard must not let an empty text through.
        if (!stored) return stored.failure();
        if (*stored) {
            auto length = (**stored).i64("length");
            if (length && *length > 10) {
                utils::log_stderr(
                    fmt::format("WARNING: blocked empty save over {} bytes of content for node {}", *length, node_id));
                return {};
            }
        }
    }

    // The writes of one save share one write transaction: one commit (one
    // sync of the log) instead of three, and no other save can slip between
    // the word-count read and the delta, or between the counter read and
    // its write. A failure of any of them takes all of them back and is
    // answered: the page still holds the text and saves it again, while a
    // text kept without its counters would count its words twice or never.
    std::optional<std::string> book_id;
    std::int64_t count = 0;
    auto saved = conn->transaction<void>([&](olvane::db::Conn& tx) -> Status {
        std::int64_t old = 0;
        auto previous = tx.query_one("SELECT word_count FROM contents WHERE node_id = ?", {node_id});
        if (!previous) return previous.failure();
        if (*previous) {
            auto stored = (**previous).i64("word_count");
            // An older store may hold any count; the delta stays within one save's range.
            if (stored) old = std::clamp<std::int64_t>(*stored, 0, kMaxWordCount);
        }

        auto stored = tx.exec(
            "INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT(node_id) DO "
            "UPDATE SET content = excluded.content, word_count = excluded.word_count, updated_at = excluded.updated_at",
            {node_id, content, word_count, now});
        if (!stored) return stored.failure();

        // A day key of another form would start a daily row that no
        // statistic can ever read, so it counts no words.
        const std::int64_t delta = saturating_sub(word_count, old);
        if (delta != 0 && is_day_key(today)) {
            auto daily = tx.exec(
                "INSERT INTO daily_progress (date, word_count) VALUES (?1, ?2) ON CONFLICT(date) DO UPDATE SET "
                "word_count = MAX(0, MIN(word_count, ?4) + ?3)",
                {today, std::max<std::int64_t>(delta, 0), delta, kDailyCeiling});
            if (!daily) return daily.failure();
        }

        auto book = tx.query_one("SELECT book_id FROM nodes WHERE id = ?", {node_id});
        if (!book) return book.failure();
        if (*book)
            if (auto id = (**book).opt_text("book_id"); id) book_id = std::move(*id);
        if (!book_id) return {};

        const std::string key = "save_counter_" + *book_id;
        std::int64_t n = 0;
        auto counter = tx.query_one("SELECT value FROM settings WHERE key = ?", {key});
        if (!counter) return counter.failure();
        if (*counter)
            if (auto value = (**counter).text("value"); value) n = parse_counter(*value).value_or(0);
        count = static_cast<std::int64_t>(static_cast<std::uint64_t>(n) + 1);
        auto written = tx.exec(
            "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {key, std::to_string(count)});
        if (!written) return written.failure();
        return {};
    });
    if (!saved) return saved;
    if (!book_id) return {};

    if (count % 10 == 0) {
        runtime.spawn(Lane::Slow, [&app, pool = *pool, book = *book_id] {
            // Automatic backups report nothing, success or failure.
            backup::BackupOptions options;
            options.background = true;
            (void)backup::do_create_backup(app, pool, book, "auto", options);
        });
    }
    return {};
}

Result<std::string> get_content(AppState& state, const std::string& node_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one("SELECT content FROM contents WHERE node_id = ?", {node_id});
    if (!row) return row.failure();
    if (!*row) {
        // A section never saved reads as empty; an id that names no node is an error.
        auto node = (*pool)->query_one("SELECT 1 AS found FROM nodes WHERE id = ?", {node_id});
        if (!node) return node.failure();
        if (!*node) return fail(node_not_found(node_id));
        return std::string();
    }
    auto text = (**row).text("content");
    return text ? std::move(*text) : std::string();
}

Status clear_section_content(AppState& state, const std::string& node_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto updated = (*pool)->exec("UPDATE contents SET content = '', word_count = 0 WHERE node_id = ?", {node_id});
    if (!updated) return updated.failure();
    if (*updated == 0) {
        auto node = (*pool)->query_one("SELECT 1 AS found FROM nodes WHERE id = ?", {node_id});
        if (!node) return node.failure();
        if (!*node) return fail(node_not_found(node_id));
    }
    return {};
}

void register_content_commands(Dispatcher& d) {
    d.add("save_content", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto node_id = a.text("nodeId");
        auto content = a.text("content");
        auto word_count = a.i64("wordCount");
        auto now = a.text("now");
        auto today = a.text("today");
        if (!a.ok()) return a.failure();
        return json_result(save_content(c.state, c.app, c.runtime, node_id, content, word_count, now, today));
    });
    // The arguments of a save are its text and a few short values; written as
    // JSON a text at most doubles (quotes and backslashes are escaped), so a
    // longer argument text holds more than a section may.
    d.set_body_limit("save_content", kMaxSaveArguments, section_too_large);
    // Within that bound the text itself may still be up to twice what a
    // section holds: its length is told by a scan, before anything is parsed.
    d.set_member_limit("save_content", "content", import::kMaxImportBytes, section_too_large);
    d.add("get_content", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto node_id = a.text("nodeId");
        if (!a.ok()) return a.failure();
        return json_result(get_content(c.state, node_id));
    });
    d.add("clear_section_content", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto node_id = a.text("nodeId");
        if (!a.ok()) return a.failure();
        return json_result(clear_section_content(c.state, node_id));
    });
}

}  // namespace olvane::commands::db
