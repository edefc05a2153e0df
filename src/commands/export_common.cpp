/*
 * Holds the steps shared by the exports: reading a book or chapter from the database, resolving
 * its layout, building a complete export job and running it. The builder gathers everything the
 * writer needs into the job, so the writer can run without the database. The runner looks the
 * writer up again by format and runs it either directly or on the blocking pool, while the caller
 * waits. Messages collected during writing go to the export log afterwards. Absent rows are kept
 * apart from failed queries by an optional inside the result.
 */
#include "commands/export_common.h"

#include "commands/export_naming.h"
#include "commands/export_presets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/node_order.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace olvane::commands::export_common {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Joined on after an AND; the alias n comes from the column list below, so it works only with
// queries that start with that list.
constexpr const char* kLiveNodeFilter = "n.deleted_at IS NULL";

// Front-matter pages reuse `collapsed` as their export switch: set means excluded.
constexpr const char* kNodeColumns =
    "SELECT n.id, n.type, n.title, COALESCE(n.zone, 'body') AS zone, n.subtype, n.position, n.parent_id, "
    "c.content AS content, n.book_id, "
    "NOT (COALESCE(n.zone, 'body') = 'front_matter' AND COALESCE(n.collapsed, 0) <> 0) AS included FROM nodes n "
    "LEFT JOIN contents c ON c.node_id = n.id AND c.deleted_at IS NULL ";

// A column that is missing or of the wrong type leaves the field as it was, so whatever the field
// holds before the call is its fallback.
template <class T, class R>
void read_or_keep(R result, T& field) {
    if (result) field = std::move(*result);
}

NodeRow decode_node(const db::Row& row) {
    NodeRow n;
    // Set first, as the fallback if the zone column cannot be read.
    n.zone = "body";
    read_or_keep(row.text("id"), n.id);
    read_or_keep(row.text("type"), n.type);
    read_or_keep(row.text("title"), n.title);
    read_or_keep(row.text("zone"), n.zone);
    read_or_keep(row.opt_text("subtype"), n.subtype);
    read_or_keep(row.i64("position"), n.position);
    read_or_keep(row.opt_text("parent_id"), n.parent_id);
    read_or_keep(row.opt_text("content"), n.content);
    // The query yields 0 or 1. Front matter with collapsed 1 gives NOT (1 AND 1) = 0 and is left
    // out; a body node with collapsed 1 gives NOT (0 AND 1) = 1 and stays in.
    if (auto included = row.i64("included")) n.included = *included != 0;
    return n;
}

}  // namespace

std::string book_structure(const std::optional<std::string>& settings_json) {
    convert::BookLayoutSettings layout;
    // Without settings the default layout's structure is answered.
    if (settings_json) layout = convert::parse_book_layout_settings(*settings_json);
    return layout.structure;
}

// A failed query is a failure, an unknown id an empty optional: callers word the two differently.
Result<std::optional<BookValues>> read_book_values(db::Pool& pool, const std::string& book_id) {
    auto row = pool.query_one(
        "SELECT title, author, language, cover_front_path, cover_back_path, blurb, book_type, settings_json "
        "FROM books WHERE id = ?",
        {book_id});
    if (!row) return row.failure();
    if (!*row) return std::optional<BookValues>();
    const db::Row& r = **row;
    BookValues b;
    // Two tests: the column was read, and it is not null. Otherwise title, author and language
    // keep the defaults of BookValues.
    if (auto t = r.opt_text("title"); t && *t) b.title = **t;
    if (auto a = r.opt_text("author"); a && *a) b.author = **a;
    if (auto l = r.opt_text("language"); l && *l) b.language = **l;
    read_or_keep(r.opt_text("cover_front_path"), b.cover_front_path);
    read_or_keep(r.opt_text("cover_back_path"), b.cover_back_path);
    read_or_keep(r.opt_text("blurb"), b.blurb);
    read_or_keep(r.opt_text("book_type"), b.book_type);
    read_or_keep(r.opt_text("settings_json"), b.settings_json);
    if (b.settings_json) b.settings = convert::settings_object(*b.settings_json);
    b.structure = book_structure(b.settings_json);
    return std::optional<BookValues>(std::move(b));
}


