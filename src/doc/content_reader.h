#pragma once
//! Reads a section's stored content, in whichever of the three forms it is.
#include <string_view>

#include "doc/document.h"
#include "doc/json_reader.h"
#include "result.h"

namespace olvane::doc {

//! The stored form of a content text, by its first non-blank character.
StoredForm stored_form(std::string_view content);

//! The model of a stored content: JSON (invalid or too deep JSON fails), HTML
//! or plain text.
Result<Document> read_content(std::string_view content, const JsonReadOptions& options = {});

}  // namespace olvane::doc
