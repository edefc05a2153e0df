/*
 * Registers the export commands and carries out the whole-book export. A command reads its
 * arguments, has the format and output path checked before any export work, and then hands over to
 * the exporter for its scope. The whole-book export takes one of two routes, chosen by the
 * format's row in the writer table: the shared job builder and runner, or a conversion through
 * Pandoc. Failures travel back as results, and those of the checks and of the whole-book export
 * are logged under the command name and format. The file also turns layouts and the writer table
 * into JSON for the interface.
 */
#include "commands/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>

#include "commands/export_chapter.h"
#include "commands/export_common.h"
#include "commands/export_document.h"
#include "commands/export_full_book.h"
#include "commands/export_preset.h"
#include "commands/export_naming.h"
#include "commands/export_pandoc.h"
#include "commands/export_presets.h"
#include "utils/logger.h"
#include "utils/safe_path.h"

namespace olvane::commands::export_cmd {

namespace fs = std::filesystem;
using namespace export_common;

namespace {

// Tells three failures apart: the query failed, no row has this id, or a column could not be read.
// The column reads share one reader, whose error is looked at once after the last of them. A null
// language or settings text is no failure and stays empty in the result.
Result<BookInfo> read_book_info(db::Pool& pool, const std::string& book_id) {
    auto row = pool.query_one("SELECT title, author, language, settings_json FROM books WHERE id = ?", {book_id});
    if (!row) return row.failure();
    if (!*row) return fail("Book not found: " + book_id);
    BookInfo info;
    db::FieldReader read;
    read((*row)->text("title"), info.title);
    read((*row)->text("author"), info.author);
    read((*row)->opt_text("language"), info.language);
    read((*row)->opt_text("settings_json"), info.settings_json);
    if (read.error) return *read.error;
    return info;
}

// A format the table does not offer for a book, answered as a section's is.
std::string unsupported_book_format(const std::string& format) {
    return fmt::format("Unsupported export format: \"{}\". Expected one of: {}", format,
                       convert::format_list(ExportOffer::Book));
}

// Checked before anything is read or created: the format first, then the
// output path itself and where it points.
Status check_export_target(const AppHandle& app, ExportOffer scope, const std::string& format,
                           const std::string& unknown_format, const std::optional<std::string>& output_path) {
    // The format needs neither disk nor folders, so it is tested first, and a bad format is
    // answered even when the path is bad too.
    if (!offers(scope, format)) return fail(unknown_format);
    // Without a path there is nothing to check here; the whole-book export then picks its own file
    // in the exports folder.
    if (!output_path) return {};
    // The check of the path by itself comes before the one that needs the data directory, so a
    // malformed path is answered even if that directory cannot be resolved.
    if (auto checked = utils::check_output_path(*output_path); !checked) return checked;
    auto data = app.app_data_dir();
    if (!data) return data.failure();
    return utils::check_target_path(*data, *output_path, utils::TargetUse::Export);
}

// The same, logged like every other failure of the export (`command`/{format}).
Status check_export_request(const AppHandle& app, const char* command, ExportOffer scope, const std::string& format,
                            const std::string& unknown_format, const std::optional<std::string>& output_path) {
    auto checked = check_export_target(app, scope, format, unknown_format, output_path);
    // Only logs on the way through: the caller gets the same status and the same text.
    if (!checked) utils::log_export_error(app, std::string(command) + "/" + format, checked.error());
    return checked;
}

}  // namespace

Json to_json(const ExportResult& r) {
    Json j;
    // The 2 is the number of fields added.
    RecordWriter(j, 2).add("path", r.path).add("format", r.format);
    return j;
}

Json export_formats_json() {
    // The order here is the order of the scope names in the answer: a format offered for presets
    // and books is listed as "book", then "preset".
    constexpr std::pair<ExportOffer, const char*> kScopeNames[] = {{ExportOffer::Book, "book"},
                                                                   {ExportOffer::Chapter, "chapter"},
                                                                   {ExportOffer::Section, "section"},
                                                                   {ExportOffer::Preset, "preset"}};
    // Names the form in which a section's text is to be sent. EditorDocument leaves the switch for
    // the shared return, so "json" is also the answer for a value outside the three cases.
    auto input = [](convert::SectionInput in) {
        switch (in) {
            case convert::SectionInput::Html: return "html";
            case convert::SectionInput::MarkdownOrHtml: return "md";
            case convert::SectionInput::EditorDocument: break;
        }
        return "json";
    };
    Json rows = Json::array();
    // Rows keep the table's order, so the interface can show them as they come.
    for (const convert::ExportWriter& w : convert::export_writers()) {
        const convert::ExportFormat& f = w.about;
        Json scopes = Json::array();
        for (const auto& [scope, name] : kScopeNames)
            if (f.offered(scope)) scopes.push_back(name);
        rows.push_back({{"format", f.format},
                        {"extension", f.extension},
                        {"label_key", f.label_key},
                        {"label", f.label},
                        {"filter_name", f.filter_name},
                        {"paged", f.paged},
                        {"scopes", std::move(scopes)},
                        {"section_input", input(w.section_input)}});
    }
    return rows;
}

// Changes only the failure text; the rows and their order are those of read_book_nodes.
Result<std::vector<doc::NodeRow>> fetch_zone_nodes_for_export(db::Pool& pool, const std::string& book_id) {
    auto nodes = read_book_nodes(pool, book_id);
    if (!nodes) return fail("DB error fetching nodes: " + nodes.error());
    return nodes;
}

// Reads the book, picks the route from the format's table row and answers the path that was
// written. Nothing is logged here about a failure of its own; export_book does that for the result
// as a whole.
Result<ExportResult> export_book_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                       const std::string& book_id, const std::string& format,
                                       const std::optional<std::string>& output_path) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Read before the format is tested, so an unknown book is reported first. The built-in route
    // uses this only as a check that the book exists, since the job builder reads the book's
    // values itself; the Pandoc route uses the fields.
    auto book = read_book_info(**pool, book_id);
    if (!book) return book.failure();

    // A row without a Pandoc name is written by the program itself; the others go through Pandoc.
    const convert::ExportFormat* row = convert::find_format(format);
    if (!row || !row->offered(ExportOffer::Book)) return fail(unsupported_book_format(format));
    if (row->pandoc_target.empty()) {
        // No preset is set, so the layout will come from the book's own settings.
        JobRequest request;
        request.id = book_id;
        request.format = format;
        // Left unset, the job builder names a file in the exports folder after the book's title.
        if (output_path) request.output = *output_path;
        // This wording leaves out the lead-in texts for folder failures, so the caller sees the
        // bare cause, as on the Pandoc route below.
        request.wording = convert::FailureWording::Book;
        request.context = "export_book/" + format;
        auto job = build_export_job(app, state, request);
        if (!job) return job.failure();
        // The path is copied out before the job is moved into the runner; afterwards job->output
        // could not be relied on.
        ExportResult result{path_text(job->output), format};
        if (auto written = run_export_job(app, runtime, std::move(*job), request.context); !written)
            return written.failure();
        return result;
    }

    const std::string structure = book_structure(book->settings_json);
    // Only a null language becomes "en"; an empty text in the row is passed on as it is.
    const std::string language = book->language.value_or("en");
    fs::path output;
    fs::path working_dir;
    if (output_path) {
        // The caller chose the place, so missing parent folders are made there, while the working
        // folder is the system's temporary one and the two stay apart.
        output = *output_path;
        if (auto made = make_parent_dirs(output); !made) return made.failure();
        std::error_code ec;
        // The error_code form reports a missing temporary folder as a failed result instead of an
        // exception.
        working_dir = fs::temp_directory_path(ec);
        if (ec) return fail(ec.message());
    } else {
        auto data = app.app_data_dir();
        if (!data) return data.failure();
        // Without a chosen path the exports folder serves as both target and working folder.
        working_dir = *data / "exports";
        if (auto made = make_private_dirs(working_dir); !made) return made.failure();
        // With a stem of "draft" and the extension "docx" the file is exports/draft.docx.
        output = working_dir / (make_stem(book->title) + "." + std::string(row->extension));
    }
    std::error_code ec;
    // A folder at the target is refused before the conversion starts. The error_code form makes a
    // path that does not exist yet, the usual case for a new file, simply count as no folder. The
    // answer is the system's own text for EISDIR.
    if (fs::is_directory(output, ec)) return fail(std::strerror(EISDIR));
    // Filled by position, so the order must match the fields of RouteInput; several neighbours are
    // plain strings, and a swap between them would still compile.
    export_pandoc::RouteInput route{book_id,   book->title, book->author, language, structure,
                                    std::string(row->pandoc_target), output, working_dir, "export_book/" + format};
    if (auto converted = export_pandoc::export_through_pandoc(app, **pool, route); !converted)
        return converted.failure();
    return ExportResult{path_text(output), format};
}

