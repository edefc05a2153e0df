/*
 * Builds DOCX files in memory by wrapping snippets of WordprocessingML in the required parts and
 * zipping them. The helpers nest: run() goes into para(), paragraphs joined together form the body
 * for make_docx(), and the results of styles_xml() or numbering_xml() are passed as extra parts
 * under their names. Strings are inserted unescaped, so callers supply valid XML, writing an
 * ampersand as an entity, and can equally supply broken XML on purpose.
 */
#pragma once
// Small DOCX packages built from their XML parts, for the reader's tests.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace olvane::testing {

using DocxParts = std::vector<std::pair<std::string, std::string>>;

//! The bytes of a ZIP archive holding `parts` (name, content) in order,
//! deflated unless `store` is set.
inline std::string make_zip(const DocxParts& parts, bool store = false) {
    auto path = std::filesystem::temp_directory_path() /
                ("olvane-docx-" + std::to_string(reinterpret_cast<std::uintptr_t>(&parts)) + "-" +
                 std::to_string(std::rand()) + ".zip");
    int error = 0;
    // ZIP_TRUNCATE discards the content of a file that already has this name, so old entries
    // cannot slip into the archive.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : parts) {
        // libzip keeps a pointer to the content and does not copy it; the final 0 tells it not to
        // free the memory. The strings in parts must therefore stay unchanged until zip_close()
        // returns.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // A repeated name replaces the earlier entry instead of failing, so an extra
        // word/document.xml given to make_docx() takes the place of the generated one.
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("zip_file_add failed");
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    // The entries are compressed and written at this point, so the file cannot be read back any
    // earlier.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(path);
    return bytes;
}

inline constexpr const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

//! word/document.xml around `body` (the children of w:body).
inline std::string document_xml(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"") + kWordNs +
           "\"><w:body>" + body + "</w:body></w:document>";
}

//! word/styles.xml with the given w:style elements.
inline std::string styles_xml(const std::string& styles) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles xmlns:w=\"") + kWordNs + "\">" + styles +
           "</w:styles>";
}

//! word/numbering.xml defining the given numbering ids.
inline std::string numbering_xml(const std::vector<std::string>& ids) {
    std::string nums;
    // Every id refers to the same abstract numbering 0, which defines no levels; ids "1" and "2"
    // give two lists without any format details.
    for (const auto& id : ids) nums += "<w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"0\"/></w:num>";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:numbering xmlns:w=\"") + kWordNs +
           "\"><w:abstractNum w:abstractNumId=\"0\"/>" + nums + "</w:numbering>";
}

//! A minimal package: the root relationships and the main part, plus extras.
inline std::string make_docx(const std::string& body, DocxParts extra = {}) {
    DocxParts parts = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", document_xml(body)},
    };
    // Extras follow the three fixed parts in the order given.
    for (auto& p : extra) parts.push_back(std::move(p));
    return make_zip(parts);
}

//! One paragraph: optional paragraph properties and its runs' XML.
inline std::string para(const std::string& ppr, const std::string& runs) {
    // With empty properties the w:pPr element is left out altogether, not written empty; run()
    // treats w:rPr the same way.
    return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
inline std::string run(const std::string& text, const std::string& rpr = "") {
    // xml:space="preserve" keeps spaces at the edges, so a run like "one " does not lose its gap
    // to the next run.
    return "<w:r>" + (rpr.empty() ? std::string() : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
           text + "</w:t></w:r>";
}
inline std::string styled(const std::string& style, const std::string& text) {
    return para("<w:pStyle w:val=\"" + style + "\"/>", run(text));
}

}  // namespace olvane::testing
