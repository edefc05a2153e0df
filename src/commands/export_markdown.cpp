/*
 * Hands the book to the Markdown writer with today's local date, such as "2025-01-31"; the clock
 * is read here, so the writer gets the date as finished text.
 */
#include "commands/export_markdown.h"

#include <chrono>

#include "convert/markdown_writer.h"
#include "utils/time.h"

namespace olvane::commands::export_markdown {

std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              std::string_view structure) {
    return convert::markdown::book_markdown(book, title, author, structure,
                                            utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d"));
}

}  // namespace olvane::commands::export_markdown