Result<ExportResult> export_book(const AppHandle& app, const AppState& state, Runtime& runtime,
                                 const std::string& book_id, const std::string& format,
                                 const std::optional<std::string>& output_path) {
    // The inner function has many ways to fail; logging here, at its single call, gives one log
    // entry for the returned error, whichever step it came from.
    auto r = export_book_inner(app, state, runtime, book_id, format, output_path);
    if (!r) utils::log_export_error(app, "export_book/" + format, r.error());
    return r;
}

// Copies the layout field by field; the 23 is the number of fields added. Line height is the
// exception to plain copying: it goes through settable_line_height(), so the interface shows what
// the writers use.
Json layout_json(const convert::BookLayoutSettings& l) {
    Json j;
    RecordWriter(j, 23)
        .add("trim_width", l.trim_width)
        .add("trim_height", l.trim_height)
        .add("margin_top", l.margin_top)
        .add("margin_bottom", l.margin_bottom)
        .add("margin_inside", l.margin_inside)
        .add("margin_outside", l.margin_outside)
        .add("gutter", l.gutter)
        .add("font_family", l.font_family)
        .add("font_size", l.font_size)
        .add("line_height", l.settable_line_height())
        .add("first_line_indent", l.first_line_indent)
        .add("paragraph_spacing", l.paragraph_spacing)
        .add("header_style", l.header_style)
        .add("header_rule", l.header_rule)
        .add("numbering_position", l.numbering_position)
        .add("chapter_drop", l.chapter_drop)
        .add("recto_chapter_start", l.recto_chapter_start)
        .add("heading_font", l.heading_font)
        .add("scene_break_style", l.scene_break_style)
        .add("scene_break_custom", l.scene_break_custom)
        .add("structure", l.structure)
        .add("toc_depth", l.toc_depth)
        .add("language", l.language);
    return j;
}

