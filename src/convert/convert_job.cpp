/*
 * Parses the JSON text of a conversion job, fills an ExportJob from it and passes that job on to
 * the Typst source builder. The layout is read before anything else because the styles copy their
 * fonts and scene breaks from it. Then the job takes one of two ways: a "document" becomes a book
 * of a single section and returns early, while "nodes" are read row by row and assembled by
 * build_book. Failures travel back as Results whose text begins with "job file: ".
 */
#include "convert/convert_job.h"

#include "convert/typst_book.h"
#include "doc/json_reader.h"

namespace olvane::convert {

using nlohmann::json;

namespace {

// An absent or null key gives an empty text unless it is required. A value of another type is an
// error even for an optional key, and an empty text satisfies a required one.
Result<std::string> text_field(const json& j, const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (required) return fail(std::string("missing \"") + key + "\"");
        return std::string();
    }
    if (!it->is_string()) return fail(std::string("\"") + key + "\" must be a text");
    return it->get<std::string>();
}

// Unlike text_field, a value of the wrong type counts as absent here and raises no error.
std::optional<std::string> optional_text(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The index only serves the error text and counts from 0, so a third entry without a type is
// reported as "node 2: missing "type"".
Result<doc::NodeRow> read_node(const json& j, std::size_t index) {
    const std::string where = "node " + std::to_string(index) + ": ";
    if (!j.is_object()) return fail(where + "not an object");
    doc::NodeRow n;
    // The table pairs each row field with its key, and the loop writes through the pointer. Only
    // "type" is required.
    for (auto [field, key, required] : {std::tuple{&n.id, "id", false}, std::tuple{&n.type, "type", true},
                                        std::tuple{&n.title, "title", false}, std::tuple{&n.zone, "zone", false}}) {
        auto v = text_field(j, key, required);
        if (!v) return fail(where + v.error());
        *field = *v;
    }
    // An absent, null or empty zone reaches this point as an empty text, so one test covers all
    // three.
    if (n.zone.empty()) n.zone = "body";
    n.subtype = optional_text(j, "subtype");
    n.parent_id = optional_text(j, "parent_id");
    n.content = optional_text(j, "content");
    // Content may be a JSON text or an object. An object is turned back into text here, so the row
    // holds text in both cases.
    if (auto it = j.find("content"); it != j.end() && it->is_object()) n.content = it->dump();
    // A position such as 1.5 or "3" is no integer and leaves the row's default in place.
    if (auto it = j.find("position"); it != j.end() && it->is_number_integer()) n.position = it->get<std::int64_t>();
    return n;
}

}  // namespace

Result<ExportJob> read_convert_job(const std::string& text, const std::filesystem::path& base_dir) {
    auto parsed = doc::parse_section_json(text, 0);
    if (!parsed) return fail("job file: " + parsed.error());
    const json& j = *parsed;
    if (!j.is_object()) return fail("job file: not a JSON object");
    ExportJob job;
    // An absent or null layout keeps the default settings.
    if (auto it = j.find("layout"); it != j.end()) {
        if (it->is_string()) job.layout = parse_book_layout_settings(it->get<std::string>());
        else if (it->is_object()) job.layout = book_layout_settings_from(*it);
        else if (!it->is_null()) return fail("job file: \"layout\" must be an object or a JSON text");
    }
    // Comes after the layout so that a language at the top level wins over the layout's own.
    if (auto it = j.find("language"); it != j.end() && it->is_string()) job.layout.language = it->get<std::string>();
    // The layout's own fonts name the DOCX and EPUB fonts too.
    job.styles.body_font = job.layout.font_family;
    job.styles.heading_font = job.layout.heading_font.value_or(job.layout.font_family);
    job.styles.scene_break_style = job.layout.scene_break_style;
    job.styles.scene_break_custom = job.layout.scene_break_custom;
    // A non-text author is ignored here, but the "nodes" form reads the key again below and
    // refuses it.
    if (auto it = j.find("author"); it != j.end() && it->is_string()) job.author = it->get<std::string>();
    // The key's presence alone chooses this form: "nodes", "chapter_mode" and "epub" beside it are
    // not read.
    if (auto it = j.find("document"); it != j.end()) {
        auto document = doc::read_section_document(*it);
        if (!document) return fail("job file: " + document.error());
        doc::check_pictures(*document);
        for (auto [field, key] : {std::pair{&job.title, "section_title"}, std::pair{&job.subtitle, "book_title"}}) {
            auto v = text_field(j, key, false);
            if (!v) return fail("job file: " + v.error());
            *field = *v;
        }
        job.scope = ExportScope::Section;
        // The subtitle holds "book_title" by now, so the package is named after the book and not
        // after the section.
        job.package_title = job.subtitle;
        doc::BookNode node;
        node.type = "section";
        node.title = job.title;
        node.zone = "body";
        node.stored = true;
        node.content = doc::editor_section(std::move(*document));
        job.book.nodes.push_back(std::move(node));
        return job;
    }
    for (auto [field, key] : {std::pair{&job.title, "title"}, std::pair{&job.author, "author"}}) {
        auto v = text_field(j, key, false);
        if (!v) return fail("job file: " + v.error());
        *field = *v;
    }
    job.package_title = job.title;
    // Only a boolean true switches to chapter scope; a text "true" does not.
    if (auto it = j.find("chapter_mode"); it != j.end() && it->is_boolean() && it->get<bool>())
        job.scope = ExportScope::Chapter;
    if (auto e = j.find("epub"); e != j.end() && e->is_object()) {
        job.epub.language = optional_text(*e, "language").value_or("");
        job.epub.book_id = optional_text(*e, "book_id").value_or("");
        job.epub.isbn = optional_text(*e, "isbn");
        job.epub.description = optional_text(*e, "description");
        job.epub.subject = optional_text(*e, "subject");
        // Joining a relative path puts it below base_dir, while an absolute one replaces base_dir
        // altogether.
        if (auto front = optional_text(*e, "front_cover")) job.epub.front_cover = base_dir / *front;
        if (auto back = optional_text(*e, "back_cover")) job.epub.back_cover = base_dir / *back;
    }
    auto nodes = j.find("nodes");
    if (nodes == j.end() || !nodes->is_array()) return fail("job file: \"nodes\" must be a list (or give a \"document\")");
    std::vector<doc::NodeRow> rows;
    // The first bad node ends the read, so no partly filled book is returned.
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        auto n = read_node((*nodes)[i], i);
        if (!n) return fail("job file: " + n.error());
        rows.push_back(std::move(*n));
    }
    auto book = doc::build_book(std::move(rows));
    if (!book) return fail("job file: " + book.error());
    job.book = std::move(*book);
    return job;
}

// The last argument is true for a chapter only; a single section is built with the same flag as a
// whole book.
Result<TypstSource> job_typst_source(const ExportJob& job) {
    return typst_book_source(job.book, job.title, job.author, framed_layout(job), job.scope == ExportScope::Chapter);
}

}  // namespace olvane::convert
