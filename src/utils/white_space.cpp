#include "utils/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace olvane::utils {

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

namespace {

// The code point at byte `i` and the index after it; invalid bytes read as
// a negative value and count as one byte.
UChar32 next_cp(std::string_view s, std::size_t& i) {
    UChar32 c;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    auto n = static_cast<int32_t>(s.size());
    auto k = static_cast<int32_t>(i);
    U8_NEXT(p, k, n, c);
    i = static_cast<std::size_t>(k);
    return c;
}

bool ws(UChar32 c) { return c >= 0 && is_white_space(static_cast<char32_t>(c)); }

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!ws(next_cp(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (end > begin) {
        auto k = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(p, static_cast<int32_t>(begin), k, c);
        if (!ws(c)) break;
        end = static_cast<std::size_t>(k);
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::size_t count_runs(std::string_view s) {
    std::size_t count = 0, i = 0;
    bool in_run = false;
    while (i < s.size()) {
        bool space = ws(next_cp(s, i));
        if (!space && !in_run) ++count;
        in_run = !space;
    }
    return count;
}

std::string_view truncate_utf8(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t cut = max_bytes;
    // Step back over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

}  // namespace olvane::utils
