#pragma once
//! The in-memory model of one section's content, whatever form it was stored in
//! (editor JSON document, HTML fragment or plain text). Readers in this folder
//! build it; every writer (HTML, Typst, DOCX, RTF, EPUB, word counts) reads it.
//!
//!   Document ─ blocks: Block (paragraph, heading, list, quote, image, break, …)
//!                       ├─ inlines: Inline (text with Marks, hard break)
//!                       └─ children: Block (quotations, lists and their items)
#include <vector>

#include "doc/block.h"
#include "doc/front_matter.h"
#include "doc/inline.h"
#include "doc/mark.h"

namespace olvane::doc {

//! The form a section's content was stored in, told by its first non-blank character.
enum class StoredForm {
    EditorJson,  //!< "{"
    Html,        //!< "<"
    PlainText,   //!< anything else, or nothing
};

struct Document {
    std::vector<Block> blocks;
};

//! The plain text of a document as a reader sees it: blocks separated by line
//! feeds, hard breaks as line feeds.
std::string document_text(const Document& document);

}  // namespace olvane::doc
