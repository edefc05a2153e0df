#pragma once
//! The Typst source of a whole book, one chapter of it, or one section
//! exported on its own. Pure text building: the caller compiles the result.
#include <string>
#include <vector>

#include "convert/layout_settings.h"
#include "convert/typst_source.h"
#include "result.h"
#include "doc/book.h"

namespace olvane::convert {

//! The book document: front matter in roman numerals, the body in arabic ones
//! counted from 1, chapters opening on recto pages without running head or
//! number. `chapter_mode` puts the chapter title into every running head.
//! A layout framed as a single document sets the nodes (one section) on the
//! section's own pages instead: its title over the frame's subtitle (its
//! book), no front matter, no recto openings.
//! Fails on a layout that cannot be set (trim size not greater than 0, negative margins).
Result<TypstSource> typst_book_source(const doc::Book& book, const std::string& title,
                                      const std::string& author, const BookLayoutSettings& settings,
                                      bool chapter_mode);

}  // namespace olvane::convert
