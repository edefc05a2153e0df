#pragma once
//! The Pandoc route of the whole-book export: the book as one HTML input
//! document, handed to the external "pandoc" program, and its version check.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "db/sqlite.h"
#include "doc/book.h"
#include "result.h"
#include "utils/process.h"

namespace olvane::commands::export_pandoc {

//! Where users get Pandoc when it is missing.
inline constexpr const char* kPandocNotFound = "Pandoc not found. Install from https://pandoc.org/installing.html";

//! The route's reading order: the tree depth first from the top level,
//! siblings by position, zones not regarded; rows their walk does not reach
//! (their parent is not in the list) are left out, and a row is placed once
//! even when the stored parent links form a ring.
std::vector<doc::NodeRow> pandoc_order(std::vector<doc::NodeRow> rows);

using utils::ProcessOutput;
using utils::run_process;

//! The argument vector of one Pandoc run (the first run when `with_metadata`).
std::vector<std::string> pandoc_arguments(const std::string& input, const std::string& output,
                                          const std::string& from, const std::string& to, const std::string& title,
                                          const std::string& language, bool with_metadata);

//! Converts `input` into `output` with Pandoc; a PDF run whose error names
//! xelatex is repeated once without the engine and the metadata.
Status run_pandoc(const std::string& input, const std::string& output, const std::string& from,
                  const std::string& to, const std::string& title, const std::string& language);

//! The first line of "pandoc --version", or "pandoc (version unknown)".
Result<std::string> check_pandoc();

//! What the whole-book export hands to the route.
struct RouteInput {
    std::string book_id;
    std::string title;
    std::string author;
    std::string language;
    std::string structure;
    std::string target;  //!< Pandoc's name of the format ("docx", "pdf", "rtf", "epub3")
    std::filesystem::path output;
    std::filesystem::path working_dir;
    std::string log_context;  //!< where what the book's reading left out is logged ("export_book/docx")
};

//! Reads the book (its warnings go to the export log), writes the input
//! document into a private folder (0700) of the working folder, runs Pandoc
//! and removes the folder again.
Status export_through_pandoc(const AppHandle& app, db::Pool& pool, const RouteInput& input);

}  // namespace olvane::commands::export_pandoc