Result<std::vector<NodeRow>> read_book_nodes(db::Pool& pool, const std::string& book_id) {
    auto rows = pool.query(std::string(kNodeColumns) + "WHERE n.book_id = ? AND " + kLiveNodeFilter +
                               " ORDER BY CASE COALESCE(n.zone, 'body') WHEN 'front_matter' THEN 0 WHEN 'body' THEN 1 "
                               "WHEN 'back_matter' THEN 2 ELSE 1 END, n.position",
                           {book_id});
    if (!rows) return rows.failure();
    std::vector<NodeRow> nodes;
    nodes.reserve(rows->size());
    for (const auto& row : *rows) nodes.push_back(decode_node(row));
    // The SQL orders by zone and position only, so sections of different chapters with the same
    // position would stand side by side; this step brings the nodes into tree order.
    utils::sort_nodes_hierarchically(nodes);
    return nodes;
}

Result<doc::Book> book_of_rows(const AppHandle& app, std::vector<NodeRow> rows, const std::string& context) {
    auto book = doc::build_book(std::move(rows));
    if (!book) return book.failure();
    // Warnings do not stop the export; they are logged and the book is still returned.
    for (const std::string& warning : book->warnings) utils::log_export_error(app, context, warning);
    return book;
}

Result<std::optional<ChapterNodes>> read_chapter_nodes(db::Pool& pool, const std::string& chapter_id) {
    auto chapter = pool.query_one(std::string(kNodeColumns) + "WHERE n.id = ? AND n.deleted_at IS NULL", {chapter_id});
    if (!chapter) return chapter.failure();
    if (!*chapter) return std::optional<ChapterNodes>();
    ChapterNodes out;
    out.rows.push_back(decode_node(**chapter));
    // The export switch is overridden for the chapter alone; its sections keep theirs.
    out.rows.front().included = true;  // asked for by its id
    read_or_keep((*chapter)->text("book_id"), out.book_id);
    // The chapter is already at the front, and the sections follow by position. A chapter without
    // sections gives a single row.
    auto sections = pool.query(std::string(kNodeColumns) + "WHERE n.parent_id = ? AND n.type = 'section' AND " +
                                   kLiveNodeFilter + " ORDER BY n.position",
                               {chapter_id});
    if (!sections) return sections.failure();
    for (const auto& row : *sections) out.rows.push_back(decode_node(row));
    return std::optional<ChapterNodes>(std::move(out));
}

Status make_parent_dirs(const fs::path& file) { return make_private_dirs(file.parent_path()); }

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.string()); }

// Runs the job on another thread and waits for it, so the caller is held up until the job ends. A
// job that returns a failure has that in status; one that throws has the text in panic.
BlockingOutcome run_on_blocking_pool(Runtime& runtime, std::function<Status()> job) {
    // Shared, because a promise cannot be copied and the closure handed to the runtime may need to
    // be.
    auto done = std::make_shared<std::promise<BlockingOutcome>>();
    std::future<BlockingOutcome> result = done->get_future();
    runtime.spawn_blocking([done, job = std::move(job)]() mutable {
        try {
            done->set_value(BlockingOutcome{job(), std::nullopt});
        } catch (const std::exception& e) {
            done->set_value(BlockingOutcome{{}, std::string(e.what())});
        } catch (...) {
            // Without this a thrown value of another type would leave the promise unset and its
            // text unreported.
            done->set_value(BlockingOutcome{{}, std::string("unknown exception")});
        }
    });
    return result.get();
}

