#include "commands/export_common.h"

#include "convert/docx_package.h"
#include "convert/epub_writer.h"
#include "convert/typst_pdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr const char* kLiveNodeFilter = "n.deleted_at IS NULL";

// Front-matter pages reuse `collapsed` as their export switch: set means excluded.
constexpr const char* kNodeColumns =
    "SELECT n.id, n.type, n.title, COALESCE(n.zone, 'body') AS zone, n.subtype, n.position, n.parent_id, "
    "c.content AS content, n.book_id, "
    "NOT (COALESCE(n.zone, 'body') = 'front_matter' AND COALESCE(n.collapsed, 0) <> 0) AS included FROM nodes n "
    "LEFT JOIN contents c ON c.node_id = n.id AND c.deleted_at IS NULL ";

template <class T, class R>
void read_or_keep(R result, T& field) {
    if (result) field = std::move(*result);
}

NodeRow decode_node(const db::Row& row) {
    NodeRow n;
    n.zone = "body";
    read_or_keep(row.text("id"), n.id);
    read_or_keep(row.text("type"), n.type);
    read_or_keep(row.text("title"), n.title);
    read_or_keep(row.text("zone"), n.zone);
    read_or_keep(row.opt_text("subtype"), n.subtype);
    read_or_keep(row.i64("position"), n.position);
    read_or_keep(row.opt_text("parent_id"), n.parent_id);
    read_or_keep(row.opt_text("content"), n.content);
    if (auto included = row.i64("included")) n.included = *included != 0;
    return n;
}

