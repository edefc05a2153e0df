/*
 * Turns font files into SFNT bytes, holds the fonts of recently used resource folders in memory,
 * and answers which characters they draw and which families to name for typesetting. Paths listed
 * from the folder are read, converted and kept with a stamp per file; a later call with equal
 * stamps gets the same set back without reading. A set's key ties the steps together: character
 * coverage is built from a set and kept under that key. Sets and coverage have a mutex apiece, and
 * the set is fetched before the coverage lock is taken, so the two are not held together. The
 * family lists rest on constant tables alone.
 */
#include "convert/fonts.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <woff2/decode.h>
#include <woff2/output.h>
#include <zlib.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "convert/script_text.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace olvane::convert {

namespace {

namespace fs = std::filesystem;

// Reads four bytes, most significant first, without a bounds check: the caller must have shown
// that at + 4 lies within b. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended
// where char is signed.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
std::uint16_t be16(std::string_view b, std::size_t at) {
    return std::uint16_t((std::uint8_t(b[at]) << 8) | std::uint8_t(b[at + 1]));
}
void put32(std::string& out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// WOFF 1.0: a 44-byte header, a 20-byte directory entry per table, then the
// tables, each zlib-compressed unless its compressed length equals its
// original length. The SFNT is rebuilt with tables 4-byte aligned.
Result<std::string> decode_woff1(std::string_view in) {
    // The fixed-offset reads at 4 and 12 below rely on this length.
    if (in.size() < 44) return fail("truncated WOFF header");
    const std::uint32_t flavor = be32(in, 4);
    const std::uint16_t num_tables = be16(in, 12);
    // Two tables need 44 + 2 * 20 = 84 bytes; from here on the directory entries can be read
    // unchecked.
    if (num_tables == 0 || 44 + std::size_t(num_tables) * 20 > in.size()) return fail("bad WOFF table directory");

    // The fields stand in the order of the 20-byte directory entry, which the braced initialiser
    // below relies on.
    struct Table {
        std::uint32_t tag, offset, comp_length, orig_length, checksum;
    };
    std::vector<Table> tables;
    for (std::size_t i = 0; i < num_tables; ++i) {
        const std::size_t e = 44 + i * 20;
        Table t{be32(in, e), be32(in, e + 4), be32(in, e + 8), be32(in, e + 12), be32(in, e + 16)};
        // The sum is taken in 64 bits because in 32 it could wrap: 0xFFFFFFF0 + 0x20 would come
        // out as 0x10 and pass. The limit of 256 MiB bounds the buffer a table is inflated into.
        if (std::uint64_t(t.offset) + t.comp_length > in.size() || t.comp_length > t.orig_length ||
            t.orig_length > (256u << 20))
            return fail("bad WOFF table entry");
        tables.push_back(t);
    }

    // Finds the largest power of two not above the table count, and its exponent, for the SFNT
    // header's binary search fields. Ten tables give search 8 and selector 3, written as 128, 3
    // and 160 - 128 = 32.
    std::uint16_t search = 1, selector = 0;
    while (search * 2 <= num_tables) {
        search *= 2;
        ++selector;
    }
    std::string out;
    put32(out, flavor);
    put16(out, num_tables);
    put16(out, std::uint16_t(search * 16));
    put16(out, selector);
    put16(out, std::uint16_t(num_tables * 16 - search * 16));

    // Table bodies gather in data while the directory is still being written to out, so their
    // offsets are counted from where the directory will end: 12 + 16 * 10 = 172 for ten tables.
    // That start is a multiple of four, so padding data alone aligns the tables.
    std::size_t data_at = 12 + std::size_t(num_tables) * 16;
    std::string data;
    for (const auto& t : tables) {
        put32(out, t.tag);
        put32(out, t.checksum);
        put32(out, std::uint32_t(data_at + data.size()));
        // The directory carries the length without the padding that follows the table.
        put32(out, t.orig_length);
        const std::string_view packed = in.substr(t.offset, t.comp_length);
        if (t.comp_length == t.orig_length) {
            data.append(packed);
        } else {
            std::string table(t.orig_length, '\0');
            // On input the room in the buffer, on return the bytes written. A stream that ends
            // early still gives Z_OK, hence the second comparison with orig_length.
            uLongf size = t.orig_length;
            if (uncompress(reinterpret_cast<Bytef*>(table.data()), &size,
                           reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())) != Z_OK ||
                size != t.orig_length)
                return fail("damaged WOFF table");
            data += table;
        }
        while (data.size() % 4 != 0) data.push_back('\0');
    }
    return out + data;
}

Result<std::string> decode_woff2(const std::string& in) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    std::string out;
    // The size is read from the file's own header, so it is only a hint; capped, a false one
    // cannot reserve more than 256 MiB.
    out.reserve(std::min<std::size_t>(woff2::ComputeWOFF2FinalSize(bytes, in.size()), 256u << 20));
    woff2::WOFF2StringOut sink(&out);
    sink.SetMaxSize(256u << 20);
    if (!woff2::ConvertWOFF2ToTTF(bytes, in.size(), &sink)) return fail("damaged WOFF2 file");
    // The sink's count marks the end of the font; anything the string holds beyond it is cut.
    out.resize(sink.Size());
    return out;
}