namespace {

// The texts a command answers when the book or its nodes cannot be read.
struct ReadTexts {
    std::string_view book;   //!< the book row's query failed
    std::string_view nodes;  //!< the nodes' query failed
};

// An empty text passes the database's own message through unchanged. Requests with neither book
// wording, such as a chapter's, take the default.
ReadTexts read_texts(const JobRequest& r) {
    switch (r.wording) {
        case convert::FailureWording::Book: return {"", "DB error fetching nodes: "};
        case convert::FailureWording::FullBook: return {"DB error reading book: ", "DB error reading nodes: "};
        default: return {"", "DB error reading nodes: "};
    }
}

// The file the job writes, its folder made.
Result<fs::path> job_output(const AppHandle& app, const JobRequest& r, const std::string& title,
                            std::string_view extension) {
    const bool quiet = r.wording == convert::FailureWording::Book;
    // With the Book wording the cause stands alone; otherwise a folder failure reads "Cannot
    // create exports dir: " followed by the cause.
    auto texted = [&](std::string_view text, const std::string& cause) { return (quiet ? "" : std::string(text)) + cause; };
    if (r.output) {
        // A chosen path is used exactly as given: no extension is added to it.
        if (auto made = make_parent_dirs(*r.output); !made) return fail(texted("Cannot create output dir: ", made.error()));
        return *r.output;
    }
    auto data = app.app_data_dir();
    if (!data) return fail(texted("Cannot resolve app_data_dir: ", data.error()));
    const fs::path dir = *data / "exports";
    if (auto made = make_private_dirs(dir); !made) return fail(texted("Cannot create exports dir: ", made.error()));
    return dir / (make_stem(title) + "." + std::string(extension));
}

}  // namespace

// With a preset, the preset is the base and the book adjusts it; without one, the book's settings
// give the whole layout and typography is not used.
convert::BookLayoutSettings resolve_layout(const BookValues& b, const export_presets::ExportPreset* preset,
                                           std::string_view typography) {
    convert::BookLayoutSettings layout;
    if (preset) {
        layout = export_presets::preset_to_layout_settings(*preset, typography);
        // Structure belongs to the book, so it replaces whatever the preset brought.
        layout.structure = b.structure;
        // Applied after the preset, so that the book's typography settings win over it.
        convert::apply_book_settings(b.settings, layout, convert::SettingsUse::Typography);
        layout.for_print = true;
    } else {
        layout = convert::book_layout_settings_from(b.settings);
    }
    layout.language = b.language;
    return layout;
}

Result<convert::BookLayoutSettings> resolved_layout(const AppState& state, const std::string& book_id,
                                                    const LayoutChoice& choice) {
    // Looked up before the database is touched, so an unknown preset is answered even when the
    // book is unknown too.
    std::optional<export_presets::ExportPreset> preset;
    if (choice.preset_id) {
        auto found = export_presets::find_preset(*choice.preset_id);
        if (!found) return found.failure();
        preset = std::move(*found);
    }
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = read_book_values(**pool, book_id);
    if (!row) return row.failure();
    if (!*row) return fail("Book not found: " + book_id);
    return resolve_layout(**row, preset ? &*preset : nullptr, choice.typography);
}

