#pragma once
//! The EPUB 3 container: package document, navigation document, NCX and the
//! ZIP archive ("mimetype" first and stored), every XML part built with
//! pugixml; and the fix-up every generated package goes through.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/epub_render.h"
#include "result.h"

namespace olvane::convert::epub {

//! What a content document is to reading systems (guide entry and landmark).
enum class Reference {
    Cover,
    HalfTitle,
    TitlePage,
    Acknowledgements,
    Copyright,
    Dedication,
    Epigraph,
    Foreword,
    Preface,
    FrontText,  //!< another front-matter page (reviews, prologue): no landmark of its own
    Text
};

//! A place inside a content document that has an entry of its own in the
//! contents (a section of a chapter): the entry leads to "file#id".
struct Anchor {
    std::string id;         //!< the element's id, unique in its document
    std::string toc_title;  //!< empty: no entry
    int toc_level = 2;
};

struct ContentDocument {
    std::string file_name;  //!< inside "OEBPS"
    std::string toc_title;  //!< empty: in the spine, not in the contents
    std::string xhtml;
    Reference reference = Reference::Text;
    int toc_level = 1;  //!< depth in the contents: 1 parts (or chapters of a book without parts), 2 below…
    std::vector<Anchor> anchors{};  //!< entries after the document's own, in reading order
};

//! One entry of the package in the order it is added: a content document or a file.
struct PackageItem {
    std::optional<ContentDocument> document;
    std::optional<EpubImage> file;
    bool cover_image = false;  //!< the file is the cover picture
    bool navigation = false;   //!< the navigation document's place in the reading order
};

//! The name of the navigation document and the NCX's title.
inline constexpr const char* kTocTitle = "Table Of Contents";

struct PackageContents {
    std::string title;
    std::string author;
    std::string language = "en";
    std::string generator;    //!< empty: no generator entry
    std::string identifier;   //!< a UUID, lower-case hyphenated
    std::string description;  //!< empty: none
    std::string subject;      //!< empty: none
    std::string isbn;         //!< empty: none; else written as a second identifier
    std::string publisher;    //!< empty: none
    std::string rights;       //!< empty: none
    std::string stylesheet;
    std::string toc_title = kTocTitle;  //!< the book's contents page title where it has one
    std::vector<PackageItem> items;
    std::chrono::system_clock::time_point modified = std::chrono::system_clock::now();
};


//! The guide `type` and landmark `epub:type` of a reference (empty: no landmark).
std::string_view guide_type(Reference reference);
std::string_view landmark_type(Reference reference);

//! A book id as the lower-case hyphenated UUID it spells, if it is one.
std::optional<std::string> parse_uuid(std::string_view text);

//! "2026-12-16T05:55:38Z"
std::string modified_text(std::chrono::system_clock::time_point when);

//! Every part of the package and the archive bytes. Fails when two entries
//! share a name or the archive cannot be built.
Result<std::string> build_package(const PackageContents& contents);

//! Rewrites a generated package: the same entries in the same order with the
//! same compression, the language elements of "OEBPS/content.opf" given ids
//! of their own ("epub-lang-N") where they shared the creator's.
Result<std::string> fix_opf_duplicate_ids(std::string_view bytes);

}  // namespace olvane::convert::epub
