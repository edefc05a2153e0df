/*
 * Exports a whole book, found by its id, to one file. The format is checked first, then a request
 * is filled and handed to the shared job builder, and the finished job runs through the writer
 * table. Failures pass up unchanged, and the outermost call logs them.
 */
#include "commands/export_full_book.h"

#include "commands/export_preset.h"
#include "utils/logger.h"

namespace olvane::commands::export_full_book {

using namespace export_common;

Result<convert::ExportJob> prepare_full_book_export(const AppHandle& app, const AppState& state,
                                                    const std::string& book_id, const std::string& format,
                                                    const std::optional<std::string>& output_path) {
    // Refused before the builder is called, so an unsupported format is answered even when the
    // book does not exist.
    if (!offers(ExportOffer::Preset, format)) return fail(export_preset::unsupported_format("export_full_book", format));
    // Scope and layout keep their defaults: the whole book, with no preset and so the book's own
    // layout.
    JobRequest request;
    request.id = book_id;
    request.format = format;
    if (output_path) request.output = *output_path;
    request.wording = convert::FailureWording::FullBook;
    request.context = "export_full_book/" + format;
    return build_export_job(app, state, request);
}

Result<export_cmd::ExportResult> export_full_book_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                                        const std::string& book_id, const std::string& format,
                                                        const std::optional<std::string>& output_path) {
    auto job = prepare_full_book_export(app, state, book_id, format, output_path);
    if (!job) return job.failure();
    // Read from the job before it is moved away, so the path is the one the builder settled on,
    // whether or not the caller gave one.
    export_cmd::ExportResult result{path_text(job->output), format};
    if (auto written = run_export_job(app, runtime, std::move(*job), "export_full_book/" + format); !written)
        return written.failure();
    return result;
}

Result<export_cmd::ExportResult> export_full_book(const AppHandle& app, const AppState& state, Runtime& runtime,
                                                  const std::string& book_id, const std::string& format,
                                                  const std::optional<std::string>& output_path) {
    auto r = export_full_book_inner(app, state, runtime, book_id, format, output_path);
    if (!r) utils::log_export_error(app, "export_full_book/" + format, r.error());
    return r;
}

}  // namespace olvane::commands::export_full_book