using utils::lower_ascii;

// The lead byte gives the length of a sequence, and the bytes after it must be continuation bytes.
// C3 A9 passes; C3 alone fails because the sequence would run past the end.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = std::uint8_t(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((std::uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

// The signature decides, not the file name: a WOFF file named .ttf is still unpacked, and bytes
// with neither signature are returned as they are.
Result<std::string> font_to_sfnt(std::string bytes) {
    if (bytes.size() >= 4 && bytes.compare(0, 4, "wOFF") == 0) return decode_woff1(bytes);
    if (bytes.size() >= 4 && bytes.compare(0, 4, "wOF2") == 0) return decode_woff2(bytes);
    return bytes;
}

namespace {

// The font files directly in `{resource_dir}/fonts`, in listing order: the
// single fonts, or with `collections` the ttc/otc collections. An absent
// folder gives none; one that cannot be listed, none and a message.
std::vector<fs::path> font_paths(const std::optional<fs::path>& resource_dir, bool collections = false) {
    std::vector<fs::path> paths;
    if (!resource_dir) return paths;
    const fs::path folder = *resource_dir / "fonts";
    std::error_code ec;
    if (!fs::exists(fs::status(folder, ec))) return paths;  // no folder: the engine takes the system's fonts

    fs::directory_iterator it(folder, ec);
    if (ec) {
        utils::log_stderr(fmt::format("[olvane/fonts] Cannot read fonts dir '{}': {}", folder.string(), ec.message()));
        return paths;
    }
    // Stepping with increment(ec) keeps a read error from throwing; the paths found before it are
    // still returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // The last dot counts: "Lora.Bold.TTF" has the extension "TTF", compared below as "ttf".
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string ext = name.substr(dot + 1);
        if (!valid_utf8(ext)) continue;
        const std::string kind = lower_ascii(ext);
        const bool collection = kind == "ttc" || kind == "otc";
        if (collection != collections) continue;
        if (!collection && kind != "ttf" && kind != "otf" && kind != "woff" && kind != "woff2") continue;
        paths.push_back(path);
    }
    return paths;
}

// The SFNT bytes of one font file, or nothing and a message.
std::optional<std::string> read_font(const fs::path& path) {
    std::error_code ec;
    std::string bytes;
    std::string problem;
    // Tested first because on Linux a directory can be opened for reading, and the failure would
    // show only later.
    if (fs::is_directory(path, ec)) {
        problem = "Is a directory";
    } else {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        // EIO stands in when errno is 0, whose text would report success as the reason for
        // skipping.
        if (!in || in.bad()) problem = std::strerror(errno ? errno : EIO);
        else bytes = std::move(text).str();
    }
    if (!problem.empty()) {
        utils::log_stderr(fmt::format("[olvane/fonts] Skipping '{}': {}", path.string(), problem));
        return std::nullopt;
    }
    auto sfnt = font_to_sfnt(std::move(bytes));
    if (!sfnt) {
        utils::log_stderr(fmt::format("[olvane/fonts] Skipping '{}': {}", path.string(), sfnt.error()));
        return std::nullopt;
    }
    return std::move(*sfnt);
}

// What a file looked like when it was read: a file rewritten in place,
// replaced by another or copied over with its old times kept differs in
// at least one of these.
struct FileStamp {
    std::string path;
    // The errno of a failed stat. It is compared too, so a file that vanishes or becomes reachable
    // again changes its stamp.
    int error = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    // The ctime moves on writes and attribute changes and cannot be set back by the calls that set
    // the mtime. A chmod therefore changes the stamp though the bytes are the same, a case
    // bundled_font_set sorts out by comparing contents.
    long long mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& path) {
    FileStamp stamp;
    stamp.path = path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        stamp.error = errno;
        return stamp;
    }
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_s = st.st_mtim.tv_sec;
    stamp.mtime_ns = st.st_mtim.tv_nsec;
    stamp.ctime_s = st.st_ctim.tv_sec;
    stamp.ctime_ns = st.st_ctim.tv_nsec;
    return stamp;
}

