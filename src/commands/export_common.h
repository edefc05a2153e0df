#pragma once
//! What the export commands share: the book row and its settings, the node
//! list as the exports read it, the one builder of an export's job, output
//! folders, and the run of a job through the writer table.
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "app_handle.h"
#include <nlohmann/json.hpp>

#include "convert/export_job.h"
#include "convert/layout_settings.h"
#include "db/sqlite.h"
#include "doc/book.h"
#include "result.h"
#include "runtime.h"
#include "utils/file_io.h"

namespace olvane::commands::export_presets {
struct ExportPreset;
}

namespace olvane::commands::export_common {

using doc::NodeRow;

inline constexpr const char* kNoRows = "no rows returned by a query that expected to return at least one row";

//! The structure a book's settings name under "structure", or "part_chapter_section".
std::string book_structure(const std::optional<std::string>& settings_json);

//! The book row as the preset, chapter and full-book exports read it; a
//! column that is null or unreadable takes the default shown.
struct BookValues {
    std::string title = "Untitled";
    std::string author;
    std::string language = "en";
    std::optional<std::string> cover_front_path;
    std::optional<std::string> cover_back_path;
    std::optional<std::string> blurb;
    std::optional<std::string> book_type;
    std::optional<std::string> settings_json;
    nlohmann::json settings = nlohmann::json::object();  //!< `settings_json` read (an object)
    std::string structure = "part_chapter_section";
};

//! The book row with the id, trashed or not; nothing when there is none.
//! Fails with the database's message.
Result<std::optional<BookValues>> read_book_values(db::Pool& pool, const std::string& book_id);

//! Every live node of the book with its live content and include flag, in
//! canonical order. Fails with the database's message.
Result<std::vector<NodeRow>> read_book_nodes(db::Pool& pool, const std::string& book_id);

//! The book of the rows (`doc::build_book`); its warnings go to the export
//! log under `context`. Fails on content that cannot be read at all.
Result<doc::Book> book_of_rows(const AppHandle& app, std::vector<NodeRow> rows, const std::string& context);

//! A chapter export's rows: the node itself first, then its live child
//! sections by position.
struct ChapterNodes {
    std::vector<NodeRow> rows;
    std::string book_id;
};
//! Nothing when no live node has the id; fails with the database's message.
Result<std::optional<ChapterNodes>> read_chapter_nodes(db::Pool& pool, const std::string& chapter_id);

using utils::make_private_dirs;

//! Creates the folder that holds `file` (nothing for a bare file name).
Status make_parent_dirs(const std::filesystem::path& file);

using utils::write_all;

using utils::write_file_replacing;

//! The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

//! How a job on the blocking pool ended: its own answer, or the description
//! of the exception that ended it abnormally.
struct BlockingOutcome {
    Status status;
    std::optional<std::string> panic;
};

//! Runs `job` on the runtime's blocking pool and waits for it. The job owns
//! whatever it captured.
BlockingOutcome run_on_blocking_pool(Runtime& runtime, std::function<Status()> job);

using convert::ExportOffer;
using convert::offers;

//! Where a book or chapter export takes its page from.
struct LayoutChoice {
    //! A built-in preset's page with the book's typography over it; none: the book's own layout.
    std::optional<std::string> preset_id;
    std::string typography = "fiction";
};

//! A book or chapter export as its command asks for it.
struct JobRequest {
    convert::ExportScope scope = convert::ExportScope::Book;
    std::string id;  //!< the book's, or the chapter's
    std::string format;
    LayoutChoice layout;
    //! The file to write; none: "{stem}.{extension}" in the data folder's "exports" folder.
    std::optional<std::filesystem::path> output;
    convert::FailureWording wording = convert::FailureWording::Export;
    std::string context;  //!< of the export log's lines ("export_with_preset/pdf")
};

//! The print layout an export of the book sets: the named preset's page with
//! the book's typography over it (`typography`: "fiction", "nonfiction" or
//! the preset's own), or with no preset the book's own layout. The one
//! resolution of a layout: the export jobs and `get_resolved_layout` take it.
convert::BookLayoutSettings resolve_layout(const BookValues& book, const export_presets::ExportPreset* preset,
                                           std::string_view typography);

//! The layout `resolve_layout` gives for the book with the id and the preset
//! (none: the book's own layout). Fails with "Book not found: {id}", the
//! preset's "Unknown export preset: {id}", or the database's message.
Result<convert::BookLayoutSettings> resolved_layout(const AppState& state, const std::string& book_id,
                                                    const LayoutChoice& choice);

//! The one builder of a book or chapter export's job: the layout, the book
//! row's values, the nodes in canonical order (their reading warnings
//! logged), the output folder and the resource folder. Fails with the texts
//! the commands answer.
Result<convert::ExportJob> build_export_job(const AppHandle& app, const AppState& state, const JobRequest& request);

//! Writes a job through the writer table (a blocking writer on the runtime's
//! blocking pool) and logs the writer's lines under `context`.
Status run_export_job(const AppHandle& app, Runtime& runtime, convert::ExportJob job, const std::string& context);

}  // namespace olvane::commands::export_common
