#pragma once
//! The data files the program ships (resources/), compiled in at build time,
//! and the one filler of their "{{name}}" placeholders.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvane::utils {

struct EmbeddedResource {
    std::string_view name;  //!< path below resources/, e.g. "typst/book_preamble.typ"
    std::string_view text;
};

//! Every file of resources/, sorted by name.
const std::vector<EmbeddedResource>& embedded_resources();

//! The text of `name`. A name the build did not embed is a programming error:
//! it aborts rather than write a document without its rules.
std::string_view embedded_resource(std::string_view name);

//! `text` with each "{{key}}" replaced by its value. Every placeholder must
//! have a value and every value a placeholder; either miss aborts, since the
//! template and its caller ship together.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

}  // namespace olvane::utils
