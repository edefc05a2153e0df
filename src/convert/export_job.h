#pragma once
//! One export and the one table of writers.
//!
//! A job says what is written and where: its scope and nodes (a section
//! exported on its own is a book of one node, which every format's one
//! writer sets in the layout framed as a single document), the layout, the
//! package facts and the output file. It is built once — by the export commands from the
//! store, or by olvane-convert from a job file — and every format's writer
//! reads the job alone. What a writer has for the export log it appends to
//! the log it is handed; the caller writes the lines.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/epub_writer.h"
#include "convert/export_formats.h"
#include "convert/layout_settings.h"
#include "doc/book.h"
#include "result.h"

namespace olvane::convert {

enum class ExportScope {
    Book,     //!< the book's nodes in reading order
    Chapter,  //!< one chapter, then its sections; its title heads the running heads
    Section,  //!< one section on its own: one node, its layout framed as a single document
};

//! Whose texts a job's failures are told in: the commands word some failures apart.
enum class FailureWording {
    Book,      //!< the whole-book HTML and Markdown export: the file system's own message
    Export,    //!< preset and chapter exports, olvane-convert
    FullBook,  //!< the full-book export ("Full-book PDF export failed: …")
    Section,   //!< the single-section export ("Failed to write HTML file: …")
};

//! The steps of a writer that can fail.
enum class Failure {
    Convert,  //!< the document could not be made
    Create,   //!< the output file could not be created
    Pack,     //!< the package could not be packed into it
    Write,    //!< the text could not be written
};

//! The text of a failure of `format` in the wording of `wording`, the cause appended.
std::string failure_text(FailureWording wording, std::string_view format, Failure failure, std::string_view cause);

struct ExportJob {
    ExportScope scope = ExportScope::Book;
    std::string format;  //!< a row of `export_writers`
    //! The nodes in reading order; a section's job holds the section alone.
    doc::Book book;
    std::string title;     //!< the book's, the chapter's or the section's title
    std::string author;
    std::string subtitle;  //!< a section's book title, under its own
    //! The title an EPUB package carries: the book's (also for a section).
    std::string package_title;
    BookLayoutSettings layout;
    StyleTexts styles;
    EpubBookMeta epub;
    std::filesystem::path output;
    std::optional<std::filesystem::path> resource_dir;
    FailureWording wording = FailureWording::Export;
    //! A section's Markdown as the editor sent it, which its Markdown file carries as it stands.
    std::optional<std::string> editor_markdown;
};

//! Lines for the export log.
using ExportLog = std::vector<std::string>;

//! What a section exported from the editor is read from.
enum class SectionInput {
    EditorDocument,  //!< the editor's JSON document
    Html,            //!< the editor's HTML
    MarkdownOrHtml,  //!< the editor's Markdown, else its HTML
};

//! One row of the one table of formats: what the program asks of the format
//! (`ExportFormat`: its scopes, extension and texts) and its writer.
struct ExportWriter {
    ExportFormat about;
    //! Long and blocking (typesetting): the commands run it on the blocking pool.
    bool blocking = false;
    SectionInput section_input = SectionInput::EditorDocument;
    Status (*write)(const ExportJob& job, ExportLog& log);
};

//! Every format the program writes, one row each: the list every command,
//! menu, dialog and usage text is made from.
std::span<const ExportWriter> export_writers();
//! The row of `format`; none when the program has no writer of its own for it.
const ExportWriter* find_writer(std::string_view format);

//! Writes the job through its format's row.
Status write_export(const ExportJob& job, ExportLog& log);

//! The layout a job's writer sets it in: a section's is framed as a single
//! document under its book's title (`ExportJob::subtitle`).
BookLayoutSettings framed_layout(const ExportJob& job);

//! Print services warn below this many pixels per inch at the printed size.
inline constexpr double kPrintPixelsPerInch = 300;

//! A line for each raster picture of the book that prints under
//! `kPrintPixelsPerInch` at its width on the page of `layout`.
void low_resolution_pictures(const doc::Book& book, const BookLayoutSettings& layout, ExportLog& log);

}  // namespace olvane::convert
