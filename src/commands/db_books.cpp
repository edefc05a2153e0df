/*
 * Creates, lists, reads and changes rows of the `books` table and registers the page commands for
 * it. Reads share one path: `kBookSelect` names the columns, `read_book` turns a row into a
 * `Book`, and `as_seen` strips a locked book before `get_books` or `get_book` hands it out.
 * `fetch_book` stops short of that last step, so its callers hold the full record, master context
 * and settings included. Writes go straight to SQL and treat an id that matches no row as an
 * error. The state shared between calls is the pool and the set of books unlocked in this process,
 * both reached through `AppState`.
 */
#include <fmt/format.h>

#include "commands/db.h"
#include "utils/logger.h"
#include "utils/safe_path.h"
#include "utils/text.h"
#include "utils/time.h"

namespace olvane::commands::db {

std::string book_not_found(const std::string& id) { return "Book not found: " + utils::lossy_utf8(id); }
std::string node_not_found(const std::string& id) { return "Node not found: " + utils::lossy_utf8(id); }
std::string book_id_taken(const std::string& id) { return "A book with this id already exists: " + utils::lossy_utf8(id); }

// The lock hash itself is never selected; it is reduced to 1 or 0 here, and both NULL and an empty
// hash count as not locked. The trailing space matters, because callers append "FROM books ..."
// directly. A column added here also needs a line in `read_book` and in `to_json`.
const char* const kBookSelect =
    "SELECT id, title, author, created_at, updated_at, word_goal, daily_word_goal, cover_color, master_context, "
    "settings_json, cover_front_path, cover_back_path, blurb, author_bio, spine_color, language, book_type, "
    "CASE WHEN lock_hash IS NOT NULL AND lock_hash != '' THEN 1 ELSE 0 END AS is_locked ";

void to_json(Json& j, const Book& b) {
    // The 18 equals the number of `add` calls below; keep the two in step when a field is added or
    // dropped.
    RecordWriter(j, 18)
        .add("id", b.id)
        .add("title", b.title)
        .add("author", b.author)
        .add("created_at", b.created_at)
        .add("updated_at", b.updated_at)
        .add("word_goal", b.word_goal)
        .add("daily_word_goal", b.daily_word_goal)
        .add("cover_color", b.cover_color)
        .add("master_context", b.master_context)
        .add("settings_json", b.settings_json)
        .add("cover_front_path", b.cover_front_path)
        .add("cover_back_path", b.cover_back_path)
        .add("blurb", b.blurb)
        .add("author_bio", b.author_bio)
        .add("spine_color", b.spine_color)
        .add("language", b.language)
        .add("book_type", b.book_type)
        .add("is_locked", b.is_locked);
}

// Fields are looked up by column name, so a row must come from `kBookSelect` or carry the same
// names, the computed `is_locked` included. The reader collects failures across all the calls,
// which is why a single check at the end is enough; a partly filled `Book` is dropped there.
Result<Book> read_book(const Row& row) {
    Book b;
    olvane::db::FieldReader take;
    take(row.text("id"), b.id);
    take(row.text("title"), b.title);
    take(row.text("author"), b.author);
    take(row.text("created_at"), b.created_at);
    take(row.text("updated_at"), b.updated_at);
    take(row.opt_i64("word_goal"), b.word_goal);
    take(row.opt_i64("daily_word_goal"), b.daily_word_goal);
    take(row.opt_text("cover_color"), b.cover_color);
    take(row.opt_text("master_context"), b.master_context);
    take(row.opt_text("settings_json"), b.settings_json);
    take(row.opt_text("cover_front_path"), b.cover_front_path);
    take(row.opt_text("cover_back_path"), b.cover_back_path);
    take(row.opt_text("blurb"), b.blurb);
    take(row.opt_text("author_bio"), b.author_bio);
    take(row.opt_text("spine_color"), b.spine_color);
    take(row.opt_text("language"), b.language);
    take(row.opt_text("book_type"), b.book_type);
    // SQLite has no boolean type, so the flag arrives as an integer: 1 becomes true, 0 becomes
    // false, and NULL would leave `is_locked` unset.
    std::optional<std::int64_t> locked;
    take(row.opt_i64("is_locked"), locked);
    if (take.error) return *take.error;
    if (locked) b.is_locked = *locked != 0;
    return b;
}

// Three outcomes must be told apart: a failure when the query or a field read fails, an empty
// optional when no row has this id, and the book otherwise. There is no filter on `deleted_at`,
// and nothing is held back for a locked book; anything going to the page has to pass through
// `as_seen` first.
Result<std::optional<Book>> fetch_book(Pool& pool, const std::string& id) {
    auto row = pool.query_one(std::string(kBookSelect) + "FROM books WHERE id = ?", {id});
    if (!row) return row.failure();
    if (!*row) return std::optional<Book>();
    auto book = read_book(**row);
    if (!book) return book.failure();
    return std::optional<Book>(std::move(*book));
}

// Works on the caller's connection, so it can be one step of a larger transaction. The id is
// checked before any SQL runs, since it also becomes a folder name under "books" when a cover is
// saved.
Status insert_book(olvane::db::Conn& conn, const NewBook& book) {
    if (auto checked = utils::check_book_id(book.id); !checked) return checked.failure();
    // Looking first lets the caller get a message that names the id instead of SQLite's constraint
    // text. Trashed books are found too, so an id stays taken for as long as its row exists.
    auto taken = conn.query_one("SELECT 1 AS found FROM books WHERE id = ?", {book.id});
    if (!taken) return taken.failure();
    if (*taken) return fail(book_id_taken(book.id));
    auto inserted = conn.exec(
        "INSERT INTO books (id, title, author, created_at, updated_at, word_goal, daily_word_goal, cover_color, "
        "master_context) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {book.id, book.title, book.author, book.now, book.now, book.word_goal, book.daily_word_goal, book.cover_color,
         book.master_context});
    if (!inserted) return inserted.failure();
    return {};
}

