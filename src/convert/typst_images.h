#pragma once
//! Pictures embedded in section documents, collected as the in-memory files
//! of one Typst document.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/typst_source.h"

namespace olvane::convert {

//! The file extension for image bytes, from their content: "png", "jpg",
//! "gif", "webp" or "svg"; none when the bytes are no image of these kinds.
std::optional<std::string> sniff_image_extension(std::string_view bytes);

//! Decodes a "data:image/…;base64,…" address and adds the picture to `images`
//! as "img_{n}.{ext}" (n = the list's new length, ext from the bytes). Answers
//! the file name, or none when the address is no Base64 data URL of an image.
std::optional<std::string> add_data_url_image(std::string_view src, std::vector<TypstImage>& images);

}  // namespace olvane::convert
