#include "commands/export_document.h"

#include "convert/docx_writer.h"
#include "convert/epub_writer.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"

#include <chrono>
#include <fmt/format.h>

#include "commands/export_common.h"
#include "convert/export_html_reader.h"
#include "convert/html_writer.h"
#include "doc/html_reader.h"
#include "doc/picture.h"
#include "convert/markdown_writer.h"
#include "doc/json_reader.h"
#include "commands/export_naming.h"
#include "utils/logger.h"
#include "utils/time.h"
#include "utils/white_space.h"

namespace olvane::commands::export_document {

namespace fs = std::filesystem;
using namespace export_common;

namespace {

constexpr const char* kFields[] = {"format", "book_title", "section_title", "content", "output_path", "book_id"};

bool read_text(const Json& v, const char* key, std::string& out, std::string& why) {
    if (!v.is_string()) {
        why = fmt::format("{} (field `{}`)", type_mismatch(v, "a string"), key);
        return false;
    }
    out = v.get<std::string>();
    return true;
}

bool read_opt_text(const Json* v, const char* key, std::optional<std::string>& out, std::string& why) {
    if (!v || v->is_null()) return true;
    std::string s;
    if (!read_text(*v, key, s, why)) return false;
    out = std::move(s);
    return true;
}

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
    book.epub_title = p.book_title;
    if (!p.book_id) return book;
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one("SELECT settings_json, title, author FROM books WHERE id = ?", {*p.book_id});
    if (!row || !*row) return book;
    if (auto settings = (*row)->opt_text("settings_json"); settings && *settings) {
        book.settings_json = **settings;
        book.layout = convert::parse_book_layout_settings(**settings);
    }
    if (auto title = (*row)->opt_text("title"); title && *title && !utils::trim_white_space(**title).empty())
        book.epub_title = **title;
    if (auto author = (*row)->opt_text("author"); author && *author && !utils::trim_white_space(**author).empty())
        book.epub_author = **author;
    return book;
}

}  // namespace

std::optional<ExportDocumentPayload> read_payload(const Json& value, std::string& why) {
    const Json* fields[6] = {};
    if (value.is_array()) {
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
    for (std::size_t i = 0; i < 4; ++i)
        if (!fields[i]) {
            why = fmt::format("missing field `{}`", kFields[i]);
            return std::nullopt;
        }
    ExportDocumentPayload p;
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
    out.pictures_left_out = doc::check_pictures(*document);
    out.document = std::move(*document);
    return out;
}

bool is_supported_format(std::string_view f) {
    return f == "md" || f == "pdf" || f == "rtf" || f == "html" || f == "docx" || f == "epub";
}

Result<ExportDocumentResult> export_document_inner(const AppHandle& app, const AppState& state,
                                                   const ExportDocumentPayload& p) {
    auto book = read_document_book(state, p);
    if (!book) return book.failure();
    if (!is_supported_format(p.format))
        return fail(fmt::format("Unsupported export format: \"{}\". Expected one of: html, md, docx, pdf, epub, rtf",
                                p.format));

    fs::path target;
    if (p.output_path) {
        target = *p.output_path;
        if (auto made = make_parent_dirs(target); !made) return fail("Cannot create output directory: " + made.error());
    } else {
        if (auto data = app.app_data_dir()) (void)make_private_dirs(*data / "exports");
        auto dir = resolve_export_dir(app);
        if (!dir) return dir.failure();
        target = *dir / (make_stem(p.section_title) + "." + p.format);
    }
    ExportDocumentResult result{p.output_path ? *p.output_path : path_text(target), p.format};

    const ExportContent& c = p.content;
    auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    if (p.format == "md") {
        std::string body;
        if (present(c.md)) {
            body = *c.md;
        } else if (present(c.html)) {
            // The editor's HTML read like stored HTML, its pictures checked, written by the one Markdown writer.
            doc::Document document = doc::read_html(*c.html);
            for (std::size_t i = doc::check_pictures(document); i > 0; --i)
                utils::log_export_error(app, "export_document/md",
                                        "Section \"" + p.section_title + "\": a picture that does not decode was left out");
            convert::markdown::MarkdownOptions options;
            options.stored_pictures = true;
            body = convert::markdown::document_markdown(document, options);
        } else {
            return fail("Export format \"md\" requires either content.md or content.html to be set");
        }
        const std::string date = utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d");
        const std::string file = convert::markdown::section_file(p.section_title, p.book_title, date, body);
        if (auto w = write_file_replacing(target, file); !w)
            return fail("Failed to write Markdown file: " + w.error());
        return result;
    }
    if (p.format == "html") {
        if (!present(c.html)) return fail("Export format \"html\" requires content.html to be set");
        const auto page = convert::html::section_page(p.section_title, p.book_title, *c.html);
        for (std::size_t i = 0; i < page.pictures_left_out; ++i)
            utils::log_export_error(app, "export_document/html",
                                    "Section \"" + p.section_title + "\": a picture that does not decode was left out");
        if (auto w = write_file_replacing(target, page.html); !w)
            return fail("Failed to write HTML file: " + w.error());
        return result;
    }
    if (!c.json)
        return fail(fmt::format("Export format \"{}\" requires content.json (TipTap JSON AST) to be set", p.format));
    // The document is read once, for whichever format, by one rule.
    auto document = read_payload_document(*c.json);
    if (!document) {
        if (p.format == "pdf") return fail("PDF export failed: " + document.error());
        if (p.format == "docx") return fail("Failed to parse TipTap AST for DOCX export: " + document.error());
        if (p.format == "rtf") return fail("RTF export failed: " + document.error());
        return fail("EPUB export failed: " + document.error());
    }
    for (std::size_t i = 0; i < document->pictures_left_out; ++i)
        utils::log_export_error(app, "export_document/" + p.format,
                                "Section \"" + p.section_title + "\": a picture that does not decode was left out");
    if (p.format == "pdf") {
        std::optional<std::filesystem::path> resources;
        if (auto res = app.resource_dir()) resources = *res;
        for (const auto& w : convert::uncovered_text_warnings(document->document, p.section_title, resources))
            utils::log_export_error(app, "export_document/pdf", w);
        auto status =
            convert::ast_to_typst_pdf(document->document, p.section_title, p.book_title, target, resources, book->layout);
        if (!status) return fail("PDF export failed: " + status.error());
        return result;
    }
    if (p.format == "docx") {
        if (auto w = write_docx_export(convert::ast_to_docx(document->document, p.section_title, p.book_title), target);
            !w)
            return w.failure();
        return result;
    }
    if (p.format == "rtf") {
        if (auto w = write_file_replacing(target, convert::ast_to_rtf(document->document)); !w)
            return fail("Cannot write RTF file: " + w.error());
        return result;
    }
    // epub: the only format left after the check above.
    auto status = convert::ast_to_epub(document->document, book->epub_title, p.section_title, book->epub_author, target,
                                       book->layout.scene_break_style, book->layout.scene_break_custom);
    if (!status) return fail("EPUB export failed: " + status.error());
    return result;
}

Result<ExportDocumentResult> export_document(const AppHandle& app, const AppState& state,
                                             const ExportDocumentPayload& payload) {
    const std::string format = payload.format;
    auto r = export_document_inner(app, state, payload);
    if (!r) utils::log_export_error(app, "export_document/" + format, r.error());
    return r;
}

}  // namespace olvane::commands::export_document