// The title goes into the heading exactly as given. The text is stored once at creation, so a
// later change of title through `save_book_settings` does not alter it.
std::string master_context_template(const std::string& title) {
    return "---\n# " + title +
           " \xE2\x80\x94 Master Context\n\n## Core Thesis\n[Write your book's central argument here]\n\n"
           "## Key Concepts\n[Define your terminology]\n\n## Tone & Style\n[Describe the writing style]\n\n"
           "## AI Assistant Rules\nChallenge arguments. Find logical gaps.\nDo NOT agree blindly. Do NOT invent references.\n---";
}

Status create_book(AppState& state, const AppHandle& app, const std::string& id, const std::string& title,
                   const std::string& author, const std::string& now, const std::string& cover_color,
                   std::optional<std::int64_t> word_goal, std::optional<std::int64_t> daily_word_goal) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // The acquired connection is a temporary that lives to the end of this statement, so it is
    // held for both the lookup and the insert and given back before the error is logged. Goals
    // that were not given are stored as 0, not NULL.
    auto inserted = insert_book(*(*pool)->acquire(), {.id = id,
                                                      .title = title,
                                                      .author = author,
                                                      .now = now,
                                                      .word_goal = word_goal.value_or(0),
                                                      .daily_word_goal = daily_word_goal.value_or(0),
                                                      .cover_color = cover_color,
                                                      .master_context = master_context_template(title)});
    if (!inserted) {
        utils::log_app_error(app, "create_book", inserted.error());
        return inserted.failure();
    }
    return {};
}

namespace {

// A locked book shows its library card (title, author, colour, front cover,
// word goal, type, dates) until its password was given in this process; the
// rest of its record stays out.
Book as_seen(const AppState& state, Book book) {
    // Comparing the optional with true also covers an unset flag, which counts as not locked.
    if (book.is_locked == true && !state.book_unlocked(book.id)) {
        book.daily_word_goal.reset();
        book.master_context.reset();
        book.settings_json.reset();
        book.cover_back_path.reset();
        book.blurb.reset();
        book.author_bio.reset();
        book.spine_color.reset();
        book.language.reset();
    }
    return book;
}

}  // namespace

Result<std::vector<Book>> get_books(AppState& state) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Trashed books are left out, and the most recently changed book comes first; `touch_book` and
    // `save_book_settings` are what move a book up this list.
    auto rows = (*pool)->query(std::string(kBookSelect) + "FROM books WHERE deleted_at IS NULL ORDER BY updated_at DESC");
    if (!rows) return rows.failure();
    auto books = olvane::db::map_rows<Book>(*rows, read_book);
    if (!books) return books;
    for (auto& book : *books) book = as_seen(state, std::move(book));
    return books;
}

// Unlike `get_books`, this also returns a trashed book, because `fetch_book` does not look at
// `deleted_at`.
Result<std::optional<Book>> get_book(AppState& state, const std::string& id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto book = fetch_book(**pool, id);
    // A failure and "no such book" both pass through unchanged; only a book that was found has
    // anything to strip.
    if (!book || !*book) return book;
    return std::optional<Book>(as_seen(state, std::move(**book)));
}

