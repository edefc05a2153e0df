#pragma once
//! Turns a `docx::Document` into the parts of a WordprocessingML package
//! (document, styles, numbering, settings, headers, footers, relationships,
//! content types) and packs them into a ".docx" ZIP archive.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "convert/docx_document.h"
#include "convert/zip_archive.h"
#include "result.h"

namespace olvane::convert::docx {

//! The text with what XML 1.0 cannot hold removed: invalid UTF-8 becomes
//! U+FFFD, control characters other than tab, line feed and carriage return
//! and the non-characters U+FFFE and U+FFFF are dropped.
std::string xml_text(std::string_view text);

//! Every part of the package, "[Content_Types].xml" first. Never fails.
std::vector<ZipEntry> docx_parts(const Document& document);

//! The ".docx" archive bytes.
Result<std::string> pack_docx(const Document& document);

//! Packs the document and writes it to `path` (replacing a file there).
Status write_docx_file(const Document& document, const std::filesystem::path& path);

}  // namespace olvane::convert::docx
