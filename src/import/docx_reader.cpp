#include "import/docx_reader.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "import/manuscript_file.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::import {

namespace {

using utils::escape_html;
using utils::trim_white_space;

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kStrictMainNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr const char* kTooLarge = "the document is too large";

// ---- the package ----

class Package {
public:
    static Result<Package> open(std::string_view bytes, const DocxLimits& limits) {
        // libzip reads zero bytes as an archive without entries.
        if (bytes.empty()) return fail("not a ZIP package (the file is empty)");
        // Word keeps a document it encrypts with a password in a compound file, not a ZIP package.
        if (bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
            static constexpr char kEncrypted[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
            if (bytes.find(std::string_view(kEncrypted, sizeof kEncrypted - 1)) != std::string_view::npos)
                return fail(
                    "the document is protected with a password. Remove the password in Word (File, Info, Protect "
                    "Document) and import it again");
            return fail("not a ZIP package (this is an older Word document: save it as .docx and import it again)");
        }
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (!source) return fail(zip_message(&error));
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive) {
            zip_source_free(source);
            std::string why = zip_message(&error);
            return fail("not a ZIP package (" + why + ")");
        }
        Package package(archive, limits);
        zip_int64_t entries = zip_get_num_entries(archive, 0);
        if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries)
            return fail(fmt::format("the package has more than {} entries", limits.max_entries));
        return package;
    }

    Package(Package&& other) noexcept : archive_(other.archive_), limits_(other.limits_), read_(other.read_) {
        other.archive_ = nullptr;
    }
    Package(const Package&) = delete;
    ~Package() {
        if (archive_) zip_discard(archive_);
    }

    //! The inflated part, nothing when the package has no such entry.
    Result<std::optional<std::string>> part(const std::string& name) {
        zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0) index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return std::optional<std::string>();
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (!file) return fail(fmt::format("cannot open {} ({})", name, zip_strerror(archive_)));
        std::string out;
        std::vector<char> chunk(1 << 16);
        std::uint64_t part_cap = limits_.max_part_bytes;
        std::optional<Error> failure;
        while (true) {
            zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
            if (n < 0) {
                failure = fail(fmt::format("cannot inflate {} ({})", name, zip_file_strerror(file)));
                break;
            }
            if (n == 0) break;
            out.append(chunk.data(), static_cast<std::size_t>(n));
            if (out.size() > part_cap || read_ + out.size() > limits_.max_total_bytes) {
                failure = fail(kTooLarge);
                break;
            }
        }
        zip_fclose(file);
        if (failure) return *failure;
        read_ += out.size();
        return std::optional<std::string>(std::move(out));
    }

private:
    Package(zip_t* archive, const DocxLimits& limits) : archive_(archive), limits_(limits) {}
    static std::string zip_message(zip_error_t* error) {
        std::string text = zip_error_strerror(error);
        zip_error_fini(error);
        return text;
    }
    zip_t* archive_;
    DocxLimits limits_;
    std::uint64_t read_ = 0;
};

Result<pugi::xml_document> parse_xml(const std::string& name, const std::string& text) {
    pugi::xml_document doc;
    // Whitespace-only text must survive: a run of a single space is text.
    auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!parsed) return fail(fmt::format("{} is not well-formed XML ({} at offset {})", name, parsed.description(), parsed.offset));
    return doc;
}

