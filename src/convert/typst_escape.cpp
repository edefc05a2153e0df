#include "convert/typst_escape.h"

namespace olvane::convert {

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
            case '\n':
                out.push_back(c);
                line_start = true;
                continue;
            case ' ': case '\t': case '\r':
                out.push_back(c);
                continue;
            default: break;
        }
        if (line_start) {
            line_start = false;
            if (c == '=' || c == '-' || c == '+') {
                out.push_back('\\');
                out.push_back(c);
                continue;
            }
            if (c >= '0' && c <= '9') {
                // "12." starts a numbered list item.
                std::size_t j = i;
                while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
                out.append(text.substr(i, j - i));
                if (j < text.size() && text[j] == '.') {
                    out += "\\.";
                    ++j;
                }
                i = j - 1;
                continue;
            }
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
