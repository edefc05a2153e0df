/*
 * Exports a whole book with a named preset and a typography style. The outer function only logs
 * failures; the inner one checks that the format is offered for presets, builds the job and hands
 * it to the shared writer step. An unsupported format therefore stops before the job is built.
 */
#include "commands/export_preset.h"

#include <fmt/format.h>

#include "utils/logger.h"

namespace olvane::commands::export_preset {

using namespace export_common;

std::string unsupported_format(const char* command, const std::string& format) {
    return fmt::format("{}: unsupported format \"{}\"", command, format);
}

// Only fills the request for the shared job builder. The format is not checked here, so a direct
// caller has to do that first.
Result<convert::ExportJob> prepare_preset_export(const AppHandle& app, const AppState& state, const std::string& book_id,
                                                 const std::string& output_path, const std::string& format,
                                                 const std::string& preset_id, const std::string& typography) {
    JobRequest request;
    request.id = book_id;
    request.format = format;
    request.layout = {preset_id, typography};
    request.output = output_path;
    // The same text, for example "export_with_preset/pdf", names the run step and the log entry
    // below; change all three together.
    request.context = "export_with_preset/" + format;
    return build_export_job(app, state, request);
}

Result<std::string> export_with_preset_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                             const std::string& book_id, const std::string& output_path,
                                             const std::string& format, const std::string& preset_id,
                                             const std::string& typography) {
    if (!offers(ExportOffer::Preset, format)) return fail(unsupported_format("export_with_preset", format));
    auto job = prepare_preset_export(app, state, book_id, output_path, format, preset_id, typography);
    if (!job) return job.failure();
    // The job is moved into the run and must not be used afterwards.
    if (auto written = run_export_job(app, runtime, std::move(*job), "export_with_preset/" + format); !written)
        return written.failure();
    return output_path;
}

Result<std::string> export_with_preset(const AppHandle& app, const AppState& state, Runtime& runtime,
                                       const std::string& book_id, const std::string& output_path,
                                       const std::string& format, const std::string& preset_id,
                                       const std::string& typography) {
    auto r = export_with_preset_inner(app, state, runtime, book_id, output_path, format, preset_id, typography);
    // The failure is logged and still returned, so the caller sees the same error.
    if (!r) utils::log_export_error(app, "export_with_preset/" + format, r.error());
    return r;
}

}  // namespace olvane::commands::export_preset