// "word/document.xml" + "../media/x" → "media/x"; a leading "/" is the package root.
std::string resolve_target(const std::string& base_dir, std::string target) {
    std::string path = !target.empty() && target.front() == '/' ? target.substr(1) : base_dir + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string piece = path.substr(start, slash - start);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string local_name(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Relationship type (its last path piece) → target, from one .rels part.
Result<std::map<std::string, std::string>> relationships(Package& package, const std::string& rels_name,
                                                         const std::string& base_dir) {
    std::map<std::string, std::string> out;
    auto text = package.part(rels_name);
    if (!text) return text.failure();
    if (!*text) return out;
    auto doc = parse_xml(rels_name, **text);
    if (!doc) return doc.failure();
    for (auto rel : doc->document_element().children()) {
        if (local_name(rel.name()) != "Relationship") continue;
        if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
        std::string type = rel.attribute("Type").value();
        auto slash = type.rfind('/');
        std::string kind = slash == std::string::npos ? type : type.substr(slash + 1);
        if (!out.count(kind)) out[kind] = resolve_target(base_dir, rel.attribute("Target").value());
    }
    return out;
}

// ---- the WordprocessingML names, with the prefix the document uses ----

struct Names {
    std::string prefix;  // "w:" or empty
    std::string body, p, r, t, br, cr, tab, ptab, noBreakHyphen, sym, tbl, tr, tc, sdt, sdtContent, sdtPr, sdtEndPr,
        docPartObj, docPartGallery, ins, del, moveFrom, moveTo, hyperlink, smartTagPr, customXmlPr, pPr, pStyle, numPr,
        numId, ilvl, outlineLvl, framePr, dropCap, rPr, rStyle, b, i, u, val, id, char_, font, style, styleId, type,
        name, basedOn, num, abstractNum, abstractNumId, lvl, numFmt, start, lvlOverride, startOverride, numStyleLink,
        styleLink, footnoteReference, endnoteReference, footnote, endnote, drawing, pict, object, rFonts, ascii, hAnsi,
        pageBreakBefore, fldChar, instrText, fldSimple;

    explicit Names(const std::string& ns_prefix) {
        prefix = ns_prefix.empty() ? std::string() : ns_prefix + ":";
        auto n = [&](const char* local) { return prefix + local; };
        body = n("body"), p = n("p"), r = n("r"), t = n("t"), br = n("br"), cr = n("cr"), tab = n("tab");
        ptab = n("ptab"), noBreakHyphen = n("noBreakHyphen"), sym = n("sym"), tbl = n("tbl"), tr = n("tr"), tc = n("tc");
        sdt = n("sdt"), sdtContent = n("sdtContent"), sdtPr = n("sdtPr"), sdtEndPr = n("sdtEndPr");
        docPartObj = n("docPartObj"), docPartGallery = n("docPartGallery"), ins = n("ins"), del = n("del");
        moveFrom = n("moveFrom"), moveTo = n("moveTo"), hyperlink = n("hyperlink"), smartTagPr = n("smartTagPr");
        customXmlPr = n("customXmlPr"), pPr = n("pPr"), pStyle = n("pStyle"), numPr = n("numPr"), numId = n("numId");
        ilvl = n("ilvl"), outlineLvl = n("outlineLvl"), framePr = n("framePr"), dropCap = n("dropCap"), rPr = n("rPr");
        rStyle = n("rStyle"), b = n("b"), i = n("i"), u = n("u"), val = n("val"), id = n("id"), char_ = n("char");
        font = n("font"), style = n("style"), styleId = n("styleId"), type = n("type"), name = n("name");
        basedOn = n("basedOn"), num = n("num"), abstractNum = n("abstractNum"), abstractNumId = n("abstractNumId");
        lvl = n("lvl"), numFmt = n("numFmt"), start = n("start"), lvlOverride = n("lvlOverride");
        startOverride = n("startOverride"), numStyleLink = n("numStyleLink"), styleLink = n("styleLink");
        footnoteReference = n("footnoteReference"), endnoteReference = n("endnoteReference"), footnote = n("footnote");
        endnote = n("endnote"), drawing = n("drawing"), pict = n("pict"), object = n("object");
        rFonts = n("rFonts"), ascii = n("ascii"), hAnsi = n("hAnsi");
        pageBreakBefore = n("pageBreakBefore"), fldChar = n("fldChar"), instrText = n("instrText");
        fldSimple = n("fldSimple");
    }

    //! Whether the element is one of WordprocessingML's own.
    bool owns(const pugi::xml_node& n) const {
        std::string_view name = n.name();
        if (prefix.empty()) return name.find(':') == std::string_view::npos;
        return name.starts_with(prefix);
    }
};

// The prefix bound to the WordprocessingML namespace on the root element.
std::string main_prefix(const pugi::xml_node& root) {
    for (auto attr : root.attributes()) {
        std::string_view name = attr.name(), value = attr.value();
        if (value != kMainNs && value != kStrictMainNs) continue;
        if (name == "xmlns") return "";
        if (name.starts_with("xmlns:")) return std::string(name.substr(6));
    }
    std::string_view name = root.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? "" : std::string(name.substr(0, colon));
}

// The deepest element nesting below `node`, without recursion.
bool deeper_than(const pugi::xml_node& node, std::size_t limit) {
    struct Frame {
        pugi::xml_node node;
        std::size_t depth;
    };
    std::vector<Frame> stack{{node, 0}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        for (auto child = f.node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            if (f.depth + 1 > limit) return true;
            stack.push_back({child, f.depth + 1});
        }
    }
    return false;
}

// An unsigned decimal number: digits only, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string ascii_lower(std::string_view s) { return utils::lower_ascii(s); }

// A level from the style id's name: "Heading1", "heading 2", "3".
std::optional<int> level_from_style_id(std::string_view id) {
    std::string s = ascii_lower(id);
    std::string_view r = s;
    while (r.starts_with("heading")) r.remove_prefix(7);
    while (r.starts_with(' ')) r.remove_prefix(1);
    if (r.size() != s.size() && !r.empty()) {
        if (auto n = unsigned_number(r)) return static_cast<int>(std::clamp<std::uint64_t>(*n, 1, 6));
    }
    if (auto n = unsigned_number(trim_white_space(s)); n && *n >= 1 && *n <= 6) return static_cast<int>(*n);
    return std::nullopt;
}

std::optional<std::uint64_t> outline_value(const pugi::xml_node& ppr, const Names& w) {
    auto lvl = ppr.child(w.outlineLvl.c_str());
    if (!lvl) return std::nullopt;
    auto v = unsigned_number(lvl.attribute(w.val.c_str()).value());
    if (!v) return std::nullopt;
    return std::min<std::uint64_t>(*v, 9);
}

// A switch of a run property: absent, or on unless its value turns it off.
std::optional<bool> switch_value(const pugi::xml_node& element, const Names& w) {
    if (!element) return std::nullopt;
    auto value = element.attribute(w.val.c_str());
    if (!value) return true;
    std::string v = ascii_lower(value.value());
    return v != "false" && v != "0" && v != "off" && v != "none";
}

// The font a run's properties give its Latin text; empty when they give none.
std::string run_font_of(const pugi::xml_node& rpr, const Names& w) {
    auto fonts = rpr.child(w.rFonts.c_str());
    std::string font = fonts.attribute(w.ascii.c_str()).value();
    return font.empty() ? fonts.attribute(w.hAnsi.c_str()).value() : font;
}

// What a style gives its paragraphs or runs.
struct Style {
    std::string based_on;
    std::string name;                      // lower-cased
    std::optional<std::uint64_t> outline;  // below 9: a heading's outline level
    std::optional<std::string> num_id;     // its numbering, when it has one
    std::optional<std::uint64_t> num_level;
    std::optional<bool> bold, italic, underline;
    std::string font;  // the font of its Latin text, empty when it sets none
    std::optional<bool> page_break_before;
};

// One level of a list definition.
struct ListLevel {
    bool ordered = false;
    std::string type;  // the HTML list type of letters and Roman numerals
    std::int64_t start = 1;
};

struct AbstractList {
    std::vector<ListLevel> levels;  // by level, at most 9
    std::string style_link, num_style_link;
};

struct ListInstance {
    std::string abstract_id;
    std::map<std::uint64_t, std::int64_t> start_override;
};

struct Numbering {
    std::map<std::string, AbstractList> abstracts;
    std::map<std::string, ListInstance> nums;
};

// The character a byte of the Symbol font's own encoding stands for; 0
// where the font has none.
char32_t symbol_font_char(std::uint32_t byte) {
    static constexpr char32_t kSymbol[224] = {
        0x20,   0x21,   0x2200, 0x23,   0x2203, 0x25,   0x26,   0x220B, 0x28,   0x29,   0x2217, 0x2B,
        0x2C,   0x2212, 0x2E,   0x2F,   0x30,   0x31,   0x32,   0x33,   0x34,   0x35,   0x36,   0x37,
        0x38,   0x39,   0x3A,   0x3B,   0x3C,   0x3D,   0x3E,   0x3F,   0x2245, 0x391,  0x392,  0x3A7,
        0x394,  0x395,  0x3A6,  0x393,  0x397,  0x399,  0x3D1,  0x39A,  0x39B,  0x39C,  0x39D,  0x39F,
        0x3A0,  0x398,  0x3A1,  0x3A3,  0x3A4,  0x3A5,  0x3C2,  0x3A9,  0x39E,  0x3A8,  0x396,  0x5B,
        0x2234, 0x5D,   0x22A5, 0x5F,   0x203E, 0x3B1,  0x3B2,  0x3C7,  0x3B4,  0x3B5,  0x3C6,  0x3B3,
        0x3B7,  0x3B9,  0x3D5,  0x3BA,  0x3BB,  0x3BC,  0x3BD,  0x3BF,  0x3C0,  0x3B8,  0x3C1,  0x3C3,
        0x3C4,  0x3C5,  0x3D6,  0x3C9,  0x3BE,  0x3C8,  0x3B6,  0x7B,   0x7C,   0x7D,   0x223C, 0,
        0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
        0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
        0,      0,      0,      0,      0,      0,      0,      0,      0x20AC, 0x3D2,  0x2032, 0x2264,
        0x2044, 0x221E, 0x192,  0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193,
        0xB0,   0xB1,   0x2033, 0x2265, 0xD7,   0x221D, 0x2202, 0x2022, 0xF7,   0x2260, 0x2261, 0x2248,
        0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
        0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0xAE,   0xA9,
        0x2122, 0x220F, 0x221A, 0x22C5, 0xAC,   0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3,
        0x25CA, 0x2329, 0xAE,   0xA9,   0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
        0x23A7, 0x23A8, 0x23A9, 0x23AA, 0,      0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F,
        0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0};
    return byte >= 0x20 && byte <= 0xFF ? kSymbol[byte - 0x20] : 0;
}

bool is_symbol_font(std::string_view font) { return utils::lower_ascii(font) == "symbol"; }

// The character of a symbol: fonts such as Symbol store theirs in the
// private-use range F000–F0FF, at the byte of the font's own encoding.
char32_t symbol_char(std::string_view font, std::string_view hex) {
    std::uint32_t code = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
    if (ec != std::errc() || end != hex.data() + hex.size() || hex.empty()) return 0;
    std::string f = ascii_lower(font);
    bool dingbats = f.starts_with("wingdings") || f.starts_with("webdings") || f.find("dingbats") != std::string::npos;
    // Word writes a symbol font's character either in the private-use range
    // or as the bare byte: both mean the font's own character.
    if (is_symbol_font(f) && code >= 0x20 && code <= 0xFF) code += 0xF000;
    if (code >= 0xF000 && code <= 0xF0FF && !dingbats) {
        std::uint32_t byte = code - 0xF000;
        if (is_symbol_font(f)) return symbol_font_char(byte);
        // Other text fonts: the byte is the font's character (Latin-1).
        return byte >= 0x20 && (byte < 0x7F || byte >= 0xA0) ? byte : 0;
    }
    if (code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return code;
}

// Whether the text holds a character of U+F000–U+F0FF (EF 80 80 … EF 83 BF).
bool in_symbol_range(std::string_view text) {
    for (std::size_t at = text.find('\xEF'); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('\xEF', at + 1))
        if ((static_cast<unsigned char>(text[at + 1]) & 0xFC) == 0x80) return true;
    return false;
}

// Text set in the Symbol font as the letters it shows: Word keeps such
// text in the private-use range F020–F0FF, at the font's own bytes. A
// character the font does not map stays as it is.
std::string symbol_font_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // U+F020–U+F0FF is EF 80 A0 … EF 83 BF in UTF-8.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
            (static_cast<unsigned char>(text[i + 1]) & 0xFC) == 0x80 && (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
            std::uint32_t code = 0xF000 | (static_cast<std::uint32_t>(text[i + 1] & 0x3F) << 6) |
                                 static_cast<std::uint32_t>(text[i + 2] & 0x3F);
            if (char32_t c = code >= 0xF020 ? symbol_font_char(code - 0xF000) : 0) {
                utils::append_utf8(out, c);
                i += 3;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}



// A paragraph's text (trimmed) that stands for a scene break, as in a
// Markdown manuscript: three or more "*", "-" or "_" (spaces between
// allowed), or a single "#".
bool is_scene_break_text(std::string_view t) {
    if (t == "#") return true;
    if (t.empty() || (t.front() != '*' && t.front() != '-' && t.front() != '_')) return false;
    std::size_t marks = 0;
    for (char c : t) {
        if (c == t.front()) ++marks;
        else if (c != ' ' && c != '\t') return false;
    }
    return marks >= 3;
}

std::string_view local_of(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A style name or id without spaces, lower-cased: "Source Code" → "sourcecode".
std::string squeezed(std::string_view name) {
    std::string s;
    for (char c : name)
        if (c != ' ' && c != '_' && c != '-') s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Paragraph styles of code blocks: Pandoc's, Word's, LibreOffice's.
bool is_code_paragraph_style(std::string_view name) {
    std::string s = squeezed(name);
    return s == "sourcecode" || s == "htmlpreformatted" || s == "preformattedtext" || s == "code" || s == "codeblock";
}

// Character styles of code: Pandoc's, Word's, LibreOffice's.
bool is_code_char_style(std::string_view name) {
    std::string s = squeezed(name);
    return s == "verbatimchar" || s == "htmlcode" || s == "htmlkeyboard" || s == "htmltypewriter" ||
           s == "sourcetext" || s == "code" || s == "inlinecode" || s == "codechar";
}

// A font whose letters all take the same width, as code is set.
bool is_monospace_font(std::string_view font) {
    std::string f = utils::lower_ascii(font);
    if (f.empty()) return false;
    if (f.find("source code") != std::string::npos || f.find("fira code") != std::string::npos) return true;
    static const std::set<std::string, std::less<>> kNames = {"mono", "monospace", "monospaced", "courier", "consolas",
                                                             "menlo", "monaco", "inconsolata", "console", "cascadia"};
    std::size_t start = 0;
    while (start < f.size()) {
        std::size_t end = f.find_first_of(" -", start);
        if (end == std::string::npos) end = f.size();
        std::string_view word = std::string_view(f).substr(start, end - start);
        if (kNames.count(word) || (word.size() > 4 && word.ends_with("mono"))) return true;
        start = end + 1;
    }
    return false;
}

// A note cited in the text, waiting to be written at the end of its section.
struct PendingNote {
    pugi::xml_node note;
    std::uint64_t number = 0;
};

// Where a page break stands in a paragraph's html and text: a character
// XML text cannot hold, so it is never the writer's.
constexpr char kPageBreakMark = '\0';
constexpr const char* kPageBreakHtml = "<div data-page-break=\"\"></div>";
// The Markdown export's page break, which the Markdown reader reads back as one.
constexpr const char* kPageBreakMarkdown = "<div style=\"page-break-after: always\"></div>";

// What one walk of a paragraph's content gives.
struct Inline {
    std::string html;
    std::string text;  // line breaks as "\n", page breaks as `kPageBreakMark`
    bool rule = false;  // a horizontal line drawn in the paragraph
    bool picture = false, field = false;  // what a heading without text may still hold
    // Runs marked as code by their style or by a monospace font of their
    // own, and whether text outside code stands among them.
    bool code_by_style = false, code_by_font = false, plain = false;
};

// The open lists of the HTML being written, outermost first; the last
// item of each is still open.
struct ListFrame {
    bool ordered = false;
    std::string type;
    std::string list;  // which list definition it shows
};

struct Converter {
    Converter(const Names& names, const DocxLimits& caps) : w(names), limits(caps) {}

    const Names& w;
    std::map<std::string, Style> styles;
    std::optional<Numbering> numbering;  // when the package has numbering
    std::map<std::string, pugi::xml_node> footnotes, endnotes;
    DocxLimits limits;
    std::uint64_t paragraphs = 0;
    bool too_large = false;
    // Numbers already given, per list definition and level; list instances seen.
    std::map<std::string, std::vector<std::optional<std::int64_t>>> list_counts;
    std::set<std::string> lists_started;
    std::uint64_t notes_cited = 0;
    bool in_note = false;
    // Where the walk puts the notes it finds cited.
    std::vector<PendingNote>* notes = nullptr;
    std::uint64_t pictures_left_out = 0;
    std::uint64_t equations = 0;
    std::uint64_t notes_parts_unread = 0;
    std::string default_font;  // the document's font, for runs and styles that set none

    // Counts one more paragraph; past the limit the walk writes nothing more.
    bool admit_paragraph() {
        if (too_large) return false;
        if (++paragraphs > limits.max_paragraphs) too_large = true;
        return !too_large;
    }
    void check_text(std::uint64_t bytes) {
        if (bytes > limits.max_text_bytes) too_large = true;
    }

    bool is(const pugi::xml_node& n, const std::string& name) const { return name == n.name(); }

    // The styles from `id` along its base styles, cycles cut.
    template <class F>
    void along_styles(std::string id, F&& visit) const {
        std::set<std::string> seen;
        for (int step = 0; step < 32 && !id.empty() && seen.insert(id).second; ++step) {
            auto it = styles.find(id);
            if (visit(id, it == styles.end() ? nullptr : &it->second)) return;
            if (it == styles.end()) return;
            id = it->second.based_on;
        }
    }

    std::string paragraph_style(const pugi::xml_node& p) const {
        return p.child(w.pPr.c_str()).child(w.pStyle.c_str()).attribute(w.val.c_str()).value();
    }

    // ---- headings, lists, quotations ----

    std::optional<int> heading_level(const pugi::xml_node& p) const {
        auto ppr = p.child(w.pPr.c_str());
        auto style_node = ppr.child(w.pStyle.c_str());
        std::optional<std::string> style;
        if (style_node) style = style_node.attribute(w.val.c_str()).value();
        if (style) {
            if (auto level = level_from_style_id(*style)) return level;
        }
        if (auto v = outline_value(ppr, w)) return static_cast<int>(std::min<std::uint64_t>(*v + 1, 6));
        // Styles of other names (localised or custom ones) are headings
        // through their outline level or the heading they are based on.
        if (!style) return std::nullopt;
        std::optional<int> found;
        along_styles(*style, [&](const std::string&, const Style* s) {
            if (!s) return true;
            if (s->outline && *s->outline < 9) {
                found = static_cast<int>(std::min<std::uint64_t>(*s->outline + 1, 6));
                return true;
            }
            if (!s->based_on.empty()) found = level_from_style_id(s->based_on);
            return found.has_value();
        });
        return found;
    }

    bool known_numbering(const std::string& id) const {
        if (id == "0") return false;  // numbering switched off
        return !numbering || numbering->nums.count(id) != 0;
    }

    struct ListRef {
        std::string num_id;
        std::uint64_t level = 0;
    };

    std::optional<ListRef> list_ref(const pugi::xml_node& p, bool heading) const {
        auto ppr = p.child(w.pPr.c_str());
        std::optional<std::string> num_id;
        std::optional<std::uint64_t> level;
        if (auto num = ppr.child(w.numPr.c_str())) {
            if (auto id = num.child(w.numId.c_str())) num_id = id.attribute(w.val.c_str()).value();
            if (auto l = num.child(w.ilvl.c_str())) level = unsigned_number(l.attribute(w.val.c_str()).value());
            if (!num_id) num_id = "";  // a numbering without its list: a list all the same
        } else {
            // A list style's numbering; numbered heading styles stay headings.
            auto style = paragraph_style(p);
            if (style.empty() || heading) return std::nullopt;
            along_styles(style, [&](const std::string&, const Style* s) {
                if (!s) return true;
                if (!level && s->num_level) level = s->num_level;
                if (s->num_id) {
                    num_id = s->num_id;
                    return true;
                }
                return false;
            });
        }
        if (!num_id || (!num_id->empty() && !known_numbering(*num_id))) return std::nullopt;
        return ListRef{*num_id, std::min<std::uint64_t>(level.value_or(0), 8)};
    }

    // The list definition behind a list instance, through a list style's link.
    const AbstractList* abstract_of(const std::string& num_id, std::string* abstract_id) const {
        if (!numbering) return nullptr;
        auto num = numbering->nums.find(num_id);
        if (num == numbering->nums.end()) return nullptr;
        auto abs = numbering->abstracts.find(num->second.abstract_id);
        if (abs == numbering->abstracts.end()) return nullptr;
        *abstract_id = abs->first;
        if (!abs->second.num_style_link.empty()) {
            for (const auto& [aid, a] : numbering->abstracts)
                if (a.style_link == abs->second.num_style_link) {
                    *abstract_id = aid;
                    return &a;
                }
        }
        return &abs->second;
    }

    struct ListItem {
        std::uint64_t level = 0;
        bool ordered = false;
        std::string type;
        std::string list;
        std::int64_t number = 1;
    };

    // The item's place and number; numbers run on through a list definition
    // across interruptions, and a deeper level starts again after a shallower item.
    ListItem list_item(const ListRef& ref) {
        ListItem item;
        item.level = ref.level;
        std::string abstract_id;
        const AbstractList* abs = abstract_of(ref.num_id, &abstract_id);
        item.list = abs ? abstract_id : ref.num_id;
        ListLevel level;
        if (abs && ref.level < abs->levels.size()) level = abs->levels[ref.level];
        item.ordered = level.ordered;
        item.type = level.type;
        auto& counts = list_counts[item.list];
        if (counts.size() < 9) counts.resize(9);
        if (numbering && lists_started.insert(ref.num_id).second) {
            auto num = numbering->nums.find(ref.num_id);
            if (num != numbering->nums.end())
                for (const auto& [lvl, start] : num->second.start_override)
                    if (lvl < 9) counts[lvl] = start - 1;
        }
        auto& count = counts[ref.level];
        item.number = count ? *count + 1 : level.start;
        count = item.number;
        for (std::size_t deeper = ref.level + 1; deeper < counts.size(); ++deeper) counts[deeper].reset();
        return item;
    }

    bool is_quotation(const pugi::xml_node& p) const {
        auto style = paragraph_style(p);
        if (style.empty()) return false;
        bool quote = false;
        auto quoting = [](std::string_view name) {
            std::string s;
            for (char c : name)
                if (c != ' ') s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return s == "quote" || s == "intensequote" || s == "blocktext" || s == "quotations";
        };
        along_styles(style, [&](const std::string& id, const Style* s) {
            quote = quoting(id) || (s && quoting(s->name));
            return quote || !s;
        });
        return quote;
    }

    // The rows of a table or the cells of a row, also those a content
    // control or custom XML wraps (cover pages, forms, title pages).
    template <class F>
    void wrapped_children(const pugi::xml_node& parent, const std::string& name, F&& visit, int depth = 0) const {
        for (auto child : parent.children()) {
            if (child.type() != pugi::node_element) continue;
            if (is(child, name)) {
                visit(child);
            } else if (depth < 16 && is(child, w.sdt)) {
                wrapped_children(child.child(w.sdtContent.c_str()), name, visit, depth + 1);
            } else if (depth < 16 && local_of(child.name()) == "customXml") {
                wrapped_children(child, name, visit, depth + 1);
            }
        }
    }

    bool is_drop_cap(const pugi::xml_node& p) const {
        std::string_view v = p.child(w.pPr.c_str()).child(w.framePr.c_str()).attribute(w.dropCap.c_str()).value();
        return v == "drop" || v == "margin";
    }

    bool is_table_of_contents(const pugi::xml_node& sdt) const {
        auto gallery = sdt.child(w.sdtPr.c_str()).child(w.docPartObj.c_str()).child(w.docPartGallery.c_str());
        return std::string_view(gallery.attribute(w.val.c_str()).value()) == "Table of Contents";
    }

    // ---- runs ----

    struct Format {
        bool bold = false, italic = false, underline = false;
    };

    Format run_format(const pugi::xml_node& run) const {
        auto rpr = run.child(w.rPr.c_str());
        std::optional<bool> bold = switch_value(rpr.child(w.b.c_str()), w);
        std::optional<bool> italic = switch_value(rpr.child(w.i.c_str()), w);
        std::optional<bool> underline = switch_value(rpr.child(w.u.c_str()), w);
        // What the run does not set itself comes from its character style.
        if (auto style = rpr.child(w.rStyle.c_str()); style && (!bold || !italic || !underline)) {
            along_styles(style.attribute(w.val.c_str()).value(), [&](const std::string&, const Style* s) {
                if (!s) return true;
                if (!bold) bold = s->bold;
                if (!italic) italic = s->italic;
                if (!underline) underline = s->underline;
                return bold && italic && underline;
            });
        }
        return {bold.value_or(false), italic.value_or(false), underline.value_or(false)};
    }

    // The first font along the styles from `id`; empty when none names one.
    std::string style_font(const std::string& id) const {
        std::string font;
        along_styles(id, [&](const std::string&, const Style* s) {
            if (!s) return true;
            font = s->font;
            return !font.empty();
        });
        return font;
    }

    // The font a run sets itself or through its character style.
    std::string own_run_font(const pugi::xml_node& run) const {
        auto rpr = run.child(w.rPr.c_str());
        std::string font = run_font_of(rpr, w);
        return font.empty() ? style_font(rpr.child(w.rStyle.c_str()).attribute(w.val.c_str()).value()) : font;
    }

    // The font a paragraph gives the runs that set none: its style's, else the document's.
    std::string paragraph_font(const pugi::xml_node& p) const {
        std::string font = p ? style_font(paragraph_style(p)) : std::string();
        return font.empty() ? default_font : font;
    }

    static pugi::xml_node paragraph_of(pugi::xml_node n, const Names& w) {
        for (int up = 0; n && w.p != n.name() && up < 64; ++up) n = n.parent();
        return n;
    }

    // The font of a run's Latin text.
    std::string run_font(const pugi::xml_node& run) const {
        std::string font = own_run_font(run);
        return font.empty() ? paragraph_font(paragraph_of(run.parent(), w)) : font;
    }

    // Code set in a run: a character style of code, or a monospace font the
    // run sets among text that has none (a book set in Courier is no code).
    enum class RunCode { None, ByStyle, ByFont };
    RunCode run_code(const pugi::xml_node& run) const {
        auto style = run.child(w.rPr.c_str()).child(w.rStyle.c_str());
        bool styled = false;
        if (style)
            along_styles(style.attribute(w.val.c_str()).value(), [&](const std::string& id, const Style* s) {
                styled = is_code_char_style(id) || (s && is_code_char_style(s->name));
                return styled || !s;
            });
        if (styled) return RunCode::ByStyle;
        if (is_monospace_font(own_run_font(run)) && !is_monospace_font(paragraph_font(paragraph_of(run.parent(), w))))
            return RunCode::ByFont;
        return RunCode::None;
    }

    // A paragraph of a code block: a paragraph style of code.
    bool is_code_paragraph(const pugi::xml_node& p) const {
        auto style = paragraph_style(p);
        if (style.empty()) return false;
        bool code = false;
        along_styles(style, [&](const std::string& id, const Style* s) {
            code = is_code_paragraph_style(id) || (s && is_code_paragraph_style(s->name));
            return code || !s;
        });
        return code;
    }

    // Pictures a run holds (drawings of pictures, VML images), and whether it
    // draws a horizontal line instead.
    void look_at_graphic(const pugi::xml_node& node, Inline& out) {
        bool picture = false;
        std::vector<pugi::xml_node> stack{node};
        while (!stack.empty()) {
            auto n = stack.back();
            stack.pop_back();
            std::string_view local = local_of(n.name());
            if (local == "AlternateContent") {
                // One of the alternatives is shown; the first is read.
                if (auto choice = n.first_child()) stack.push_back(choice);
                continue;
            }
            if (local == "pic" || local == "imagedata") picture = true;
            if (local == "rect" || local == "line") {
                for (auto a : n.attributes())
                    if (local_of(a.name()) == "hr" && std::string_view(a.value()) == "t") out.rule = true;
            }
            for (auto c = n.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element) stack.push_back(c);
        }
        if (picture) {
            ++pictures_left_out;
            out.picture = true;
        }
    }

    std::string cite(const pugi::xml_node& reference, const std::map<std::string, pugi::xml_node>& from) {
        if (in_note || !notes) return {};
        auto it = from.find(reference.attribute(w.id.c_str()).value());
        if (it == from.end()) return {};
        std::uint64_t n = ++notes_cited;
        notes->push_back(PendingNote{it->second, n});
        return note_mark(n);
    }

    static bool is_page_break(const pugi::xml_node& br, const Names& w) {
        return std::string_view(br.attribute(w.type.c_str()).value()) == "page";
    }

    void run_inline(const pugi::xml_node& run, Inline& out) {
        std::string h;
        std::size_t text_from = out.text.size();
        auto text = [&](std::string_view s) {
            h += escape_html(s);
            out.text += s;
        };
        // The run's formatting around what it holds so far.
        auto flush = [&] {
            if (h.empty()) return;
            RunCode code = run_code(run);
            if (code != RunCode::None) h = "<code>" + h + "</code>";
            if (code == RunCode::ByStyle) out.code_by_style = true;
            else if (code == RunCode::ByFont) out.code_by_font = true;
            else if (!trim_white_space(out.text.substr(text_from)).empty()) out.plain = true;
            Format f = run_format(run);
            if (f.underline) h = "<u>" + h + "</u>";
            if (f.italic) h = "<em>" + h + "</em>";
            if (f.bold) h = "<strong>" + h + "</strong>";
            out.html += h;
            h.clear();
        };
        for (auto child : run.children()) {
            if (child.type() != pugi::node_element) continue;
            if (is(child, w.t)) {
                std::string_view t = child.text().get();
                if (in_symbol_range(t) && is_symbol_font(run_font(run))) text(symbol_font_text(t));
                else text(t);
            } else if (is(child, w.br) && is_page_break(child, w) && !in_note) {
                // The formatting closes before the break and opens again after it.
                flush();
                out.html += kPageBreakMark;
                out.text += kPageBreakMark;
                text_from = out.text.size();
            } else if (is(child, w.fldChar) || is(child, w.instrText)) {
                out.field = true;
            } else if (is(child, w.br) || is(child, w.cr)) {
                h += "<br>";
                out.text += '\n';
            } else if (is(child, w.tab) || is(child, w.ptab)) {
                text(" ");
            } else if (is(child, w.noBreakHyphen)) {
                text("\u2011");
            } else if (is(child, w.sym)) {
                char32_t c = symbol_char(child.attribute(w.font.c_str()).value(), child.attribute(w.char_.c_str()).value());
                if (c) {
                    std::string s;
                    utils::append_utf8(s, c);
                    text(s);
                }
            } else if (is(child, w.footnoteReference)) {
                text(cite(child, footnotes));
            } else if (is(child, w.endnoteReference)) {
                text(cite(child, endnotes));
            } else if (is(child, w.drawing) || is(child, w.pict) || is(child, w.object) ||
                       local_of(child.name()) == "AlternateContent") {
                look_at_graphic(child, out);
            }
        }
        flush();
    }

    static bool is_math(const pugi::xml_node& n) {
        std::string_view local = local_of(n.name());
        return local == "oMath" || local == "oMathPara";
    }

    // An equation as its text in reading order: the runs of its "m:t"
    // elements, which is how it reads aloud when it cannot be typeset.
    void math_inline(const pugi::xml_node& math, Inline& out) {
        ++equations;
        std::string text;
        std::vector<pugi::xml_node> stack{math};
        while (!stack.empty()) {
            auto n = stack.back();
            stack.pop_back();
            if (n != math && local_of(n.name()) == "t" && local_of(n.parent().name()) == "r") {
                text += n.text().get();
                continue;
            }
            // Children pushed last to first, so they come off in document order.
            std::vector<pugi::xml_node> children;
            for (auto c = n.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element) children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
        out.html += escape_html(text);
        out.text += text;
    }

    // The runs of a paragraph, inside whatever wraps them (links, smart tags,
    // custom XML, content controls, simple fields, text direction, tracked
    // insertions and moves); deleted text and the old place of moved text are
    // left out.
    void inline_children(const pugi::xml_node& parent, Inline& out) {
        for (auto child : parent.children()) {
            if (child.type() != pugi::node_element) continue;
            if (is(child, w.r)) {
                run_inline(child, out);
            } else if (is_math(child)) {
                math_inline(child, out);
            } else if (is(child, w.sdt)) {
                inline_children(child.child(w.sdtContent.c_str()), out);
            } else if (is(child, w.fldSimple)) {
                out.field = true;
                inline_children(child, out);
            } else if (w.owns(child) && !is(child, w.pPr) && !is(child, w.rPr) && !is(child, w.del) &&
                       !is(child, w.moveFrom) && !is(child, w.sdtPr) && !is(child, w.sdtEndPr) &&
                       !is(child, w.smartTagPr) && !is(child, w.customXmlPr) && !is(child, w.p) &&
                       !is(child, w.tbl)) {
                inline_children(child, out);
            }
        }
    }

    Inline paragraph_inline(const pugi::xml_node& p) {
        Inline in;
        inline_children(p, in);
        if (in.code_by_font && !in.code_by_style && !in.plain) {
            // A paragraph wholly in a monospace font is its writer's face, not code.
            for (std::string_view tag : {"<code>", "</code>"})
                for (auto at = in.html.find(tag); at != std::string::npos; at = in.html.find(tag, at))
                    in.html.erase(at, tag.size());
        }
        return in;
    }

    // A heading's title: its text on one line.
    static std::string title_text(std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::erase(text, kPageBreakMark);
        return std::string(trim_white_space(text));
    }

    // ---- page breaks ----

    // Word's page break before a paragraph (its own setting, else its
    // style's); inside a table Word draws none.
    bool page_break_before(const pugi::xml_node& p) const {
        if (is(p.parent(), w.tc)) return false;
        if (auto own = switch_value(p.child(w.pPr.c_str()).child(w.pageBreakBefore.c_str()), w)) return *own;
        std::optional<bool> found;
        along_styles(paragraph_style(p), [&](const std::string&, const Style* s) {
            if (!s) return true;
            found = s->page_break_before;
            return found.has_value();
        });
        return found.value_or(false);
    }

    // A paragraph's content cut at its page breaks: one piece without any.
    static std::vector<Inline> split_at_page_breaks(Inline in) {
        std::vector<Inline> pieces;
        std::size_t h = 0, t = 0;
        while (true) {
            const std::size_t h_end = in.html.find(kPageBreakMark, h), t_end = in.text.find(kPageBreakMark, t);
            Inline piece;
            piece.html = in.html.substr(h, h_end == std::string::npos ? std::string::npos : h_end - h);
            piece.text = in.text.substr(t, t_end == std::string::npos ? std::string::npos : t_end - t);
            piece.code_by_style = in.code_by_style;
            piece.code_by_font = in.code_by_font;
            piece.plain = in.plain;
            piece.rule = in.rule && pieces.empty();
            pieces.push_back(std::move(piece));
            if (h_end == std::string::npos || t_end == std::string::npos) break;
            h = h_end + 1;
            t = t_end + 1;
        }
        return pieces;
    }

    // Where a heading's page breaks fall: before it when no text comes
    // first in the paragraph, else after it.
    struct HeadingBreaks {
        bool before = false, after = false;
    };
    static HeadingBreaks heading_breaks(std::string_view text) {
        HeadingBreaks b;
        for (std::size_t at = text.find(kPageBreakMark); at != std::string_view::npos;
             at = text.find(kPageBreakMark, at + 1)) {
            std::string before(text.substr(0, at));
            std::erase(before, kPageBreakMark);
            (trim_white_space(before).empty() ? b.before : b.after) = true;
        }
        return b;
    }

    static Inline without_page_breaks(Inline in) {
        std::erase(in.html, kPageBreakMark);
        std::erase(in.text, kPageBreakMark);
        return in;
    }

    // ---- Markdown ----

    // One line of text as Markdown that reads back as the same text: inline
    // markers escaped, and what would open a block at the line's start.
    static void escape_markdown_line(std::string_view line, std::string& out) {
        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        out += line.substr(0, lead);
        std::string_view rest = line.substr(lead);
        if (!rest.empty() && (rest.front() == '#' || rest.front() == '>' || rest.front() == '-' || rest.front() == '+'))
            out += '\\';
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            char c = rest[i];
            bool list_dot = digits > 0 && i == digits && (c == '.' || c == ')');
            if (list_dot || c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '<')
                out += '\\';
            out += c;
        }
    }

    // Text as Markdown lines; a line break inside it becomes a hard break.
    static void write_markdown_text(std::string_view text, std::string& out) {
        std::size_t start = 0;
        while (true) {
            std::size_t nl = text.find('\n', start);
            escape_markdown_line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), out);
            if (nl == std::string_view::npos) break;
            out += "\\\n";
            start = nl + 1;
        }
    }

    struct MdState {
        std::string out;
        std::string drop_cap;  // the letter of a drop cap, waiting for its paragraph
        std::vector<PendingNote> notes;
    };

    // A page break between what stands before and after it: none at the start, none twice.
    static void md_page_break(MdState& s) {
        static const std::string kBlock = std::string(kPageBreakMarkdown) + "\n\n";
        if (s.out.empty() || s.out.ends_with(kBlock)) return;
        s.out += kBlock;
    }
    // A page break the body ends with breaks nothing.
    static void drop_final_md_page_break(MdState& s) {
        static const std::string kBlock = std::string(kPageBreakMarkdown) + "\n\n";
        if (s.out.ends_with(kBlock)) s.out.resize(s.out.size() - kBlock.size());
    }

    void para_to_md(const pugi::xml_node& p, MdState& s) {
        if (!admit_paragraph()) return;
        Inline in = paragraph_inline(p);
        if (is_drop_cap(p)) {
            s.drop_cap += without_page_breaks(std::move(in)).text;
            return;
        }
        const bool break_before = page_break_before(p);
        if (auto level = heading_level(p)) {
            std::string title = title_text(std::exchange(s.drop_cap, {}) + in.text);
            HeadingBreaks breaks = heading_breaks(in.text);
            if (break_before || breaks.before || (title.empty() && breaks.after)) md_page_break(s);
            if (title.empty()) return;
            s.out.append(static_cast<std::size_t>(*level), '#');
            s.out += ' ';
            escape_markdown_line(title, s.out);
            s.out += "\n\n";
            if (breaks.after) md_page_break(s);
        } else {
            if (break_before) md_page_break(s);
            std::vector<Inline> pieces = split_at_page_breaks(std::move(in));
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0) md_page_break(s);
                std::string text = (i == 0 ? std::exchange(s.drop_cap, {}) : std::string()) + pieces[i].text;
                std::string_view t = trim_white_space(text);
                if (t.empty()) continue;
                write_markdown_text(t, s.out);
                s.out += "\n\n";
            }
        }
        check_text(s.out.size());
    }

    void table_to_md(const pugi::xml_node& tbl, MdState& s) {
        wrapped_children(tbl, w.tr, [&](const pugi::xml_node& tr) {
            wrapped_children(tr, w.tc, [&](const pugi::xml_node& tc) {
                for (auto item : tc.children()) {
                    if (is(item, w.p)) para_to_md(item, s);
                    else if (is(item, w.tbl)) table_to_md(item, s);
                    else if (is(item, w.sdt) && !is_table_of_contents(item)) sdt_to_md(item, s);
                }
            });
        });
    }

    void sdt_to_md(const pugi::xml_node& sdt, MdState& s) {
        for (auto child : sdt.child(w.sdtContent.c_str()).children()) {
            if (is(child, w.r)) {
                for (auto t : child.children(w.t.c_str())) {
                    std::string_view text = trim_white_space(t.text().get());
                    if (text.empty()) continue;
                    escape_markdown_line(text, s.out);
                    s.out += "\n\n";
                }
                check_text(s.out.size());
            } else if (is(child, w.p)) {
                para_to_md(child, s);
            } else if (is(child, w.tbl)) {
                table_to_md(child, s);
            } else if (is(child, w.sdt)) {
                sdt_to_md(child, s);
            }
        }
    }

    // The paragraphs of a note in order, its tables flattened as the body's
    // are: cell by cell, row by row.
    template <class F>
    void note_paragraphs(const pugi::xml_node& container, F&& visit, int depth = 0) {
        for (auto child : container.children()) {
            if (is(child, w.p)) {
                visit(child);
            } else if (depth >= 16) {
                continue;
            } else if (is(child, w.tbl)) {
                wrapped_children(child, w.tr, [&](const pugi::xml_node& tr) {
                    wrapped_children(tr, w.tc, [&](const pugi::xml_node& tc) { note_paragraphs(tc, visit, depth + 1); });
                });
            } else if (is(child, w.sdt) && !is_table_of_contents(child)) {
                note_paragraphs(child.child(w.sdtContent.c_str()), visit, depth + 1);
            }
        }
    }

    void notes_to_md(MdState& s) {
        in_note = true;
        for (const auto& note : s.notes) {
            // A note cited again and again is written again each time:
            // each copy counts as it is made.
            check_text(s.out.size());
            if (too_large) break;
            std::string text = note_mark(note.number);
            note_paragraphs(note.note, [&](const pugi::xml_node& p) {
                Inline in = paragraph_inline(p);
                std::string_view t = trim_white_space(in.text);
                if (t.empty()) return;
                if (!text.empty()) text += ' ';
                text += t;
                write_markdown_text(text, s.out);
                s.out += "\n\n";
                text.clear();
            });
        }
        in_note = false;
        s.notes.clear();
        check_text(s.out.size());
    }

    std::string body_to_md(const pugi::xml_node& body) {
        MdState s;
        notes = &s.notes;
        for (auto child : body.children()) {
            if (is(child, w.p)) {
                para_to_md(child, s);
            } else if (is(child, w.tbl)) {
                table_to_md(child, s);
            } else if (is(child, w.sdt) && !is_table_of_contents(child)) {
                sdt_to_md(child, s);
            } else if (is_math(child)) {
                Inline in;
                math_inline(child, in);
                if (std::string_view t = trim_white_space(in.text); !t.empty()) {
                    write_markdown_text(t, s.out);
                    s.out += "\n\n";
                }
            }
        }
        if (!s.drop_cap.empty()) {
            write_markdown_text(trim_white_space(s.drop_cap), s.out);
            s.out += "\n\n";
        }
        drop_final_md_page_break(s);
        notes_to_md(s);
        notes = nullptr;
        return std::move(s.out);
    }

    // ---- HTML ----

    struct HtmlState {
        std::string out;
        std::vector<ListFrame> lists;
        bool in_quote = false;
        bool in_code = false;
        std::size_t code_blank_lines = 0;  // blank lines of the open code block, not yet written
        Inline drop_cap;  // the letter of a drop cap, waiting for its paragraph
        std::vector<PendingNote> notes;
        // Cutting the body at its headings: the blocks so far, the last one
        // open; `out`, `words` and `notes` belong to it.
        std::vector<HeadingBlock>* blocks = nullptr;
        std::uint64_t words = 0;
        std::uint64_t written = 0;  // text of the blocks already closed

        void close_lists(std::size_t keep = 0) {
            while (lists.size() > keep) {
                out += lists.back().ordered ? "</li></ol>" : "</li></ul>";
                lists.pop_back();
            }
        }
        void close_quote() {
            if (!in_quote) return;
            out += "</blockquote>";
            in_quote = false;
        }
        void close_code() {
            if (!in_code) return;
            out += "</code></pre>";
            in_code = false;
            code_blank_lines = 0;
        }
        void close_all() {
            close_lists();
            close_quote();
            close_code();
        }
    };

    // Puts the item into the open lists: deeper by at most one level at a time.
    void open_item(const ListItem& item, HtmlState& s) {
        std::size_t depth = std::min<std::size_t>(item.level, s.lists.size());
        s.close_lists(depth + 1);
        if (s.lists.size() == depth + 1) {
            const ListFrame& top = s.lists.back();
            if (top.ordered != item.ordered || (item.ordered && (top.list != item.list || top.type != item.type))) {
                s.close_lists(depth);
            } else {
                s.out += "</li>";
            }
        }
        if (s.lists.size() == depth) {
            if (item.ordered) {
                s.out += "<ol";
                if (!item.type.empty()) s.out += " type=\"" + item.type + "\"";
                if (item.number != 1) s.out += fmt::format(" start=\"{}\"", item.number);
                s.out += '>';
            } else
                s.out += "<ul>";
            s.lists.push_back(ListFrame{item.ordered, item.type, item.list});
        }
        s.out += "<li>";
    }

    void notes_to_html(HtmlState& s) {
        if (s.notes.empty()) return;
        s.close_all();
        in_note = true;
        for (const auto& note : s.notes) {
            // A note cited again and again is written again each time:
            // each copy counts as it is made.
            check_text(s.written + s.out.size());
            if (too_large) break;
            std::string mark = note_mark(note.number);
            note_paragraphs(note.note, [&](const pugi::xml_node& p) {
                Inline in = paragraph_inline(p);
                if (trim_white_space(in.text).empty()) return;
                std::string_view html = in.html;
                // The note's own first space follows its number mark.
                while (!mark.empty() && !html.empty() && html.front() == ' ') html.remove_prefix(1);
                std::string lead = mark.empty() ? std::string() : mark + " ";
                s.out += "<p>" + lead + std::string(html) + "</p>";
                if (s.blocks) s.words += count_words(lead + in.text);
                mark.clear();
            });
        }
        in_note = false;
        s.notes.clear();
        check_text(s.written + s.out.size());
    }

    // A page break between what stands before and after it: none at the
    // document's start, none twice in a row.
    void page_break(HtmlState& s) {
        flush_drop_cap(s);
        s.close_all();
        if (s.out.empty() && s.written == 0 && (!s.blocks || s.blocks->size() == 1)) return;
        if (s.out.ends_with(kPageBreakHtml)) return;
        s.out += kPageBreakHtml;
        check_text(s.written + s.out.size());
    }

    // A page break that ends a block breaks nothing: the next node of the
    // book opens where its writer opens it, and the body's end is the end.
    static void drop_final_page_break(HtmlState& s) {
        const std::string_view mark = kPageBreakHtml;
        if (s.out.ends_with(mark)) s.out.resize(s.out.size() - mark.size());
    }

    void close_block(HtmlState& s) {
        flush_drop_cap(s);
        drop_final_page_break(s);
        notes_to_html(s);
        s.close_all();
        s.written += s.out.size();
        s.blocks->back().html = std::move(s.out);
        s.blocks->back().words = s.words;
        s.out.clear();
        s.words = 0;
    }

    // A drop cap with no paragraph after it is a paragraph of its own.
    void flush_drop_cap(HtmlState& s) {
        if (s.drop_cap.html.empty()) return;
        Inline in = std::exchange(s.drop_cap, {});
        s.close_all();
        s.out += "<p>" + in.html + "</p>";
        if (s.blocks) s.words += count_words(in.text);
    }

    void para_to_html(const pugi::xml_node& p, HtmlState& s) {
        if (!admit_paragraph()) return;
        int level = heading_level(p).value_or(0);  // 0: no heading
        const bool break_before = page_break_before(p);
        // The notes a heading cites end the block it opens.
        std::vector<PendingNote> cited;
        if (s.blocks && level != 0) notes = &cited;
        Inline in = paragraph_inline(p);
        notes = &s.notes;
        HeadingBreaks breaks;
        if (level != 0) {
            breaks = heading_breaks(in.text);
            in = without_page_breaks(std::move(in));
            // A heading paragraph with nothing in it is no heading; one
            // holding a field or a picture still marks its level.
            if (title_text(s.drop_cap.text + in.text).empty() && !in.picture && !in.field) {
                level = 0;
                s.notes.insert(s.notes.end(), cited.begin(), cited.end());
                if (breaks.before || breaks.after) page_break(s);
                breaks = {};
            }
        }
        if (break_before || breaks.before) page_break(s);
        if (s.blocks && level != 0) {
            // Headings decide the book's structure, list items or not.
            std::string title = title_text(s.drop_cap.text + in.text);
            if (s.blocks->size() - 1 >= limits.max_headings) {  // the first block is the opening
                too_large = true;
                return;
            }
            s.drop_cap = {};
            close_block(s);
            s.blocks->push_back(HeadingBlock{std::move(title), level, false, {}, 0});
            s.notes = std::move(cited);
            if (breaks.after) page_break(s);
            return;
        }
        std::vector<Inline> pieces = split_at_page_breaks(std::move(in));
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) page_break(s);
            para_piece_to_html(p, level, std::move(pieces[i]), s);
        }
        if (breaks.after) page_break(s);
    }

    // One stretch of a paragraph between its page breaks (the whole of most);
    // `level` 0 for a paragraph that is no heading.
    void para_piece_to_html(const pugi::xml_node& p, int level, Inline in, HtmlState& s) {
        if (is_drop_cap(p)) {
            s.drop_cap.html += in.html;
            s.drop_cap.text += in.text;
            return;
        }
        if (!s.drop_cap.html.empty()) {
            Inline cap = std::exchange(s.drop_cap, {});
            in.html = cap.html + in.html;
            in.text = cap.text + in.text;
        }
        std::optional<ListRef> ref = list_ref(p, level != 0);
        std::string_view text = trim_white_space(in.text);
        if (!ref && level == 0 && is_code_paragraph(p)) {
            code_line(in.text, s);
            return;
        }
        s.close_code();
        // Only text makes a paragraph: one that held nothing but a break or
        // a picture left out leaves no empty paragraph behind.
        bool empty = text.empty();
        if (!ref && (is_scene_break_text(text) || (in.rule && text.empty()))) {
            s.close_all();
            s.out += "<hr>";
            check_text(s.written + s.out.size());
            return;
        }
        if (ref) {
            if (empty) return;
            ListItem item = list_item(*ref);
            s.close_quote();
            open_item(item, s);
            s.out += in.html;
        } else if (is_quotation(p)) {
            s.close_lists();
            if (empty) return;
            if (!s.in_quote) {
                s.out += "<blockquote>";
                s.in_quote = true;
            }
            s.out += "<p>" + in.html + "</p>";
        } else {
            s.close_all();
            if (empty) return;
            if (level != 0) {
                s.out += fmt::format("<h{0}>{1}</h{0}>", level, in.html);
            } else {
                s.out += "<p>" + in.html + "</p>";
            }
        }
        if (s.blocks) s.words += count_words(in.text);
        check_text(s.written + s.out.size());
    }

    // A line of a code block, as written: its spaces, no formatting. Blank
    // lines count only between lines of code.
    void code_line(const std::string& text, HtmlState& s) {
        if (trim_white_space(text).empty()) {
            if (s.in_code) ++s.code_blank_lines;
            return;
        }
        s.close_lists();
        s.close_quote();
        if (!s.in_code) {
            s.out += "<pre><code>";
            s.in_code = true;
        }
        s.out.append(std::exchange(s.code_blank_lines, 0), '\n');
        s.out += escape_html(text) + "\n";
        if (s.blocks) s.words += count_words(text);
        check_text(s.written + s.out.size());
    }

    void table_to_html(const pugi::xml_node& tbl, HtmlState& s) {
        s.close_all();
        wrapped_children(tbl, w.tr, [&](const pugi::xml_node& tr) {
            wrapped_children(tr, w.tc, [&](const pugi::xml_node& tc) {
                for (auto item : tc.children()) {
                    if (is(item, w.p)) para_to_html(item, s);
                    else if (is(item, w.tbl)) table_to_html(item, s);
                    else if (is(item, w.sdt) && !is_table_of_contents(item)) sdt_to_html(item, s);
                }
            });
        });
    }

    void sdt_to_html(const pugi::xml_node& sdt, HtmlState& s) {
        for (auto child : sdt.child(w.sdtContent.c_str()).children()) {
            if (is(child, w.r)) {
                s.close_all();
                Inline whole;
                run_inline(child, whole);
                std::vector<Inline> pieces = split_at_page_breaks(std::move(whole));
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    if (i > 0) page_break(s);
                    const Inline& in = pieces[i];
                    if (trim_white_space(in.text).empty()) continue;
                    s.out += "<p>" + in.html + "</p>";
                    if (s.blocks) s.words += count_words(in.text);
                }
                check_text(s.written + s.out.size());
            } else if (is(child, w.p)) {
                para_to_html(child, s);
            } else if (is(child, w.tbl)) {
                table_to_html(child, s);
            } else if (is(child, w.sdt)) {
                sdt_to_html(child, s);
            }
        }
    }

    // An equation standing in the body outside any paragraph: a paragraph of its own.
    void math_to_html(const pugi::xml_node& math, HtmlState& s) {
        s.close_all();
        if (!admit_paragraph()) return;
        Inline in;
        math_inline(math, in);
        if (trim_white_space(in.text).empty()) return;
        s.out += "<p>" + in.html + "</p>";
        if (s.blocks) s.words += count_words(in.text);
        check_text(s.written + s.out.size());
    }

    void walk_html(const pugi::xml_node& body, HtmlState& s) {
        notes = &s.notes;
        for (auto child : body.children()) {
            if (child.type() != pugi::node_element) continue;
            if (is(child, w.p)) para_to_html(child, s);
            else if (is(child, w.tbl)) table_to_html(child, s);
            else if (is(child, w.sdt) && !is_table_of_contents(child)) sdt_to_html(child, s);
            else if (is_math(child)) math_to_html(child, s);
            else s.close_all();
        }
    }

    std::string body_to_html(const pugi::xml_node& body) {
        HtmlState s;
        walk_html(body, s);
        flush_drop_cap(s);
        drop_final_page_break(s);
        notes_to_html(s);
        s.close_all();
        notes = nullptr;
        return std::move(s.out);
    }

    std::vector<HeadingBlock> body_to_headings(const pugi::xml_node& body) {
        std::vector<HeadingBlock> blocks{HeadingBlock{kOpeningTitle, 0, true, {}, 0}};
        HtmlState s;
        s.blocks = &blocks;
        walk_html(body, s);
        close_block(s);
        notes = nullptr;
        if (blocks.front().html.empty()) blocks.erase(blocks.begin());
        return blocks;
    }
};

