#include "commands/export_preset.h"

#include <fmt/format.h>

#include "commands/export_presets.h"
#include "convert/docx_writer.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"
#include "utils/logger.h"

namespace olvane::commands::export_preset {

using namespace export_common;

std::string unsupported_format(const char* command, const std::string& format) {
    return fmt::format("{}: unsupported format \"{}\"", command, format);
}

Result<ConversionJob> prepare_preset_export(const AppHandle& app, const AppState& state, const std::string& book_id,
                                            const std::string& output_path, const std::string& format,
                                            const std::string& preset_id, const std::string& typography) {
    auto preset = export_presets::find_preset(preset_id);
    if (!preset) return preset.failure();
    // An e-book preset has no page: its PDF would set ink at the trim edge.
    if (format == "pdf" && preset->format != "pdf")
        return fail(fmt::format("\"{}\" is an e-book preset and makes no PDF: choose a print preset for a PDF",
                                preset->name));
    ConversionJob job;
    job.format = format;
    job.layout = export_presets::preset_to_layout_settings(*preset, typography);

    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto book = read_book_values(**pool, book_id);
    if (!book) return book.failure();
    if (!*book) return fail("Book not found: " + book_id);
    const BookValues& b = **book;
    job.title = b.title;
    job.author = b.author;

    job.layout.structure = b.structure;
    job.layout.language = b.language;
    apply_book_settings(b.settings, job.layout, job.styles);
    job.epub = EpubMetadata{b.language, book_id,      b.structure, b.settings.isbn, b.settings.publisher,
                            b.blurb,    b.book_type, std::nullopt, std::nullopt, b.settings.rights};
    if (b.cover_front_path) job.epub.front_cover = *b.cover_front_path;
    if (b.cover_back_path) job.epub.back_cover = *b.cover_back_path;

    auto nodes = read_book_nodes(**pool, book_id);
    if (!nodes) return fail("DB error reading nodes: " + nodes.error());
    auto read = book_of_rows(app, std::move(*nodes), "export_with_preset/" + format, format);
    if (!read) return read.failure();
    job.book = std::move(*read);
    if (format == "pdf") log_low_resolution_pictures(app, job.book, job.layout, "export_with_preset/pdf");

    job.output = output_path;
    if (auto made = make_parent_dirs(job.output); !made) return fail("Cannot create output dir: " + made.error());
    if (auto res = app.resource_dir()) job.resource_dir = *res;
    return job;
}

Result<std::string> export_with_preset_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                             const std::string& book_id, const std::string& output_path,
                                             const std::string& format, const std::string& preset_id,
                                             const std::string& typography) {
    auto job = prepare_preset_export(app, state, book_id, output_path, format, preset_id, typography);
    if (!job) return job.failure();
    if (format == "pdf") {
        // The typesetting is long and blocking: it runs on the blocking pool
        // with its own copy of the job (nodes_to_typst_pdf, chapter mode off).
        auto outcome = run_on_blocking_pool(runtime, [job = std::move(*job)]() -> Status {
            return convert::nodes_to_typst_pdf(job.book, job.title, job.author, job.output, job.resource_dir,
                                               job.layout, false);
        });
        if (outcome.panic) return fail("PDF task panicked: " + *outcome.panic);
        if (!outcome.status) return fail("PDF export failed: " + outcome.status.error());
        return output_path;
    }
    if (format == "rtf") {
        auto written = write_file_replacing(job->output, convert::nodes_to_rtf(job->book, job->title, job->author, job->layout));
        if (!written) return fail("Cannot write RTF file: " + written.error());
        return output_path;
    }
    if (format == "docx") {
        auto written = write_docx_export(convert::nodes_to_docx(job->book, job->title, job->author,
                                                                job->styles.body_font, job->styles.heading_font,
                                                                job->layout, false),
                                         job->output);
        if (!written) return written.failure();
        return output_path;
    }
    if (format == "epub") {
        if (auto written = write_epub_export(*job); !written) return fail("EPUB export failed: " + written.error());
        return output_path;
    }
    return fail(unsupported_format("export_with_preset", format));
}

Result<std::string> export_with_preset(const AppHandle& app, const AppState& state, Runtime& runtime,
                                       const std::string& book_id, const std::string& output_path,
                                       const std::string& format, const std::string& preset_id,
                                       const std::string& typography) {
    const std::string logged_format = format;
    auto r = export_with_preset_inner(app, state, runtime, book_id, output_path, format, preset_id, typography);
    if (!r) utils::log_export_error(app, "export_with_preset/" + logged_format, r.error());
    return r;
}

}  // namespace olvane::commands::export_preset
