#pragma once
//! A book as every writer reads it: its nodes in reading order, each with the
//! model of its stored content, read once per export by `build_book`.
//!
//!   Book ─ nodes: BookNode (zone, type, subtype, title, include flag)
//!                  └─ content: Section (stored form + Document), none when blank
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/document.h"
#include "result.h"

namespace olvane::doc {

//! One node row as the export queries read it, before it is ordered and read.
struct NodeRow {
    std::string id;
    std::string type;
    std::string title;
    //! "front_matter", "body" or "back_matter"; the queries supply "body" when none is stored.
    std::string zone = "body";
    std::optional<std::string> subtype;
    std::int64_t position = 0;
    std::optional<std::string> parent_id;
    std::optional<std::string> content;  //!< the live contents row, absent when there is none
    bool included = true;                //!< front matter's export switch
};

//! A section's stored content as the model of it.
struct Section {
    //! What the content was stored as. JSON-looking text that does not parse
    //! is read (and counted here) as plain text.
    StoredForm form = StoredForm::PlainText;
    Document document;
    //! The stored text, trimmed: what the HTML export's sanitiser and the
    //! backups carry through as it was written.
    std::string stored;
    //! Whether `stored` is markup that the HTML exports write as it stands
    //! (sanitised): stored HTML. Editor documents and plain text are written
    //! from their blocks.
    bool carries_markup = false;
};

struct BookNode {
    std::string id;
    std::optional<std::string> parent_id;  //!< none at the top of the tree
    std::string type;   //!< "part", "chapter" or "section"
    std::string title;
    std::string zone;   //!< "front_matter", "body" or "back_matter" (others are skipped by writers)
    std::optional<std::string> subtype;
    bool included = true;
    //! Whether the node has a contents row at all (some pages tell a missing
    //! row from a blank one).
    bool stored = false;
    //! The content, none when absent, blank or the text "null".
    std::optional<Section> content;
};

//! Whether `node`, met after the part `part_id` opened, stands in that part:
//! its parent is the part. Rows without ids (made in memory, no tree) nest
//! by their order; back matter never stands in a part.
bool in_part(const BookNode& node, const std::string& part_id);

struct Book {
    std::vector<BookNode> nodes;
    //! What the reading left out or read otherwise than stored, for the export log.
    std::vector<std::string> warnings;
};

//! Why a stored content did not read as its form.
enum class ContentErrorKind {
    NotJson,  //!< starts like the editor's JSON but does not parse
    TooDeep,  //!< JSON nested deeper than `kMaxJsonDepth`
};

struct ContentError {
    ContentErrorKind kind;
    std::string message;  //!< the reader's text ("Invalid section JSON: …", "Section JSON is nested deeper …")
};

//! One stored content read: the section (none for blank text, "null" and
//! content too deep to read) and why it did not read as stored, if so.
struct SectionRead {
    std::optional<Section> section;
    std::optional<ContentError> error;
    //! Elements of stored HTML nested too deeply to keep their shape, read as their text.
    std::size_t flattened = 0;
};

//! Reads one stored content in its stored form. Never fails: JSON that does
//! not parse is read as plain text, with the error.
SectionRead read_section(std::string_view stored);

//! A section of an editor document read elsewhere (sent by the editor, or in a job file).
Section editor_section(Document document);

//! A section of HTML as the editor sends it: its markup, trimmed, carried as
//! stored HTML is; its blocks read only when `read_blocks`.
Section html_section(std::string_view html, bool read_blocks);

//! The text a reader sees in a stored content, read as the book reads it:
//! blocks separated by line feeds (search matches against it).
std::string stored_text(std::string_view stored);

//! The book of rows already in reading order. Excluded front matter is left
//! out. Content that does not read has one policy: JSON that does not parse
//! is taken as plain text (its characters as typed, with a warning), JSON
//! nested too deeply fails the book with the reader's text, naming the node.
Result<Book> build_book(std::vector<NodeRow> rows);

//! One node read as `build_book` reads it; warnings are appended to `warnings`.
Result<BookNode> read_book_node(NodeRow row, std::vector<std::string>& warnings);

}  // namespace olvane::doc
