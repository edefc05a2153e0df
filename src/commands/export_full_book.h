#pragma once
//! The full-book export (PDF, EPUB, DOCX, RTF) with the book's own print layout.
#include <optional>
#include <string>

#include "app.h"
#include "app_handle.h"
#include "commands/export.h"
#include "commands/export_common.h"
#include "result.h"

namespace olvane::commands::export_full_book {

//! Steps before the converter: the format check, the book row, its layout
//! and settings values, the nodes in canonical order, the output file (the
//! dated default in the exports folder when none is given) and the resource
//! folder. Fails with the texts the command answers.
Result<convert::ExportJob> prepare_full_book_export(const AppHandle& app, const AppState& state,
                                                              const std::string& book_id, const std::string& format,
                                                              const std::optional<std::string>& output_path);

//! The whole export, without logging, through the writer table (PDF on the blocking pool).
Result<export_cmd::ExportResult> export_full_book_inner(const AppHandle& app, const AppState& state,
                                                        Runtime& runtime, const std::string& book_id, const std::string& format,
                                                        const std::optional<std::string>& output_path);

//! `export_full_book_inner`, with failures written to the export log.
Result<export_cmd::ExportResult> export_full_book(const AppHandle& app, const AppState& state,
                                                  Runtime& runtime, const std::string& book_id, const std::string& format,
                                                  const std::optional<std::string>& output_path);

}  // namespace olvane::commands::export_full_book
