#pragma once
//! The preset export of a whole book (PDF, DOCX, EPUB, RTF) with a built-in
//! preset, a typography style and the book's own font and spacing settings.
#include <string>

#include "app.h"
#include "app_handle.h"
#include "commands/export_common.h"
#include "result.h"

namespace olvane::commands::export_preset {

//! Steps before the converter: the preset and its layout, the book row and
//! its adjustments, the nodes in canonical order, the output folder and the
//! resource folder. Fails with the texts the command answers.
Result<convert::ExportJob> prepare_preset_export(const AppHandle& app, const AppState& state,
                                                           const std::string& book_id, const std::string& output_path,
                                                           const std::string& format, const std::string& preset_id,
                                                           const std::string& typography);

//! The whole export, without logging; answers `output_path`. The writer
//! table writes the file (PDF on the blocking pool).
Result<std::string> export_with_preset_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                             const std::string& book_id, const std::string& output_path,
                                             const std::string& format, const std::string& preset_id,
                                             const std::string& typography);

//! `export_with_preset_inner`, with failures written to the export log.
Result<std::string> export_with_preset(const AppHandle& app, const AppState& state, Runtime& runtime,
                                       const std::string& book_id, const std::string& output_path,
                                       const std::string& format, const std::string& preset_id,
                                       const std::string& typography);

//! "{command}: unsupported format \"{format}\"".
std::string unsupported_format(const char* command, const std::string& format);


}  // namespace olvane::commands::export_preset
