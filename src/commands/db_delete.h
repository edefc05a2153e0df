#pragma once
//! Ending and copying books, and moving a node's subtree to the trash.
#include <string>
#include <vector>

#include "commands/db.h"

namespace olvane::commands::db {

//! Removes a book and everything that belongs to it, for good.
Status hard_delete_book(AppHandle& app, db::Pool& pool, const std::string& book_id);

//! Removes books like `hard_delete_book`, each only while it is still in the
//! trash with a stamp older than `before`, all in one transaction: a kill or
//! a failure leaves all of them or none. Answers how many were removed.
Result<std::int64_t> purge_trashed_books(AppHandle& app, db::Pool& pool, const std::vector<std::string>& book_ids,
                                         const std::string& before);

//! Moves a book to the trash.
Status delete_book(AppState& state, const std::string& id);
//! Removes a book for good once the typed title matches the stored one.
Status delete_book_permanent(AppState& state, AppHandle& app, const std::string& id, const std::string& confirmed_title);
//! Copies a live book's tree, texts, lore items and covers into a new book.
Result<Book> duplicate_book(AppHandle& app, AppState& state, const std::string& id, const std::string& new_id,
                            const std::string& now);

//! Copies a cover file to "cover-{side}.{ext}" in `folder`; the new path, or nothing.
std::optional<std::string> copy_cover_file(const std::filesystem::path& source, const std::filesystem::path& folder,
                                           const std::string& side);

//! Trashes a node with its live descendants; answers their ids.
Result<std::vector<std::string>> delete_node(AppState& state, const AppHandle& app, const std::string& id);

void register_book_delete_commands(Dispatcher& d);

}  // namespace olvane::commands::db
