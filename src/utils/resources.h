#pragma once
//! The data files the program ships (resources/), embedded at build time:
//! the book templates, the export presets, the guide book and the Typst
//! preambles, and the one filler of their "{{name}}" placeholders.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

//! The text of a file the program cannot work without ("typst/book_preamble.typ").
//! A path the build did not embed is a programming error: it aborts rather
//! than write a document without its rules.
std::string_view required_resource(std::string_view path);

//! `text` with each "{{key}}" replaced by its value. Every placeholder must
//! have a value and every value a placeholder; either miss aborts, since the
//! template and its caller ship together.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

}  // namespace olvane::utils
