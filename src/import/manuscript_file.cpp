/*
 * Gets a manuscript from disk and turns the bytes of a text file into UTF-8 with LF line ends. The
 * size check, the header sample and the full read share no state and look the path up anew, so the
 * file may change between them; the full read therefore has a cap of its own. Decoding works on
 * bytes in memory: byte-order mark first, then the UTF-8 check, then line ends.
 */
#include "import/manuscript_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "utils/text.h"
#include "utils/file_io.h"

namespace olvane::import {

namespace {

std::string os_error(int code) { return std::strerror(code); }

// The reader's texts for a file that could not be opened or read.
std::string file_error_text(const utils::FileError& e) {
    using Kind = utils::FileError::Kind;
    if (e.kind == Kind::too_large) return "larger than the import limit";
    // A directory skips this text and gets the system's own for EISDIR, the same answer
    // regular_file_size gives.
    if (e.kind == Kind::not_regular && e.code != EISDIR) return "Not a regular file";
    return os_error(e.code);
}

}  // namespace

Result<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    // stat follows symbolic links, so a link to a regular file passes with the size of its target.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_header_sample(const std::filesystem::path& path) {
    auto file = utils::open_regular_file(path);
    if (!file) return fail(file_error_text(file.error()));
    std::string sample(kHeaderSampleBytes, '\0');
    ssize_t n;
    // Repeats only a read interrupted by a signal. A short read is accepted, and an empty file
    // gives an empty sample, not an error.
    do {
        n = ::read(file->fd.get(), sample.data(), sample.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(os_error(errno));
    sample.resize(static_cast<std::size_t>(n));
    return sample;
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t cap) {
    auto bytes = utils::read_regular_file(path, cap);
    if (!bytes) return fail(file_error_text(bytes.error()));
    return std::move(*bytes);
}

std::string too_large_message(std::uint64_t size) {
    // Divides by 1024 twice: 62,914,560 bytes print as 60.0 MB.
    return fmt::format("File is too large ({:.1f} MB). Maximum import size is 50 MB.",
                       static_cast<double>(size) / 1024.0 / 1024.0);
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        // Bounds for the second byte, narrowed after four lead bytes: E0 and F0 raise `lo` against
        // overlong forms, ED lowers `hi` to bar surrogates, F4 lowers it to stop at U+10FFFF. So
        // E0 80 80 fails, as 80 is below A0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else return false;
        // Must come before the continuation bytes are read: a character cut off by the end of the
        // text is refused here.
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

bool has_utf16_bom(std::string_view b) { return b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF"); }

void normalize_line_ends(std::string& text) {
    if (text.find('\r') == std::string::npos) return;
    // The write position never passes the read position, so unread text is not overwritten.
    // "a\r\nb\rc" becomes "a\nb\nc", one byte shorter.
    std::size_t w = 0;
    for (std::size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '\r') {
            text[w++] = '\n';
            if (r + 1 < text.size() && text[r + 1] == '\n') ++r;
        } else {
            text[w++] = text[r];
        }
    }
    text.resize(w);
}

namespace {


// UTF-16 after its byte-order mark; none when a unit is cut or a surrogate unpaired.
std::optional<std::string> utf16_to_utf8(std::string_view b, bool little) {
    if (b.size() % 2) return std::nullopt;
    auto unit = [&](std::size_t i) {
        // The cast to unsigned keeps bytes from 0x80 up from turning negative before the shift.
        auto lo = static_cast<unsigned char>(b[i + (little ? 0 : 1)]);
        auto hi = static_cast<unsigned char>(b[i + (little ? 1 : 0)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(b.size() / 2 * 3 / 2);
    for (std::size_t i = 0; i < b.size(); i += 2) {
        char32_t c = unit(i);
        // A low surrogate met here has no high one before it, since a proper pair is consumed
        // whole below.
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= b.size()) return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        utils::append_utf8(out, c);
    }
    return out;
}

}  // namespace

Result<std::string> decode_manuscript_text(std::string bytes) {
    if (has_utf16_bom(bytes)) {
        auto text = utf16_to_utf8(std::string_view(bytes).substr(2), bytes[0] == '\xFF');
        if (!text) return fail("the UTF-16 text is damaged (a cut character or an unpaired surrogate)");
        bytes = std::move(*text);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
    }
    if (!is_valid_utf8(bytes))
        return fail(
            "the file is not saved as UTF-8 (it may be Latin-1 or Windows-1252), so open it in a text editor, "
            "save it again with the encoding UTF-8 and import that copy");
    // Has to follow the UTF-16 decoding, where a CR still takes two bytes. In UTF-8 a CR or LF
    // byte is never part of a longer character, so the text stays valid.
    normalize_line_ends(bytes);
    return bytes;
}

}  // namespace olvane::import
