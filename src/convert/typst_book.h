#pragma once
//! The Typst source of a whole book (or one chapter of it), and of one section
//! exported on its own. Pure text building: the caller compiles the result.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/layout_settings.h"
#include "convert/typst_source.h"
#include "result.h"
#include "doc/book.h"

namespace olvane::convert {

//! The book document: front matter in roman numerals, the body in arabic ones
//! counted from 1, chapters opening on recto pages without running head or
//! number. `chapter_mode` puts the chapter title into every running head.
//! Fails on a layout that cannot be set (trim size not greater than 0, negative margins).
Result<TypstSource> typst_book_source(const doc::Book& book, const std::string& title,
                                      const std::string& author, const BookLayoutSettings& settings,
                                      bool chapter_mode);

//! One editor document on its own pages, under its section title. Fails when
//! the root has no `content` array ("AST root must have a 'content' array"),
//! on too deep nesting and on a layout that cannot be set.
Result<TypstSource> typst_document_source(const nlohmann::json& doc, const std::string& section_title,
                                          const std::string& book_title, const BookLayoutSettings& settings);
//! The same of a document already read (its pictures checked); fails only on
//! a layout that cannot be set.
Result<TypstSource> typst_document_source(const doc::Document& document, const std::string& section_title,
                                          const std::string& book_title, const BookLayoutSettings& settings);

}  // namespace olvane::convert
