#pragma once
//! The proposed book of a manuscript import: the tree the page shows and
//! sends back unchanged to create the book.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace olvane::import {

using Json = nlohmann::ordered_json;

//! One node of the proposed tree.
struct ImportNode {
    std::string level;    //!< "part", "chapter" or "section": the node's type
    std::string title;    //!< the heading as written
    std::string content;  //!< HTML of the text under the heading; may be empty
    std::uint64_t word_count = 0;  //!< words of the text under the heading itself
    std::vector<ImportNode> children;
};

//! The answer of a preview, and what creating the book reads back.
struct ImportPreview {
    std::string file_path;
    std::string title;
    std::uint64_t part_count = 0;
    std::uint64_t chapter_count = 0;
    std::uint64_t section_count = 0;
    std::uint64_t word_count = 0;
    std::vector<ImportNode> structure;
    //! Pictures of the manuscript the import leaves out (told to the writer).
    std::uint64_t pictures_left_out = 0;
    //! Equations of the manuscript, kept as their text (told to the writer).
    std::uint64_t equations = 0;
    //! Notes parts of the manuscript that could not be read, so its notes
    //! are missing (told to the writer).
    std::uint64_t notes_unreadable = 0;
    //! The author the manuscript names, empty when it names none.
    std::string author;
};

void to_json(Json& j, const ImportNode& n);
void to_json(Json& j, const ImportPreview& p);

//! Reads a preview back: every key is required and of its type, other keys
//! are ignored; a node level other than the three is refused. The error
//! names the first offending key.
Result<ImportPreview> import_preview_from_json(const Json& j);

//! Totals over a tree, recursively.
struct NodeCounts {
    std::uint64_t parts = 0;
    std::uint64_t chapters = 0;
    std::uint64_t sections = 0;
    std::uint64_t words = 0;
};
NodeCounts count_nodes(const std::vector<ImportNode>& nodes);

}  // namespace olvane::import
