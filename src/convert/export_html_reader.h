#pragma once
//! Stored HTML read with libxml2's HTML parser: the markup an exported file
//! may carry, and the text a reader sees.
#include <cstddef>
#include <string>
#include <string_view>

namespace olvane::convert::export_html_reader {

//! The fragment rewritten with only the elements and attributes a book's
//! text uses: scripts, style sheets and event handlers go, links and images
//! keep only addresses of safe schemes, and every other element (frames,
//! forms, embedded objects, drawings, formulas) gives way to its content, so
//! the page keeps exactly the words the document model reads
//! (`doc::is_skipped_element`). Text is escaped anew. Never fails.
//! With `embedded_images_only`, images keep only "data:image/" addresses, so
//! a program reading the result never fetches a file or a web address.
//! An embedded picture is written only when its bytes decode as a raster
//! picture (the one picture check of doc/picture.h); one that does not is
//! left out with its element.
std::string sanitize_html(std::string_view html, bool embedded_images_only = false);

//! The result of `sanitize_html` and how many embedded pictures it left out,
//! for callers that log them.
struct SanitizedHtml {
    std::string html;
    std::size_t pictures_left_out = 0;
};
SanitizedHtml sanitize_html_counting(std::string_view html, bool embedded_images_only = false);

//! The plain text of an HTML fragment: paragraphs, headings (h1–h4) and
//! quotes end with an empty line, list items and breaks with a line feed,
//! images become "![image](address)" lines with the local-asset prefix
//! removed and the address percent-decoded. Tags are read before entities
//! are decoded, so escaped brackets stay text. Runs of blank lines become
//! one empty line; the result is trimmed. Never fails.
std::string strip_html(std::string_view html);

//! Whether a link may keep its address in an exported file (http, https,
//! mailto or a relative address), and whether a picture's may
//! (`embedded_only`: data addresses only).
bool is_safe_link(std::string_view url);
bool is_safe_image(std::string_view url, bool embedded_only = false);

//! `text` escaped for a double-quoted attribute value ("&", "<", ">", '"').
std::string escape_attribute(std::string_view text);

//! `text` with "%XX" sequences decoded; malformed UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace olvane::convert::export_html_reader