// Gathers the job in a fixed order: writer, preset and book, layout, metadata, content, and the
// output folder near the end. The order decides which failure the caller sees when several apply.
Result<convert::ExportJob> build_export_job(const AppHandle& app, const AppState& state, const JobRequest& r) {
    const convert::ExportWriter* writer = convert::find_writer(r.format);
    if (!writer) return fail("Unknown format: " + r.format);
    // A chapter finds its book first; a book export checks its preset first.
    std::optional<ChapterNodes> chapter;
    std::optional<export_presets::ExportPreset> preset;
    auto find = [&]() -> Status {
        // No preset asked for is a success that leaves preset empty, and the layout then comes
        // from the book.
        if (!r.layout.preset_id) return {};
        auto found = export_presets::find_preset(*r.layout.preset_id);
        if (!found) return found.failure();
        // An e-book preset has no page: its PDF would set ink at the trim edge.
        if (writer->about.paged && found->format != "pdf")
            return fail(fmt::format("\"{}\" is an e-book preset and makes no PDF: choose a print preset for a PDF",
                                    found->name));
        preset = std::move(*found);
        return {};
    };
    const ReadTexts texts = read_texts(r);
    if (r.scope != convert::ExportScope::Chapter)
        if (auto found = find(); !found) return found.failure();
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    std::string book_id = r.id;
    if (r.scope == convert::ExportScope::Chapter) {
        auto nodes = read_chapter_nodes(**pool, r.id);
        if (!nodes) return nodes.failure();
        if (!*nodes) return fail("Chapter node not found: " + r.id);
        chapter = std::move(**nodes);
        // A chapter request carries the chapter's id, so the book is known only after the chapter
        // row is read.
        book_id = chapter->book_id;
    }
    auto row = read_book_values(**pool, book_id);
    if (!row) return fail(std::string(texts.book) + row.error());
    if (!*row) return fail("Book not found: " + book_id);
    const BookValues& b = **row;
    // Here a missing chapter or book has already been answered, ahead of a bad preset.
    if (r.scope == convert::ExportScope::Chapter)
        if (auto found = find(); !found) return found.failure();

    convert::ExportJob job;
    job.scope = r.scope;
    job.format = r.format;
    job.wording = r.wording;
    job.layout = resolve_layout(b, preset ? &*preset : nullptr, r.layout.typography);
    job.styles = convert::style_texts(b.settings);
    // Read before the chapter's rows are moved out further down.
    job.title = chapter ? chapter->rows.front().title : b.title;
    job.author = b.author;
    // Stays the book's title even for a chapter, whose own title is in job.title.
    job.package_title = b.title;

    // A setting that is absent or not a string counts as not given, so a number stored under
    // "isbn" is left out rather than failing the export.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = b.settings.find(key);
        if (it == b.settings.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    job.epub.language = b.language;
    job.epub.book_id = book_id;
    // A chapter is no edition of the book: it carries neither the ISBN nor the publisher, nor the back cover.
    if (!chapter) {
        job.epub.isbn = text("isbn");
        job.epub.publisher = text("publisher");
        if (b.cover_back_path) job.epub.back_cover = *b.cover_back_path;
    }
    job.epub.rights = text("rights");
    job.epub.description = b.blurb;
    job.epub.subject = text("genre");  // the book's genre, as the writer named it
    if (b.cover_front_path) job.epub.front_cover = *b.cover_front_path;

    std::vector<NodeRow> rows;
    if (chapter) {
        // The chapter's rows are taken over, not copied; chapter still tells the scope, but its
        // rows must not be read after this.
        rows = std::move(chapter->rows);
    } else {
        auto nodes = read_book_nodes(**pool, book_id);
        if (!nodes) return fail(std::string(texts.nodes) + nodes.error());
        rows = std::move(*nodes);
    }
    auto read = book_of_rows(app, std::move(rows), r.context);
    if (!read) return read.failure();
    job.book = std::move(*read);

    // Comes after the content is read and built, so an export that fails on its content creates no
    // folder. The file name is made from the book's title, and only when the request names no
    // output.
    auto output = job_output(app, r, b.title, writer->about.extension);
    if (!output) return output.failure();
    job.output = std::move(*output);
    // Not fatal: without a resource folder the field keeps its default and the export goes on.
    if (auto res = app.resource_dir()) job.resource_dir = *res;
    return job;
}

Status run_export_job(const AppHandle& app, Runtime& runtime, convert::ExportJob job, const std::string& context) {
    const convert::ExportWriter* writer = convert::find_writer(job.format);
    if (!writer) return fail("Unknown format: " + job.format);
    convert::ExportLog log;
    Status written;
    if (writer->blocking) {
        // Typesetting is long and blocking: it runs on the blocking pool with the job it owns.
        auto shared = std::make_shared<convert::ExportJob>(std::move(job));
        // Shared with the task, so the lines it wrote can be collected here after it ends, even if
        // it threw.
        auto lines = std::make_shared<convert::ExportLog>();
        auto outcome = run_on_blocking_pool(runtime, [shared, lines]() { return convert::write_export(*shared, *lines); });
        log = std::move(*lines);
        // An exception becomes an ordinary failure with its text, so callers handle one kind of
        // error.
        written = outcome.panic ? fail("PDF task panicked: " + *outcome.panic) : outcome.status;
    } else {
        written = convert::write_export(job, log);
    }
    // Logged whether or not the writing succeeded, so the messages that led up to a failure are
    // kept.
    for (const std::string& line : log) utils::log_export_error(app, context, line);
    return written;
}

}  // namespace olvane::commands::export_common
