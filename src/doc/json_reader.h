#pragma once
//! Reads the editor's JSON document into the model.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "doc/document.h"
#include "result.h"

namespace olvane::doc {

//! Deepest JSON nesting (objects and arrays) a section document may have.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonReadOptions {
    //! Nesting deeper than this is an error; 0 turns the check off.
    std::size_t max_json_depth = kMaxJsonDepth;
    //! When set, blocks nested deeper than this many block levels are kept as
    //! their text only (the depth check should then be off).
    std::optional<int> flatten_below;
};

//! The model of a parsed editor document. Members of the wrong JSON type count
//! as absent; unknown node and mark types are kept as `Other`. A root without
//! a `content` array gives an empty document. Fails only on excessive nesting.
Result<Document> read_editor_json(const nlohmann::json& doc, const JsonReadOptions& options = {});

//! A section's editor document given on its own (a section exported alone):
//! fails with "AST root must have a 'content' array" when the root has no
//! `content` array, and on excessive nesting. Pictures are not checked yet.
Result<Document> read_section_document(const nlohmann::json& root);

//! The model of one stored node read as a block (a text node becomes a block
//! holding its text). Fails only on excessive nesting.
Result<Block> read_editor_block(const nlohmann::json& node, const JsonReadOptions& options = {});

//! Parses JSON text and reads it. Invalid JSON fails with "Invalid section JSON: {parser message}".
Result<Document> read_editor_json_text(std::string_view text, const JsonReadOptions& options = {});

//! Whether a JSON value nests objects and arrays deeper than `limit` levels (the
//! value itself is level 1). Iterative: safe on any depth.
bool json_deeper_than(const nlohmann::json& value, std::size_t limit);

//! Parses JSON text, failing with "Invalid section JSON: …" on invalid text and
//! "Section JSON is nested deeper than 128 levels" past `max_depth`.
Result<nlohmann::json> parse_section_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace olvane::doc
