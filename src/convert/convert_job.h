#pragma once
//! A conversion job as olvane-convert reads it from a JSON file:
//!
//!   { "title": "…", "author": "…", "chapter_mode": false,
//!     "layout": { …book settings keys… } or "…settings JSON text…",
//!     "nodes": [ { "id", "type", "title", "zone", "subtype", "position",
//!                  "parent_id", "content" }, … ] }
//!
//! or, for one section on its own:
//!
//!   { "document": { "type": "doc", "content": [ … ] },
//!     "section_title": "…", "book_title": "…", "layout": … }
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/layout_settings.h"
#include "convert/typst_source.h"
#include "result.h"
#include "doc/book.h"

namespace olvane::convert {

struct ConvertJob {
    doc::Book book;  //!< the job's nodes, read
    std::string title;
    std::string author;
    bool chapter_mode = false;
    BookLayoutSettings layout;
    //! Set for a single-section job: its document, read and its pictures checked.
    std::optional<doc::Document> document;
    std::string section_title;
    std::string book_title;
};

//! Reads a job from its JSON text; a clear error for text that is no job.
Result<ConvertJob> read_convert_job(const std::string& text);

//! The Typst source of a job (book or single section).
Result<TypstSource> job_typst_source(const ConvertJob& job);

}  // namespace olvane::convert
