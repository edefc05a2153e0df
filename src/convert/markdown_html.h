#pragma once
//! A small, fixed HTML-to-Markdown converter for the HTML that the editor and
//! the converters write: headings, paragraphs, breaks, bold, italic, quotes,
//! list items and images. Everything else is reduced to its text.
#include <cstddef>
#include <string>
#include <string_view>

namespace olvane::convert {

//! What the web view puts before a local file's path in an image address.
inline constexpr std::string_view kLocalAssetPrefix = "asset://localhost/";

//! The Markdown of one HTML fragment. Entities are decoded before tags are
//! read, so an escaped "<" opens a tag like a real one. Pure; never fails.
std::string html_to_markdown(std::string_view html);

//! The same conversion, except that text is never taken for markup: escaped
//! brackets stay text, a "<" that cannot start a tag and a ">" outside a tag
//! are kept, and an unclosed tag at the end is kept as text. Used where the
//! words must survive (backup files).
std::string html_to_markdown_keeping_text(std::string_view html);

//! When one of the six entities the editor writes ("&amp;", "&lt;", "&gt;",
//! "&quot;", "&#39;", "&nbsp;") stands in `s` at `at`, appends its character
//! to `out` and answers the entity's length; otherwise answers 0.
std::size_t append_html_entity(std::string_view s, std::size_t at, std::string& out);

}  // namespace olvane::convert
