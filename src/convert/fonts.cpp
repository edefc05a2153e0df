#include "convert/fonts.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <woff2/decode.h>
#include <woff2/output.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "utils/logger.h"
#include "utils/text.h"

namespace olvane::convert {

namespace {

namespace fs = std::filesystem;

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
    if (in.size() < 44) return fail("truncated WOFF header");
    const std::uint32_t flavor = be32(in, 4);
    const std::uint16_t num_tables = be16(in, 12);
    if (num_tables == 0 || 44 + std::size_t(num_tables) * 20 > in.size()) return fail("bad WOFF table directory");

    struct Table {
        std::uint32_t tag, offset, comp_length, orig_length, checksum;
    };
    std::vector<Table> tables;
    for (std::size_t i = 0; i < num_tables; ++i) {
        const std::size_t e = 44 + i * 20;
        Table t{be32(in, e), be32(in, e + 4), be32(in, e + 8), be32(in, e + 12), be32(in, e + 16)};
        if (std::uint64_t(t.offset) + t.comp_length > in.size() || t.comp_length > t.orig_length ||
            t.orig_length > (256u << 20))
            return fail("bad WOFF table entry");
        tables.push_back(t);
    }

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

    std::size_t data_at = 12 + std::size_t(num_tables) * 16;
    std::string data;
    for (const auto& t : tables) {
        put32(out, t.tag);
        put32(out, t.checksum);
        put32(out, std::uint32_t(data_at + data.size()));
        put32(out, t.orig_length);
        const std::string_view packed = in.substr(t.offset, t.comp_length);
        if (t.comp_length == t.orig_length) {
            data.append(packed);
        } else {
            std::string table(t.orig_length, '\0');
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
    out.reserve(std::min<std::size_t>(woff2::ComputeWOFF2FinalSize(bytes, in.size()), 256u << 20));
    woff2::WOFF2StringOut sink(&out);
    sink.SetMaxSize(256u << 20);
    if (!woff2::ConvertWOFF2ToTTF(bytes, in.size(), &sink)) return fail("damaged WOFF2 file");
    out.resize(sink.Size());
    return out;
}

using utils::lower_ascii;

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

Result<std::string> font_to_sfnt(std::string bytes) {
    if (bytes.size() >= 4 && bytes.compare(0, 4, "wOFF") == 0) return decode_woff1(bytes);
    if (bytes.size() >= 4 && bytes.compare(0, 4, "wOF2") == 0) return decode_woff2(bytes);
    return bytes;
}

namespace {

// The font files directly in `{resource_dir}/fonts`, in listing order. An
// absent folder gives none; one that cannot be listed, none and a message.
std::vector<fs::path> font_paths(const std::optional<fs::path>& resource_dir) {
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
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string ext = name.substr(dot + 1);
        if (!valid_utf8(ext)) continue;
        const std::string kind = lower_ascii(ext);
        if (kind != "ttf" && kind != "otf" && kind != "woff" && kind != "woff2") continue;
        paths.push_back(path);
    }
    return paths;
}

// The SFNT bytes of one font file, or nothing and a message.
std::optional<std::string> read_font(const fs::path& path) {
    std::error_code ec;
    std::string bytes;
    std::string problem;
    if (fs::is_directory(path, ec)) {
        problem = "Is a directory";
    } else {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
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
    int error = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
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

struct KeptFonts {
    fs::path folder;
    std::vector<FileStamp> stamps;
    std::shared_ptr<const FontSet> set;
};

// A few folders at most: the resource folder, and tests' own.
constexpr std::size_t kKeptFolders = 4;

}  // namespace

std::vector<std::string> load_bundled_font_bytes(const std::optional<fs::path>& resource_dir) {
    std::vector<std::string> fonts;
    for (const auto& path : font_paths(resource_dir))
        if (auto font = read_font(path)) fonts.push_back(std::move(*font));
    return fonts;
}

std::shared_ptr<const FontSet> bundled_font_set(const std::optional<fs::path>& resource_dir) {
    static const auto none = std::make_shared<const FontSet>();
    if (!resource_dir) return none;
    const fs::path folder = *resource_dir / "fonts";
    const auto paths = font_paths(resource_dir);
    std::vector<FileStamp> stamps;
    stamps.reserve(paths.size());
    for (const auto& path : paths) stamps.push_back(stamp_of(path));

    static std::mutex mutex;
    static std::uint64_t serial = 0;
    // Never destroyed: an export may still run while static objects go.
    static auto* kept = new std::vector<KeptFonts>();
    std::lock_guard lock(mutex);
    auto found = std::find_if(kept->begin(), kept->end(), [&](const KeptFonts& k) { return k.folder == folder; });
    if (found != kept->end() && found->stamps == stamps) {
        std::rotate(kept->begin(), found, found + 1);  // most recently used first
        return kept->front().set;
    }

    auto set = std::make_shared<FontSet>();
    for (const auto& path : paths)
        if (auto font = read_font(path)) set->files.push_back(std::move(*font));
    if (set->files.empty()) {
        set->key.clear();
    } else if (found != kept->end() && found->set->files == set->files) {
        set->key = found->set->key;  // touched, not changed: the worker may keep its fonts
    } else {
        set->key = "fonts-" + std::to_string(++serial);
    }
    if (found != kept->end()) kept->erase(found);
    kept->insert(kept->begin(), KeptFonts{folder, std::move(stamps), set});
    if (kept->size() > kKeptFolders) kept->resize(kKeptFolders);
    return set;
}

}  // namespace olvane::convert
