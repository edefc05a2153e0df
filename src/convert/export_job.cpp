/*
 * Carries out one export job: write_export finds the row of the job's format in kWriters and calls
 * its function, which builds the content and gets it into the output file. What a format cannot
 * carry goes to the log and does not fail the export. A step that fails returns through failed(),
 * which words the cause by the job's wording, the format and the step. The format descriptions
 * that menus and commands ask for are read from the same table, so both sides agree on names and
 * order.
 */
#include "convert/export_job.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/html_writer.h"
#include "convert/markdown_writer.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"
#include "utils/file_io.h"
#include "utils/logger.h"

namespace olvane::convert {

namespace {

// One failure text: the first three fields are the key, and `prefix` goes directly before the
// cause, so it ends with its own colon and space.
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

// For a section's RTF file, a Write failure with the cause "disk full" reads "Failed to write RTF
// output file: disk full".
Status failed(const ExportJob& job, Failure failure, std::string_view cause) {
    return fail(failure_text(job.wording, job.format, failure, cause));
}

// The last step of the RTF, HTML and Markdown writers. The text is complete before the output is
// touched, and a failure is reported as Write.
Status write_text(const ExportJob& job, const std::string& text) {
    if (auto written = utils::write_file_replacing(job.output, text); !written)
        return failed(job, Failure::Write, written.error());
    return {};
}

// Counts through nested blocks, so a picture inside a quote or list is found too. With
// `unchecked_only`, only images without a checked `picture` count.
std::size_t picture_count(const std::vector<doc::Block>& blocks, bool unchecked_only = false) {
    std::size_t n = 0;
    for (const doc::Block& b : blocks)
        n += (b.kind == doc::BlockKind::Image && (!unchecked_only || !b.image.picture) ? 1 : 0) +
             picture_count(b.children, unchecked_only);
    return n;
}

// DOCX and RTF files are written without pictures: each section that loses some is named.
void pictures_left_out(const doc::Book& book, std::string_view kind, ExportLog& log) {
    // Two pictures in a section titled "Harbour" give: Section "Harbour": 2 pictures left out:
    // DOCX files carry no pictures. A node without content counts as zero and adds no line.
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
    // Works on a copy, as the job is const. The chapter has to be the first node: its title is
    // cleared because the writers get job.title separately, and the titles of the sections after
    // it stay.
    doc::Book book = job.book;
    if (job.scope == ExportScope::Chapter && !book.nodes.empty()) book.nodes.front().title.clear();
    return book;
}

// Both sets of warnings are logged before the PDF is made, so they are there even when that fails.
// nodes_to_typst_pdf is given the output path and writes the file itself, so each failure here is
// a Convert failure.
Status write_pdf(const ExportJob& job, ExportLog& log) {
    low_resolution_pictures(job.book, job.layout, log);
    // Characters no shipped font has print as empty boxes: say where.
    for (std::string& line : uncovered_text_warnings(job.book, job.resource_dir)) log.push_back(std::move(line));
    const Status made = nodes_to_typst_pdf(job.book, job.title, job.author, job.output, job.resource_dir,
                                           framed_layout(job), job.scope == ExportScope::Chapter);
    if (made) return {};
    if (job.wording == FailureWording::FullBook) utils::log_stderr(">>> FULL BOOK PDF ERROR: " + made.error());
    return failed(job, Failure::Convert, made.error());
}

// Converts, packs, then writes, each step with its own Failure so that the message tells which one
// stopped. Pictures are logged after the conversion, so a book that does not convert leaves no
// notes about them.
Status write_docx(const ExportJob& job, ExportLog& log) {
    auto document = nodes_to_docx(job.book, job.title, job.author, job.styles.body_font, job.styles.heading_font,
                                  framed_layout(job), job.scope == ExportScope::Chapter);
    if (!document) return failed(job, Failure::Convert, document.error());
    pictures_left_out(job.book, "DOCX", log);
    auto bytes = docx::pack_docx(*document);
    if (!bytes) return failed(job, Failure::Pack, bytes.error());
    // Does not go through write_text, because that reports Write, and kWordings lists the DOCX
    // file step as Create; as Write, the cause would appear without its prefix.
    if (auto written = utils::write_file_replacing(job.output, *bytes); !written)
        return failed(job, Failure::Create, written.error());
    return {};
}

// Only writing the file can fail here, so the pictures left out are logged first in any case.
Status write_rtf(const ExportJob& job, ExportLog& log) {
    pictures_left_out(job.book, "RTF", log);
    return write_text(job, nodes_to_rtf(job.book, job.title, job.author, framed_layout(job)));
}

Status write_epub(const ExportJob& job, ExportLog& log) {
    const BookLayoutSettings layout = framed_layout(job);
    // Structure, contents depth and frame come from the layout; whatever job.epub holds in these
    // three is overwritten. The other book facts pass through unchanged.
    EpubBookMeta meta = job.epub;
    meta.structure = layout.structure;
    meta.toc_depth = layout.toc_depth;
    meta.frame = layout.frame;
    // A section's package carries its book's title as the book names it.
    if (layout.single_document()) meta.frame.subtitle = job.package_title;
    // This call both builds the package and writes the file, so a failure of either gets the
    // Convert prefix in front of its own text.
    const Status made = nodes_to_epub(job.book, job.title, job.author, job.output, meta, job.styles.body_font,
                                      job.styles.heading_font, job.styles.scene_break_style,
                                      job.styles.scene_break_custom, &log);
    if (!made) return failed(job, Failure::Convert, made.error());
    return {};
}

Status write_html(const ExportJob& job, ExportLog& log) {
    const BookLayoutSettings layout = framed_layout(job);
    // A section's page carries its own markup: only pictures that do not decode are left out of it.
    if (!layout.single_document()) pictures_not_embedded(job.book, log);
    // Filled by book_to_html through the pointer. Only a number comes back, not which pictures, so
    // the loop below logs the same line once for each.
    std::size_t left_out = 0;
    const std::string page = html::book_to_html(chapter_body(job),
                                                {job.title, job.author, layout.language, layout.structure, layout.frame},
                                                html::HtmlUse::BookExport, &left_out);
    for (std::size_t i = 0; i < left_out; ++i)
        log.push_back("Section \"" + job.title + "\": a picture that does not decode was left out");
    return write_text(job, page);
}

// Has no conversion failure to report: only write_text can fail. The framed layout both decides
// whether pictures are logged and goes to the writer.
Status write_md(const ExportJob& job, ExportLog& log) {
    const BookLayoutSettings layout = framed_layout(job);
    // A section's file carries every picture as stored.
    if (!layout.single_document()) pictures_not_embedded(job.book, log);
    return write_text(job, markdown::nodes_to_markdown(chapter_body(job), job.title, job.author, layout,
                                                       job.editor_markdown));
}

// The one table of formats, in the order the interface offers them.
constexpr unsigned kTextScopes = ExportOffer::Book | ExportOffer::Chapter | ExportOffer::Section;
// Each row holds the format's description, then how it is written, with the writer function last.
// The order matters: export_formats copies it and find_format relies on equal positions. A new
// format needs the array size raised too, since a size larger than the rows would leave an empty
// entry without a function. kEveryScope is 1+2+4+8 = 15 and kTextScopes 1+2+4 = 7, which is why
// Markdown and HTML are not offered for presets.
constexpr std::array<ExportWriter, 6> kWriters = {{
    {{"pdf", "pdf", "menu.file.export.pdf", "Export as PDF", "PDF Document", "pdf", kEveryScope, true}, true,
     SectionInput::EditorDocument, write_pdf},
    {{"epub", "epub", "menu.file.export.epub", "Export as EPUB", "EPUB eBook", "epub3", kEveryScope}, false,
     SectionInput::EditorDocument, write_epub},
    {{"docx", "docx", "menu.file.export.docx", "Export as DOCX", "Word Document", "docx", kEveryScope}, false,
     SectionInput::EditorDocument, write_docx},
    {{"rtf", "rtf", "menu.file.export.rtf", "Export as RTF", "Rich Text Format", "rtf", kEveryScope}, false,
     SectionInput::EditorDocument, write_rtf},
    {{"md", "md", "menu.file.export.md", "Export as Markdown", "Markdown", "", kTextScopes}, false,
     SectionInput::MarkdownOrHtml, write_md},
    {{"html", "html", "menu.file.export.html", "Export as HTML", "HTML", "", kTextScopes}, false, SectionInput::Html,
     write_html},
}};

// Appends the resolution of each picture in document order, a block before its children, because
// the caller numbers pictures by position. Images without a checked picture, or with no width, are
// passed over and take no number. A picture 1200 pixels wide printed at 4 inches gives 300.
void low_resolution(const std::vector<doc::Block>& blocks, double printed_in, std::vector<double>& ppi) {
    for (const doc::Block& b : blocks) {
        if (b.kind == doc::BlockKind::Image && b.image.picture && b.image.picture->width > 0)
            ppi.push_back(b.image.picture->width / printed_in);
        low_resolution(b.children, printed_in, ppi);
    }
}

}  // namespace

// All three keys have to match. A full book's Markdown file that cannot be written has no row, so
// its cause is returned alone.
std::string failure_text(FailureWording wording, std::string_view format, Failure failure, std::string_view cause) {
    for (const Wording& w : kWordings)
        if (w.wording == wording && w.format == format && w.failure == failure)
            return std::string(w.prefix) + std::string(cause);
    return std::string(cause);
}

std::span<const ExportWriter> export_writers() { return kWriters; }

// The match is exact, so "PDF" finds nothing. The result points into kWriters, which find_format
// needs to work out the row's position.
const ExportWriter* find_writer(std::string_view format) {
    auto it = std::find_if(kWriters.begin(), kWriters.end(),
                           [&](const ExportWriter& w) { return w.about.format == format; });
    return it == kWriters.end() ? nullptr : &*it;
}

std::span<const ExportFormat> export_formats() {
    // A span needs the descriptions side by side, but in kWriters they lie inside larger rows, so
    // they are copied out. The copy is made once, on the first call, and lives until the program
    // ends, so spans and pointers into it stay valid.
    static const std::array<ExportFormat, kWriters.size()> formats = [] {
        std::array<ExportFormat, kWriters.size()> out;
        for (std::size_t i = 0; i < kWriters.size(); ++i) out[i] = kWriters[i].about;
        return out;
    }();
    return formats;
}

const ExportFormat* find_format(std::string_view format) {
    const ExportWriter* writer = find_writer(format);
    // The distance from the start of kWriters is the index in the copied array: "docx" is the
    // third row, so index 2.
    return writer ? &export_formats()[static_cast<std::size_t>(writer - kWriters.data())] : nullptr;
}

// An unknown format is simply not offered; no error is raised.
bool offers(ExportOffer scope, std::string_view format) {
    const ExportFormat* row = find_format(format);
    return row && row->offered(scope);
}

// For presets this gives pdf, epub, docx and rtf. The views point to the table's string literals,
// so they outlive the vector.
std::vector<std::string_view> formats_offered(ExportOffer scope) {
    std::vector<std::string_view> out;
    for (const ExportFormat& f : export_formats())
        if (f.offered(scope)) out.push_back(f.format);
    return out;
}

std::string format_list(ExportOffer scope, std::string_view separator) {
    std::string out;
    for (std::string_view f : formats_offered(scope)) {
        // The separator goes before every name but the first, so none trails at the end, and a
        // scope without formats gives an empty string.
        if (!out.empty()) out += separator;
        out += f;
    }
    return out;
}

// Both checks run before any writer is called, so a refused job leaves the output file untouched.
// Their texts are returned as they stand, without the prefixes of kWordings.
Status write_export(const ExportJob& job, ExportLog& log) {
    const ExportWriter* writer = find_writer(job.format);
    if (!writer) return fail("Unknown format: " + job.format);
    // Section scope is framed as a single document, so neither an empty book nor one with several
    // nodes is accepted.
    if (job.scope == ExportScope::Section && job.book.nodes.size() != 1)
        return fail("A section's export holds one section");
    return writer->write(job, log);
}

// Writers take the layout from here and not from job.layout, since only this copy carries the
// single-document frame of a section. For the other scopes the frame stays as the job's layout has
// it.
BookLayoutSettings framed_layout(const ExportJob& job) {
    BookLayoutSettings layout = job.layout;
    if (job.scope == ExportScope::Section) layout.frame = {FrameKind::SingleDocument, job.subtitle};
    return layout;
}

void low_resolution_pictures(const doc::Book& book, const BookLayoutSettings& layout, ExportLog& log) {
    // The PDF sets a picture at 80 % of the text block's width.
    const double printed_in = 0.8 * (layout.trim_width - layout.margin_inside - layout.gutter - layout.margin_outside);
    // Margins that use up the whole page leave no width to divide by. Written as a negation, the
    // test also catches a width that is not a number.
    if (!(printed_in > 0)) return;
    for (const doc::BookNode& node : book.nodes) {
        if (!node.content) continue;
        // Starts anew for each section, so picture numbers in the log begin at 1 in every one.
        std::vector<double> ppi;
        low_resolution(node.content->document.blocks, printed_in, ppi);
        for (std::size_t i = 0; i < ppi.size(); ++i) {
            // A picture exactly at the limit is not logged, but it still takes its number.
            if (ppi[i] >= kPrintPixelsPerInch) continue;
            log.push_back(fmt::format("Section \"{}\": picture {} prints at {:.0f} pixels per inch at "
                                      "{:.2f} in wide (print services ask for {:.0f})",
                                      node.title, i + 1, ppi[i], printed_in, kPrintPixelsPerInch));
        }
    }
}

}  // namespace olvane::convert
