/*
 * Builds a ZIP archive wholly in memory. Entry names are checked first, then each entry is added
 * to a libzip archive whose output goes to a growable buffer, and after the close the finished
 * bytes are read back from that buffer. Names are refused before libzip is touched, so those
 * failures have nothing to release; later failures must release both the archive and the buffer.
 */
#include "convert/zip_archive.h"

#include <set>

#include <zip.h>

namespace olvane::convert {

namespace {

bool safe_entry_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    // The bound includes name.size() so that a trailing slash is caught: for "a/" the second pass
    // starts at 2, finds an empty part and refuses the name.
    while (start <= name.size()) {
        const auto end = name.find('/', start);
        const auto part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

std::string zip_message(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

}  // namespace

Result<std::string> build_zip(const std::vector<ZipEntry>& entries) {
    std::set<std::string> names;
    for (const auto& entry : entries) {
        if (!safe_entry_name(entry.name)) return fail("Invalid archive entry name \"" + entry.name + "\"");
        if (!names.insert(entry.name).second) return fail("Duplicate archive entry \"" + entry.name + "\"");
    }

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        const auto message = zip_message(&error);
        zip_error_fini(&error);
        return fail("Cannot create archive: " + message);
    }
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        const auto message = zip_message(&error);
        // A failed open leaves the buffer with the caller, so it is freed here.
        zip_source_free(buffer);
        zip_error_fini(&error);
        return fail("Cannot create archive: " + message);
    }
    zip_error_fini(&error);
    // The archive now owns the first reference and drops it on close or discard. This second one
    // is released by hand on each path below.
    zip_source_keep(buffer);  // the bytes are read back after zip_close

    auto abandon = [&](const std::string& what) -> Result<std::string> {
        std::string message = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return fail("Cannot create archive: " + message);
    };

    for (const auto& entry : entries) {
        // The entry bytes are only read in zip_close, and `entries` outlives it.
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        if (!data) return abandon(entry.name);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source passes to the archive only when the add succeeds; after that, freeing it
            // here would be a double free.
            zip_source_free(data);
            return abandon(entry.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                     entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            return abandon(entry.name);
    }
    // A failed close leaves the archive open, so it can still be discarded.
    if (zip_close(archive) != 0) return abandon("close");

    std::string bytes;
    zip_stat_t stat;
    if (zip_source_open(buffer) != 0) {
        zip_source_free(buffer);
        return fail("Cannot read back archive");
    }
    if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) bytes.resize(stat.size);
    zip_int64_t got = bytes.empty() ? 0 : zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (got < 0 || static_cast<zip_uint64_t>(got) != bytes.size()) return fail("Cannot read back archive");
    return bytes;
}

}  // namespace olvane::convert
