#include "convert/export_job.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/html_writer.h"
#include "convert/markdown_writer.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"
#include "utils/file_io.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace olvane::convert {

namespace {

struct Wording {
    FailureWording wording;
    std::string_view format;
    Failure failure;
    std::string_view prefix;
};

// Every failure text of every export, in one place. A failure not listed
// passes its cause through as it is.
constexpr Wording kWordings[] = {
    {FailureWording::Export, "pdf", Failure::Convert, "PDF export failed: "},
    {FailureWording::Export, "docx", Failure::Convert, "DOCX export failed: "},
    {FailureWording::Export, "docx", Failure::Create, "Cannot create DOCX file: "},
    {FailureWording::Export, "docx", Failure::Pack, "DOCX pack failed: "},
    {FailureWording::Export, "epub", Failure::Convert, "EPUB export failed: "},
    {FailureWording::Export, "rtf", Failure::Write, "Cannot write RTF file: "},
    {FailureWording::FullBook, "pdf", Failure::Convert, "Full-book PDF export failed: "},
    {FailureWording::FullBook, "docx", Failure::Convert, "Full-book DOCX export failed: "},
    {FailureWording::FullBook, "docx", Failure::Create, "Cannot create DOCX file: "},
    {FailureWording::FullBook, "docx", Failure::Pack, "DOCX pack failed: "},
    {FailureWording::FullBook, "epub", Failure::Convert, "Full-book EPUB export failed: "},
    {FailureWording::FullBook, "rtf", Failure::Write, "Cannot write RTF file: "},
    {FailureWording::Section, "md", Failure::Write, "Failed to write Markdown file: "},
    {FailureWording::Section, "html", Failure::Write, "Failed to write HTML file: "},
    {FailureWording::Section, "pdf", Failure::Convert, "PDF export failed: "},
    {FailureWording::Section, "docx", Failure::Convert, "Failed to parse TipTap AST for DOCX export: "},
    {FailureWording::Section, "docx", Failure::Create, "Failed to create DOCX output file: "},
    {FailureWording::Section, "docx", Failure::Pack, "Failed to write DOCX ZIP archive: "},
    {FailureWording::Section, "epub", Failure::Convert, "EPUB export failed: "},
    {FailureWording::Section, "rtf", Failure::Convert, "RTF export failed: "},
    {FailureWording::Section, "rtf", Failure::Write, "Failed to write RTF output file: "},
};

Status failed(const ExportJob& job, Failure failure, std::string_view cause) {
    return fail(failure_text(job.wording, job.format, failure, cause));
}

Status write_text(const ExportJob& job, const std::string& text) {
    if (auto written = utils::write_file_replacing(job.output, text); !written)
        return failed(job, Failure::Write, written.error());
    return {};
}

std::size_t picture_count(const std::vector<doc::Block>& blocks, bool unchecked_only = false) {
    std::size_t n = 0;
    for (const doc::Block& b : blocks)
        n += (b.kind == doc::BlockKind::Image && (!unchecked_only || !b.image.picture) ? 1 : 0) +
             picture_count(b.children, unchecked_only);
    return n;
}

// DOCX and RTF files are written without pictures: each section that loses some is named.
void pictures_left_out(const doc::Book& book, std::string_view kind, ExportLog& log) {
    for (const doc::BookNode& node : book.nodes) {
        const std::size_t n = node.content ? picture_count(node.content->document.blocks) : 0;
        if (n == 0) continue;
        log.push_back(fmt::format("Section \"{}\": {} {} left out: {} files carry no pictures", node.title, n,
                                  n == 1 ? "picture" : "pictures", kind));
    }
}

// HTML and Markdown carry an editor document's checked pictures; one that is
// not embedded in the text has nothing to carry. Stored markup keeps its own.
void pictures_not_embedded(const doc::Book& book, ExportLog& log) {
    for (const doc::BookNode& node : book.nodes) {
        if (!node.content || node.content->carries_markup) continue;
        const std::size_t n = picture_count(node.content->document.blocks, true);
        if (n > 0)
            log.push_back(fmt::format("Section \"{}\": {} {} left out: not embedded in the text", node.title, n,
                                      n == 1 ? "picture" : "pictures"));
    }
}

// A chapter's HTML and Markdown: its title heads the document, its own text opens it, before its sections.
doc::Book chapter_body(const ExportJob& job) {
    doc::Book book = job.book;
    if (job.scope == ExportScope::Chapter && !book.nodes.empty()) book.nodes.front().title.clear();
    return book;
}

Status write_pdf(const ExportJob& job, ExportLog& log) {
    low_resolution_pictures(job.book, job.layout, log);
    // Characters no shipped font has print as empty boxes: say where.
    for (std::string& line : job.scope == ExportScope::Section
                                 ? uncovered_text_warnings(section_document(job), job.title, job.resource_dir)
                                 : uncovered_text_warnings(job.book, job.resource_dir))
        log.push_back(std::move(line));
    const Status made =
        job.scope == ExportScope::Section
            ? ast_to_typst_pdf(section_document(job), job.title, job.subtitle, job.output, job.resource_dir,
                               job.layout)
            : nodes_to_typst_pdf(job.book, job.title, job.author, job.output, job.resource_dir, job.layout,
                                 job.scope == ExportScope::Chapter);
    if (made) return {};
    if (job.wording == FailureWording::FullBook) utils::log_stderr(">>> FULL BOOK PDF ERROR: " + made.error());
    return failed(job, Failure::Convert, made.error());
}

Status write_docx(const ExportJob& job, ExportLog& log) {
    auto document = job.scope == ExportScope::Section
                        ? Result<docx::Document>(ast_to_docx(section_document(job), job.title, job.subtitle))
                        : nodes_to_docx(job.book, job.title, job.author, job.styles.body_font,
                                        job.styles.heading_font, job.layout, job.scope == ExportScope::Chapter);
    if (!document) return failed(job, Failure::Convert, document.error());
    pictures_left_out(job.book, "DOCX", log);
    auto bytes = docx::pack_docx(*document);
    if (!bytes) return failed(job, Failure::Pack, bytes.error());
    if (auto written = utils::write_file_replacing(job.output, *bytes); !written)
        return failed(job, Failure::Create, written.error());
    return {};
}

Status write_rtf(const ExportJob& job, ExportLog& log) {
    pictures_left_out(job.book, "RTF", log);
    return write_text(job, job.scope == ExportScope::Section ? ast_to_rtf(section_document(job))
                                                             : nodes_to_rtf(job.book, job.title, job.author, job.layout));
}

Status write_epub(const ExportJob& job, ExportLog& log) {
    Status made;
    if (job.scope == ExportScope::Section) {
        made = ast_to_epub(section_document(job), job.package_title, job.title, job.author, job.output,
                           job.layout.scene_break_style, job.layout.scene_break_custom);
    } else {
        EpubBookMeta meta = job.epub;
        meta.structure = job.layout.structure;
        meta.toc_depth = job.layout.toc_depth;
        made = nodes_to_epub(job.book, job.title, job.author, job.output, meta, job.styles.body_font,
                             job.styles.heading_font, job.styles.scene_break_style, job.styles.scene_break_custom,
                             &log);
    }
    if (!made) return failed(job, Failure::Convert, made.error());
    return {};
}

Status write_html(const ExportJob& job, ExportLog& log) {
    if (job.scope == ExportScope::Section) {
        const auto& node = job.book.nodes.front();
        const auto page = html::section_page(job.title, job.subtitle, node.content ? node.content->stored : "");
        for (std::size_t i = 0; i < page.pictures_left_out; ++i)
            log.push_back("Section \"" + job.title + "\": a picture that does not decode was left out");
        return write_text(job, page.html);
    }
    pictures_not_embedded(job.book, log);
    return write_text(job, html::book_to_html(chapter_body(job),
                                              {job.title, job.author, job.layout.language, job.layout.structure},
                                              html::HtmlUse::BookExport));
}

Status write_md(const ExportJob& job, ExportLog& log) {
    if (job.scope == ExportScope::Section) {
        std::string body;
        if (job.editor_markdown && !job.editor_markdown->empty()) {
            body = *job.editor_markdown;
        } else {
            markdown::MarkdownOptions options;
            options.stored_pictures = true;
            body = markdown::document_markdown(section_document(job), options);
        }
        const std::string date = utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d");
        return write_text(job, markdown::section_file(job.title, job.subtitle, date, body));
    }
    pictures_not_embedded(job.book, log);
    return write_text(job, markdown::nodes_to_markdown(chapter_body(job), job.title, job.author, job.layout.structure));
}

constexpr std::array<ExportWriter, 6> kWriters = {{
    {"pdf", "pdf", true, true, SectionInput::EditorDocument, write_pdf},
    {"docx", "docx", false, false, SectionInput::EditorDocument, write_docx},
    {"epub", "epub", false, false, SectionInput::EditorDocument, write_epub},
    {"rtf", "rtf", false, false, SectionInput::EditorDocument, write_rtf},
    {"html", "html", false, false, SectionInput::Html, write_html},
    {"md", "md", false, false, SectionInput::MarkdownOrHtml, write_md},
}};

void low_resolution(const std::vector<doc::Block>& blocks, double printed_in, std::vector<double>& ppi) {
    for (const doc::Block& b : blocks) {
        if (b.kind == doc::BlockKind::Image && b.image.picture && b.image.picture->width > 0)
            ppi.push_back(b.image.picture->width / printed_in);
        low_resolution(b.children, printed_in, ppi);
    }
}

}  // namespace

