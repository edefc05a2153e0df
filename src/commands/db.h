#pragma once
//! The book store's shared records and reads. Database failures travel as
//! their SQLite message text (the store's `DbError`).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::db {

using olvane::db::Pool;
using olvane::db::Row;

//! One row of `books` as the page sees it.
struct Book {
    std::string id;
    std::string title;
    std::string author;
    std::string created_at;
    std::string updated_at;
    std::optional<std::int64_t> word_goal;
    std::optional<std::int64_t> daily_word_goal;
    std::optional<std::string> cover_color;
    std::optional<std::string> master_context;
    std::optional<std::string> settings_json;
    std::optional<std::string> cover_front_path;
    std::optional<std::string> cover_back_path;
    std::optional<std::string> blurb;
    std::optional<std::string> author_bio;
    std::optional<std::string> spine_color;
    std::optional<std::string> language;
    std::optional<std::string> book_type;
    std::optional<bool> is_locked;
};
void to_json(Json& j, const Book& b);

//! The column list every `Book` is read with; append "FROM books ...".
extern const char* const kBookSelect;
Result<Book> read_book(const Row& row);

//! "Book not found: {id}" / "Node not found: {id}": a change to an id that
//! names nothing is an error, never a silent success.
std::string book_not_found(const std::string& id);
std::string node_not_found(const std::string& id);
//! "A book with this id already exists: {id}".
std::string book_id_taken(const std::string& id);

//! One book by id, trashed books included.
Result<std::optional<Book>> fetch_book(Pool& pool, const std::string& id);

//! The columns every way of creating a book fills; created and updated both
//! take `now`.
struct NewBook {
    std::string id;
    std::string title;
    std::string author;
    std::string now;
    std::int64_t word_goal = 0;
    std::int64_t daily_word_goal = 0;
    std::string cover_color;
    std::string master_context;
};
//! Writes the `books` row of a new book.
Status insert_book(olvane::db::Conn& conn, const NewBook& book);

//! The master-context template of a new book.
std::string master_context_template(const std::string& title);

// Books
Status create_book(AppState& state, const AppHandle& app, const std::string& id, const std::string& title,
                   const std::string& author, const std::string& now, const std::string& cover_color,
                   std::optional<std::int64_t> word_goal, std::optional<std::int64_t> daily_word_goal);
Result<std::vector<Book>> get_books(AppState& state);
Result<std::optional<Book>> get_book(AppState& state, const std::string& id);
Status save_book_settings(AppState& state, const std::string& id, const std::optional<std::string>& title,
                          const std::optional<std::string>& author, std::optional<std::int64_t> word_goal,
                          std::optional<std::int64_t> daily_word_goal, const std::optional<std::string>& settings_json,
                          const std::optional<std::string>& language);
Status update_master_context(AppState& state, const std::string& id, const std::string& context);
Status touch_book(AppState& state, const std::string& id, const std::string& now);

// Settings
Result<std::optional<std::string>> get_setting(AppState& state, const std::string& key);
Status save_setting(AppState& state, const std::string& key, const std::string& value);
bool is_db_ready(const AppState& state);

// Cursor
void update_cursor_state(AppState& state, const std::string& book_id, const std::string& node_id, std::uint64_t offset);

void register_book_commands(Dispatcher& d);
void register_settings_commands(Dispatcher& d);
void register_cursor_commands(Dispatcher& d);

}  // namespace olvane::commands::db
