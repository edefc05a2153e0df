/*
 * Rewrites plain text so that Typst prints it as written, either in markup or between the quotes
 * of a string literal. The one-line folding and the markup escape both ask the same helper for the
 * byte length of a line end and step over it. The string escape leaves line breaks alone, so a
 * title has to be folded before it is escaped.
 */
#include "convert/typst_escape.h"

namespace olvane::convert {

// Gives the byte length of the line end at `i`, or 0; `i` must be below `text.size()`. CR LF
// counts as two ends, so folding makes two blanks of it.
std::size_t typst_line_end_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(text[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
    }
    return 0;
}

std::string typst_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = typst_line_end_at(text, i)) {
            out.push_back(' ');
            i += n;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::string escape_typst(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool line_start = true;  // only blanks seen since the start or the last line feed
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': case '@': case '#': case '[': case ']': case '$': case '<': case '>':
            case '*': case '_': case '`': case '~': case '/':
                out.push_back('\\');
                out.push_back(c);
                line_start = false;
                continue;
            case ' ': case '\t':
                // Blanks leave `line_start` as it is, so an indented "  - a" still becomes "  \-
                // a".
                out.push_back(c);
                continue;
            default: break;
        }
        // Typst ends a line at CR, VT, FF, NEL and the Unicode line and paragraph separators too.
        if (const std::size_t n = typst_line_end_at(text, i)) {
            out.append(text.substr(i, n));
            // The loop's own `++i` steps over the last byte.
            i += n - 1;
            line_start = true;
            continue;
        }
        if (line_start) {
            line_start = false;
            if (c == '=' || c == '-' || c == '+') {
                out.push_back('\\');
                out.push_back(c);
                continue;
            }
            // The whole number is copied at once to see what follows: "12. May" becomes "12\.
            // May", and "3.5" becomes "3\.5".
            if (c >= '0' && c <= '9') {
                // "12." starts a numbered list item.
                std::size_t j = i;
                while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
                out.append(text.substr(i, j - i));
                if (j < text.size() && text[j] == '.') {
                    out += "\\.";
                    ++j;
                }
                // `j` is past at least one digit, so this cannot step back before `i`.
                i = j - 1;
                continue;
            }
        }
        // "-?" is a soft hyphen to Typst: the question mark would vanish.
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '?') {
            out += "\\-";
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string escape_typst_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out.push_back(c);
    }
    return out;
}

}  // namespace olvane::convert
