#pragma once
//! Reads a plain-text section into the model.
#include <string_view>

#include "doc/document.h"

namespace olvane::doc {

//! Pieces between runs of two or more line feeds become blocks: "# " to "#### "
//! headings, every other piece a paragraph with a hard break per line feed. The
//! text is taken literally. Blank text gives an empty document.
Document read_plain_text(std::string_view text);

}  // namespace olvane::doc