// An absent argument leaves its column as it is, while a given 0 or empty title is written. No
// argument can therefore set a column back to NULL.
Status save_book_settings(AppState& state, const std::string& id, const std::optional<std::string>& title,
                          const std::optional<std::string>& author, std::optional<std::int64_t> word_goal,
                          std::optional<std::int64_t> daily_word_goal, const std::optional<std::string>& settings_json,
                          const std::optional<std::string>& language) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Taken once, so all the updates of one save carry the same `updated_at`.
    const std::string now = utils::utc_now_rfc3339();
    struct Field {
        const char* column;
        std::optional<olvane::db::Param> value;
    };
    const Field fields[] = {
        {"title", title ? std::optional<olvane::db::Param>(*title) : std::nullopt},
        {"author", author ? std::optional<olvane::db::Param>(*author) : std::nullopt},
        {"word_goal", word_goal ? std::optional<olvane::db::Param>(*word_goal) : std::nullopt},
        {"daily_word_goal", daily_word_goal ? std::optional<olvane::db::Param>(*daily_word_goal) : std::nullopt},
        {"settings_json", settings_json ? std::optional<olvane::db::Param>(*settings_json) : std::nullopt},
        {"language", language ? std::optional<olvane::db::Param>(*language) : std::nullopt},
    };
    // Stored settings are read back as one JSON object by every export and panel.
    if (settings_json) {
        // Checked before the transaction opens, so a refusal writes nothing, not even the other
        // fields. Valid JSON of another kind, such as `[]` or `3`, is refused as well.
        auto parsed = parse_page_json(*settings_json);
        if (!parsed || !parsed->is_object()) return fail("Book settings must be a JSON object");
    }
    // All given fields or none of them.
    return (*pool)->transaction<void>([&](olvane::db::Conn& conn) -> Status {
        // The lookup is needed because the loop may run no statement at all: with no field given,
        // an unknown id would otherwise pass as a success. For a known id that case succeeds and
        // leaves `updated_at` alone.
        auto found = conn.query_one("SELECT 1 AS found FROM books WHERE id = ?", {id});
        if (!found) return found.failure();
        if (!*found) return fail(book_not_found(id));
        for (const auto& field : fields) {
            if (!field.value) continue;
            // The column name is formatted into the SQL because a placeholder can only stand for a
            // value; it comes only from the fixed table above. Given a title and a word goal, the
            // loop runs two updates, each setting its column and the same time.
            auto updated = conn.exec(fmt::format("UPDATE books SET {} = ?, updated_at = ? WHERE id = ?", field.column),
                                     {*field.value, now, id});
            if (!updated) return updated.failure();
        }
        return {};
    });
}

// The statement does not set `updated_at`, so saving the context alone does not move the book in
// the list; `touch_book` does that.
Status update_master_context(AppState& state, const std::string& id, const std::string& context) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto updated = (*pool)->exec("UPDATE books SET master_context = ? WHERE id = ?", {context, id});
    if (!updated) return updated.failure();
    // SQLite counts matched rows, not altered ones, so saving an identical text still counts 1,
    // and 0 means that no book has this id.
    if (*updated == 0) return fail(book_not_found(id));
    return {};
}

// The time is the caller's text, stored unchecked. `get_books` sorts by this column, so it must
// order correctly against the times that `save_book_settings` writes.
Status touch_book(AppState& state, const std::string& id, const std::string& now) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto updated = (*pool)->exec("UPDATE books SET updated_at = ? WHERE id = ?", {now, id});
    if (!updated) return updated.failure();
    if (*updated == 0) return fail(book_not_found(id));
    return {};
}

// Each handler reads all its arguments first and asks `a.ok()` once, before any of them is used.
// The argument names are a contract with the page, and the book gate also finds the book through
// one of them, so renaming `id` here affects both.
void register_book_commands(Dispatcher& d) {
    d.add("get_books", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(get_books(c.state));
    });
    d.add("get_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        if (!a.ok()) return a.failure();
        return json_result(get_book(c.state, id));
    });
    d.add("create_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto title = a.text("title");
        auto author = a.text("author");
        auto now = a.text("now");
        auto cover_color = a.text("coverColor");
        auto word_goal = a.opt_i64("wordGoal");
        auto daily_word_goal = a.opt_i64("dailyWordGoal");
        if (!a.ok()) return a.failure();
        return json_result(create_book(c.state, c.app, id, title, author, now, cover_color, word_goal, daily_word_goal));
    });
    d.add("save_book_settings", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto title = a.opt_text("title");
        auto author = a.opt_text("author");
        auto word_goal = a.opt_i64("wordGoal");
        auto daily_word_goal = a.opt_i64("dailyWordGoal");
        auto settings_json = a.opt_text("settingsJson");
        auto language = a.opt_text("language");
        if (!a.ok()) return a.failure();
        return json_result(save_book_settings(c.state, id, title, author, word_goal, daily_word_goal, settings_json, language));
    });
    d.add("update_master_context", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto context = a.text("context");
        if (!a.ok()) return a.failure();
        return json_result(update_master_context(c.state, id, context));
    });
    d.add("touch_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto now = a.text("now");
        if (!a.ok()) return a.failure();
        return json_result(touch_book(c.state, id, now));
    });
}

}  // namespace olvane::commands::db
