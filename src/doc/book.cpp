/*
 * Turns rows of stored content into the nodes of a book. `build_book` hands the rows it keeps, in
 * the order given, to `read_book_node`, which gets a section from `read_section` and then settles
 * what a content error means: a warning or a failure. `read_section` picks the reader from the
 * stored form and only reports problems, so other callers can treat them differently. Warnings
 * from all nodes gather in the book's one list.
 */
#include "doc/book.h"

#include <nlohmann/json.hpp>

#include "doc/content_reader.h"
#include "doc/html_reader.h"
#include "doc/json_reader.h"
#include "doc/picture.h"
#include "doc/text_reader.h"
#include "utils/white_space.h"

namespace olvane::doc {

using nlohmann::json;

SectionRead read_section(std::string_view stored) {
    SectionRead out;
    const std::string_view t = utils::trim_white_space(stored);
    // Neither a section nor an error comes back here, so blank content raises no warning.
    if (t.empty() || t == "null") return out;
    Section s;
    s.form = stored_form(t);
    s.stored = std::string(t);
    s.carries_markup = s.form == StoredForm::Html;
    if (s.form == StoredForm::Html) {
        s.document = read_html(t, &out.flattened);
    } else if (s.form == StoredForm::PlainText) {
        s.document = read_plain_text(t);
    } else {
        // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
        // next.
        json parsed = json::parse(t.begin(), t.end(), nullptr, false);
        if (parsed.is_discarded()) {
            // Parsed again only to give the parser's message, which says where it stopped.
            auto reparsed = parse_section_json(t, 0);
            out.error = ContentError{ContentErrorKind::NotJson,
                                     reparsed ? std::string("Invalid section JSON") : reparsed.error()};
            // The form follows how the text was really read, so later code does not take it for an
            // editor document.
            s.form = StoredForm::PlainText;
            s.document = read_plain_text(t);
        } else if (json_deeper_than(parsed, kMaxJsonDepth)) {
            // `out.section` is still empty at this return; the caller gets only the error.
            out.error = ContentError{ContentErrorKind::TooDeep, "Section JSON is nested deeper than " +
                                                                    std::to_string(kMaxJsonDepth) + " levels"};
            return out;
        } else {
            JsonReadOptions checked;
            checked.max_json_depth = 0;  // checked above
            // If the reader gives no document, the section is still returned, with an empty one.
            if (auto document = read_editor_json(parsed, checked)) s.document = std::move(*document);
        }
    }
    out.section = std::move(s);
    return out;
}

Section editor_section(Document document) {
    Section s;
    s.form = StoredForm::EditorJson;
    s.document = std::move(document);
    return s;
}

// Without `read_blocks` the document stays empty and only `stored` holds the content.
Section html_section(std::string_view html, bool read_blocks) {
    Section s;
    s.form = StoredForm::Html;
    s.carries_markup = true;
    s.stored = std::string(utils::trim_white_space(html));
    if (read_blocks) s.document = read_html(s.stored);
    return s;
}

// Errors are dropped: JSON that does not parse gives its plain text, JSON nested too deeply gives
// an empty string.
std::string stored_text(std::string_view stored) {
    SectionRead read = read_section(stored);
    return read.section ? document_text(read.section->document) : std::string();
}

Result<BookNode> read_book_node(NodeRow row, std::vector<std::string>& warnings) {
    BookNode n;
    n.id = std::move(row.id);
    n.parent_id = std::move(row.parent_id);
    n.type = std::move(row.type);
    n.title = std::move(row.title);
    n.zone = std::move(row.zone);
    n.subtype = std::move(row.subtype);
    n.included = row.included;
    // Set before the early return, so a missing row (false) differs from a blank one (true, but no
    // content).
    n.stored = row.content.has_value();
    if (!row.content) return n;
    SectionRead read = read_section(*row.content);
    // Only the section is moved out; `read.flattened` and `read.error` are still used below.
    // Messages use `n.title`, since `row.title` has been moved from.
    n.content = std::move(read.section);
    if (read.flattened > 0)
        warnings.push_back("Section \"" + n.title + "\": content nested too deeply was read as its text");
    // Pictures are decoded once, here: one that does not decode is left out, the export goes on.
    if (n.content) {
        std::vector<std::string> reasons;
        check_pictures(n.content->document, &reasons);
        for (const std::string& reason : reasons)
            warnings.push_back("Section \"" + n.title + "\": " + reason + " was left out");
    }
    if (!read.error) return n;
    switch (read.error->kind) {
        case ContentErrorKind::TooDeep: return fail("Section \"" + n.title + "\": " + read.error->message);
        case ContentErrorKind::NotJson:
            warnings.push_back("Section \"" + n.title + "\" is no editor document and was read as plain text: " +
                               read.error->message);
            break;
    }
    return n;
}

// Back matter is ruled out first, even when its parent is the part. A node without a parent
// matches only an empty `part_id`: with part "p1" it is outside.
bool in_part(const BookNode& node, const std::string& part_id) {
    if (node.zone == "back_matter") return false;
    return node.parent_id ? *node.parent_id == part_id : part_id.empty();
}

Result<Book> build_book(std::vector<NodeRow> rows) {
    Book book;
    book.nodes.reserve(rows.size());
    for (NodeRow& row : rows) {
        // The include flag counts for front matter only; an excluded row of another zone is still
        // read and kept.
        if (!row.included && row.zone == "front_matter") continue;
        auto node = read_book_node(std::move(row), book.warnings);
        // The first node that fails ends the build, and the nodes and warnings gathered so far are
        // dropped with the book.
        if (!node) return node.failure();
        book.nodes.push_back(std::move(*node));
    }
    return book;
}

}  // namespace olvane::doc
