#pragma once
//! Manuscript import: previewing a Markdown, text or DOCX file as a book,
//! creating the book from the preview, and reading one file for a section.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/sqlite.h"
#include "dispatcher.h"
#include "import/import_preview.h"
#include "result.h"

namespace olvane::commands::import {

using olvane::import::ImportNode;
using olvane::import::ImportPreview;

//! Reads the manuscript at `file_path` and proposes its book; writes nothing.
Result<ImportPreview> preview_import(const std::string& file_path);

//! The answer of `confirm_import`.
struct ImportedBook {
    std::string book_id;
    std::string title;
};
void to_json(Json& j, const ImportedBook& b);

//! Creates a book from a preview: the book, every node and every text in one
//! transaction, so a failure leaves nothing behind. A `title` of white space
//! only takes the preview's title.
Result<ImportedBook> confirm_import(AppState& state, const ImportPreview& preview, const std::string& title,
                                    const std::string& author);

//! Writes one sibling list and, depth first, everything below it.
Status insert_nodes_recursive(olvane::db::Conn& conn, const std::string& book_id, const std::vector<ImportNode>& nodes,
                              const std::optional<std::string>& parent_id, const std::string& now);

//! A Markdown, text or DOCX file as the HTML of one section, read as the
//! book import reads it.
Result<std::string> import_section_content(const std::string& file_path);

//! The master context a new imported book starts with.
std::string import_master_context(const std::string& title);

void register_import_commands(Dispatcher& d);

}  // namespace olvane::commands::import