// One folder's fonts and the stamps they were read under. The stamps of the single fonts come
// first and those of the collections last; bundled_font_set compares that tail by its position.
struct KeptFonts {
    fs::path folder;
    std::vector<FileStamp> stamps;
    std::shared_ptr<const FontSet> set;
};

// A few folders at most: the resource folder, and tests' own.
constexpr std::size_t kKeptFolders = 4;

}  // namespace

// Reads the files anew on each call and leaves out collections. A font that cannot be read or
// decoded is skipped, so the result may be shorter than the folder's listing.
std::vector<std::string> load_bundled_font_bytes(const std::optional<fs::path>& resource_dir) {
    std::vector<std::string> fonts;
    for (const auto& path : font_paths(resource_dir))
        if (auto font = read_font(path)) fonts.push_back(std::move(*font));
    return fonts;
}

// The result is not null, and a caller's pointer keeps its set alive after the folder has dropped
// out of the kept list.
std::shared_ptr<const FontSet> bundled_font_set(const std::optional<fs::path>& resource_dir) {
    static const auto none = std::make_shared<const FontSet>();
    if (!resource_dir) return none;
    const fs::path folder = *resource_dir / "fonts";
    const auto paths = font_paths(resource_dir);
    const auto collections = font_paths(resource_dir, true);
    std::vector<FileStamp> stamps;
    stamps.reserve(paths.size() + collections.size());
    // Stamps are taken before the files are read. A file changed in between is kept under its old
    // stamp and so is read again on the next call; the other way round, old bytes could stay under
    // a new stamp.
    for (const auto& path : paths) stamps.push_back(stamp_of(path));
    // The engine reads collections itself: they are the same while their files are.
    std::vector<FileStamp> collection_stamps;
    for (const auto& path : collections) collection_stamps.push_back(stamp_of(path));
    stamps.insert(stamps.end(), collection_stamps.begin(), collection_stamps.end());

    static std::mutex mutex;
    static std::uint64_t serial = 0;
    // Never destroyed: an export may still run while static objects go.
    static auto* kept = new std::vector<KeptFonts>();
    // Held while the files are read, so threads asking for the same folder at once do not both
    // load it.
    std::lock_guard lock(mutex);
    auto found = std::find_if(kept->begin(), kept->end(), [&](const KeptFonts& k) { return k.folder == folder; });
    if (found != kept->end() && found->stamps == stamps) {
        // With A, B, C kept and C found, the order becomes C, A, B. The iterator then no longer
        // points at the entry found, so the result is taken from the front.
        std::rotate(kept->begin(), found, found + 1);  // most recently used first
        return kept->front().set;
    }

    auto set = std::make_shared<FontSet>();
    for (const auto& path : paths)
        if (auto font = read_font(path)) set->files.push_back(std::move(*font));
    std::error_code ec;
    for (const auto& path : collections) set->paths.push_back(fs::absolute(path, ec).string());
    // Chooses the key. The old one is kept if the single fonts' bytes, the collection paths and
    // the collection stamps all match. Collections are compared by stamp because their bytes are
    // not held: with five single fonts and two collections, the old stamps 5 and 6 are compared.
    // The min keeps the start of that tail from falling before the first stamp.
    if (set->files.empty() && set->paths.empty()) {
        // An empty key marks a set without fonts; bundled_font_coverage returns null on it.
        set->key.clear();
    } else if (found != kept->end() && found->set->files == set->files &&
               found->set->paths == set->paths &&
               std::equal(collection_stamps.begin(), collection_stamps.end(),
                          found->stamps.end() - std::ptrdiff_t(std::min(found->stamps.size(), collection_stamps.size())),
                          found->stamps.end())) {
        set->key = found->set->key;  // touched, not changed: the worker may keep its fonts
    } else {
        // The counter only grows and is changed under the lock, so a key is not given to different
        // contents within one run.
        set->key = "fonts-" + std::to_string(++serial);
    }
    // This must come after the comparisons above, which read the old entry, and before the insert,
    // which would invalidate the iterator.
    if (found != kept->end()) kept->erase(found);
    kept->insert(kept->begin(), KeptFonts{folder, std::move(stamps), set});
    // The entry at the back is the least recently used.
    if (kept->size() > kKeptFolders) kept->resize(kKeptFolders);
    return set;
}

