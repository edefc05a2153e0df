#pragma once
//! Pictures as an EPUB may carry them: the kind is told by the bytes, never
//! by a file name or a data URL's claim, and WebP (no core image type of
//! EPUB 3) is stored as PNG.
#include <optional>
#include <string>
#include <string_view>

#include "doc/picture.h"

namespace olvane::convert::epub {

struct Picture {
    std::string bytes;
    std::string extension;   //!< "png", "jpg", "gif" or "svg"
    std::string media_type;  //!< "image/png", "image/jpeg", "image/gif", "image/svg+xml"
};

//! A checked picture as the package stores it: PNG, JPEG, GIF and (cleaned)
//! SVG as they are, WebP as PNG; none when a WebP cannot be converted.
std::optional<Picture> package_picture(const doc::Picture& checked);

//! The picture of image bytes read from a file (the cover), checked as a
//! document's pictures are; none when they do not decode (`why`, when given,
//! then says why, as the picture check does, or stays empty).
std::optional<Picture> picture_from_bytes(std::string bytes, std::string* why = nullptr);

//! A WebP image as PNG bytes; none when it does not decode.
std::optional<std::string> webp_to_png(std::string_view webp);

}  // namespace olvane::convert::epub
