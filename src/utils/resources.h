#pragma once
//! The data files the program ships (resources/), embedded at build time:
//! the book templates, the export presets and the guide book.
#include <optional>
#include <string_view>
#include <vector>

namespace olvane::utils {

//! One file of resources/: its path below that folder and its exact bytes.
struct Resource {
    std::string_view path;
    std::string_view text;
};

//! Every embedded file, sorted by path (generated from resources/).
const std::vector<Resource>& embedded_resources();

//! The texts of the files directly in `folder` ("templates"), in file-name order.
std::vector<std::string_view> resource_texts(std::string_view folder);

//! The text of the file at `path` ("guide_book/guide_book.json"), or nothing.
std::optional<std::string_view> resource_text(std::string_view path);

}  // namespace olvane::utils