// Starts with nothing covered; adding fonts only ever sets bits.
FontCoverage::FontCoverage() : bits_(kLimit, false) {}

namespace {

// The code points of one cmap subtable of format 4 or 12 that map to a glyph.
template <class Mark>
void read_cmap_subtable(std::string_view b, std::size_t at, Mark mark) {
    if (at + 4 > b.size()) return;
    const std::uint16_t format = be16(b, at);
    if (format == 4) {
        if (at + 14 > b.size()) return;
        const std::size_t segs = be16(b, at + 6) / 2;
        // Four parallel arrays of two bytes per segment, with two reserved bytes after the first.
        // For three segments they start at at + 14, 22, 28 and 34. The check below on the last
        // array covers the others.
        const std::size_t ends = at + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                          ranges = deltas + 2 * segs;
        if (ranges + 2 * segs > b.size()) return;
        for (std::size_t i = 0; i < segs; ++i) {
            const std::uint32_t end = be16(b, ends + 2 * i), start = be16(b, starts + 2 * i);
            const std::uint16_t delta = be16(b, deltas + 2 * i), range = be16(b, ranges + 2 * i);
            // 0xFFFF is left out: it belongs to the segment that ends the table and is no
            // character.
            for (std::uint32_t c = start; c <= end && c < 0xFFFF; ++c) {
                std::uint16_t glyph;
                if (range == 0) {
                    // The sum wraps at 65536 by design: 0x41 with a delta of 0xFFC4 gives glyph 5.
                    glyph = std::uint16_t(c + delta);
                } else {
                    // The offset counts in bytes from its own place in the ranges array. For
                    // segment 1 with range 4, the third character of the segment is read at ranges
                    // + 2 + 4 + 4. Once that passes the end of the data, so would the rest of the
                    // segment.
                    const std::size_t g = ranges + 2 * i + range + 2 * (c - start);
                    if (g + 2 > b.size()) break;
                    glyph = be16(b, g);
                    // Glyph 0 means missing and must stay 0, so the delta is not added to it.
                    if (glyph != 0) glyph = std::uint16_t(glyph + delta);
                }
                if (glyph != 0) mark(c);
            }
        }
    } else if (format == 12) {
        if (at + 16 > b.size()) return;
        const std::uint32_t groups = be32(b, at + 12);
        for (std::uint32_t i = 0; i < groups && at + 16 + 12 * (std::size_t(i) + 1) <= b.size(); ++i) {
            const std::size_t g = at + 16 + 12 * std::size_t(i);
            // Clamping to the last Unicode code point also ends the loop below: with an end of
            // 0xFFFFFFFF, c would wrap to 0 and never pass it.
            const std::uint32_t start = be32(b, g), end = std::min<std::uint32_t>(be32(b, g + 4), 0x10FFFF);
            // Glyph numbers run along with the characters: a group from 0x4E00 with glyph 100
            // gives 0x4E02 glyph 102.
            std::uint32_t glyph = be32(b, g + 8);
            for (std::uint32_t c = start; c <= end; ++c, ++glyph)
                if (glyph != 0) mark(c);
        }
    }
}

// The Unicode subtables of the font whose table directory starts at `at`.
template <class Mark>
void read_font_cmap(std::string_view b, std::size_t at, Mark mark) {
    if (at + 12 > b.size()) return;
    const std::uint16_t tables = be16(b, at + 4);
    for (std::size_t i = 0; i < tables && at + 12 + 16 * (i + 1) <= b.size(); ++i) {
        const std::size_t rec = at + 12 + 16 * i;
        if (b.substr(rec, 4) != "cmap") continue;
        // Counted from the start of the data, even for a font inside a collection, while the
        // subtable offsets below count from the cmap table.
        const std::size_t cmap = be32(b, rec + 8);
        if (cmap + 4 > b.size()) return;
        const std::uint16_t subtables = be16(b, cmap + 2);
        for (std::size_t k = 0; k < subtables && cmap + 4 + 8 * (k + 1) <= b.size(); ++k) {
            const std::size_t e = cmap + 4 + 8 * k;
            // Platform 0 is Unicode, and platform 3 holds Unicode under encodings 1 and 10. The
            // symbol encoding is passed over because its codes are not the characters of a text.
            // Where several subtables qualify, their characters add up.
            const std::uint16_t platform = be16(b, e), encoding = be16(b, e + 2);
            if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
                read_cmap_subtable(b, cmap + be32(b, e + 4), mark);
        }
        return;
    }
}

}  // namespace