// The parsed main part and what the conversions need of the other parts.
struct Document {
    std::string main_text;  // parsed in place: the tree points into it
    pugi::xml_document xml;
    pugi::xml_node body;
    std::unique_ptr<Names> names;
    std::map<std::string, Style> styles;
    std::string default_font;
    std::optional<Numbering> numbering;
    pugi::xml_document footnotes_xml, endnotes_xml;
    std::map<std::string, pugi::xml_node> footnotes, endnotes;
    std::uint64_t notes_parts_unread = 0;  // notes parts present but damaged or beyond the limits
};

// What parsing `xml` can take at most: a record for every node (each "<"
// opens an element or ends one around text) and every attribute (each "=").
std::uint64_t tree_estimate(std::string_view xml) {
    std::uint64_t tags = 0, attributes = 0;
    for (char c : xml) {
        tags += c == '<';
        attributes += c == '=';
    }
    constexpr std::uint64_t kNodeRecord = 64, kAttributeRecord = 40;  // pugixml's, on 64-bit
    return tags * kNodeRecord + attributes * kAttributeRecord;
}

void read_styles(const pugi::xml_node& root, std::map<std::string, Style>& styles, std::string& default_font) {
    Names sw(main_prefix(root));
    default_font = run_font_of(root.child((sw.prefix + "docDefaults").c_str())
                                   .child((sw.prefix + "rPrDefault").c_str())
                                   .child(sw.rPr.c_str()),
                               sw);
    for (auto style : root.children(sw.style.c_str())) {
        Style s;
        s.based_on = style.child(sw.basedOn.c_str()).attribute(sw.val.c_str()).value();
        s.name = ascii_lower(style.child(sw.name.c_str()).attribute(sw.val.c_str()).value());
        auto ppr = style.child(sw.pPr.c_str());
        s.outline = outline_value(ppr, sw);
        s.page_break_before = switch_value(ppr.child(sw.pageBreakBefore.c_str()), sw);
        auto numpr = ppr.child(sw.numPr.c_str());
        if (auto num = numpr.child(sw.numId.c_str())) s.num_id = num.attribute(sw.val.c_str()).value();
        if (auto lvl = numpr.child(sw.ilvl.c_str())) s.num_level = unsigned_number(lvl.attribute(sw.val.c_str()).value());
        auto rpr = style.child(sw.rPr.c_str());
        s.bold = switch_value(rpr.child(sw.b.c_str()), sw);
        s.italic = switch_value(rpr.child(sw.i.c_str()), sw);
        s.underline = switch_value(rpr.child(sw.u.c_str()), sw);
        s.font = run_font_of(rpr, sw);
        styles[style.attribute(sw.styleId.c_str()).value()] = std::move(s);
    }
}

