#pragma once
//! Typst source to a PDF file on disk, through the Typst worker.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


#include "convert/layout_settings.h"
#include "convert/typst_source.h"
#include "result.h"
#include "doc/book.h"

namespace olvane::convert {

struct PdfCompileOptions {
    //! Past this the worker is killed and the export fails; the next job
    //! starts a fresh worker.
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    //! worker.js; empty: `find_typst_worker_script` of the resource folder.
    std::filesystem::path worker_script;
};

//! Compiles `source` with the fonts of `{resource_dir}/fonts` (the system's
//! when there are none) and writes the PDF to `output` through a temporary
//! file in the same folder, so a failure leaves an existing file untouched.
//! Errors start with "[pdf/typst-compile] ", "[pdf/render] " or "[pdf/write] ".
//! Compiler warnings go to standard error.
Status compile_typst_pdf(const TypstSource& source, const std::optional<std::filesystem::path>& resource_dir,
                         const std::filesystem::path& output, const PdfCompileOptions& options = {});

//! Blanks out the catalogue's "/Suspects false" (the default), which poppler
//! reports as a syntax error; every offset of the file stays where it was.
void drop_false_suspects(std::string& pdf);

//! One line for the export log per node whose title or text holds characters
//! no font of `{resource_dir}/fonts` covers ("Section \"…\": no shipped font
//! has U+1F600 (…); …"): the PDF shows them as empty boxes.
std::vector<std::string> uncovered_text_warnings(const doc::Book& book,
                                                 const std::optional<std::filesystem::path>& resource_dir);

//! A book, one chapter of it with `chapter_mode`, or a section in a layout
//! framed as a single document, to a PDF file.
Status nodes_to_typst_pdf(const doc::Book& book, const std::string& title,
                          const std::string& author, const std::filesystem::path& output,
                          const std::optional<std::filesystem::path>& resource_dir,
                          const BookLayoutSettings& layout, bool chapter_mode);

}  // namespace olvane::convert