void FontCoverage::add_font(std::string_view sfnt) {
    auto mark = [this](std::uint32_t c) {
        if (c < kLimit) bits_[c] = true;
    };
    // A collection lists the offsets of its fonts from byte 12 on; a character counts as covered
    // if one of them draws it.
    if (sfnt.size() >= 12 && sfnt.substr(0, 4) == "ttcf") {
        const std::uint32_t fonts = be32(sfnt, 8);
        for (std::uint32_t i = 0; i < fonts && 12 + 4 * (std::size_t(i) + 1) <= sfnt.size(); ++i)
            read_font_cmap(sfnt, be32(sfnt, 12 + 4 * std::size_t(i)), mark);
        return;
    }
    read_font_cmap(sfnt, 0, mark);
}

std::shared_ptr<const FontCoverage> bundled_font_coverage(const std::optional<fs::path>& resource_dir) {
    // Called before this function's lock is taken, and on each call, so a changed folder brings a
    // new key and with it new coverage.
    const auto set = bundled_font_set(resource_dir);
    if (set->key.empty()) return nullptr;
    static std::mutex mutex;
    // The last set's coverage: a set's key names exactly its fonts.
    static auto* kept = new std::pair<std::string, std::shared_ptr<const FontCoverage>>();
    std::lock_guard lock(mutex);
    // The kept key starts out empty and set->key is not empty here, so the first call cannot
    // match.
    if (kept->first == set->key) return kept->second;
    auto coverage = std::make_shared<FontCoverage>();
    for (const auto& font : set->files) coverage->add_font(font);
    // Collections are held as paths only, so their bytes are read here. One that cannot be opened
    // gives empty bytes and adds nothing.
    for (const auto& path : set->paths) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        if (in) bytes << in.rdbuf();
        coverage->add_font(bytes.str());
    }
    *kept = {set->key, coverage};
    return coverage;
}

// Gives the characters no font draws, once each, in the order they first appear.
std::vector<char32_t> uncovered_characters(std::string_view text, const FontCoverage& coverage) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        // Characters that need no glyph of their own are passed over. The variation selectors,
        // FE00 to FE0F and E0100 to E01EF, are named by range because Unicode classes them as
        // marks, which the category test lets through.
        const auto kind = u_charType(UChar32(c));
        if (kind == U_CONTROL_CHAR || kind == U_FORMAT_CHAR || kind == U_SPACE_SEPARATOR ||
            kind == U_LINE_SEPARATOR || kind == U_PARAGRAPH_SEPARATOR || kind == U_UNASSIGNED ||
            kind == U_SURROGATE || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF))
            continue;
        if (coverage.covers(c) || std::find(out.begin(), out.end(), c) != out.end()) continue;
        out.push_back(c);
    }
    return out;
}