Numbering read_numbering(const pugi::xml_node& root) {
    Names nw(main_prefix(root));
    Numbering numbering;
    for (auto abs : root.children(nw.abstractNum.c_str())) {
        AbstractList list;
        list.style_link = abs.child(nw.styleLink.c_str()).attribute(nw.val.c_str()).value();
        list.num_style_link = abs.child(nw.numStyleLink.c_str()).attribute(nw.val.c_str()).value();
        for (auto lvl : abs.children(nw.lvl.c_str())) {
            auto index = unsigned_number(lvl.attribute(nw.ilvl.c_str()).value());
            if (!index || *index > 8) continue;
            if (list.levels.size() <= *index) list.levels.resize(*index + 1);
            std::string format = lvl.child(nw.numFmt.c_str()).attribute(nw.val.c_str()).value();
            list.levels[*index].ordered = !format.empty() && format != "bullet" && format != "none";
            static const std::map<std::string, std::string> kTypes = {
                {"lowerLetter", "a"}, {"upperLetter", "A"}, {"lowerRoman", "i"}, {"upperRoman", "I"}};
            if (auto type = kTypes.find(format); type != kTypes.end()) list.levels[*index].type = type->second;
            if (auto start = unsigned_number(lvl.child(nw.start.c_str()).attribute(nw.val.c_str()).value()))
                list.levels[*index].start = static_cast<std::int64_t>(std::min<std::uint64_t>(*start, 1'000'000));
        }
        numbering.abstracts[abs.attribute(nw.abstractNumId.c_str()).value()] = std::move(list);
    }
    for (auto num : root.children(nw.num.c_str())) {
        ListInstance instance;
        instance.abstract_id = num.child(nw.abstractNumId.c_str()).attribute(nw.val.c_str()).value();
        for (auto over : num.children(nw.lvlOverride.c_str())) {
            auto index = unsigned_number(over.attribute(nw.ilvl.c_str()).value());
            auto start = unsigned_number(over.child(nw.startOverride.c_str()).attribute(nw.val.c_str()).value());
            if (index && start)
                instance.start_override[*index] = static_cast<std::int64_t>(std::min<std::uint64_t>(*start, 1'000'000));
        }
        numbering.nums[num.attribute(nw.numId.c_str()).value()] = std::move(instance);
    }
    return numbering;
}

