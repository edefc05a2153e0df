#pragma once
//! Typst source to a PDF file on disk, through the Typst worker.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "convert/typst_source.h"
#include "result.h"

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

//! The file extension an image's bytes call for ("png", "jpg", "gif",
//! "webp", "svg"), or nothing when they are none of these.
std::optional<std::string> sniff_image_extension(std::string_view bytes);

}  // namespace olvane::convert
