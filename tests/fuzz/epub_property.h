#pragma once
// The property the stored-content fuzz targets share: stored content read
// into the model and written as an EPUB content document is well-formed XML
// and keeps every character of the model's text, in order.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert/epub_render.h"
#include "doc/book.h"
#include "doc/picture.h"

namespace olvane::fuzz {

[[noreturn]] inline void property_failed(const char* what, std::string_view detail) {
    std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether the characters of `needle` other than blanks appear in `hay` in the
// same order. A replacement character stands for damaged bytes, which a writer
// may have cleaned together with their neighbours: it is not looked for.
inline bool keeps_characters(std::string_view needle, std::string_view hay) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (needle.substr(i, 3) == "\xEF\xBF\xBD") {
            i += 2;
            continue;
        }
        const char c = needle[i];
        if (blank(c)) continue;
        while (at < hay.size() && hay[at] != c) ++at;
        if (at == hay.size()) return false;
        ++at;
    }
    return true;
}

inline void quiet_xml_errors(void*, const char*, ...) {}

// The model's text that writers set, each run as XML can carry it (cleaned
// one by one, as the writer does: two runs may split one damaged character).
// Inline nodes of unknown types without words are no text run and writers leave them out.
inline void text_runs(const std::vector<doc::Block>& blocks, std::string& out) {
    for (const doc::Block& block : blocks) {
        out.push_back('\n');
        if (block.own_text) {
            out += convert::epub::clean_text(*block.own_text);
            continue;
        }
        for (const doc::Inline& in : block.inlines)
            if (in.kind == doc::InlineKind::Text && in.own_text) out += convert::epub::clean_text(in.text);
        text_runs(block.children, out);
    }
}

inline void check_epub_keeps_text(std::string_view stored) {
    doc::SectionRead read = doc::read_section(stored);
    if (!read.section) return;
    doc::Document& document = read.section->document;
    doc::check_pictures(document);

    std::vector<convert::epub::EpubImage> images;
    convert::epub::RenderContext context;
    context.images = &images;
    convert::epub::XhtmlPage page("Section", "chapter", "en");
    convert::epub::render_blocks(page.body(), document.blocks, context);
    const std::string xhtml = page.text();

    xmlSetGenericErrorFunc(nullptr, quiet_xml_errors);
    xmlDoc* parsed = xmlReadMemory(xhtml.data(), static_cast<int>(xhtml.size()), "section.xhtml", "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!parsed) property_failed("the XHTML is not well-formed", xhtml);
    xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(parsed));
    const std::string written = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    xmlFreeDoc(parsed);

    std::string text;
    text_runs(document.blocks, text);
    if (!keeps_characters(text, written)) property_failed("the XHTML lost text of the model", text + "\n---\n" + xhtml);
}

}  // namespace olvane::fuzz
