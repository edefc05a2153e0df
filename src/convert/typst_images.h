#pragma once
//! Pictures embedded in section documents, collected as the in-memory files
//! of one Typst document.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/typst_source.h"
#include "doc/picture.h"

namespace olvane::convert {

//! The file extension for image bytes, from their content: "png", "jpg",
//! "gif", "webp" or "svg"; none when the bytes are no image of these kinds.
std::optional<std::string> sniff_image_extension(std::string_view bytes);

//! Adds a checked picture to `images` as "img_{n}.{ext}" (n = the list's new
//! length, ext its kind) and answers the file name.
std::string add_picture(const doc::Picture& picture, std::vector<TypstImage>& images);

}  // namespace olvane::convert
