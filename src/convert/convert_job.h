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
//!
//! An optional "epub" object gives a book's package facts ("language",
//! "book_id", "isbn", "description", "subject", "front_cover", "back_cover").
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/export_job.h"
#include "convert/layout_settings.h"
#include "convert/typst_source.h"
#include "result.h"
#include "doc/book.h"

namespace olvane::convert {

//! Reads a job from its JSON text into the export job every writer reads:
//! a book's nodes (a chapter's with "chapter_mode"), or one section on its
//! own. Cover paths of the "epub" object are taken relative to `base_dir`.
//! The format and the output are the caller's. A clear error for text that is no job.
Result<ExportJob> read_convert_job(const std::string& text, const std::filesystem::path& base_dir = {});

//! The Typst source of a job (book, chapter or single section).
Result<TypstSource> job_typst_source(const ExportJob& job);

}  // namespace olvane::convert
