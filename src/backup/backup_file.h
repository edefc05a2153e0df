#pragma once
//! The single-file backup: its writer and its reader. The line rules are a
//! contract between the two: the headings that cut the file into nodes, and
//! the guard that keeps a stored text's own lines from being read as such
//! headings. Files of every earlier version read as they did.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/book.h"

namespace olvane::backup {

//! The header line of files whose texts are guarded. Files without it were
//! written before the guard and are read as they stand.
inline constexpr std::string_view kGuardedFormat = "format: 2";

//! The header key of the line that lists the node id of every heading of
//! the file, in file order, so that a restore finds a renamed node. Readers
//! that do not know it skip it with the rest of the header.
inline constexpr std::string_view kNodeIdsKey = "nodes:";

//! Appends `id` to a "nodes:" line: a space, then the id with "%", blanks
//! and control characters as "%XX", so that every id stays one field.
void append_node_id(std::string& line, std::string_view id);

//! A title or header value as one line: line breaks read as spaces, trimmed.
//! The restore matches nodes by this form of their titles.
std::string one_line(std::string_view value);

//! Appends `stored` line by line; a line that begins with "#" after any
//! number of backslashes gets one backslash more, so that no line of it
//! opens a node, and the restore takes the backslash off again.
void append_guarded(std::string& out, std::string_view stored);

//! What the header block of a backup file names.
struct BackupHeader {
    std::string title;
    std::string author;
    std::string created_at;
    std::string trigger;
};

//! The single-file backup text: front matter, the title, then every part,
//! chapter and section of `book` in the order given as "##"/"###"/"####"
//! headings, each followed by the node's stored text (trimmed) as it was
//! written, so that a restore puts back exactly what was stored.
std::string write_backup_file(const doc::Book& book, const BackupHeader& header);

//! One node's text as the file holds it.
struct NodeText {
    std::string type;  //!< "part", "chapter" or "section", by the heading's level
    std::string title;
    std::string body;  //!< trimmed
    //! The node's id, when the header lists one for every heading.
    std::optional<std::string> id;
};

//! The texts of a file body (after its header): each "## ", "### " and
//! "#### " line opens a node's text, which runs to the next of these lines;
//! lines before the first are dropped. `guarded` undoes `append_guarded` and
//! keeps carriage returns, which only the stored texts can hold.
std::vector<NodeText> read_node_texts(std::string_view text, bool guarded);

//! A whole backup file: the header block (when there is one) tells whether
//! its texts are guarded and may list the nodes' ids, the rest is read by
//! `read_node_texts`. Ids are given only when there is one per heading: a
//! file edited by hand since falls back to the titles.
std::vector<NodeText> read_backup_file(std::string_view file);

}  // namespace olvane::backup
