#pragma once
//! The single-section export: the section open in the editor, as HTML,
//! Markdown, or (through the document converters) DOCX, PDF, EPUB or RTF.
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "app_handle.h"
#include "convert/export_job.h"
#include "convert/layout_settings.h"
#include "dispatcher.h"
#include "doc/document.h"
#include "result.h"
#include "runtime.h"

namespace olvane::commands::export_document {

//! The section in the forms the editor can give.
struct ExportContent {
    std::optional<std::string> html;
    std::optional<std::string> md;
    std::optional<Json> json;  //!< the editor's JSON document; null counts as absent
};

//! The command's one argument, sent under "payload" with snake_case keys
//! (or as an array of its six values in this order).
struct ExportDocumentPayload {
    std::string format;
    std::string book_title;
    std::string section_title;
    ExportContent content;
    std::optional<std::string> output_path;
    std::optional<std::string> book_id;
};

//! Reads the payload; on failure `why` says what is wrong with it.
std::optional<ExportDocumentPayload> read_payload(const Json& value, std::string& why);

struct ExportDocumentResult {
    std::string path;
    std::string format;
};
Json to_json(const ExportDocumentResult& r);

//! The editor's JSON document of a payload, read by the model.
struct PayloadDocument {
    doc::Document document;
    //! Pictures that do not decode, left out of `document`.
    std::size_t pictures_left_out = 0;
};

//! Reads the payload's editor document once for every format, its pictures
//! checked. Fails with "AST root must have a 'content' array" when the root
//! has no `content` array, and on nesting deeper than the model reads.
Result<PayloadDocument> read_payload_document(const Json& json);

//! Whether the writer table offers `format` for a section.
bool is_supported_format(std::string_view format);

//! "Unsupported export format: \"{format}\". Expected one of: " and the
//! formats the table offers for a section.
std::string unsupported_section_format(const std::string& format);

//! "&", "<", ">" and '"' escaped; apostrophes stay.
std::string escape_html(std::string_view text);

//! The standalone HTML file around `body` (allowed markup only, trimmed).
std::string html_file(std::string_view section_title, std::string_view book_title, std::string_view body);

//! What the converter formats need besides the payload: the book's layout,
//! and for EPUB the book's title and author.
struct DocumentBook {
    convert::BookLayoutSettings layout;
    std::optional<std::string> settings_json;  //!< the book's settings, the source of `layout`
    std::string epub_title;
    std::string epub_author = "Unknown Author";
};

//! The section's job: a book of the one section, laid out by its book's
//! settings, read from the editor's form the format takes. Fails with the
//! texts the command answers.
Result<convert::ExportJob> prepare_document_export(const AppHandle& app, const AppState& state,
                                                   const ExportDocumentPayload& payload);

//! The whole export, without logging, through the writer table (PDF on the blocking pool).
Result<ExportDocumentResult> export_document_inner(const AppHandle& app, const AppState& state, Runtime& runtime,
                                                   const ExportDocumentPayload& payload);

//! `export_document_inner`, with failures written to the export log.
Result<ExportDocumentResult> export_document(const AppHandle& app, const AppState& state, Runtime& runtime,
                                             const ExportDocumentPayload& payload);

}  // namespace olvane::commands::export_document
