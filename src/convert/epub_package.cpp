/*
 * Builds a whole EPUB 3 archive in memory from a PackageContents, and can also rewrite a finished
 * archive to change the language id in its OPF. build_package computes one list of contents
 * entries and hands it to both the NCX and the navigation document, so the two agree. The OPF is
 * built straight from the items, whose order becomes the order of the manifest and the spine. The
 * guide and the landmarks both ask start_document where reading begins. Each XML part is a pugixml
 * tree serialised to a string, and build_zip packs the strings.
 */
#include "convert/epub_package.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <sstream>

#include <pugixml.hpp>
#include <zip.h>

#include "convert/zip_archive.h"
#include "utils/text.h"

namespace olvane::convert::epub {

namespace {

constexpr const char* kOpfNs = "http://www.idpf.org/2007/opf";
constexpr const char* kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr const char* kNcxNs = "http://www.daisy.org/z3986/2005/ncx/";

std::string serialise(const pugi::xml_document& xml) {
    std::ostringstream out;
    xml.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

pugi::xml_document new_part() {
    pugi::xml_document xml;
    // pugixml writes a declaration of its own when the tree has none, but that one would not name
    // the encoding.
    auto decl = xml.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    return xml;
}

void text_element(pugi::xml_node parent, const char* name, std::string_view text) {
    append_text(parent.append_child(name), text);
}

std::string container_xml() {
    auto xml = new_part();
    auto container = xml.append_child("container");
    container.append_attribute("version") = "1.0";
    container.append_attribute("xmlns") = "urn:oasis:names:tc:opendocument:xmlns:container";
    auto rootfile = container.append_child("rootfiles").append_child("rootfile");
    // Must be the archive name build_package gives the OPF, since a reading system finds the rest
    // of the book from here.
    rootfile.append_attribute("full-path") = "OEBPS/content.opf";
    rootfile.append_attribute("media-type") = "application/oebps-package+xml";
    return serialise(xml);
}

std::string display_options_xml() {
    auto xml = new_part();
    auto platform = xml.append_child("display_options").append_child("platform");
    platform.append_attribute("name") = "*";
    auto option = platform.append_child("option");
    option.append_attribute("name") = "specified-fonts";
    option.text() = "true";
    return serialise(xml);
}

// One line of the contents. toc_entries keeps two rules on `level`: the first entry is at 1, and
// an entry is at most one deeper than the one before it. ncx_xml and nav_xml size their stacks by
// it without checking again.
struct TocEntry {
    std::string href;
    std::string title;
    int level = 1;
};

// Flattens the documents and their anchors into one list in reading order, a document ahead of its
// own anchors. Titles that clean_text reduces to nothing are left out.
std::vector<TocEntry> toc_entries(const PackageContents& c) {
    std::vector<TocEntry> out;
    const ContentDocument* first = nullptr;
    auto add = [&out](std::string href, const std::string& title, int level) {
        if (clean_text(title).empty()) return;
        // A level deeper than the one above it by more than one hangs under that one.
        const int above = out.empty() ? 0 : out.back().level;
        // The limit comes from the level already stored, not the one asked for: levels 1, 3, 3, 0
        // become 1, 2, 3, 1. As `above` is at least 0, the bounds of the clamp are never reversed.
        out.push_back({std::move(href), title, std::clamp(level, 1, above + 1)});
    };
    for (const auto& item : c.items) {
        if (!item.document) continue;
        const auto& doc = *item.document;
        if (!first) first = &doc;
        add(doc.file_name, doc.toc_title, doc.toc_level);
        for (const auto& anchor : doc.anchors) add(doc.file_name + "#" + anchor.id, anchor.toc_title, anchor.toc_level);
    }
    // A contents list may not be empty: a book of untitled pages lists its first one.
    if (out.empty() && first) out.push_back({first->file_name, c.title});
    // Still empty only when the items hold no content document at all.
    return out;
}

// Uses the same test as `add` in toc_entries, so a page counts as listed exactly when it or one of
// its anchors gets a line there. Change the two together.
bool has_entry(const ContentDocument& doc) {
    if (!clean_text(doc.toc_title).empty()) return true;
    return std::any_of(doc.anchors.begin(), doc.anchors.end(),
                       [](const Anchor& a) { return !clean_text(a.toc_title).empty(); });
}

// Where reading starts: the first body page the contents lists, past any
// untitled text before it; that text only when no body page has a title.
const ContentDocument* start_document(const PackageContents& c) {
    // The result points into c.items, and opf_xml and nav_xml compare it by address with their own
    // items, so it must come from the same PackageContents object. It is null when no item is a
    // Text page.
    const ContentDocument* first = nullptr;
    for (const auto& item : c.items) {
        if (!item.document || item.document->reference != Reference::Text) continue;
        if (has_entry(*item.document)) return &*item.document;
        if (!first) first = &*item.document;
    }
    return first;
}

// The digits of an ISBN-10 or ISBN-13 written with or without hyphens and spaces.
std::optional<std::string> isbn_digits(std::string_view isbn) {
    std::string digits;
    for (char ch : isbn) {
        // An X counts only as the tenth character: "0-8044-2957-X" gives "080442957X", and a
        // lower-case x is raised. An X anywhere else fails the whole text.
        if (ch >= '0' && ch <= '9') digits += ch;
        else if ((ch == 'X' || ch == 'x') && digits.size() == 9) digits += 'X';
        else if (ch != '-' && ch != ' ') return std::nullopt;
    }
    // Nine digits, an X and three more digits also reach length 13, so the length alone does not
    // prove an ISBN-13.
    if (digits.size() == 13 && digits.find('X') == std::string::npos) return digits;
    if (digits.size() == 10) return digits;
    return std::nullopt;
}

void property(pugi::xml_node meta, const char* name, std::string_view value) {
    auto node = meta.append_child("meta");
    node.append_attribute("property") = name;
    append_text(node, value);
}

// What a reader with a disability finds in the book, as stores and reading
// systems look it up: text throughout, pictures where there are any, headings
// and a contents list to move by, nothing that flashes or moves.
void accessibility_metadata(pugi::xml_node meta, const PackageContents& c) {
    // rfind from position 0 tests only the start of the media type. The cover image counts too, so
    // a book whose one image is its cover is described as having pictures.
    bool pictures = false;
    for (const auto& item : c.items)
        if (item.file && item.file->media_type.rfind("image/", 0) == 0) pictures = true;
    property(meta, "schema:accessMode", "textual");
    if (pictures) property(meta, "schema:accessMode", "visual");
    property(meta, "schema:accessModeSufficient", "textual");
    for (const char* feature : {"structuralNavigation", "tableOfContents", "readingOrder", "displayTransformability"})
        property(meta, "schema:accessibilityFeature", feature);
    property(meta, "schema:accessibilityHazard", "none");
    property(meta, "schema:accessibilitySummary",
             pictures ? "The text can be read aloud and restyled by the reading system. Headings and a table of "
                        "contents lead through the parts and chapters. Pictures illustrate the text and carry no "
                        "information the text does not give."
                      : "The text can be read aloud and restyled by the reading system. Headings and a table of "
                        "contents lead through the parts and chapters. The book has no pictures.");
}

// Goes through the items once to fill the manifest and collect `spine`, then writes the spine and
// the guide from that list. The `meta` handle stays in use after the metadata is done, because a
// cover found in the loop adds one more element to it.
std::string opf_xml(const PackageContents& c) {
    auto xml = new_part();
    auto package = xml.append_child("package");
    package.append_attribute("xmlns") = kOpfNs;
    package.append_attribute("version") = "3.0";
    package.append_attribute("unique-identifier") = "epub-id-1";
    set_attr(package, "xml:lang", c.language);

    auto meta = package.append_child("metadata");
    meta.append_attribute("xmlns:dc") = kDcNs;
    meta.append_attribute("xmlns:opf") = kOpfNs;
    auto id = meta.append_child("dc:identifier");
    // Must equal the unique-identifier attribute of the package element, which names the book's
    // main identifier by this id.
    id.append_attribute("id") = "epub-id-1";
    // ncx_xml writes the same string as dtb:uid; the two have to match for the NCX to belong to
    // this package.
    append_text(id, "urn:uuid:" + c.identifier);
    text_element(meta, "dc:title", c.title);
    auto lang = meta.append_child("dc:language");
    lang.append_attribute("id") = "epub-lang-0";
    append_text(lang, c.language);
    auto creator = meta.append_child("dc:creator");
    creator.append_attribute("id") = "epub-creator-0";
    append_text(creator, c.author);
    auto role = meta.append_child("meta");
    // EPUB 3 attaches details to an element through `refines`, so the part after # must be the id
    // given to dc:creator above.
    role.append_attribute("refines") = "#epub-creator-0";
    role.append_attribute("property") = "role";
    role.append_attribute("scheme") = "marc:relators";
    role.text() = "aut";
    if (!clean_text(c.description).empty()) text_element(meta, "dc:description", c.description);
    if (!clean_text(c.subject).empty()) text_element(meta, "dc:subject", c.subject);
    // An ISBN that does not parse is left out and the book is still built.
    if (auto isbn = isbn_digits(c.isbn)) {
        auto node = meta.append_child("dc:identifier");
        node.append_attribute("id") = "isbn";
        append_text(node, "urn:isbn:" + *isbn);
        auto type = meta.append_child("meta");
        type.append_attribute("refines") = "#isbn";
        type.append_attribute("property") = "identifier-type";
        type.append_attribute("scheme") = "onix:codelist5";
        // In ONIX code list 5, 15 stands for ISBN-13 and 02 for ISBN-10, the two lengths
        // isbn_digits can return.
        type.text() = isbn->size() == 13 ? "15" : "02";
    }
    if (!clean_text(c.publisher).empty()) text_element(meta, "dc:publisher", c.publisher);
    if (!clean_text(c.rights).empty()) text_element(meta, "dc:rights", c.rights);
    accessibility_metadata(meta, c);
    auto modified = meta.append_child("meta");
    modified.append_attribute("property") = "dcterms:modified";
    // pugixml copies the text, so the temporary string may end with this statement.
    modified.text() = modified_text(c.modified).c_str();
    if (!c.generator.empty()) {
        auto generator = meta.append_child("meta");
        generator.append_attribute("name") = "generator";
        set_attr(generator, "content", c.generator);
    }

    auto manifest = package.append_child("manifest");
    // Returns the new node so that a caller can add `properties` to it.
    auto item = [&](const std::string& item_id, const std::string& href, const char* type) {
        auto node = manifest.append_child("item");
        set_attr(node, "id", item_id);
        set_attr(node, "href", href);
        node.append_attribute("media-type") = type;
        return node;
    };
    // The hrefs are relative to the OPF, so they must match the names in build_package without
    // "OEBPS/". The ids matter as well: the spine's `toc` attribute refers to "ncx" and its
    // itemrefs to "nav".
    item("ncx", "toc.ncx", "application/x-dtbncx+xml");
    item("nav", "nav.xhtml", "application/xhtml+xml").append_attribute("properties") = "nav";
    item("css", "stylesheet.css", "text/css");
    // Manifest id and page of each spine entry in reading order. A null page stands for the
    // navigation document, which has no ContentDocument behind it.
    std::vector<std::pair<std::string, const ContentDocument*>> spine;
    int doc_no = 0, file_no = 0;
    bool nav_placed = false;
    for (const auto& entry : c.items) {
        // The navigation document is in the manifest already, so only a spine entry is added, and
        // only for the first such item: a second itemref to the same id would not be valid.
        if (entry.navigation && !nav_placed) {
            // The contents page where the book has one; a landmark may lead only to the reading order.
            spine.emplace_back("nav", nullptr);
            nav_placed = true;
        } else if (entry.document) {
            const std::string doc_id = "doc-" + std::to_string(++doc_no);
            item(doc_id, entry.document->file_name, "application/xhtml+xml");
            spine.emplace_back(doc_id, &*entry.document);
        } else if (entry.file) {
            // The counter moves only in the second branch, so a cover uses up no number: a cover
            // and two fonts become cover-image, file-1 and file-2. Files get no spine entry.
            auto node = item(entry.cover_image ? std::string("cover-image") : "file-" + std::to_string(++file_no),
                             entry.file->path, entry.file->media_type.c_str());
            if (entry.cover_image) {
                node.append_attribute("properties") = "cover-image";
                // Older readers find the cover through this entry.
                auto legacy = meta.append_child("meta");
                legacy.append_attribute("name") = "cover";
                legacy.append_attribute("content") = "cover-image";
            }
        }
    }

    auto spine_node = package.append_child("spine");
    spine_node.append_attribute("toc") = "ncx";
    spine_node.append_attribute("page-progression-direction") = "ltr";
    for (const auto& [doc_id, doc] : spine) set_attr(spine_node.append_child("itemref"), "idref", doc_id);
    if (!nav_placed) {
        auto nav = spine_node.append_child("itemref");
        nav.append_attribute("idref") = "nav";
        nav.append_attribute("linear") = "no";
    }

    auto guide = package.append_child("guide");
    auto toc_ref = guide.append_child("reference");
    toc_ref.append_attribute("type") = "toc";
    set_attr(toc_ref, "title", c.toc_title);
    toc_ref.append_attribute("href") = "nav.xhtml";
    // With an untitled text page followed by a titled one, the titled page is the start and the
    // untitled one is dropped below. With no titled page, the first text page is the start and is
    // the only Text page kept.
    const ContentDocument* start = start_document(c);
    for (const auto& [doc_id, doc] : spine) {
        // The contents page already has its reference above.
        if (!doc) continue;
        // Readers open the first "text" reference: untitled text is none of theirs.
        if (doc->reference == Reference::Text && doc != start && !has_entry(*doc)) continue;
        auto ref = guide.append_child("reference");
        set_attr(ref, "type", guide_type(doc->reference));
        if (!clean_text(doc->toc_title).empty()) set_attr(ref, "title", doc->toc_title);
        set_attr(ref, "href", doc->file_name);
    }
    return serialise(xml);
}

// Writes the contents as nested navPoints for readers that use the older NCX format. Entries must
// come from toc_entries, because the nesting relies on its level rules.
std::string ncx_xml(const PackageContents& c, const std::vector<TocEntry>& entries) {
    auto xml = new_part();
    auto ncx = xml.append_child("ncx");
    ncx.append_attribute("xmlns") = kNcxNs;
    ncx.append_attribute("version") = "2005-1";
    auto head = ncx.append_child("head");
    auto meta = [&](const char* name, const std::string& content) {
        auto m = head.append_child("meta");
        m.append_attribute("name") = name;
        set_attr(m, "content", content);
    };
    meta("dtb:uid", "urn:uuid:" + c.identifier);
    // Starts at 1, so even an empty list declares a valid depth.
    int depth = 1;
    for (const auto& entry : entries) depth = std::max(depth, entry.level);
    meta("dtb:depth", std::to_string(depth));
    meta("dtb:totalPageCount", "0");
    meta("dtb:maxPageNumber", "0");
    text_element(ncx.append_child("docTitle"), "text", c.toc_title);
    auto map = ncx.append_child("navMap");
    // The open navPoint of each level; an entry goes under the one a level up.
    std::vector<pugi::xml_node> open{map};
    int n = 0;
    for (const auto& entry : entries) {
        ++n;
        // open[0] is the navMap and open[k] the latest navPoint at level k. Cutting to `level`
        // elements leaves the parent last: for A at 1, then B and C at 2, the stack {map, A, B} is
        // cut to {map, A} and C goes under A. A level that jumped by two would pad the stack with
        // null nodes, and the entry would be lost.
        open.resize(std::size_t(entry.level));
        auto point = open.back().append_child("navPoint");
        open.push_back(point);
        set_attr(point, "id", "navpoint-" + std::to_string(n));
        set_attr(point, "playOrder", std::to_string(n));
        text_element(point.append_child("navLabel"), "text", entry.title);
        set_attr(point.append_child("content"), "src", entry.href);
    }
    return serialise(xml);
}

std::string nav_xml(const PackageContents& c, const std::vector<TocEntry>& entries) {
    auto xml = new_part();
    // Children are saved in the order they are appended, so this has to come after the declaration
    // and before the html element.
    xml.append_child(pugi::node_doctype).set_value("html");
    auto html = xml.append_child("html");
    html.append_attribute("xmlns") = kXhtmlNs;
    html.append_attribute("xmlns:epub") = kOpsNs;
    set_attr(html, "xml:lang", c.language);
    auto head = html.append_child("head");
    head.append_child("meta").append_attribute("charset") = "utf-8";
    text_element(head, "title", c.toc_title);
    auto generator = head.append_child("meta");
    generator.append_attribute("name") = "generator";
    generator.append_attribute("content") = "Olvane Ink";
    auto body = html.append_child("body");

    auto toc = body.append_child("nav");
    toc.append_attribute("epub:type") = "toc";
    toc.append_attribute("id") = "toc";
    toc.append_attribute("role") = "doc-toc";
    text_element(toc, "h1", c.toc_title);
    // The list of each level and the last item on it; a deeper entry opens a
    // list inside that item.
    std::vector<pugi::xml_node> lists{toc.append_child("ol")};
    pugi::xml_node last;
    for (const auto& entry : entries) {
        const std::size_t level = std::size_t(entry.level);
        // One new list is enough because a level rises by at most one. Levels 1, 2, 1 open a list
        // inside the first item, then cut `lists` back to the outer one. The first entry is at
        // level 1 and `lists` starts with one element, so `last` is set before it is used here.
        if (level > lists.size()) lists.push_back(last.append_child("ol"));
        lists.resize(level);
        last = lists.back().append_child("li");
        auto a = last.append_child("a");
        set_attr(a, "href", entry.href);
        append_text(a, entry.title);
    }

    // The contents, then one landmark per kind of page: the first page of that
    // kind. Landmarks may only lead to spine items, so the navigation document
    // is one (outside the linear reading order where the book has no contents page).
    auto landmarks = body.append_child("nav");
    landmarks.append_attribute("epub:type") = "landmarks";
    landmarks.append_attribute("id") = "landmarks";
    landmarks.append_attribute("hidden") = "hidden";
    text_element(landmarks, "h2", "Landmarks");
    auto marks = landmarks.append_child("ol");
    auto landmark = [&](std::string_view type, const std::string& href, std::string_view title) {
        auto a = marks.append_child("li").append_child("a");
        set_attr(a, "epub:type", type);
        set_attr(a, "href", href);
        append_text(a, title);
    };
    landmark("toc", "nav.xhtml", c.toc_title);
    // Holding views is fine, as landmark_type returns string literals that outlive the set.
    std::set<std::string_view> seen;
    const ContentDocument* start = start_document(c);
    for (const auto& item : c.items) {
        if (!item.document) continue;
        const auto type = landmark_type(item.document->reference);
        // Must come before the insert below: an untitled text page ahead of the start page would
        // otherwise claim "bodymatter", and the real start would then be skipped as a repeat.
        if (item.document->reference == Reference::Text && &*item.document != start) continue;
        // An empty type means the kind of page has no landmark; insert reports false for a kind
        // already listed.
        if (type.empty() || !seen.insert(type).second) continue;
        const auto& title = item.document->toc_title;
        // A page without a title (the untitled text a book opens with) goes by the book's.
        landmark(type, item.document->file_name, clean_text(title).empty() ? std::string_view(c.title) : title);
    }
    return serialise(xml);
}

std::string zip_message(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

}  // namespace

// Values for the OPF guide. They differ from the landmark names in places, such as "title-page"
// here and "titlepage" there, so the two tables cannot be merged. The switch has no default label,
// which lets a compiler warn when a new Reference is not handled.
std::string_view guide_type(Reference r) {
    switch (r) {
        case Reference::Cover: return "cover";
        case Reference::HalfTitle: return "text";
        case Reference::TitlePage: return "title-page";
        case Reference::Acknowledgements: return "acknowledgements";
        case Reference::Copyright: return "copyright";
        case Reference::Dedication: return "dedication";
        case Reference::Epigraph: return "epigraph";
        case Reference::Foreword: return "foreword";
        case Reference::Preface: return "preface";
        case Reference::FrontText: return "text";
        case Reference::Text: return "text";
    }
    return "text";
}

// Values for epub:type in the landmarks list. An empty string tells nav_xml to leave the page out.
std::string_view landmark_type(Reference r) {
    switch (r) {
        case Reference::Cover: return "cover";
        case Reference::HalfTitle: return "";
        case Reference::TitlePage: return "titlepage";
        case Reference::Acknowledgements: return "acknowledgements";
        case Reference::Copyright: return "copyright-page";
        case Reference::Dedication: return "dedication";
        case Reference::Epigraph: return "epigraph";
        case Reference::Foreword: return "foreword";
        case Reference::Preface: return "preface";
        // "Start reading" leads to the first body page, not to a review or a prologue.
        case Reference::FrontText: return "";
        case Reference::Text: return "bodymatter";
    }
    return "bodymatter";
}

// Takes 32 hex digits, or 36 characters with dashes in the standard places, and returns the
// lower-case dashed form: "ABCDEF00112233445566778899AABBCC" becomes
// "abcdef00-1122-3344-5566-778899aabbcc". Version and variant bits are not looked at.
std::optional<std::string> parse_uuid(std::string_view text) {
    std::string hex;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // One comparison rejects both a missing dash where one belongs and a dash anywhere
            // else.
            if (dash != (text[i] == '-')) return std::nullopt;
            if (!dash) hex += text[i];
        }
    } else if (text.size() == 32) {
        hex = text;
    } else {
        return std::nullopt;
    }
    // `hex` has 32 characters by now on either path, which the fixed offsets below depend on. The
    // casts to unsigned char matter because the ctype functions are undefined for negative values,
    // as bytes above 127 can be.
    for (auto& ch : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// EPUB wants dcterms:modified in UTC, in whole seconds and ending in Z, hence gmtime_r and not
// local time. The epoch gives "1970-01-01T00:00:00Z", 20 characters, which fits the buffer with
// its terminator.
std::string modified_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

Result<std::string> build_package(const PackageContents& c) {
    const auto entries = toc_entries(c);
    std::vector<ZipEntry> zip;
    // The EPUB container format requires this entry to be first and uncompressed, so that the file
    // type can be read at a fixed offset. Nothing may be added before it.
    zip.push_back({"mimetype", "application/epub+zip", true});
    zip.push_back({"META-INF/container.xml", container_xml(), false});
    zip.push_back({"META-INF/com.apple.ibooks.display-options.xml", display_options_xml(), false});
    zip.push_back({"OEBPS/stylesheet.css", clean_text(c.stylesheet), false});
    // Names are the item paths under OEBPS/, the same paths opf_xml writes as hrefs. An item that
    // only marks the place of the contents page adds nothing here, since nav.xhtml is written once
    // below.
    for (const auto& item : c.items) {
        if (item.document) zip.push_back({"OEBPS/" + item.document->file_name, item.document->xhtml, false});
        else if (item.file) zip.push_back({"OEBPS/" + item.file->path, item.file->bytes, false});
    }
    zip.push_back({"OEBPS/content.opf", opf_xml(c), false});
    zip.push_back({"OEBPS/toc.ncx", ncx_xml(c, entries), false});
    zip.push_back({"OEBPS/nav.xhtml", nav_xml(c, entries), false});
    return build_zip(zip);
}

// Unpacks the whole archive into memory, edits the OPF and packs everything again. Entries keep
// their order and their stored or compressed state, so a mimetype entry that came first and
// uncompressed is passed on that way.
Result<std::string> fix_opf_duplicate_ids(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from `bytes`, which must
    // therefore stay alive until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        const auto message = zip_message(&error);
        // A successful open hands the source to the archive, and zip_close then releases it. After
        // a failed open it still belongs to this function.
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        return fail("EPUB post-process: failed to read generated zip: " + message);
    }
    zip_error_fini(&error);

    std::vector<ZipEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        // libzip marks in `valid` which fields it filled in, so the name is used only when its
        // flag is set.
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
            // The text belongs to the archive, so it is copied before zip_close frees it.
            std::string message = zip_strerror(archive);
            zip_close(archive);
            return fail("EPUB post-process: failed to read entry " + std::to_string(i) + ": " + message);
        }
        ZipEntry entry;
        entry.name = stat.name;
        entry.stored = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE;
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        if (!file) {
            std::string message = zip_strerror(archive);
            zip_close(archive);
            return fail("EPUB post-process: failed to read entry " + std::to_string(i) + ": " + message);
        }
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) entry.bytes.append(buffer, static_cast<std::size_t>(got));
        // zip_fread returns 0 at the end of the entry and a negative value on error; the loop
        // stops on both, and this test tells them apart.
        if (got < 0) {
            std::string message = zip_file_strerror(file);
            zip_fclose(file);
            zip_close(archive);
            return fail("EPUB post-process: failed to read '" + entry.name + "': " + message);
        }
        zip_fclose(file);
        // An OPF that lossy_utf8 would alter is not valid UTF-8 and is passed on untouched.
        if (entry.name == "OEBPS/content.opf" && utils::lossy_utf8(entry.bytes) == entry.bytes) {
            static constexpr std::string_view from = "dc:language id=\"epub-creator-";
            static constexpr std::string_view to = "dc:language id=\"epub-lang-";
            std::string fixed;
            std::size_t start = 0;
            // Copies the text between matches and swaps only the prefix, so the number behind it
            // stays: dc:language id="epub-creator-0" becomes dc:language id="epub-lang-0". The
            // search text includes the element name, which leaves the id on dc:creator alone.
            for (std::size_t at; (at = entry.bytes.find(from, start)) != std::string::npos; start = at + from.size())
                fixed.append(entry.bytes, start, at - start).append(to);
            // Adds what follows the last match; without a match this is the whole file.
            fixed.append(entry.bytes, start);
            entry.bytes = std::move(fixed);
        }
        entries.push_back(std::move(entry));
    }
    // The entries hold their own copies of names and bytes, so the archive can be closed before
    // they are packed.
    zip_close(archive);
    auto rebuilt = build_zip(entries);
    if (!rebuilt) return fail("EPUB post-process: failed to finalize zip: " + rebuilt.error());
    return rebuilt;
}

}  // namespace olvane::convert::epub
