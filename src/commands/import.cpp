/*
 * Turns a manuscript file into book data, and a reviewed preview into database rows. A file passes
 * through the size and sample checks, then a reader picked by its lower-cased extension, then the
 * titling of empty headings. Previewing stops there and returns the tree with its counts, while
 * the section path renders the same kind of blocks to HTML; neither writes to the database.
 * Confirming works from the preview it is handed and does not open the file again, so changes made
 * to the file in between have no effect on the book. It writes the book row first, then a title
 * page, then the tree from the top down.
 */
#include "commands/import.h"

#include <algorithm>
#include <limits>

#include <unicode/unistr.h>

#include "commands/db.h"
#include "import/docx_reader.h"
#include "import/manuscript_file.h"
#include "import/markdown_structure.h"
#include "utils/random.h"
#include "utils/safe_path.h"
#include "utils/time.h"
#include "utils/white_space.h"

namespace olvane::commands::import {

namespace fs = std::filesystem;
using namespace olvane::import;

namespace {

// Used when neither the manuscript nor its file name yields a usable title.
constexpr const char* kFallbackTitle = "Imported Book";
constexpr const char* kCoverColor = "#c8a96e";
constexpr const char* kTitlePageTitle = "Title Page";
// The title of a heading that held no text (only a picture, an empty field, nothing).
constexpr const char* kUntitled = "Untitled";

// Goes through ICU so that letters outside ASCII are lowered too. Bytes that are not valid UTF-8
// come back as replacement characters, so the result suits comparison and messages, not opening a
// file.
std::string lower(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
    return out;
}

// The lower-cased extension of the file name; empty without one.
std::string extension_of(const fs::path& path) { return lower(utils::extension_or(path, "")); }

// The file name without its last extension, or the fallback title.
std::string stem_of(const fs::path& path) {
    std::string name = path.filename().string();
    // A path ending in a separator has an empty file name, and "." or ".." names a folder; none of
    // them makes a title.
    if (name.empty() || name == "." || name == "..") return kFallbackTitle;
    std::string stem = path.stem().string();
    // The stem becomes a title that travels as JSON, so a name in some other encoding gives way to
    // the fallback. Only the last extension goes: "draft.v2.docx" gives "draft.v2".
    if (stem.empty() || !is_valid_utf8(stem)) return kFallbackTitle;
    return stem;
}

// Expects the extension already lowered and without its dot, as extension_of gives it; "MD" would
// not match here.
bool is_text_kind(const std::string& ext) { return ext == "md" || ext == "txt" || ext == "markdown"; }

// UTF-16 text is half NUL bytes: its byte-order mark tells it from a binary file.
bool looks_binary(const std::string& sample) {
    // Up to five NUL bytes in the sample are tolerated, and the sixth makes the file binary. The
    // mark is tested first because UTF-16 text would pass that count within a few letters.
    return !has_utf16_bom(sample) && std::count(sample.begin(), sample.end(), '\0') >= 6;
}

// The checks both commands run first: metadata, the size limit, the sample.
Result<std::string> checked_sample(const fs::path& path) {
    // The size comes before any reading, so an oversized file is refused without loading it. A
    // file of exactly kMaxImportBytes still passes.
    auto size = regular_file_size(path);
    if (!size) return fail("Cannot read file: " + size.error());
    if (*size > kMaxImportBytes) return fail(too_large_message(*size));
    auto sample = read_header_sample(path);
    if (!sample) return fail("Cannot read file: " + sample.error());
    return sample;
}

// The one reading of a text manuscript, for a book and for a section alike.
Result<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail("Failed to read file: " + bytes.error());
    // Decoding takes over the byte buffer instead of copying it, so `bytes` must not be used after
    // this line.
    auto text = decode_manuscript_text(std::move(*bytes));
    if (!text) return fail("Failed to read file: " + text.error());
    return text;
}

// A title of spaces alone counts as missing, the same as an empty one.
bool untitled(const std::string& title) { return utils::trim_white_space(title).empty(); }

// Fills blank titles at every depth below a top-level node. No node is exempt here, because the
// section holding text under no heading can only be the very first of the whole tree.
void title_untitled(std::vector<ImportNode>& nodes) {
    for (auto& n : nodes) {
        if (untitled(n.title)) n.title = kUntitled;
        title_untitled(n.children);
    }
}

// Titles the nodes of headings that held no text. The untitled section the
// tree opens with keeps the text under no heading and stays untitled, so no
// writer prints a heading the manuscript never had.
void title_untitled_headings(std::vector<ImportNode>& structure) {
    for (std::size_t i = 0; i < structure.size(); ++i) {
        ImportNode& n = structure[i];
        // All three conditions are needed. In a tree of a blank section, a blank chapter and a
        // blank section, the first stays blank and the other two become "Untitled".
        if (i == 0 && n.level == "section" && untitled(n.title)) continue;
        if (untitled(n.title)) n.title = kUntitled;
        title_untitled(n.children);
    }
}

// The same of the blocks a section receives.
void title_untitled_headings(std::vector<HeadingBlock>& blocks) {
    for (auto& b : blocks)
        if (!b.opening && untitled(b.title)) b.title = kUntitled;
}

// Only "txt" is read as plain text; "md" and "markdown" keep their markup. The picture folder is
// the one holding the manuscript, and is empty for a bare name such as "book.md".
MarkdownOptions text_options(const fs::path& path, const std::string& ext) {
    MarkdownOptions options;
    options.plain_text = ext == "txt";
    options.picture_dir = path.parent_path();
    return options;
}

}  // namespace

