#include "commands/export_full_book.h"

#include <cstdio>

#include "convert/docx_writer.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"

#include "commands/export_naming.h"
#include "commands/export_preset.h"
#include "utils/logger.h"

namespace olvane::commands::export_full_book {

namespace fs = std::filesystem;
using namespace export_common;

Result<ConversionJob> prepare_full_book_export(const AppHandle& app, const AppState& state, const std::string& book_id,
                                               const std::string& format,
                                               const std::optional<std::string>& output_path) {
    if (format != "pdf" && format != "epub" && format != "docx" && format != "rtf")
        return fail(export_preset::unsupported_format("export_full_book", format));
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto book = read_book_values(**pool, book_id);
    if (!book) return fail("DB error reading book: " + book.error());
    if (!*book) return fail("Book not found: " + book_id);
    const BookValues& b = **book;

    ConversionJob job;
    job.format = format;
    job.title = b.title;
    job.author = b.author;
    // The book's own layout, else the default.
    job.book_settings = b.settings_json;
    const BookSettings& settings = b.settings;
    job.layout = settings.layout;
    job.layout.language = b.language;
    job.styles.body_font = settings.body_font.value_or("serif");
    job.styles.heading_font = settings.heading_font.value_or("serif");
    job.styles.scene_break_style = settings.scene_break_style.value_or("asterisks");
    job.styles.scene_break_custom = settings.scene_break_custom.value_or("");
    job.epub = EpubMetadata{b.language,
                            book_id,
                            job.layout.structure,
                            settings.isbn,
                            settings.publisher,
                            b.blurb,
                            b.book_type,
                            std::nullopt,
                            std::nullopt,
                            settings.rights};
    if (b.cover_front_path) job.epub.front_cover = *b.cover_front_path;
    if (b.cover_back_path) job.epub.back_cover = *b.cover_back_path;

    auto nodes = read_book_nodes(**pool, book_id);
    if (!nodes) return fail("DB error reading nodes: " + nodes.error());
    auto read = book_of_rows(app, std::move(*nodes), "export_full_book/" + format, format);
    if (!read) return read.failure();
    job.book = std::move(*read);

    if (output_path) {
        job.output = *output_path;
        if (auto made = make_parent_dirs(job.output); !made) return fail("Cannot create output dir: " + made.error());
    } else {
        auto data = app.app_data_dir();
        if (!data) return fail("Cannot resolve app_data_dir: " + data.error());
        const fs::path dir = *data / "exports";
        if (auto made = make_private_dirs(dir); !made) return fail("Cannot create exports dir: " + made.error());
        job.output = dir / (make_stem(b.title) + "." + format);
    }
    if (auto res = app.resource_dir()) job.resource_dir = *res;
    return job;
}

Result<export_cmd::ExportResult> export_full_book_inner(const AppHandle& app, const AppState& state,
                                                        const std::string& book_id, const std::string& format,
                                                        const std::optional<std::string>& output_path) {
    auto job = prepare_full_book_export(app, state, book_id, format, output_path);
    if (!job) return job.failure();
    if (format == "pdf") {
        auto status = convert::nodes_to_typst_pdf(job->book, job->title, job->author, job->output, job->resource_dir,
                                                  job->layout, false);
        if (!status) {
            utils::log_stderr(">>> FULL BOOK PDF ERROR: " + status.error());
            return fail("Full-book PDF export failed: " + status.error());
        }
        return export_cmd::ExportResult{path_text(job->output), format};
    }
    if (format == "docx") {
        auto written = write_docx_export(convert::nodes_to_docx(job->book, job->title, job->author,
                                                                job->styles.body_font, job->styles.heading_font,
                                                                job->layout, false),
                                         job->output);
        if (!written) return written.failure();
        return export_cmd::ExportResult{path_text(job->output), format};
    }
    if (format == "rtf") {
        auto written = write_file_replacing(job->output,
                                            convert::nodes_to_rtf(job->book, job->title, job->author, job->layout));
        if (!written) return fail("Cannot write RTF file: " + written.error());
        return export_cmd::ExportResult{path_text(job->output), format};
    }
    if (auto written = write_epub_export(*job); !written)
        return fail("Full-book EPUB export failed: " + written.error());
    return export_cmd::ExportResult{path_text(job->output), format};
}

Result<export_cmd::ExportResult> export_full_book(const AppHandle& app, const AppState& state,
                                                  const std::string& book_id, const std::string& format,
                                                  const std::optional<std::string>& output_path) {
    auto r = export_full_book_inner(app, state, book_id, format, output_path);
    if (!r) utils::log_export_error(app, "export_full_book/" + format, r.error());
    return r;
}

}  // namespace olvane::commands::export_full_book
