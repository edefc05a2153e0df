#pragma once
//! The Markdown export of a book, dated today; the writer is
//! `convert::markdown::book_markdown`.
#include <string>
#include <string_view>

#include "doc/book.h"

namespace olvane::commands::export_markdown {

//! `convert::markdown::book_markdown` dated today (local time).
std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              std::string_view structure);

}  // namespace olvane::commands::export_markdown