// The notes of a notes part by their id; the separators Word keeps there are
// never cited.
void read_notes(pugi::xml_document& xml, const char* element, std::map<std::string, pugi::xml_node>& notes) {
    auto root = xml.document_element();
    Names nw(main_prefix(root));
    std::string name = nw.prefix + element;
    for (auto note : root.children(name.c_str())) notes[note.attribute(nw.id.c_str()).value()] = note;
}

// On the heap: node handles into the tree must stay where they are.
Result<std::unique_ptr<Document>> load(std::string_view bytes, const DocxLimits& limits) {
    auto package = Package::open(bytes, limits);
    if (!package) return package.failure();

    auto root_rels = relationships(*package, "_rels/.rels", "");
    if (!root_rels) return root_rels.failure();
    std::string main_name = root_rels->count("officeDocument") ? root_rels->at("officeDocument") : "word/document.xml";
    auto main_text = package->part(main_name);
    if (!main_text) return main_text.failure();
    if (!*main_text && main_name != "word/document.xml") {
        main_name = "word/document.xml";
        main_text = package->part(main_name);
        if (!main_text) return main_text.failure();
    }
    if (!*main_text) return fail(main_name + " is missing");

    auto holder = std::make_unique<Document>();
    Document& doc = *holder;
    doc.main_text = std::move(**main_text);
    if (tree_estimate(doc.main_text) > limits.max_tree_bytes) return fail(kTooLarge);
    {
        auto parsed = doc.xml.load_buffer_inplace(doc.main_text.data(), doc.main_text.size(),
                                                  pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
        if (!parsed)
            return fail(fmt::format("{} is not well-formed XML ({} at offset {})", main_name, parsed.description(),
                                    parsed.offset));
    }
    auto root = doc.xml.document_element();
    if (local_name(root.name()) != "document") return fail(main_name + " holds no WordprocessingML document");
    doc.names = std::make_unique<Names>(main_prefix(root));
    const Names& w = *doc.names;
    doc.body = root.child(w.body.c_str());
    if (!doc.body) return fail(main_name + " has no document body");
    if (deeper_than(doc.body, limits.max_depth))
        return fail(fmt::format("the document nests elements deeper than {} levels", limits.max_depth));

    auto rels_name = folder_of(main_name) + "_rels/" + main_name.substr(folder_of(main_name).size()) + ".rels";
    auto part_rels = relationships(*package, rels_name, folder_of(main_name));
    if (!part_rels) return part_rels.failure();
    auto target = [&](const char* kind, const char* fallback) {
        return part_rels->count(kind) ? part_rels->at(kind) : std::string(fallback);
    };

    // Styles, numbering and notes only refine the body: a damaged one is
    // read as absent rather than refusing the manuscript.
    std::string styles_name = target("styles", "word/styles.xml");
    auto styles_text = package->part(styles_name);
    if (!styles_text) return styles_text.failure();
    if (*styles_text) {
        if (auto xml = parse_xml(styles_name, **styles_text)) read_styles(xml->document_element(), doc.styles, doc.default_font);
    }
    std::string numbering_name = target("numbering", "word/numbering.xml");
    auto numbering_text = package->part(numbering_name);
    if (!numbering_text) return numbering_text.failure();
    if (*numbering_text) {
        if (auto xml = parse_xml(numbering_name, **numbering_text)) doc.numbering = read_numbering(xml->document_element());
    }
    struct NotesPart {
        const char* kind;
        const char* fallback;
        const char* element;
        pugi::xml_document* xml;
        std::map<std::string, pugi::xml_node>* notes;
    };
    for (NotesPart part : {NotesPart{"footnotes", "word/footnotes.xml", "footnote", &doc.footnotes_xml, &doc.footnotes},
                           NotesPart{"endnotes", "word/endnotes.xml", "endnote", &doc.endnotes_xml, &doc.endnotes}}) {
        std::string name = target(part.kind, part.fallback);
        auto text = package->part(name);
        if (!text) return text.failure();
        if (!*text) continue;
        // The body reads without its notes, and the writer is told they are missing.
        if (tree_estimate(**text) > limits.max_tree_bytes) {
            ++doc.notes_parts_unread;
            continue;
        }
        auto xml = parse_xml(name, **text);
        if (!xml || deeper_than(xml->document_element(), limits.max_depth)) {
            ++doc.notes_parts_unread;
            continue;
        }
        *part.xml = std::move(*xml);
        read_notes(*part.xml, part.element, *part.notes);
    }
    return holder;
}

// What cutting the body at its headings gives, with the pictures left out.
struct Headings {
    std::vector<HeadingBlock> blocks;
    DocxCounts counts;
};

template <class F, class T = std::invoke_result_t<F, Converter&, const pugi::xml_node&>>
Result<T> convert_bytes(std::string_view bytes, const DocxLimits& limits, F convert) {
    auto doc = load(bytes, limits);
    if (!doc) return fail("Failed to parse DOCX: " + doc.error());
    Document& d = **doc;
    Converter c(*d.names, limits);
    c.styles = std::move(d.styles);
    c.default_font = std::move(d.default_font);
    c.numbering = std::move(d.numbering);
    c.footnotes = std::move(d.footnotes);
    c.endnotes = std::move(d.endnotes);
    c.notes_parts_unread = d.notes_parts_unread;
    auto converted = convert(c, d.body);
    if (c.too_large) return fail(std::string("Failed to parse DOCX: ") + kTooLarge);
    return converted;
}

template <class F, class T = std::invoke_result_t<F, Converter&, const pugi::xml_node&>>
Result<T> convert_file(const std::filesystem::path& path, F convert) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail("Failed to read DOCX: " + bytes.error());
    return convert_bytes(*bytes, DocxLimits{}, convert);
}