namespace {

enum class Kind { serif, sans, mono };

struct Family {
    std::string_view name, printed;
    Kind kind;
};

// The families the book settings offer and the kind each is of. The build
// cannot ship Arial, Helvetica or Times New Roman: they print in the
// Liberation family drawn to their metrics, so lines break the same.
constexpr Family kFamilies[] = {
    {"Arial", "Liberation Sans", Kind::sans},
    {"Cardo", "Cardo", Kind::serif},
    {"Comic Neue", "Comic Neue", Kind::sans},
    {"Crimson Pro", "Crimson Pro", Kind::serif},
    {"EB Garamond", "EB Garamond", Kind::serif},
    {"Fredoka", "Fredoka", Kind::sans},
    {"Helvetica", "Liberation Sans", Kind::sans},
    {"Inter", "Inter", Kind::sans},
    {"JetBrains Mono", "JetBrains Mono", Kind::mono},
    {"Libre Baskerville", "Libre Baskerville", Kind::serif},
    {"Libre Caslon Text", "Libre Caslon Text", Kind::serif},
    {"Lora", "Lora", Kind::serif},
    {"Montserrat", "Montserrat", Kind::sans},
    {"Oswald", "Oswald", Kind::sans},
    {"Playfair Display", "Playfair Display", Kind::serif},
    {"Raleway", "Raleway", Kind::sans},
    {"Roboto", "Roboto", Kind::sans},
    {"Times New Roman", "Liberation Serif", Kind::serif},
    {"Liberation Serif", "Liberation Serif", Kind::serif},
    {"Liberation Sans", "Liberation Sans", Kind::sans},
    {"Liberation Mono", "Liberation Mono", Kind::mono},
    {"Courier New", "Liberation Mono", Kind::mono},
    {"sans-serif", "Liberation Sans", Kind::sans},
    {"serif", "Liberation Serif", Kind::serif},
    {"monospace", "Liberation Mono", Kind::mono},
};

// Ignores ASCII case; null for a family outside the table.
const Family* find_family(std::string_view family) {
    const std::string wanted = lower_ascii(std::string(family));
    for (const Family& f : kFamilies)
        if (lower_ascii(std::string(f.name)) == wanted) return &f;
    return nullptr;
}

// The scripts the shipped Noto faces draw, each as its serif and its sans
// family; a script Noto draws in one kind only names that face twice.
struct ScriptFaces {
    std::string_view serif, sans;
};
constexpr ScriptFaces kScripts[] = {
    {"Noto Naskh Arabic", "Noto Sans Arabic"},
    {"Noto Serif Hebrew", "Noto Sans Hebrew"},
    {"Noto Serif Devanagari", "Noto Sans Devanagari"},
    {"Noto Serif Bengali", "Noto Sans Bengali"},
    {"Noto Serif Gurmukhi", "Noto Sans Gurmukhi"},
    {"Noto Serif Gujarati", "Noto Sans Gujarati"},
    {"Noto Sans Oriya", "Noto Sans Oriya"},
    {"Noto Serif Tamil", "Noto Sans Tamil"},
    {"Noto Serif Telugu", "Noto Sans Telugu"},
    {"Noto Serif Kannada", "Noto Sans Kannada"},
    {"Noto Serif Malayalam", "Noto Sans Malayalam"},
    {"Noto Serif Sinhala", "Noto Sans Sinhala"},
    {"Noto Serif Thai", "Noto Sans Thai"},
    {"Noto Serif Lao", "Noto Sans Lao"},
    {"Noto Serif Khmer", "Noto Sans Khmer"},
    {"Noto Serif Myanmar", "Noto Sans Myanmar"},
    {"Noto Serif Tibetan", "Noto Serif Tibetan"},
    {"Noto Sans Thaana", "Noto Sans Thaana"},
    {"Noto Serif Ethiopic", "Noto Sans Ethiopic"},
    {"Noto Serif Georgian", "Noto Sans Georgian"},
    {"Noto Serif Armenian", "Noto Sans Armenian"},
};

}  // namespace

// "arial" gives "Liberation Sans" and "lora" gives "Lora"; a name outside the table comes back as
// it was given.
std::string printed_family(std::string_view family) {
    const Family* f = find_family(family);
    return f ? std::string(f->printed) : std::string(family);
}

// Writes a Typst array of font names in order of preference, since Typst takes a character from
// the first font that has it. For Lora it begins ("Lora", "Liberation Serif", "Noto Naskh Arabic"
// and ends with the CJK face for the language and "Noto Emoji".
std::string typst_font_list(std::string_view family, std::string_view language) {
    const Family* f = find_family(family);
    const Kind kind = f ? f->kind : Kind::serif;  // a family of its own: most books are set in a serif
    const std::string printed = f ? std::string(f->printed) : std::string(family);
    const std::string latin = kind == Kind::serif ? "Liberation Serif" : kind == Kind::sans ? "Liberation Sans" : "Liberation Mono";
    // Only serif and sans are told apart here and in the script faces, so a monospaced family
    // falls back to the sans ones.
    const std::string cjk = std::string(kind == Kind::serif ? "Noto Serif CJK " : "Noto Sans CJK ") +
                            std::string(cjk_variant(language));
    // A family outside the table may hold any text; an unescaped quote in it would end the Typst
    // string early.
    auto quoted = [](std::string_view name) {
        std::string out = "\"";
        for (char c : name) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string list = "(" + quoted(printed);
    // Arial already prints in Liberation Sans, its own fallback, which is then not named twice.
    if (lower_ascii(printed) != lower_ascii(latin)) list += ", " + quoted(latin);
    // After the Latin fallback: several of these faces carry digits and
    // punctuation of their own, which must not replace the book's.
    for (const ScriptFaces& script : kScripts) list += ", " + quoted(kind == Kind::serif ? script.serif : script.sans);
    list += ", " + quoted(cjk) + ", " + quoted("Noto Emoji") + ")";
    return list;
}

}  // namespace olvane::convert
