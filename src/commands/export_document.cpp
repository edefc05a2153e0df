/*
 * Takes one section from the editor's JSON to a written file. The payload is first read into a
 * struct, then joined with the book's row and the chosen writer's needs into a job whose book has
 * a single node, and that job is run through the writer table. Payload readers report through
 * `why` and a false or empty return; the later steps carry a `Result`. The outermost call adds the
 * export log's line for a failure.
 */
#include "commands/export_document.h"


#include <fmt/format.h>

#include "commands/export_common.h"
#include "convert/export_job.h"
#include "doc/html_reader.h"
#include "doc/picture.h"
#include "doc/json_reader.h"
#include "commands/export_naming.h"
#include "utils/logger.h"
#include "utils/white_space.h"

namespace olvane::commands::export_document {

namespace fs = std::filesystem;
using namespace export_common;

namespace {

// The order is a contract: an array payload is matched by these positions, and `read_payload`
// treats the first four as required and the last two as optional.
constexpr const char* kFields[] = {"format", "book_title", "section_title", "content", "output_path", "book_id"};

bool read_text(const Json& v, const char* key, std::string& out, std::string& why) {
    if (!v.is_string()) {
        why = fmt::format("{} (field `{}`)", type_mismatch(v, "a string"), key);
        return false;
    }
    out = v.get<std::string>();
    return true;
}

// Absent and null both succeed and leave `out` as it was. A present value of another type fails,
// so an `output_path` of 5 is refused rather than ignored.
bool read_opt_text(const Json* v, const char* key, std::optional<std::string>& out, std::string& why) {
    if (!v || v->is_null()) return true;
    std::string s;
    if (!read_text(*v, key, s, why)) return false;
    out = std::move(s);
    return true;
}

// Content has no array form, and unknown keys are ignored. Any non-null `json` is taken as it is,
// even a number; its shape is judged later, when a format needs the editor's document.
bool read_content(const Json& v, ExportContent& out, std::string& why) {
    if (!v.is_object()) {
        why = fmt::format("{} (field `content`)", type_mismatch(v, "struct ExportContent"));
        return false;
    }
    auto member = [&](const char* k) -> const Json* {
        auto it = v.find(k);
        return it == v.end() ? nullptr : &*it;
    };
    if (!read_opt_text(member("html"), "html", out.html, why)) return false;
    if (!read_opt_text(member("md"), "md", out.md, why)) return false;
    if (const Json* j = member("json"); j && !j->is_null()) out.json = *j;
    return true;
}

// The print layout of the book, or the default when the row or its settings are missing.
Result<DocumentBook> read_document_book(const AppState& state, const ExportDocumentPayload& p) {
    DocumentBook book;
    // Set before the database is asked, so the payload's title stands whenever the row gives none.
    book.epub_title = p.book_title;
    if (!p.book_id) return book;
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one("SELECT settings_json, title, author FROM books WHERE id = ?", {*p.book_id});
    // A failed query or a missing row leaves the defaults, whereas failing to get the pool fails
    // the export.
    if (!row || !*row) return book;
    if (auto settings = (*row)->opt_text("settings_json"); settings && *settings) {
        book.settings_json = **settings;
        book.layout = convert::parse_book_layout_settings(**settings);
    }
    // A title of blanks only, such as "   ", trims to empty and is passed over. One that counts is
    // stored untrimmed.
    if (auto title = (*row)->opt_text("title"); title && *title && !utils::trim_white_space(**title).empty())
        book.epub_title = **title;
    if (auto author = (*row)->opt_text("author"); author && *author && !utils::trim_white_space(**author).empty())
        book.epub_author = **author;
    return book;
}

}  // namespace

std::optional<ExportDocumentPayload> read_payload(const Json& value, std::string& why) {
    // Pointers into `value`, null where a field is absent. Both payload forms fill the same six
    // slots, so the checks below are written once.
    const Json* fields[6] = {};
    if (value.is_array()) {
        // The array form cannot leave out its optional tail: unset values must be sent as null to
        // keep the length at six.
        if (value.size() != 6) {
            why = fmt::format("invalid length {}, expected struct ExportDocumentPayload with 6 elements", value.size());
            return std::nullopt;
        }
        for (std::size_t i = 0; i < 6; ++i) fields[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 6; ++i) {
            auto it = value.find(kFields[i]);
            if (it != value.end()) fields[i] = &*it;
        }
    } else {
        why = type_mismatch(value, "struct ExportDocumentPayload");
        return std::nullopt;
    }
    // Only absence is caught here. A `format` of null has a slot, passes this loop and fails below
    // as a type mismatch.
    for (std::size_t i = 0; i < 4; ++i)
        if (!fields[i]) {
            why = fmt::format("missing field `{}`", kFields[i]);
            return std::nullopt;
        }
    ExportDocumentPayload p;
    // The chain stops at the first failure, so `why` describes the earliest bad field in payload
    // order.
    if (!read_text(*fields[0], "format", p.format, why) || !read_text(*fields[1], "book_title", p.book_title, why) ||
        !read_text(*fields[2], "section_title", p.section_title, why) || !read_content(*fields[3], p.content, why) ||
        !read_opt_text(fields[4], "output_path", p.output_path, why) ||
        !read_opt_text(fields[5], "book_id", p.book_id, why))
        return std::nullopt;
    return p;
}

Json to_json(const ExportDocumentResult& r) {
    Json j;
    RecordWriter(j, 2).add("path", r.path).add("format", r.format);
    return j;
}

Result<PayloadDocument> read_payload_document(const Json& json) {
    auto document = doc::read_section_document(json);
    if (!document) return document.failure();
    PayloadDocument out;
    // Must come before the move below, which takes the document away.
    out.pictures_left_out = doc::check_pictures(*document);
    out.document = std::move(*document);
    return out;
}

bool is_supported_format(std::string_view f) { return convert::offers(convert::ExportOffer::Section, f); }

std::string unsupported_section_format(const std::string& format) {
    return fmt::format("Unsupported export format: \"{}\". Expected one of: {}", format,
                       convert::format_list(convert::ExportOffer::Section));
}

namespace {

void log_pictures_left_out(const AppHandle& app, const ExportDocumentPayload& p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        utils::log_export_error(app, "export_document/" + p.format,
                                "Section \"" + p.section_title + "\": a picture that does not decode was left out");
}

}  // namespace

// The order of checks decides which error is answered: book, format, output folder, then content.
// The folder is made before the content is looked at, so a call that fails for missing content may
// still have created it.
Result<convert::ExportJob> prepare_document_export(const AppHandle& app, const AppState& state,
                                                   const ExportDocumentPayload& p) {
    auto book = read_document_book(state, p);
    if (!book) return book.failure();
    const convert::ExportWriter* writer = convert::find_writer(p.format);
    // Two refusals share one text: a format with no writer, and a writer that is not offered for
    // sections.
    if (!writer || !writer->about.offered(convert::ExportOffer::Section))
        return fail(unsupported_section_format(p.format));

    convert::ExportJob job;
    job.scope = convert::ExportScope::Section;
    job.format = p.format;
    job.wording = convert::FailureWording::Section;
    job.title = p.section_title;
    // The subtitle is the payload's book title, while the package title prefers the database's, so
    // the two can differ.
    job.subtitle = p.book_title;
    job.package_title = book->epub_title;
    job.author = book->epub_author;
    job.layout = book->layout;
    // A section's scene breaks are its book's layout's.
    job.styles.scene_break_style = job.layout.scene_break_style;
    job.styles.scene_break_custom = job.layout.scene_break_custom;
    if (auto res = app.resource_dir()) job.resource_dir = *res;
    if (p.output_path) {
        job.output = *p.output_path;
        if (auto made = make_parent_dirs(job.output); !made)
            return fail("Cannot create output directory: " + made.error());
    } else {
        // A failure here is dropped; it is `resolve_export_dir` below that decides whether the
        // export can go on.
        if (auto data = app.app_data_dir()) (void)make_private_dirs(*data / "exports");
        auto dir = resolve_export_dir(app);
        if (!dir) return dir.failure();
        job.output = *dir / (make_stem(p.section_title) + "." + std::string(writer->about.extension));
    }

    doc::BookNode node;
    node.type = "section";
    node.title = p.section_title;
    node.zone = "body";
    node.stored = true;
    const ExportContent& c = p.content;
    // An empty string counts as not set, so an `md` of "" with a filled `html` takes the HTML
    // branch.
    auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    // The writer, not the payload, picks the form to read; other forms sent along are ignored.
    // Where both are accepted, Markdown wins over HTML.
    switch (writer->section_input) {
        case convert::SectionInput::MarkdownOrHtml:
            if (present(c.md)) {
                // Markdown travels on the job itself, and the node keeps its title but gets no
                // content.
                job.editor_markdown = *c.md;
            } else if (present(c.html)) {
                // The editor's HTML read like stored HTML, its pictures checked.
                node.content = doc::html_section(*c.html, true);
                log_pictures_left_out(app, p, doc::check_pictures(node.content->document));
            } else {
                return fail(fmt::format("Export format \"{}\" requires either content.md or content.html to be set",
                                        p.format));
            }
            break;
        case convert::SectionInput::Html:
            if (!present(c.html)) return fail(fmt::format("Export format \"{}\" requires content.html to be set", p.format));
            node.content = doc::html_section(*c.html, false);
            break;
        case convert::SectionInput::EditorDocument: {
            // A `json` of null ends here too, since `read_content` left it unset.
            if (!c.json)
                return fail(fmt::format("Export format \"{}\" requires content.json (TipTap JSON AST) to be set",
                                        p.format));
            // The document is read once, for whichever format, by one rule.
            auto document = read_payload_document(*c.json);
            if (!document)
                return fail(convert::failure_text(job.wording, p.format, convert::Failure::Convert, document.error()));
            log_pictures_left_out(app, p, document->pictures_left_out);
            node.content = doc::editor_section(std::move(document->document));
            break;
        }
    }
    job.book.nodes.push_back(std::move(node));
    return job;
}

Result<ExportDocumentResult> export_document_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                                   const ExportDocumentPayload& p) {
    auto job = prepare_document_export(app, state, p);
    if (!job) return job.failure();
    // Built before the run because the job is moved into it. A path the caller gave is answered
    // exactly as sent; otherwise the answer is the chosen path as text.
    ExportDocumentResult result{p.output_path ? *p.output_path : path_text(job->output), p.format};
    if (auto written = run_export_job(app, runtime, std::move(*job), "export_document/" + p.format); !written)
        return written.failure();
    return result;
}

Result<ExportDocumentResult> export_document(const AppHandle& app, const AppState& state, Runtime& runtime,
                                             const ExportDocumentPayload& payload) {
    const std::string format = payload.format;
    auto r = export_document_inner(app, state, runtime, payload);
    if (!r) utils::log_export_error(app, "export_document/" + format, r.error());
    return r;
}

}  // namespace olvane::commands::export_document
