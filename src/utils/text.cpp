/*
 * Works on text byte by byte, without locale or exceptions for malformed input. Decoding and
 * encoding of UTF-8 follow the same limits: surrogates and values past U+10FFFF become U+FFFD.
 * Functions that change text build a new string in one pass, while trim returns a view into its
 * argument, which must outlive the result.
 */
#include "utils/text.h"

namespace olvane::utils {

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        size_t len = 0;
        unsigned cp_min = 0;
        // Lead bytes 0xC0, 0xC1 and 0xF5 upwards, and stray continuation bytes, match no branch;
        // their length stays 0, which makes them invalid.
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2, cp_min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp_min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp_min = 0x10000;
        bool valid = len > 0 && i + len <= n;
        unsigned cp = len == 1 ? c : (len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07);
        for (size_t k = 1; valid && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, below the three-byte
        // minimum 0x800, and ED A0 80 decodes to the surrogate 0xD800.
        if (valid && len > 1 && (cp < cp_min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Moves on by one byte only, so a valid character right after a broken lead byte is
            // kept. A cut-off E2 82 therefore gives two U+FFFD.
            ++i;
        }
    }
    return out;
}

std::string_view trim(std::string_view s, std::string_view set) {
    const std::size_t begin = s.find_first_not_of(set);
    // Nothing but set bytes, or empty input: the answer is an empty view at the end of s.
    if (begin == std::string_view::npos) return s.substr(s.size());
    return s.substr(begin, s.find_last_not_of(set) - begin + 1);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" is
        // copied as it stands. Decoded bytes are not read again, so "%2541" yields "%41".
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // The lead byte carries the top four bits and each following byte six more: U+20AC becomes
        // E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace olvane::utils
