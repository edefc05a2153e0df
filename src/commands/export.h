#pragma once
//! The whole-book export to HTML, Markdown or, through Pandoc, DOCX, PDF,
//! RTF and EPUB, and the registration of the export commands.
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "app_handle.h"
#include "dispatcher.h"
#include "result.h"
#include "runtime.h"
#include "convert/layout_settings.h"
#include "doc/book.h"

namespace olvane::commands::export_cmd {

//! The book header the whole-book export reads.
struct BookInfo {
    std::string title;
    std::string author;
    std::optional<std::string> language;
    std::optional<std::string> settings_json;
};

//! The written file and the format as the caller named it.
struct ExportResult {
    std::string path;
    std::string format;
};
Json to_json(const ExportResult& r);

//! The writer table as the interface reads it (`get_export_formats`): per
//! row its format, extension, label key and English label, save-filter name,
//! whether it sets pages, its scopes ("book", "chapter", "section",
//! "preset") and what a section is sent as ("json", "html", or "md": the
//! Markdown, else the HTML), in the table's order.
Json export_formats_json();

//! The book's live nodes with their live contents in canonical order, for
//! the HTML and Markdown writers; fails with "DB error fetching nodes: …".
Result<std::vector<doc::NodeRow>> fetch_zone_nodes_for_export(db::Pool& pool, const std::string& book_id);

//! The whole export, without logging.
Result<ExportResult> export_book_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                       const std::string& book_id, const std::string& format,
                                       const std::optional<std::string>& output_path);

//! `export_book_inner`, with failures written to the export log.
Result<ExportResult> export_book(const AppHandle& app, const AppState& state, Runtime& runtime,
                                 const std::string& book_id, const std::string& format,
                                 const std::optional<std::string>& output_path);

//! The answer of `get_resolved_layout`: every field of the layout (lengths in
//! inches, sizes in points), the line height as the writers set it, and the
//! heading font null when the body font serves.
Json layout_json(const convert::BookLayoutSettings& layout);

//! Registers the export commands, `get_export_formats`, `get_export_presets`,
//! `get_resolved_layout` and `check_pandoc`.
void register_export_commands(Dispatcher& d);

}  // namespace olvane::commands::export_cmd
