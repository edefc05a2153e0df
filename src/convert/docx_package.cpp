/*
 * Turns a Document held in memory into the XML parts of a DOCX package, zips them and writes the
 * file. docx_parts drives the work: it first gives each header and footer a part name and a
 * relationship id, collects them in HeaderRefs, and only then writes the body, whose sections
 * refer to those ids. The content types and relationships are built from the same names, so a part
 * has to appear in all of these lists to be found by a reader. The small writers append child
 * elements in the sequence the WordprocessingML schema lays down, which makes the order of their
 * statements part of the format.
 */
#include "convert/docx_package.h"

#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "utils/text.h"

namespace olvane::convert::docx {

namespace {

constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// A prefix: names such as "styles" or "header" are appended to it to form a relationship type, so
// the closing slash is needed.
constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Also a prefix, ending in a dot: "styles+xml" appended to it gives the content type of the styles
// part.
constexpr const char* kTypeBase = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// Attribute values also lose line breaks and tabs: a word processor reads them as spaces anyway.
std::string xml_attr(std::string_view text) {
    auto s = xml_text(text);
    // The replacement is one for one, so a CR LF pair becomes two spaces.
    for (auto& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// Every part starts from this document, which already holds the XML declaration; the root element
// must be appended after it.
pugi::xml_document new_part() {
    pugi::xml_document xml;
    auto decl = xml.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    return xml;
}

std::string serialise(const pugi::xml_document& xml) {
    std::ostringstream out;
    // Raw format adds no indentation or line ends between elements. Because the document has its
    // own declaration node, pugixml does not write a second one.
    xml.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

void set_val(pugi::xml_node node, const char* name, std::string_view value) {
    node.append_child(name).append_attribute("w:val") = xml_attr(value).c_str();
}

// The one family is set for the ASCII, high ANSI and complex script slots, so text that falls into
// any of these uses the same font.
void write_fonts(pugi::xml_node parent, const std::string& font) {
    auto fonts = parent.append_child("w:rFonts");
    const auto f = xml_attr(font);
    fonts.append_attribute("w:ascii") = f.c_str();
    fonts.append_attribute("w:hAnsi") = f.c_str();
    fonts.append_attribute("w:cs") = f.c_str();
}

// Must test every field that write_run_properties writes. A field left out here would be lost
// whenever it is the only one set on a run.
bool has_run_properties(const Run& run) {
    return run.style || run.font || run.bold || run.italic || run.strike || run.color || run.size ||
           run.highlight || run.underline;
}

// The properties follow the schema's sequence: style, fonts, bold, italic, strike, colour, size,
// highlight, underline. A new property belongs at its place in that sequence, not at the end.
void write_run_properties(pugi::xml_node run_node, const Run& run) {
    if (!has_run_properties(run)) return;
    auto pr = run_node.append_child("w:rPr");
    if (run.style) set_val(pr, "w:rStyle", *run.style);
    if (run.font) write_fonts(pr, *run.font);
    // Complex script text ignores w:b and reads w:bCs, so both are written; italic and size are
    // doubled for the same reason.
    if (run.bold) {
        pr.append_child("w:b");
        pr.append_child("w:bCs");
    }
    if (run.italic) {
        pr.append_child("w:i");
        pr.append_child("w:iCs");
    }
    if (run.strike) pr.append_child("w:strike");
    if (run.color) set_val(pr, "w:color", *run.color);
    if (run.size) {
        set_val(pr, "w:sz", std::to_string(*run.size));
        set_val(pr, "w:szCs", std::to_string(*run.size));
    }
    if (run.highlight) set_val(pr, "w:highlight", "yellow");
    if (run.underline) set_val(pr, "w:u", "single");
}

void append_text(pugi::xml_node run_node, const std::string& text) {
    auto t = run_node.append_child("w:t");
    // Without this attribute a word processor may drop the blanks at the ends of a piece, and
    // words in neighbouring runs would join.
    t.append_attribute("xml:space") = "preserve";
    t.text() = text.c_str();
}

// Line feeds and tabs inside a text are no breaks in a word processor: they
// become w:br and w:tab between the pieces of text.
void write_text(pugi::xml_node run_node, const std::string& raw) {
    // Pieces collect in `piece` until a break or tab flushes them. "a\r\nb\tc" is written as the
    // text a, a w:br, the text b, a w:tab and the text c.
    const auto text = xml_text(raw);
    std::string piece;
    bool wrote = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\t' || c == '\r') {
            // The CR of a CR LF pair is skipped so that the LF after it writes the only break; a
            // lone CR counts as a break itself.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            if (!piece.empty()) append_text(run_node, piece);
            piece.clear();
            run_node.append_child(c == '\t' ? "w:tab" : "w:br");
            wrote = true;
        } else {
            piece += c;
        }
    }
    // An empty text still writes one empty w:t, while a text of a single line feed writes just its
    // w:br, because `wrote` is set by then.
    if (!piece.empty() || !wrote) append_text(run_node, piece);
}

// Each Run becomes one w:r. A field is spread over several runs (begin, instruction, separate,
// result, end); their order is the caller's duty and is not checked here.
void write_run(pugi::xml_node paragraph_node, const Run& run) {
    auto r = paragraph_node.append_child("w:r");
    write_run_properties(r, run);
    switch (run.kind) {
        case Run::Kind::Text: write_text(r, run.text); break;
        case Run::Kind::LineBreak: r.append_child("w:br").append_attribute("w:type") = "textWrapping"; break;
        case Run::Kind::PageBreak: r.append_child("w:br").append_attribute("w:type") = "page"; break;
        case Run::Kind::FieldBegin: r.append_child("w:fldChar").append_attribute("w:fldCharType") = "begin"; break;
        case Run::Kind::FieldSeparate:
            r.append_child("w:fldChar").append_attribute("w:fldCharType") = "separate";
            break;
        case Run::Kind::FieldEnd: r.append_child("w:fldChar").append_attribute("w:fldCharType") = "end"; break;
        case Run::Kind::FieldInstruction: {
            auto instr = r.append_child("w:instrText");
            instr.append_attribute("xml:space") = "preserve";
            // The instruction is flattened to one line by xml_attr, while xml:space keeps the
            // blanks around the field code.
            instr.text() = xml_attr(run.text).c_str();
            break;
        }
    }
}

// The relationship ids that sections refer to. docx_parts fills it before any section of the body
// is written; the writers only read it.
struct HeaderRefs {
    std::vector<std::pair<std::string, std::string>> headers;  // type, relationship id
    std::vector<std::pair<std::string, std::string>> footers;
    // Kept in the order of Document::own_headers, because SectionProperties::own_headers points
    // into it by index.
    std::vector<std::string> own_headers;  // relationship id of each of the document's own headers
};

// Writes both the sections that end at a paragraph and the final one of the body. The children
// follow the schema's sequence: references, type, page size, margins, page numbers, title page.
void write_section(pugi::xml_node parent, const SectionProperties& s, const HeaderRefs& refs) {
    auto sect = parent.append_child("w:sectPr");
    if (s.header_footer_references) {
        for (const auto& [type, shared_id] : refs.headers) {
            // Starts from the document's shared header and swaps in the section's own one of the
            // same type. An index out of range keeps the shared id, and if a type is listed twice
            // the last entry wins. An own header only replaces: the loop runs over the document's
            // header types, so a type the document lacks gets no reference.
            const std::string* id = &shared_id;
            for (const auto& [own_type, index] : s.own_headers)
                if (own_type == type && index < refs.own_headers.size()) id = &refs.own_headers[index];
            auto ref = sect.append_child("w:headerReference");
            ref.append_attribute("w:type") = type.c_str();
            ref.append_attribute("r:id") = id->c_str();
        }
        for (const auto& [type, id] : refs.footers) {
            auto ref = sect.append_child("w:footerReference");
            ref.append_attribute("w:type") = type.c_str();
            ref.append_attribute("r:id") = id.c_str();
        }
    }
    if (s.type) set_val(sect, "w:type", *s.type);
    auto size = sect.append_child("w:pgSz");
    size.append_attribute("w:w") = s.page_width;
    size.append_attribute("w:h") = s.page_height;
    auto mar = sect.append_child("w:pgMar");
    mar.append_attribute("w:top") = s.margin_top;
    mar.append_attribute("w:right") = s.margin_right;
    mar.append_attribute("w:bottom") = s.margin_bottom;
    mar.append_attribute("w:left") = s.margin_left;
    mar.append_attribute("w:header") = s.margin_header;
    mar.append_attribute("w:footer") = s.margin_footer;
    mar.append_attribute("w:gutter") = s.gutter;
    // Format and start are independent: a section may switch to roman numerals without restarting
    // the count, or restart without changing the format.
    if (s.page_number_start || s.page_number_format) {
        auto num = sect.append_child("w:pgNumType");
        if (s.page_number_format) num.append_attribute("w:fmt") = s.page_number_format->c_str();
        if (s.page_number_start) num.append_attribute("w:start") = *s.page_number_start;
    }
    if (s.title_page) sect.append_child("w:titlePg");
}

void write_paragraph(pugi::xml_node parent, const Paragraph& p, const HeaderRefs& refs) {
    auto node = parent.append_child("w:p");
    // Lists each field written below, so that a plain paragraph gets no empty w:pPr. A new
    // property has to be added here as well, or it is dropped when it stands alone.
    const bool any_property = p.style || p.page_break_before || p.numbering || p.line_spacing || p.indent_left ||
                              p.indent_first_line || p.justification || p.outline_level || p.mark_italic ||
                              p.section;
    if (any_property) {
        // The schema wants w:pPr as the first child of w:p, so it is written before the runs; its
        // own children are in schema order too.
        auto pr = node.append_child("w:pPr");
        if (p.style) set_val(pr, "w:pStyle", *p.style);
        if (p.page_break_before) pr.append_child("w:pageBreakBefore");
        if (p.numbering) {
            auto num = pr.append_child("w:numPr");
            set_val(num, "w:ilvl", std::to_string(p.numbering->level));
            set_val(num, "w:numId", std::to_string(p.numbering->num_id));
        }
        if (p.line_spacing) pr.append_child("w:spacing").append_attribute("w:line") = *p.line_spacing;
        // These are optionals, so the test is for presence and not for zero: a first-line indent
        // of 0 is written and cancels the one from the paragraph's style.
        if (p.indent_left || p.indent_first_line) {
            auto ind = pr.append_child("w:ind");
            if (p.indent_left) ind.append_attribute("w:left") = *p.indent_left;
            if (p.indent_first_line) ind.append_attribute("w:firstLine") = *p.indent_first_line;
        }
        if (p.justification) set_val(pr, "w:jc", *p.justification);
        if (p.outline_level) set_val(pr, "w:outlineLvl", std::to_string(*p.outline_level));
        // Run properties inside w:pPr format only the paragraph mark; the runs carry their own
        // italics.
        if (p.mark_italic) {
            auto rpr = pr.append_child("w:rPr");
            rpr.append_child("w:i");
            rpr.append_child("w:iCs");
        }
        // A section is held by its last paragraph: the page setup covers the paragraphs after the
        // previous section up to and including this one.
        if (p.section) write_section(pr, *p.section, refs);
    }
    for (const auto& run : p.runs) write_run(node, run);
}

// Each part is an XML document of its own, so the w and r prefixes must be declared on every root.
pugi::xml_node root(pugi::xml_document& xml, const char* name) {
    auto node = xml.append_child(name);
    node.append_attribute("xmlns:w") = kW;
    node.append_attribute("xmlns:r") = kR;
    return node;
}

std::string header_footer_part(const HeaderFooter& hf, const char* element, const HeaderRefs& refs) {
    auto xml = new_part();
    auto node = root(xml, element);
    for (const auto& p : hf.paragraphs) write_paragraph(node, p, refs);
    if (hf.paragraphs.empty()) node.append_child("w:p");  // a header or footer needs one paragraph
    return serialise(xml);
}

// Document defaults come first, then the styles in the order of the list. Defaults apply where
// neither a style nor a run says otherwise.
std::string styles_part(const Document& d) {
    auto xml = new_part();
    auto styles = root(xml, "w:styles");
    if (d.default_font || d.default_language) {
        auto rpr = styles.append_child("w:docDefaults").append_child("w:rPrDefault").append_child("w:rPr");
        if (d.default_font) write_fonts(rpr, *d.default_font);
        if (d.default_language) set_val(rpr, "w:lang", *d.default_language);
    }
    for (const auto& s : d.styles) {
        auto style = styles.append_child("w:style");
        style.append_attribute("w:type") = s.character ? "character" : "paragraph";
        // Written as the style states it; that there is only one default per style type is up to
        // whoever fills the list.
        if (s.is_default) style.append_attribute("w:default") = "1";
        style.append_attribute("w:styleId") = xml_attr(s.id).c_str();
        set_val(style, "w:name", s.name);
        if (s.based_on) set_val(style, "w:basedOn", *s.based_on);
        if (s.next) set_val(style, "w:next", *s.next);
        // A style the writer may look for in the quick gallery.
        style.append_child("w:qFormat");
        const bool spacing = s.space_before || s.space_after || s.line_spacing;
        const bool indent = s.indent_left || s.indent_right || s.indent_first_line;
        // As with paragraphs, the condition has to cover everything written inside, so that a
        // style without paragraph settings gets no empty w:pPr.
        if (s.keep_next || s.no_hyphenation || spacing || indent || s.justification || s.outline_level) {
            auto ppr = style.append_child("w:pPr");
            if (s.keep_next) ppr.append_child("w:keepNext");
            if (s.no_hyphenation) ppr.append_child("w:suppressAutoHyphens");
            if (spacing) {
                auto sp = ppr.append_child("w:spacing");
                if (s.space_before) sp.append_attribute("w:before") = *s.space_before;
                if (s.space_after) sp.append_attribute("w:after") = *s.space_after;
                if (s.line_spacing) {
                    sp.append_attribute("w:line") = *s.line_spacing;
                    // With the "auto" rule the value counts in 240ths of a line and not in twips:
                    // 360 means one and a half lines.
                    sp.append_attribute("w:lineRule") = "auto";
                }
            }
            if (indent) {
                auto ind = ppr.append_child("w:ind");
                if (s.indent_left) ind.append_attribute("w:left") = *s.indent_left;
                if (s.indent_right) ind.append_attribute("w:right") = *s.indent_right;
                if (s.indent_first_line) ind.append_attribute("w:firstLine") = *s.indent_first_line;
            }
            if (s.justification) set_val(ppr, "w:jc", *s.justification);
            if (s.outline_level) set_val(ppr, "w:outlineLvl", std::to_string(*s.outline_level));
        }
        if (s.font || s.bold || s.italic || s.size) {
            auto rpr = style.append_child("w:rPr");
            if (s.font) write_fonts(rpr, *s.font);
            if (s.bold) {
                rpr.append_child("w:b");
                rpr.append_child("w:bCs");
            }
            if (s.italic) {
                rpr.append_child("w:i");
                rpr.append_child("w:iCs");
            }
            // Sizes are half-points, so 22 stands for 11 points.
            if (s.size) {
                set_val(rpr, "w:sz", std::to_string(*s.size));
                set_val(rpr, "w:szCs", std::to_string(*s.size));
            }
        }
    }
    return serialise(xml);
}

// All abstract definitions are written before the first instance, as the schema demands; that is
// why there are two loops and not one over matching pairs.
std::string numbering_part(const Document& d) {
    auto xml = new_part();
    auto numbering = root(xml, "w:numbering");
    for (const auto& a : d.abstract_numberings) {
        auto abs = numbering.append_child("w:abstractNum");
        abs.append_attribute("w:abstractNumId") = a.id;
        set_val(abs, "w:multiLevelType", a.levels.size() > 1 ? "multilevel" : "singleLevel");
        for (std::size_t i = 0; i < a.levels.size(); ++i) {
            const auto& level = a.levels[i];
            auto lvl = abs.append_child("w:lvl");
            lvl.append_attribute("w:ilvl") = static_cast<unsigned>(i);
            // Every level of the definition counts from 1. Another first number comes only from
            // the override of a restarting instance.
            set_val(lvl, "w:start", "1");
            set_val(lvl, "w:numFmt", level.format);
            set_val(lvl, "w:lvlText", level.text);
            set_val(lvl, "w:lvlJc", "left");
            auto ind = lvl.append_child("w:pPr").append_child("w:ind");
            // The hanging value is taken back from the left indent for the marker: with 720 and
            // 360 the marker stands at 360 twips and the text at 720.
            ind.append_attribute("w:left") = level.indent_left;
            ind.append_attribute("w:hanging") = level.hanging;
        }
    }
    for (const auto& n : d.numbering_instances) {
        auto num = numbering.append_child("w:num");
        num.append_attribute("w:numId") = n.id;
        set_val(num, "w:abstractNumId", std::to_string(n.abstract_id));
        // Instances of one abstract definition otherwise carry on a common count, so a new list
        // needs overrides. They are written for each level of the definition: with a start of 5
        // the first level begins at 5 and the second at 1. If no definition has the id, no
        // override is written.
        if (n.restart) {
            for (const auto& a : d.abstract_numberings) {
                if (a.id != n.abstract_id) continue;
                for (std::size_t i = 0; i < a.levels.size(); ++i) {
                    auto over = num.append_child("w:lvlOverride");
                    over.append_attribute("w:ilvl") = static_cast<unsigned>(i);
                    set_val(over, "w:startOverride", i == 0 ? std::to_string(n.start) : std::string("1"));
                }
            }
        }
    }
    return serialise(xml);
}

std::string settings_part(const Document& d) {
    auto xml = new_part();
    auto settings = root(xml, "w:settings");
    if (d.mirror_margins) settings.append_child("w:mirrorMargins");
    // Word processors use the "even" headers and footers only when this setting is present;
    // without it the default ones show on all pages.
    if (d.even_and_odd_headers) settings.append_child("w:evenAndOddHeaders");
    if (d.update_fields) set_val(settings, "w:updateFields", "true");
    return serialise(xml);
}

// One link from a source part to a target part. The target is read relative to the folder of the
// source: "styles.xml" from the main document means word/styles.xml, whereas the package's own
// links need "word/document.xml".
struct Relationship {
    std::string id, type, target;
};

std::string relationships_part(const std::vector<Relationship>& rels) {
    auto xml = new_part();
    auto node = xml.append_child("Relationships");
    node.append_attribute("xmlns") = kRelNs;
    for (const auto& r : rels) {
        auto rel = node.append_child("Relationship");
        rel.append_attribute("Id") = r.id.c_str();
        rel.append_attribute("Type") = r.type.c_str();
        rel.append_attribute("Target") = r.target.c_str();
    }
    return serialise(xml);
}

}  // namespace

// Keeps only characters that XML 1.0 can carry and drops the others without a replacement, so "a",
// U+0001, "b" becomes "ab". Markup characters such as & and < are left alone here, because pugixml
// escapes them when the part is saved; escaping them here would do it twice.
std::string xml_text(std::string_view text) {
    // The byte tests below look for UTF-8 sequences, so the text goes through this conversion
    // first.
    const auto valid = utils::lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        // Tab, line feed and carriage return are the only control characters below U+0020 that XML
        // 1.0 allows.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == 0x7F) continue;
        // U+FFFE and U+FFFF: EF BF BE / EF BF BF
        if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(valid[i + 2]) == 0xBE || static_cast<unsigned char>(valid[i + 2]) == 0xBF)) {
            // Steps over the second and third byte; the loop's own increment passes the first.
            i += 2;
            continue;
        }
        // C1 controls U+0080–U+009F (C2 80 – C2 9F) are discouraged in XML; drop them too.
        if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            // The second byte decides: C2 85 is dropped whole, while C2 A0, the no-break space,
            // fails the test and is kept.
            i += 1;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Title, author and language as file managers, word processors and
// publishers' systems read them.
std::string core_part(const CoreProperties& c) {
    auto xml = new_part();
    auto props = xml.append_child("cp:coreProperties");
    props.append_attribute("xmlns:cp") = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
    props.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
    props.append_attribute("xmlns:dcterms") = "http://purl.org/dc/terms/";
    props.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    props.append_child("dc:title").text() = xml_attr(c.title).c_str();
    props.append_child("dc:creator").text() = xml_attr(c.creator).c_str();
    // Title and creator are written even when empty, but an empty language leaves the element out.
    if (!c.language.empty()) props.append_child("dc:language").text() = xml_attr(c.language).c_str();
    return serialise(xml);
}

// Works in a fixed order: names and ids of headers and footers, their content, the body, then the
// content types and relationships that list them. The entries are returned for zipping, with the
// content types at the front.
std::vector<ZipEntry> docx_parts(const Document& d) {
    HeaderRefs refs;
    // These three parts are written for every document, even with no styles or lists, so the fixed
    // relationships always have a target.
    std::vector<Relationship> rels = {
        {"rIdStyles", std::string(kRelBase) + "styles", "styles.xml"},
        {"rIdNumbering", std::string(kRelBase) + "numbering", "numbering.xml"},
        {"rIdSettings", std::string(kRelBase) + "settings", "settings.xml"},
    };
    struct Piece {
        // Points into the Document, which the caller keeps alive for the whole call; nothing is
        // copied.
        const std::optional<HeaderFooter>* part;
        const char* type;
        bool header;
    };
    const Piece pieces[] = {
        {&d.header_default, "default", true}, {&d.header_even, "even", true}, {&d.header_first, "first", true},
        {&d.footer_default, "default", false}, {&d.footer_even, "even", false}, {&d.footer_first, "first", false},
    };
    std::vector<ZipEntry> header_entries;
    std::vector<std::string> overrides;
    int header_no = 0, footer_no = 0;
    for (const auto& piece : pieces) {
        if (!*piece.part) continue;
        const std::string kind = piece.header ? "header" : "footer";
        // The numbers count only the parts that exist. With a default header, a first-page header
        // and a default footer the names are header1.xml, header2.xml and footer1.xml.
        const std::string name = kind + std::to_string(piece.header ? ++header_no : ++footer_no) + ".xml";
        // Cuts the four characters of ".xml", so header1.xml gets the id rIdheader1, as unique as
        // the name itself.
        const std::string id = "rId" + name.substr(0, name.size() - 4);
        rels.push_back({id, std::string(kRelBase) + kind, name});
        (piece.header ? refs.headers : refs.footers).emplace_back(piece.type, id);
        // Only reserves the place: the bytes stay empty until the second pass over the pieces
        // fills them.
        header_entries.push_back({"word/" + name, std::string(), false});
        overrides.push_back(name);
    }
    // The count goes on from the shared headers: after header1.xml and header2.xml the first own
    // header is header3.xml. Ids are pushed in list order, which keeps the indexes held by the
    // sections valid.
    for (std::size_t i = 0; i < d.own_headers.size(); ++i) {
        const std::string name = "header" + std::to_string(++header_no) + ".xml";
        const std::string id = "rId" + name.substr(0, name.size() - 4);
        rels.push_back({id, std::string(kRelBase) + "header", name});
        refs.own_headers.push_back(id);
        header_entries.push_back({"word/" + name, header_footer_part(d.own_headers[i], "w:hdr", refs), false});
        overrides.push_back(name);
    }
    // Header and footer parts are written once the references are known.
    std::size_t k = 0;
    // Must visit the pieces in the same order and skip the same ones as the first pass, because
    // `k` finds the reserved entry by counting. The own headers lie behind these entries and are
    // not touched.
    for (const auto& piece : pieces) {
        if (!*piece.part) continue;
        header_entries[k++].bytes = header_footer_part(**piece.part, piece.header ? "w:hdr" : "w:ftr", refs);
    }

    auto doc_xml = new_part();
    auto body = root(doc_xml, "w:document").append_child("w:body");
    for (const auto& p : d.body) write_paragraph(body, p, refs);
    // The final section is the last child of the body and covers the paragraphs after the last one
    // that ends a section.
    write_section(body, d.section, refs);

    auto types_xml = new_part();
    auto types = types_xml.append_child("Types");
    types.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/content-types";
    // A default gives the type by file extension, an override by part name. Override names begin
    // with a slash, unlike the entry names in the ZIP.
    auto add_default = [&](const char* ext, const char* type) {
        auto n = types.append_child("Default");
        n.append_attribute("Extension") = ext;
        n.append_attribute("ContentType") = type;
    };
    auto add_override = [&](const std::string& part, const std::string& type) {
        auto n = types.append_child("Override");
        n.append_attribute("PartName") = part.c_str();
        n.append_attribute("ContentType") = type.c_str();
    };
    add_default("rels", "application/vnd.openxmlformats-package.relationships+xml");
    add_default("xml", "application/xml");
    add_override("/word/document.xml", std::string(kTypeBase) + "document.main+xml");
    add_override("/word/styles.xml", std::string(kTypeBase) + "styles+xml");
    add_override("/word/numbering.xml", std::string(kTypeBase) + "numbering+xml");
    add_override("/word/settings.xml", std::string(kTypeBase) + "settings+xml");
    // The list holds only names built above, so a name that does not begin with "header" is a
    // footer.
    for (const auto& name : overrides)
        add_override("/word/" + name, std::string(kTypeBase) + (name.rfind("header", 0) == 0 ? "header+xml" : "footer+xml"));

    std::vector<Relationship> package_rels = {{"rId1", std::string(kRelBase) + "officeDocument", "word/document.xml"}};
    // The core properties need three things that go together: this content type, the package
    // relationship and the entry added below. All hang on the same condition.
    if (d.core) {
        add_override("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
        package_rels.push_back(
            {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
             "docProps/core.xml"});
    }
    std::vector<ZipEntry> entries;
    entries.push_back({"[Content_Types].xml", serialise(types_xml), false});
    entries.push_back({"_rels/.rels", relationships_part(package_rels), false});
    if (d.core) entries.push_back({"docProps/core.xml", core_part(*d.core), false});
    entries.push_back({"word/document.xml", serialise(doc_xml), false});
    // The path follows from the part it serves: the links of word/document.xml are looked up in
    // word/_rels under its name with ".rels" added.
    entries.push_back({"word/_rels/document.xml.rels", relationships_part(rels), false});
    entries.push_back({"word/styles.xml", styles_part(d), false});
    entries.push_back({"word/numbering.xml", numbering_part(d), false});
    entries.push_back({"word/settings.xml", settings_part(d), false});
    // The entries are moved out, so header_entries must not be read after this loop.
    for (auto& e : header_entries) entries.push_back(std::move(e));
    return entries;
}

// Builds the whole package in memory; nothing touches the disk here.
Result<std::string> pack_docx(const Document& document) { return build_zip(docx_parts(document)); }

Status write_docx_file(const Document& document, const std::filesystem::path& path) {
    // The package is complete before the file is opened, so a failure while building leaves an
    // existing file at the path as it was.
    auto bytes = pack_docx(document);
    if (!bytes) return bytes.failure();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail("Cannot write DOCX to '" + path.string() + "'");
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    // Closing flushes the last buffered bytes, so a full disk may show only now. The stream is
    // therefore tested after the close and not just after the write.
    out.close();
    if (!out) return fail("Cannot write DOCX to '" + path.string() + "'");
    return {};
}

}  // namespace olvane::convert::docx
