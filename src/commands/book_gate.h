#pragma once
//! The lock of single books as the command table applies it. A book with a
//! password keeps its inside (section texts, node titles, lore, master
//! context, blurb, settings and backups) closed until its password was given
//! in this process; its library card (title, author, cover, word count,
//! dates) stays readable. Each command that reaches a book's inside names
//! the book through one of its page arguments, and the gate in front of the
//! command reads the book from there.
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "db/sqlite.h"
#include "dispatcher.h"

namespace olvane::commands::book_gate {

//! Puts the book check in front of every command that reaches a book's inside.
void register_book_gate(Dispatcher& d);

//! The locked books whose password was not given in this process: what
//! runs over every book (the purges of old trash) passes them over.
Result<std::set<std::string>> closed_books(AppState& state, olvane::db::Pool& pool);

//! The commands that reach no locked book's inside, each for a reason given
//! where the list is kept; with the gated ones they make the whole table.
const std::vector<std::string>& ungated_commands();

}  // namespace olvane::commands::book_gate
