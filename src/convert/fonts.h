#pragma once
//! The font files shipped for the PDF engine, read from "fonts" of the
//! resource folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace olvane::convert {

//! Every ttf/otf/woff/woff2 file directly in `{resource_dir}/fonts`, in
//! listing order, as TrueType/OpenType bytes: WOFF and WOFF2 files are
//! decoded here because the engine ignores them. Problems go to standard
//! error tagged "[olvane/fonts]"; an absent folder gives an empty list.
//! Never fails.
std::vector<std::string> load_bundled_font_bytes(const std::optional<std::filesystem::path>& resource_dir);

//! The SFNT (TrueType/OpenType) form of a WOFF 1.0 or WOFF2 file; other
//! bytes come back unchanged. Fails on a damaged WOFF file.
Result<std::string> font_to_sfnt(std::string bytes);

}  // namespace olvane::convert