// Builds the proposal in a fixed order: check the file, read it into a tree, title the blank
// headings, then count and move the tree into the preview. The first step that fails ends it with
// that step's message.
Result<ImportPreview> preview_import(const std::string& file_path) {
    fs::path path(file_path);
    std::string ext = extension_of(path);
    auto sample = checked_sample(path);
    if (!sample) return sample.failure();
    // Judged by content before the extension is looked at, so a PDF renamed to "book.md" or
    // "book.docx" gets this answer rather than a reader's error.
    if (sample->starts_with("%PDF"))
        return fail(
            "This is a PDF file. Olvane Ink supports importing .md, .txt, and .docx files. PDF is an export-only "
            "format.");
    if (is_text_kind(ext) && looks_binary(*sample))
        return fail("This file appears to be binary, not text. Please select a valid .md or .txt file.");

    ImportTree tree;
    // Filled by the DOCX reader only. For a text manuscript it keeps its initial values, and those
    // are what the preview reports for equations and unreadable notes.
    DocxCounts docx_counts;
    if (is_text_kind(ext)) {
        auto read = read_text_file(path);
        if (!read) return read.failure();
        auto read_tree = markdown_to_import_tree(std::move(*read), text_options(path, ext));
        if (!read_tree) return fail("Failed to read file: " + read_tree.error());
        tree = std::move(*read_tree);
    } else if (ext == "docx") {
        // Read from the document itself, not from Markdown made of it: its
        // text stays text and its formatting reaches the nodes.
        auto headings = docx_to_headings(path, &docx_counts);
        if (!headings) return headings.failure();
        tree = build_import_tree(std::move(*headings));
        // The tree is built from headings alone, so the number of dropped pictures has to be
        // carried over from the reader's counts.
        tree.pictures_left_out = docx_counts.pictures_left_out;
    } else if (ext == "pdf") {
        // Reached by a file named .pdf whose sample does not start with the PDF signature.
        return fail("PDF is a distribution format. Export your document as Markdown or DOCX and import that.");
    } else {
        return fail("Unsupported file format: ." + ext);
    }

    title_untitled_headings(tree.structure);
    ImportPreview preview;
    preview.file_path = file_path;
    preview.title = tree.title.empty() ? stem_of(path) : tree.title;
    // Counting must come before the structure is moved out of the tree below; afterwards there
    // would be nothing left to count.
    auto counts = count_nodes(tree.structure);
    preview.part_count = counts.parts;
    preview.chapter_count = counts.chapters;
    preview.section_count = counts.sections;
    preview.word_count = counts.words;
    preview.pictures_left_out = tree.pictures_left_out;
    preview.equations = docx_counts.equations;
    preview.notes_unreadable = docx_counts.notes_parts_unread;
    preview.author = std::move(tree.author);
    preview.structure = std::move(tree.structure);
    return preview;
}

void to_json(Json& j, const ImportedBook& b) {
    j = Json::object();
    j["book_id"] = b.book_id;
    j["title"] = b.title;
}

// The title fills the top heading, so "Salt" gives "# Salt -- Master Context". The bracketed lines
// are prompts for the writer to replace.
std::string import_master_context(const std::string& title) {
    return "---\n# " + title +
           " -- Master Context\n\n## Core Thesis\n[Write your book's central argument here]\n\n"
           "## Key Concepts\n[Define your terminology]\n\n## Tone & Style\n[Describe the writing style]\n\n"
           "## AI Assistant Rules\nChallenge arguments. Find logical gaps.\nDo NOT agree blindly. Do NOT invent references.\n---";
}

// Each call numbers its own sibling list from 0, so two chapters with two sections each store
// positions 0, 1 and, under each chapter, 0, 1 again. It opens no transaction itself: the caller
// must hold one, or a failure midway would leave the earlier rows in place.
Status insert_nodes_recursive(olvane::db::Conn& conn, const std::string& book_id, const std::vector<ImportNode>& nodes,
                              const std::optional<std::string>& parent_id, const std::string& now) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const ImportNode& node = nodes[i];
        std::string id = utils::uuid_v4();
        // The node's row goes in before its text and its children, since both refer to its id.
        auto row = conn.exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id) "
            "VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, ?)",
            {id, node.level, node.title, parent_id, static_cast<std::int64_t>(i), now, now, book_id});
        if (!row) return row.failure();
        // A node without text gets no row in contents at all, rather than an empty one.
        if (!node.content.empty()) {
            // The count is unsigned but the column holds signed 64-bit integers; a larger value is
            // capped at the maximum instead of turning negative.
            auto words = static_cast<std::int64_t>(
                std::min<std::uint64_t>(node.word_count, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
            auto text = conn.exec("INSERT INTO contents (node_id, content, word_count, updated_at) VALUES (?, ?, ?, ?)",
                                  {id, node.content, words, now});
            if (!text) return text.failure();
        }
        // The fresh id becomes the parent of the next level down. A failure at any depth is passed
        // straight up, which ends the whole walk.
        if (!node.children.empty()) {
            if (auto below = insert_nodes_recursive(conn, book_id, node.children, id, now); !below) return below;
        }
    }
    return {};
}

