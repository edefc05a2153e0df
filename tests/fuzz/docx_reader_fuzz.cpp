// Feeds arbitrary bytes to the DOCX reader as a package, and the same bytes
// as the main part of a valid package, through both conversions.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/docx_reader.h"

using namespace olvane::import;

namespace {

// A package whose word/document.xml holds `xml`, built in memory.
std::string package_with(std::string_view xml) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_t* part = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    zip_file_add(archive, "word/document.xml", part, 0);
    zip_close(archive);
    std::string bytes;
    if (zip_source_open(buffer) == 0) {
        char chunk[8192];
        zip_int64_t n;
        while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DocxLimits limits;
    limits.max_part_bytes = 8u << 20;
    limits.max_total_bytes = 16u << 20;
    (void)docx_bytes_to_markdown(bytes, limits);
    if (!bytes.empty() && bytes.front() == '<') {
        std::string package = package_with(bytes);
        (void)docx_bytes_to_markdown(package, limits);
        (void)docx_bytes_to_html(package, limits);
        if (auto blocks = docx_bytes_to_headings(package, limits)) (void)build_import_tree(std::move(*blocks));
    } else {
        (void)docx_bytes_to_html(bytes, limits);
    }
    return 0;
}
