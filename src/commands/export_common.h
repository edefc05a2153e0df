#pragma once
//! What the export commands share: the book row and its settings, the node
//! list as the exports read it, output folders and files, and the blocking
//! pool hand-off of long conversions.
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "convert/docx_document.h"
#include "convert/layout_settings.h"
#include "db/sqlite.h"
#include "doc/book.h"
#include "result.h"
#include "runtime.h"
#include "utils/file_io.h"

namespace olvane::commands::export_common {

using doc::NodeRow;

inline constexpr const char* kNoRows = "no rows returned by a query that expected to return at least one row";

//! A book's settings as the exports read them, parsed once: the print layout
//! over the defaults and the texts some exports apply over a preset's layout.
//! A key that is absent or holds no text stays none.
struct BookSettings {
    convert::BookLayoutSettings layout;
    std::string structure = "part_chapter_section";  //!< "structure"
    std::optional<std::string> body_font;             //!< "bodyFont"
    std::optional<std::string> heading_font;          //!< "headingFont"
    std::optional<std::string> body_size;             //!< "bodySize"
    std::optional<std::string> line_spacing;          //!< "lineSpacing"
    std::optional<std::string> scene_break_style;     //!< "scene_break_style"
    std::optional<std::string> scene_break_custom;    //!< "scene_break_custom"
    std::optional<std::string> toc_depth;             //!< "toc_depth"
    std::optional<std::string> isbn;                  //!< "isbn"
    std::optional<std::string> publisher;             //!< "publisher"
    std::optional<std::string> rights;                //!< "rights"
};

//! Reads a book's `settings_json`; none, text that is no JSON or no object give the defaults.
BookSettings read_book_settings(const std::optional<std::string>& settings_json);

//! The structure a book's settings name under "structure", or "part_chapter_section".
std::string book_structure(const std::optional<std::string>& settings_json);

//! The book row as the preset, chapter and full-book exports read it; a
//! column that is null or unreadable takes the default shown.
struct BookValues {
    std::string title = "Untitled";
    std::string author;
    std::string language = "en";
    std::optional<std::string> cover_front_path;
    std::optional<std::string> cover_back_path;
    std::optional<std::string> blurb;
    std::optional<std::string> book_type;
    std::optional<std::string> settings_json;
    BookSettings settings;  //!< `settings_json` read
    std::string structure = "part_chapter_section";
};

//! The book row with the id, trashed or not; nothing when there is none.
//! Fails with the database's message.
Result<std::optional<BookValues>> read_book_values(db::Pool& pool, const std::string& book_id);

//! Fonts and scene breaks the DOCX and EPUB writers take besides the layout.
struct StyleTexts {
    std::string body_font = "serif";
    std::string heading_font = "serif";
    std::string scene_break_style = "asterisks";
    std::string scene_break_custom;
};

//! The package metadata an EPUB export hands to the EPUB writer.
struct EpubMetadata {
    std::string language;
    std::string identifier_source;  //!< the text the package identifier is made from
    std::string structure;
    std::optional<std::string> isbn;
    std::optional<std::string> publisher;
    std::optional<std::string> description;
    std::optional<std::string> subject;
    std::optional<std::filesystem::path> front_cover;
    std::optional<std::filesystem::path> back_cover;
    std::optional<std::string> rights;
};

//! Everything a converter call of a whole-book or chapter export needs, owned
//! by value so that a job on the blocking pool can take it along.
struct ConversionJob {
    std::string format;
    doc::Book book;
    std::string title;
    std::string author;
    std::filesystem::path output;
    std::optional<std::filesystem::path> resource_dir;
    convert::BookLayoutSettings layout;
    //! The book's settings text, for exports that take their layout from it.
    std::optional<std::string> book_settings;
    StyleTexts styles;
    EpubMetadata epub;
    bool chapter_mode = false;
};

//! Applies the book settings that a preset export honours ("bodyFont",
//! "headingFont", "bodySize", "lineSpacing", "scene_break_style",
//! "scene_break_custom", "toc_depth"), each only when it holds a text that
//! reads; a line spacing that is not a finite number is ignored.
void apply_book_settings(const BookSettings& settings, convert::BookLayoutSettings& layout, StyleTexts& styles);

//! "bodySize": decimal digits with an optional leading "+", at most 2^32-1.
std::optional<std::uint32_t> parse_body_size(std::string_view text);
//! "lineSpacing": a finite decimal number, an optional sign and exponent allowed.
std::optional<double> parse_line_spacing(std::string_view text);

//! Every live node of the book with its live content and include flag, in
//! canonical order. Fails with the database's message.
Result<std::vector<NodeRow>> read_book_nodes(db::Pool& pool, const std::string& book_id);

//! The book of the rows (`doc::build_book`); its warnings go to the export
//! log under `context`. Fails on content that cannot be read at all.
Result<doc::Book> book_of_rows(const AppHandle& app, std::vector<NodeRow> rows, const std::string& context,
                               std::string_view format);

//! Print services warn below this many pixels per inch at the printed size.
inline constexpr double kPrintPixelsPerInch = 300;

//! Logs under `context` each raster picture of the book that prints under
//! `kPrintPixelsPerInch` at its width on the page of `layout`.
void log_low_resolution_pictures(const AppHandle& app, const doc::Book& book, const convert::BookLayoutSettings& layout,
                                 const std::string& context);

//! A chapter export's rows: the node itself first, then its live child
//! sections by position.
struct ChapterNodes {
    std::vector<NodeRow> rows;
    std::string book_id;
};
//! Nothing when no live node has the id; fails with the database's message.
Result<std::optional<ChapterNodes>> read_chapter_nodes(db::Pool& pool, const std::string& chapter_id);

using utils::make_private_dirs;

//! Creates the folder that holds `file` (nothing for a bare file name).
Status make_parent_dirs(const std::filesystem::path& file);

using utils::write_all;

using utils::write_file_replacing;

//! Packs a converted DOCX and writes it through a temporary file: "DOCX export
//! failed: …" for a conversion failure, "DOCX pack failed: …", "Cannot create DOCX file: …".
Status write_docx_export(const Result<convert::docx::Document>& document, const std::filesystem::path& output);

//! Writes the job's nodes as an EPUB through a temporary file beside the
//! output, with the job's metadata, fonts and scene breaks. Answers the
//! writer's own error text.
Status write_epub_export(const ConversionJob& job);

//! The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

//! How a job on the blocking pool ended: its own answer, or the description
//! of the exception that ended it abnormally.
struct BlockingOutcome {
    Status status;
    std::optional<std::string> panic;
};

//! Runs `job` on the runtime's blocking pool and waits for it. The job owns
//! whatever it captured.
BlockingOutcome run_on_blocking_pool(Runtime& runtime, std::function<Status()> job);

}  // namespace olvane::commands::export_common
