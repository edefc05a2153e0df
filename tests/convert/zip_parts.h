#pragma once
// Reads back the ZIP packages (DOCX, EPUB) the tests make, and checks their XML parts.
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "convert/pdf_tools.h"

namespace olvane::testing {

//! The entries of a ZIP archive, in archive order: name, bytes, stored flag.
struct ZipPart {
    std::string name;
    std::string bytes;
    bool stored = false;
    std::time_t mtime = 0;
};

inline std::vector<ZipPart> unzip_parts(const std::string& bytes) {
    std::vector<ZipPart> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (src) zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ZipPart part;
        part.name = st.name;
        part.stored = st.comp_method == ZIP_CM_STORE;
        part.mtime = st.mtime;
        part.bytes.resize(st.size);
        if (zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(f, part.bytes.data(), part.bytes.size());
            zip_fclose(f);
        }
        out.push_back(std::move(part));
    }
    zip_close(archive);
    return out;
}

//! The entries as name and bytes; a test failure when the bytes are no archive.
inline std::vector<std::pair<std::string, std::string>> unzip(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto parts = unzip_parts(bytes);
    if (parts.empty()) ADD_FAILURE() << "not a ZIP archive";
    for (const auto& part : parts) out.emplace_back(part.name, part.bytes);
    return out;
}

//! The XML parts of a DOCX or EPUB package (everything but "mimetype",
//! stylesheets and pictures other than SVG) checked by one xmllint call;
//! empty when all are well-formed, else the names of the parts written for a look.
inline std::string xmllint_parts(const std::string& package_bytes, const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    std::vector<std::string> argv = {"xmllint", "--noout"};
    std::string names;
    for (const auto& part : unzip_parts(package_bytes)) {
        const auto& n = part.name;
        const bool xml = n.ends_with(".xml") || n.ends_with(".xhtml") || n.ends_with(".opf") || n.ends_with(".ncx") ||
                         n.ends_with(".svg") || n.ends_with(".rels");
        if (!xml) continue;
        const auto path = scratch / (std::to_string(argv.size()) + ".xml");
        std::ofstream(path, std::ios::binary) << part.bytes;
        argv.push_back(path.string());
        names += n + " ";
    }
    if (argv.size() == 2) return "no XML parts";
    if (!run_tool(argv)) return "xmllint rejected one of: " + names + "(in " + scratch.string() + ")";
    std::filesystem::remove_all(scratch);
    return {};
}

}  // namespace olvane::testing