// The handlers share one pattern: arguments are read first, problems gather in the Args object,
// and a single ok() test comes before any value is used.
void register_export_commands(Dispatcher& d) {
    d.add("get_resolved_layout", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto preset_id = a.opt_text("presetId");
        auto typography = a.opt_text("typography");
        if (!a.ok()) return a.failure();
        // The typography counts only together with a preset; without one, resolve_layout builds
        // from the book's settings alone and ignores it.
        auto layout = resolved_layout(c.state, book_id, {preset_id, typography.value_or("fiction")});
        if (!layout) return layout.failure();
        return layout_json(*layout);
    });
    // Needs neither a book nor the database.
    d.add("get_export_formats", Runs::Sync, [](Args& a, Context&) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return export_formats_json();
    }, allowed_while_locked);  // the program's own table: the start-up labels the menu with it
    d.add("check_pandoc", Runs::Sync, [](Args& a, Context&) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(export_pandoc::check_pandoc());
    });
    d.add("export_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto format = a.text("format");
        auto output_path = a.opt_text("outputPath");
        if (!a.ok()) return a.failure();
        // The book is looked up before the format is tested: an unknown book
        // answers that, whatever the format.
        if (auto pool = c.state.pool())
            if (auto book = read_book_info(*pool, book_id); !book) {
                // Logged by hand because export_book, which logs its own failures, is not reached
                // from here. Should no pool be open, this lookup is skipped and export_book
                // reports that later, after the format and path checks.
                utils::log_export_error(c.app, "export_book/" + format, book.error());
                return book.failure();
            }
        if (auto checked =
                check_export_request(c.app, "export_book", ExportOffer::Book, format, unsupported_book_format(format), output_path);
            !checked)
            return checked.failure();
        // The book is read again inside, so one deleted since the lookup above still ends in a
        // failure, and that one is logged there.
        auto r = export_book(c.app, c.state, c.runtime, book_id, format, output_path);
        if (!r) return r.failure();
        return to_json(*r);
    });
    d.add("get_export_presets", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return Json(export_presets::get_export_presets());
    });
    d.add("export_document", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        Json value = a.value("payload");
        std::optional<export_document::ExportDocumentPayload> payload;
        // The payload is parsed only when the argument itself arrived. A payload that cannot be
        // read is rejected with its reason, so it is answered like any other bad argument.
        if (a.ok()) {
            std::string why;
            payload = export_document::read_payload(value, why);
            if (!payload) a.reject("payload", why);
        }
        // Past this test the optional holds a value, which the dereferences below rely on.
        if (!a.ok()) return a.failure();
        // Sections have their own list of formats, so both the scope and the refusal text differ
        // from those of a book.
        if (auto checked = check_export_request(c.app, "export_document", ExportOffer::Section, payload->format,
                                                export_document::unsupported_section_format(payload->format),
                                                payload->output_path);
            !checked)
            return checked.failure();
        auto r = export_document::export_document(c.app, c.state, c.runtime, *payload);
        if (!r) return r.failure();
        return export_document::to_json(*r);
    });
    d.add("export_full_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto format = a.text("format");
        auto output_path = a.opt_text("outputPath");
        if (!a.ok()) return a.failure();
        // Tested against the formats offered for presets, not those for "export_book": a format
        // listed only for books is refused here.
        if (auto checked = check_export_request(c.app, "export_full_book", ExportOffer::Preset, format,
                                                export_preset::unsupported_format("export_full_book", format),
                                                output_path);
            !checked)
            return checked.failure();
        auto r = export_full_book::export_full_book(c.app, c.state, c.runtime, book_id, format, output_path);
        if (!r) return r.failure();
        return to_json(*r);
    });
    d.add("export_with_preset", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        // All five arguments are required, unlike in "export_chapter", where preset and typography
        // may be left out.
        auto book_id = a.text("bookId");
        auto output_path = a.text("outputPath");
        auto format = a.text("format");
        auto preset_id = a.text("presetId");
        auto typography = a.text("typography");
        if (!a.ok()) return a.failure();
        if (auto checked = check_export_request(c.app, "export_with_preset", ExportOffer::Preset, format,
                                                export_preset::unsupported_format("export_with_preset", format),
                                                output_path);
            !checked)
            return checked.failure();
        auto r = export_preset::export_with_preset(c.app, c.state, c.runtime, book_id, output_path, format, preset_id,
                                                   typography);
        if (!r) return r.failure();
        return Json(*r);
    });
    d.add("export_chapter", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto chapter_id = a.text("chapterId");
        auto output_path = a.text("outputPath");
        auto format = a.text("format");
        // May be absent: the chapter export fills in its default preset and typography.
        auto preset_id = a.opt_text("presetId");
        auto typography = a.opt_text("typography");
        if (!a.ok()) return a.failure();
        if (auto checked = check_export_request(c.app, "export_chapter", ExportOffer::Chapter, format,
                                                export_preset::unsupported_format("export_chapter", format),
                                                output_path);
            !checked)
            return checked.failure();
        auto r = export_chapter::export_chapter(c.app, c.state, c.runtime, chapter_id, output_path, format, preset_id,
                                                typography);
        if (!r) return r.failure();
        // The caller named the output path itself, so success has nothing more to tell than null.
        return Json(nullptr);
    });
}

}  // namespace olvane::commands::export_cmd