auto to_md = [](Converter& c, const pugi::xml_node& body) { return c.body_to_md(body); };
auto to_html = [](Converter& c, const pugi::xml_node& body) { return c.body_to_html(body); };
auto to_headings = [](Converter& c, const pugi::xml_node& body) {
    auto blocks = c.body_to_headings(body);
    return Headings{std::move(blocks), DocxCounts{c.pictures_left_out, c.equations, c.notes_parts_unread}};
};

Result<std::vector<HeadingBlock>> unpack(Result<Headings> headings, DocxCounts* counts) {
    if (!headings) return headings.failure();
    if (counts) *counts = headings->counts;
    return std::move(headings->blocks);
}

}  // namespace

Result<std::string> docx_to_markdown(const std::filesystem::path& path) { return convert_file(path, to_md); }
Result<std::string> docx_to_html(const std::filesystem::path& path) { return convert_file(path, to_html); }
Result<std::vector<HeadingBlock>> docx_to_headings(const std::filesystem::path& path, DocxCounts* counts) {
    return unpack(convert_file(path, to_headings), counts);
}

Result<std::string> docx_bytes_to_markdown(std::string_view bytes, const DocxLimits& limits) {
    return convert_bytes(bytes, limits, to_md);
}
Result<std::string> docx_bytes_to_html(std::string_view bytes, const DocxLimits& limits) {
    return convert_bytes(bytes, limits, to_html);
}
Result<std::vector<HeadingBlock>> docx_bytes_to_headings(std::string_view bytes, const DocxLimits& limits,
                                                         DocxCounts* counts) {
    return unpack(convert_bytes(bytes, limits, to_headings), counts);
}

}  // namespace olvane::import
