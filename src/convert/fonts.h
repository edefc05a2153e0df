#pragma once
//! The font files shipped for the PDF engine, read from "fonts" of the
//! resource folder.
#include <filesystem>
#include <memory>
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

//! A list of font files as the PDF engine takes them.
struct FontSet {
    //! Names exactly these bytes for the life of this process, so the worker
    //! can keep the fonts it was given instead of receiving them again. Two
    //! sets with different bytes never share a key. Empty: no name; the
    //! files go out with every job.
    std::string key;
    std::vector<std::string> files;
};

//! `load_bundled_font_bytes` of `resource_dir`, kept for the process: each
//! call lists the folder and compares every font file's size, modification
//! and change times and inode with the kept set, and reads the files again
//! only when one differs (or one came or went). Thread-safe.
std::shared_ptr<const FontSet> bundled_font_set(const std::optional<std::filesystem::path>& resource_dir);

//! The SFNT (TrueType/OpenType) form of a WOFF 1.0 or WOFF2 file; other
//! bytes come back unchanged. Fails on a damaged WOFF file.
Result<std::string> font_to_sfnt(std::string bytes);

}  // namespace olvane::convert
