#pragma once
//! Pictures as an EPUB may carry them: the kind is told by the bytes, never
//! by a file name or a data URL's claim, and WebP (no core image type of
//! EPUB 3) is stored as PNG.
#include <optional>
#include <string>
#include <string_view>

namespace olvane::convert::epub {

struct Picture {
    std::string bytes;
    std::string extension;   //!< "png", "jpg", "gif" or "svg"
    std::string media_type;  //!< "image/png", "image/jpeg", "image/gif", "image/svg+xml"
};

//! The picture of image bytes: PNG, JPEG, GIF and well-formed SVG as they
//! are, WebP decoded and stored as PNG; none for anything else or a WebP
//! that does not decode.
std::optional<Picture> picture_from_bytes(std::string bytes);

//! The picture of a Base64 "data:image/…" address; none when it is no such address.
std::optional<Picture> decode_data_url_image(std::string_view src);

//! A WebP image as PNG bytes; none when it does not decode.
std::optional<std::string> webp_to_png(std::string_view webp);

}  // namespace olvane::convert::epub
