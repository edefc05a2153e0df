#pragma once
//! The export of one chapter (the node and its sections) in one of six
//! formats, laid out by a preset, a typography style and the book's settings.
#include <optional>
#include <string>

#include "app.h"
#include "app_handle.h"
#include "commands/export_common.h"
#include "result.h"

namespace olvane::commands::export_chapter {

//! The preset used when the caller names none, and the typography likewise.
inline constexpr const char* kDefaultPreset = "kdp-5.5x8.5";
inline constexpr const char* kDefaultTypography = "fiction";

//! Steps before the writer: the chapter and its sections, the book row, the
//! preset and layout with the book's adjustments, the output folder and the
//! resource folder. Fails with the texts the command answers.
Result<convert::ExportJob> prepare_chapter_export(const AppHandle& app, const AppState& state,
                                                  const std::string& chapter_id, const std::string& output_path,
                                                  const std::string& format,
                                                  const std::optional<std::string>& preset_id,
                                                  const std::optional<std::string>& typography);

//! The whole export, without logging, through the writer table (PDF on the blocking pool).
Status export_chapter_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                            const std::string& chapter_id, const std::string& output_path, const std::string& format,
                            const std::optional<std::string>& preset_id, const std::optional<std::string>& typography);

//! `export_chapter_inner`, with failures written to the export log.
Status export_chapter(const AppHandle& app, const AppState& state, Runtime& runtime, const std::string& chapter_id,
                      const std::string& output_path, const std::string& format,
                      const std::optional<std::string>& preset_id, const std::optional<std::string>& typography);

}  // namespace olvane::commands::export_chapter
