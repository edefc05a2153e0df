/*
 * Exports one chapter by filling in a job request and passing it to the shared builder and runner.
 * The outer function logs failures of the inner one, which tests the format, prepares the job and
 * runs it. Preparation writes no document, though building the job creates the output folder.
 */
#include "commands/export_chapter.h"

#include "commands/export_preset.h"
#include "utils/logger.h"

namespace olvane::commands::export_chapter {

using namespace export_common;

Result<convert::ExportJob> prepare_chapter_export(const AppHandle& app, const AppState& state,
                                                  const std::string& chapter_id, const std::string& output_path,
                                                  const std::string& format,
                                                  const std::optional<std::string>& preset_id,
                                                  const std::optional<std::string>& typography) {
    JobRequest request;
    request.scope = convert::ExportScope::Chapter;
    request.id = chapter_id;
    request.format = format;
    // A preset is always set here, so a chapter is laid out from a preset with the book's
    // typography settings on top, never from the book's settings alone.
    request.layout = {preset_id.value_or(kDefaultPreset), typography.value_or(kDefaultTypography)};
    request.output = output_path;
    request.context = "export_chapter/" + format;
    return build_export_job(app, state, request);
}

Status export_chapter_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                            const std::string& chapter_id, const std::string& output_path, const std::string& format,
                            const std::optional<std::string>& preset_id, const std::optional<std::string>& typography) {
    // The command tests this too, but a direct call arrives here unchecked, and the refusal has to
    // come before the job builder makes folders.
    if (!offers(ExportOffer::Chapter, format)) return fail(export_preset::unsupported_format("export_chapter", format));
    auto job = prepare_chapter_export(app, state, chapter_id, output_path, format, preset_id, typography);
    if (!job) return job.failure();
    return run_export_job(app, runtime, std::move(*job), "export_chapter/" + format);
}

Status export_chapter(const AppHandle& app, const AppState& state, Runtime& runtime, const std::string& chapter_id,
                      const std::string& output_path, const std::string& format,
                      const std::optional<std::string>& preset_id, const std::optional<std::string>& typography) {
    // One log entry for the returned error, whichever step failed; the status itself is passed on
    // unchanged.
    auto r = export_chapter_inner(app, state, runtime, chapter_id, output_path, format, preset_id, typography);
    if (!r) utils::log_export_error(app, "export_chapter/" + format, r.error());
    return r;
}

}  // namespace olvane::commands::export_chapter
