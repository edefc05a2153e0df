#include "utils/naming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::utils {

namespace {

bool keeps_in_slug(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// Calls `fn` with each code point of `text` (negative for a malformed
// sequence) and the bytes it was read from.
template <typename Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        fn(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

}  // namespace

std::string slugify(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_separator = false;
    auto keep = [&](std::string_view piece) {
        if (pending_separator && !out.empty()) out.push_back('-');
        pending_separator = false;
        out.append(piece);
    };
    for_each_code_point(text, [&](UChar32 c, std::string_view piece) {
        if (c < 0) {
            pending_separator = true;
        } else if (c < 0x80) {
            char a = static_cast<char>(c);
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            if ((a >= 'a' && a <= 'z') || (a >= '0' && a <= '9')) keep(std::string_view(&a, 1));
            else pending_separator = true;
        } else if (keeps_in_slug(c)) {
            keep(piece);
        } else {
            pending_separator = true;
        }
    });
    return out;
}

namespace {

bool is_forbidden(UChar32 c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// Trims white space and trailing dots until neither is left at the end, so
// a name of dots and blanks in any mix ends empty.
std::string_view trim_name(std::string_view s) {
    for (;;) {
        std::string_view t = trim_white_space(s);
        while (!t.empty() && t.back() == '.') t.remove_suffix(1);
        if (t.size() == s.size()) return t;
        s = t;
    }
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
    const std::string text = lossy_utf8(name);
    std::string replaced;
    replaced.reserve(text.size());
    for_each_code_point(text, [&](UChar32 c, std::string_view piece) {
        if (is_forbidden(c)) replaced.push_back('-');
        else replaced.append(piece);
    });
    std::string_view cleaned = trim_name(replaced);
    // Shortening may leave a blank or a dot at the new end: clean once more.
    if (cleaned.size() > kMaxNameBytes) cleaned = trim_name(truncate_utf8(cleaned, kMaxNameBytes));
    if (cleaned.empty()) return "untitled";
    return std::string(cleaned);
}

std::string fit_name(std::string_view stem, std::string_view suffix) {
    const std::size_t room = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 0;
    std::string out(truncate_utf8(stem, room));
    out.append(suffix);
    return out;
}

}  // namespace olvane::utils
