#pragma once
//! Names made from titles: the slug of a text and file names that fit the
//! file system's limit.
#include <cstddef>
#include <string>
#include <string_view>

namespace olvane::utils {

//! The longest file or folder name, in bytes, that common file systems accept.
inline constexpr std::size_t kMaxNameBytes = 255;

//! The slug of a text: ASCII letters lower-cased, other alphabetic and numeric
//! characters kept as they are, everything else a separator; runs of
//! separators become one "-" and none stands at either end. May be empty.
std::string slugify(std::string_view text);

//! A title made safe as one file or folder name: control characters and
//! / \ : * ? " < > | become "-", white space at the ends and trailing dots
//! go, the result is at most `kMaxNameBytes` bytes; never empty ("untitled").
std::string sanitize_filename(std::string_view name);

//! `stem` shortened at a character boundary so that `stem + suffix` fits in
//! `kMaxNameBytes` bytes, followed by `suffix`.
std::string fit_name(std::string_view stem, std::string_view suffix);

}  // namespace olvane::utils