std::optional<json> settings_object(const std::optional<std::string>& settings_json) {
    if (!settings_json) return std::nullopt;
    json j = json::parse(*settings_json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

const std::string* text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<std::string> text_of(const json& object, const char* key) {
    if (const std::string* s = text_member(object, key)) return *s;
    return std::nullopt;
}

BookSettings read_book_settings(const std::optional<std::string>& settings_json) {
    BookSettings out;
    auto j = settings_object(settings_json);
    if (!j) return out;
    out.layout = convert::book_layout_settings_from(*j);
    if (auto s = text_of(*j, "structure")) out.structure = *s;
    out.body_font = text_of(*j, "bodyFont");
    out.heading_font = text_of(*j, "headingFont");
    out.body_size = text_of(*j, "bodySize");
    out.line_spacing = text_of(*j, "lineSpacing");
    out.scene_break_style = text_of(*j, "scene_break_style");
    out.scene_break_custom = text_of(*j, "scene_break_custom");
    out.toc_depth = text_of(*j, "toc_depth");
    out.isbn = text_of(*j, "isbn");
    out.publisher = text_of(*j, "publisher");
    out.rights = text_of(*j, "rights");
    return out;
}

std::string book_structure(const std::optional<std::string>& settings_json) {
    return read_book_settings(settings_json).structure;
}

Result<std::optional<BookValues>> read_book_values(db::Pool& pool, const std::string& book_id) {
    auto row = pool.query_one(
        "SELECT title, author, language, cover_front_path, cover_back_path, blurb, book_type, settings_json "
        "FROM books WHERE id = ?",
        {book_id});
    if (!row) return row.failure();
    if (!*row) return std::optional<BookValues>();
    const db::Row& r = **row;
    BookValues b;
    if (auto t = r.opt_text("title"); t && *t) b.title = **t;
    if (auto a = r.opt_text("author"); a && *a) b.author = **a;
    if (auto l = r.opt_text("language"); l && *l) b.language = **l;
    read_or_keep(r.opt_text("cover_front_path"), b.cover_front_path);
    read_or_keep(r.opt_text("cover_back_path"), b.cover_back_path);
    read_or_keep(r.opt_text("blurb"), b.blurb);
    read_or_keep(r.opt_text("book_type"), b.book_type);
    read_or_keep(r.opt_text("settings_json"), b.settings_json);
    b.settings = read_book_settings(b.settings_json);
    b.structure = b.settings.structure;
    return std::optional<BookValues>(std::move(b));
}


std::optional<std::uint32_t> parse_body_size(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<double> parse_line_spacing(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // "NaN", "inf" and overflowing exponents give no usable spacing.
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

void apply_book_settings(const BookSettings& settings, convert::BookLayoutSettings& layout, StyleTexts& styles) {
    if (settings.body_font) {
        layout.font_family = *settings.body_font;
        styles.body_font = *settings.body_font;
    }
    if (settings.heading_font) {
        layout.heading_font = *settings.heading_font;
        styles.heading_font = *settings.heading_font;
    }
    if (settings.body_size)
        if (auto size = parse_body_size(*settings.body_size)) layout.font_size = *size;
    if (settings.line_spacing)
        if (auto spacing = parse_line_spacing(*settings.line_spacing)) layout.line_height = *spacing;
    if (settings.scene_break_style) {
        layout.scene_break_style = *settings.scene_break_style;
        styles.scene_break_style = *settings.scene_break_style;
    }
    if (settings.scene_break_custom) {
        layout.scene_break_custom = *settings.scene_break_custom;
        styles.scene_break_custom = *settings.scene_break_custom;
    }
    if (settings.toc_depth) layout.toc_depth = *settings.toc_depth;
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
    utils::sort_nodes_hierarchically(nodes);
    return nodes;
}

namespace {

std::size_t picture_count(const std::vector<doc::Block>& blocks, bool unchecked_only = false) {
    std::size_t n = 0;
    for (const doc::Block& b : blocks)
        n += (b.kind == doc::BlockKind::Image && (!unchecked_only || !b.image.picture) ? 1 : 0) +
             picture_count(b.children, unchecked_only);
    return n;
}

}  // namespace

Result<doc::Book> book_of_rows(const AppHandle& app, std::vector<NodeRow> rows, const std::string& context,
                               std::string_view format) {
    auto book = doc::build_book(std::move(rows));
    if (!book) return book.failure();
    for (const std::string& warning : book->warnings) utils::log_export_error(app, context, warning);
    // Characters no shipped font has print as empty boxes: say where.
    if (format == "pdf") {
        std::optional<std::filesystem::path> resources;
        if (auto res = app.resource_dir()) resources = *res;
        for (const std::string& w : convert::uncovered_text_warnings(*book, resources)) utils::log_export_error(app, context, w);
    }
    // DOCX and RTF are written without pictures: the writer is told what stays out.
    if (format == "docx" || format == "rtf") {
        for (const doc::BookNode& node : book->nodes) {
            const std::size_t n = node.content ? picture_count(node.content->document.blocks) : 0;
            if (n == 0) continue;
            utils::log_export_error(app, context,
                                    fmt::format("Section \"{}\": {} {} left out: {} files carry no pictures", node.title,
                                                n, n == 1 ? "picture" : "pictures", format == "docx" ? "DOCX" : "RTF"));
        }
    }
    // HTML and Markdown carry an editor document's checked pictures; one that
    // is not embedded in the text has nothing to carry.
    if (format == "md" || format == "html") {
        for (const doc::BookNode& node : book->nodes) {
            if (!node.content || node.content->form != doc::StoredForm::EditorJson) continue;
            const std::size_t n = picture_count(node.content->document.blocks, true);
            if (n == 0) continue;
            utils::log_export_error(app, context,
                                    fmt::format("Section \"{}\": {} {} left out: not embedded in the text", node.title,
                                                n, n == 1 ? "picture" : "pictures"));
        }
    }
    return book;
}

namespace {

void low_resolution_pictures(const std::vector<doc::Block>& blocks, double printed_in, std::vector<double>& ppi) {
    for (const doc::Block& b : blocks) {
        if (b.kind == doc::BlockKind::Image && b.image.picture && b.image.picture->width > 0)
            ppi.push_back(b.image.picture->width / printed_in);
        low_resolution_pictures(b.children, printed_in, ppi);
    }
}

}  // namespace

void log_low_resolution_pictures(const AppHandle& app, const doc::Book& book, const convert::BookLayoutSettings& layout,
                                 const std::string& context) {
    // The PDF sets a picture at 80 % of the text block's width.
    const double printed_in =
        0.8 * (layout.trim_width - layout.margin_inside - layout.gutter - layout.margin_outside);
    if (!(printed_in > 0)) return;
    for (const doc::BookNode& node : book.nodes) {
        if (!node.content) continue;
        std::vector<double> ppi;
        low_resolution_pictures(node.content->document.blocks, printed_in, ppi);
        for (std::size_t i = 0; i < ppi.size(); ++i) {
            if (ppi[i] >= kPrintPixelsPerInch) continue;
            utils::log_export_error(app, context,
                                    fmt::format("Section \"{}\": picture {} prints at {:.0f} pixels per inch at "
                                                "{:.2f} in wide (print services ask for {:.0f})",
                                                node.title, i + 1, ppi[i], printed_in, kPrintPixelsPerInch));
        }
    }
}

Result<std::optional<ChapterNodes>> read_chapter_nodes(db::Pool& pool, const std::string& chapter_id) {
    auto chapter = pool.query_one(std::string(kNodeColumns) + "WHERE n.id = ? AND n.deleted_at IS NULL", {chapter_id});
    if (!chapter) return chapter.failure();
    if (!*chapter) return std::optional<ChapterNodes>();
    ChapterNodes out;
    out.rows.push_back(decode_node(**chapter));
    out.rows.front().included = true;  // asked for by its id
    read_or_keep((*chapter)->text("book_id"), out.book_id);
    auto sections = pool.query(std::string(kNodeColumns) + "WHERE n.parent_id = ? AND n.type = 'section' AND " +
                                   kLiveNodeFilter + " ORDER BY n.position",
                               {chapter_id});
    if (!sections) return sections.failure();
    for (const auto& row : *sections) out.rows.push_back(decode_node(row));
    return std::optional<ChapterNodes>(std::move(out));
}

Status make_parent_dirs(const fs::path& file) { return make_private_dirs(file.parent_path()); }

Status write_epub_export(const ConversionJob& job) {
    convert::EpubBookMeta meta;
    meta.language = job.epub.language;
    meta.book_id = job.epub.identifier_source;
    meta.structure = job.epub.structure;
    meta.toc_depth = job.layout.toc_depth;
    meta.isbn = job.epub.isbn;
    meta.publisher = job.epub.publisher;
    meta.rights = job.epub.rights;
    meta.description = job.epub.description;
    meta.subject = job.epub.subject;
    meta.front_cover = job.epub.front_cover;
    meta.back_cover = job.epub.back_cover;
    return convert::nodes_to_epub(job.book, job.title, job.author, job.output, meta, job.styles.body_font,
                                  job.styles.heading_font, job.styles.scene_break_style,
                                  job.styles.scene_break_custom);
}

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.string()); }

BlockingOutcome run_on_blocking_pool(Runtime& runtime, std::function<Status()> job) {
    auto done = std::make_shared<std::promise<BlockingOutcome>>();
    std::future<BlockingOutcome> result = done->get_future();
    runtime.spawn_blocking([done, job = std::move(job)]() mutable {
        try {
            done->set_value(BlockingOutcome{job(), std::nullopt});
        } catch (const std::exception& e) {
            done->set_value(BlockingOutcome{{}, std::string(e.what())});
        } catch (...) {
            done->set_value(BlockingOutcome{{}, std::string("unknown exception")});
        }
    });
    return result.get();
}

Status write_docx_export(const Result<convert::docx::Document>& document, const std::filesystem::path& output) {
    if (!document) return fail("DOCX export failed: " + document.error());
    auto bytes = convert::docx::pack_docx(*document);
    if (!bytes) return fail("DOCX pack failed: " + bytes.error());
    if (auto written = write_file_replacing(output, *bytes); !written)
        return fail("Cannot create DOCX file: " + written.error());
    return {};
}

}  // namespace olvane::commands::export_common
