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
    //! Font collections (ttc/otc), absolute paths: the engine reads them
    //! from the file itself, and only the faces a page uses, so tens of
    //! megabytes of CJK faces cost nothing until a page needs them.
    std::vector<std::string> paths;
};

//! Which code points one or more fonts map to a glyph (their cmap tables).
class FontCoverage {
public:
    FontCoverage();
    //! Adds the characters of a TrueType/OpenType font or collection; bytes
    //! that are no font add nothing.
    void add_font(std::string_view sfnt);
    bool covers(char32_t c) const { return c < kLimit && bits_[c]; }

private:
    static constexpr char32_t kLimit = 0x110000;
    std::vector<bool> bits_;
};

//! The characters the fonts of `{resource_dir}/fonts` cover together, kept
//! for the process like `bundled_font_set`. Null without fonts.
std::shared_ptr<const FontCoverage> bundled_font_coverage(const std::optional<std::filesystem::path>& resource_dir);

//! The characters of `text` that need a glyph and that `coverage` lacks, once
//! each, in order of first appearance (spaces, controls and format
//! characters need none).
std::vector<char32_t> uncovered_characters(std::string_view text, const FontCoverage& coverage);

//! How a family the book settings offer prints: the shipped metric-compatible
//! family for the one the build cannot ship (Arial and Helvetica: Liberation
//! Sans; Times New Roman: Liberation Serif), else the family itself.
std::string printed_family(std::string_view family);

//! The Typst font list for `family` in a book of language `language` (a BCP 47
//! tag): the printed family, then fallbacks of its own kind (serif, sans or
//! mono) for the Latin, Greek and Cyrillic it lacks, then the shipped Noto
//! face of each other script (serif for a serif family, else sans), the CJK
//! face of that kind for the language ("Noto Serif CJK SC", "… JP", …) and
//! the emoji face. Names are string-escaped, the list is a Typst array literal.
std::string typst_font_list(std::string_view family, std::string_view language);


//! `load_bundled_font_bytes` of `resource_dir`, kept for the process: each
//! call lists the folder and compares every font file's size, modification
//! and change times and inode with the kept set, and reads the files again
//! only when one differs (or one came or went). Thread-safe.
std::shared_ptr<const FontSet> bundled_font_set(const std::optional<std::filesystem::path>& resource_dir);

//! The SFNT (TrueType/OpenType) form of a WOFF 1.0 or WOFF2 file; other
//! bytes come back unchanged. Fails on a damaged WOFF file.
Result<std::string> font_to_sfnt(std::string bytes);

}  // namespace olvane::convert
