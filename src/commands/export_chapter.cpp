#include "commands/export_chapter.h"

#include "convert/docx_writer.h"
#include "convert/html_writer.h"
#include "convert/markdown_writer.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"

#include "commands/export_preset.h"
#include "commands/export_presets.h"
#include "utils/logger.h"

namespace olvane::commands::export_chapter {

using namespace export_common;

Result<ChapterExport> prepare_chapter_export(const AppHandle& app, const AppState& state, const std::string& chapter_id,
                                             const std::string& output_path, const std::string& format,
                                             const std::optional<std::string>& preset_id,
                                             const std::optional<std::string>& typography) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto chapter = read_chapter_nodes(**pool, chapter_id);
    if (!chapter) return chapter.failure();
    if (!*chapter) return fail("Chapter node not found: " + chapter_id);
    ChapterNodes& nodes = **chapter;

    auto book = read_book_values(**pool, nodes.book_id);
    if (!book) return book.failure();
    if (!*book) return fail("Book not found: " + nodes.book_id);
    const BookValues& b = **book;

    auto preset = export_presets::find_preset(preset_id.value_or(kDefaultPreset));
    if (!preset) return preset.failure();

    ChapterExport out;
    ConversionJob& job = out.job;
    job.format = format;
    job.layout = export_presets::preset_to_layout_settings(*preset, typography.value_or(kDefaultTypography));
    job.layout.structure = b.structure;
    job.layout.language = b.language;
    apply_book_settings(b.settings, job.layout, job.styles);
    job.title = nodes.rows.front().title;
    job.author = b.author;
    job.chapter_mode = true;
    job.epub = EpubMetadata{b.language, nodes.book_id, b.structure, std::nullopt, std::nullopt,
                            b.blurb,    b.book_type,   std::nullopt, std::nullopt, b.settings.rights};
    if (b.cover_front_path) job.epub.front_cover = *b.cover_front_path;
    auto read = book_of_rows(app, std::move(nodes.rows), "export_chapter/" + format, format);
    if (!read) return read.failure();
    job.book = std::move(*read);
    out.structure = b.structure;
    out.language = b.language;

    job.output = output_path;
    if (auto made = make_parent_dirs(job.output); !made) return fail("Cannot create output dir: " + made.error());
    if (auto res = app.resource_dir()) job.resource_dir = *res;
    return out;
}

Status export_chapter_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                            const std::string& chapter_id, const std::string& output_path, const std::string& format,
                            const std::optional<std::string>& preset_id, const std::optional<std::string>& typography) {
    auto prepared = prepare_chapter_export(app, state, chapter_id, output_path, format, preset_id, typography);
    if (!prepared) return prepared.failure();
    ConversionJob& job = prepared->job;
    if (format == "md" || format == "html") {
        // The chapter's title heads the document; its own text opens it, before its sections.
        doc::Book sections = std::move(job.book);
        sections.nodes.front().title.clear();
        const std::string text =
            format == "md" ? convert::markdown::nodes_to_markdown(sections, job.title, job.author, prepared->structure)
                           : convert::html::book_to_html(sections,
                                                         {job.title, job.author, prepared->language, prepared->structure},
                                                         convert::html::HtmlUse::BookExport);
        return write_file_replacing(job.output, text);
    }
    if (format == "pdf") {
        // nodes_to_typst_pdf with chapter mode on, on the blocking pool with its own copy of the job.
        auto outcome = run_on_blocking_pool(runtime, [job = std::move(job)]() -> Status {
            return convert::nodes_to_typst_pdf(job.book, job.title, job.author, job.output, job.resource_dir,
                                               job.layout, true);
        });
        if (outcome.panic) return fail("PDF task panicked: " + *outcome.panic);
        if (!outcome.status) return fail("PDF export failed: " + outcome.status.error());
        return outcome.status;
    }
    if (format == "rtf") {
        auto written = write_file_replacing(job.output, convert::nodes_to_rtf(job.book, job.title, job.author, job.layout));
        if (!written) return fail("Cannot write RTF file: " + written.error());
        return {};
    }
    if (format == "docx")
        return write_docx_export(convert::nodes_to_docx(job.book, job.title, job.author, job.styles.body_font,
                                                        job.styles.heading_font, job.layout, true),
                                 job.output);
    if (format == "epub") {
        if (auto written = write_epub_export(job); !written) return fail("EPUB export failed: " + written.error());
        return {};
    }
    return fail(export_preset::unsupported_format("export_chapter", format));
}

Status export_chapter(const AppHandle& app, const AppState& state, Runtime& runtime, const std::string& chapter_id,
                      const std::string& output_path, const std::string& format,
                      const std::optional<std::string>& preset_id, const std::optional<std::string>& typography) {
    auto r = export_chapter_inner(app, state, runtime, chapter_id, output_path, format, preset_id, typography);
    if (!r) utils::log_export_error(app, "export_chapter/" + format, r.error());
    return r;
}

}  // namespace olvane::commands::export_chapter
