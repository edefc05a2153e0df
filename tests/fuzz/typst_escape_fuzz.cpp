// Any text of a title or a section, escaped for Typst: the source holds the
// text and no markup of its own. Compiling each input would cost a Typst run,
// so the property is checked on the source by the rules of Typst's markup
// lexer: outside an escape no character starts markup (no function, label,
// reference, math, emphasis, raw text, comment, heading, list item, soft
// hyphen or escape), and taking away the escapes gives the text back. The
// typographic shorthands ("--", "...", quotes) are kept on purpose.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert/typst_escape.h"

namespace {

using olvane::convert::typst_line_end_at;

[[noreturn]] void failed(const char* what, std::string_view text, std::string_view source) {
    std::fprintf(stderr, "property failed: %s\ntext: %.*s\nsource: %.*s\n", what, static_cast<int>(text.size()),
                 text.data(), static_cast<int>(source.size()), source.data());
    std::abort();
}

bool markup_anywhere(char c) {
    return std::string_view("\\@#[]$<>*_`~/").find(c) != std::string_view::npos;
}

// Checks escaped markup text and answers it with its escapes taken away.
std::string check_markup(std::string_view text, std::string_view source) {
    std::string plain;
    bool line_start = true;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\\') {
            if (i + 1 == source.size()) failed("a backslash ends the source", text, source);
            const char next = source[i + 1];
            // A backslash before a blank or a line end is a line break; before "u{" a Unicode escape.
            if (next == ' ' || next == '\t' || typst_line_end_at(source, i + 1) || next == 'u')
                failed("a backslash that is no character escape", text, source);
            plain.push_back(next);
            ++i;
            line_start = false;
            continue;
        }
        if (const std::size_t n = typst_line_end_at(source, i)) {
            plain.append(source.substr(i, n));
            i += n - 1;
            line_start = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            plain.push_back(c);
            continue;
        }
        if (markup_anywhere(c)) failed("markup outside an escape", text, source);
        if (c == '-' && i + 1 < source.size() && source[i + 1] == '?') failed("a soft-hyphen shorthand", text, source);
        if (line_start) {
            if (c == '=' || c == '-' || c == '+') failed("a line-start marker", text, source);
            std::size_t j = i;
            while (j < source.size() && source[j] >= '0' && source[j] <= '9') ++j;
            if (j > i && j < source.size() && source[j] == '.') failed("a numbered-list marker", text, source);
        }
        line_start = false;
        plain.push_back(c);
    }
    return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace olvane::convert;

    const std::string section = escape_typst(text);
    if (check_markup(text, section) != text) failed("section text not given back", text, section);

    // A title: on one line, then escaped.
    const std::string one_line = typst_one_line(text);
    for (std::size_t i = 0; i < one_line.size(); ++i)
        if (typst_line_end_at(one_line, i)) failed("a line end in a one-line title", text, one_line);
    const std::string title = escape_typst(one_line);
    if (check_markup(one_line, title) != one_line) failed("title text not given back", text, title);

    // Between double quotes in code: no quote ends the string early, the escapes give the text back.
    const std::string quoted = escape_typst_string(text);
    std::string back;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '"') failed("a bare quote in a string", text, quoted);
        if (quoted[i] == '\\') {
            if (i + 1 == quoted.size() || (quoted[i + 1] != '\\' && quoted[i + 1] != '"'))
                failed("a string escape of another kind", text, quoted);
            ++i;
        }
        back.push_back(quoted[i]);
    }
    if (back != text) failed("string text not given back", text, quoted);
    return 0;
}