Result<ImportedBook> confirm_import(AppState& state, const ImportPreview& preview, const std::string& title,
                                    const std::string& author) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // White space is trimmed only to decide whether a title was given. A title such as " Salt " is
    // stored with its spaces.
    ImportedBook book{utils::uuid_v4(), utils::trim_white_space(title).empty() ? preview.title : title};
    // Taken once, so the book and all of its nodes carry the same time.
    std::string now = utils::utc_now_rfc3339();
    auto written = (*pool)->transaction<bool>([&](olvane::db::Conn& conn) -> Result<bool> {
        // The book row comes first because the nodes written next name its id.
        auto inserted = db::insert_book(conn, {.id = book.book_id,
                                               .title = book.title,
                                               .author = author,
                                               .now = now,
                                               .word_goal = 0,
                                               .daily_word_goal = 0,
                                               .cover_color = kCoverColor,
                                               .master_context = import_master_context(book.title)});
        if (!inserted) return inserted.failure();
        // The title and author the writer confirmed reach every writer through the title page.
        auto page = conn.exec(
            "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, "
            "book_id, zone, subtype) VALUES (?, 'section', ?, NULL, 0, 0, 0, ?, ?, ?, 'front_matter', 'title_page')",
            {utils::uuid_v4(), std::string(kTitlePageTitle), now, now, book.book_id});
        if (!page) return page.failure();
        // Top-level nodes have no parent, hence the empty optional.
        if (auto nodes = insert_nodes_recursive(conn, book.book_id, preview.structure, std::nullopt, now); !nodes)
            return nodes.failure();
        return true;
    });
    // The new id is handed out only after the transaction has succeeded, so a caller never
    // receives the id of a book that was not stored.
    if (!written) return written.failure();
    return book;
}

// Runs the same checks and readers as preview_import but stops at the flat list of blocks, since a
// section needs no tree of parts and chapters. A manuscript's own title, author and counts are not
// returned.
Result<std::string> import_section_content(const std::string& file_path) {
    fs::path path(file_path);
    std::string ext = extension_of(path);
    auto sample = checked_sample(path);
    if (!sample) return sample.failure();
    if (sample->starts_with("%PDF")) return fail("This is a PDF file. PDF is an export-only format in Olvane Ink.");
    // The book import's readers, so a file inserted into a section holds the
    // blocks its book would; the answer is HTML whatever the file held.
    if (is_text_kind(ext)) {
        if (looks_binary(*sample))
            return fail("This file appears to be binary, not text. Please select a valid .md or .txt file.");
        auto read = read_text_file(path);
        if (!read) return read.failure();
        auto blocks = markdown_to_blocks(std::move(*read), text_options(path, ext));
        if (!blocks) return fail("Failed to read file: " + blocks.error());
        // Blank headings must be titled before rendering, because the HTML is made from the titles
        // as they stand at that moment.
        title_untitled_headings(blocks->blocks);
        return section_html(blocks->blocks);
    }
    if (ext == "docx") {
        auto headings = docx_to_headings(path);
        if (!headings) return headings.failure();
        title_untitled_headings(*headings);
        return section_html(*headings);
    }
    return fail("Unsupported file format: ." + ext + ". Supported formats: .md, .txt, .docx");
}

void register_import_commands(Dispatcher& d) {
    d.add("preview_import", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        auto file_path = a.text("filePath");
        if (!a.ok()) return a.failure();
        return json_result(preview_import(file_path));
    });
    d.add("confirm_import", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        // The preview is taken as raw JSON and decoded only once all three arguments have been
        // read without error. A preview that does not decode is then reported as a fault of the
        // "preview" argument, in the same form as the other argument errors.
        Json raw = a.value("preview");
        auto title = a.text("title");
        auto author = a.text("author");
        if (!a.ok()) return a.failure();
        auto preview = import_preview_from_json(raw);
        if (!preview) {
            a.reject("preview", preview.error());
            return a.failure();
        }
        return json_result(confirm_import(c.state, *preview, title, author));
    });
    d.add("import_section_content", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        auto file_path = a.text("filePath");
        if (!a.ok()) return a.failure();
        return json_result(import_section_content(file_path));
    });
}

}  // namespace olvane::commands::import