std::string failure_text(FailureWording wording, std::string_view format, Failure failure, std::string_view cause) {
    for (const Wording& w : kWordings)
        if (w.wording == wording && w.format == format && w.failure == failure)
            return std::string(w.prefix) + std::string(cause);
    return std::string(cause);
}

std::span<const ExportWriter> export_writers() { return kWriters; }

const ExportWriter* find_writer(std::string_view format) {
    auto it = std::find_if(kWriters.begin(), kWriters.end(), [&](const ExportWriter& w) { return w.format == format; });
    return it == kWriters.end() ? nullptr : &*it;
}

Status write_export(const ExportJob& job, ExportLog& log) {
    const ExportWriter* writer = find_writer(job.format);
    if (!writer) return fail("Unknown format: " + job.format);
    if (job.scope == ExportScope::Section && job.book.nodes.size() != 1)
        return fail("A section's export holds one section");
    return writer->write(job, log);
}

const doc::Document& section_document(const ExportJob& job) {
    static const doc::Document kEmpty;
    if (job.book.nodes.empty() || !job.book.nodes.front().content) return kEmpty;
    return job.book.nodes.front().content->document;
}

void low_resolution_pictures(const doc::Book& book, const BookLayoutSettings& layout, ExportLog& log) {
    // The PDF sets a picture at 80 % of the text block's width.
    const double printed_in = 0.8 * (layout.trim_width - layout.margin_inside - layout.gutter - layout.margin_outside);
    if (!(printed_in > 0)) return;
    for (const doc::BookNode& node : book.nodes) {
        if (!node.content) continue;
        std::vector<double> ppi;
        low_resolution(node.content->document.blocks, printed_in, ppi);
        for (std::size_t i = 0; i < ppi.size(); ++i) {
            if (ppi[i] >= kPrintPixelsPerInch) continue;
            log.push_back(fmt::format("Section \"{}\": picture {} prints at {:.0f} pixels per inch at "
                                      "{:.2f} in wide (print services ask for {:.0f})",
                                      node.title, i + 1, ppi[i], printed_in, kPrintPixelsPerInch));
        }
    }
}

}  // namespace olvane::convert
