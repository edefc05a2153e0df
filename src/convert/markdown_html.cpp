/*
 * Turns HTML into Markdown by text replacement and one character scan, without building a tree.
 * Block ends and breaks become newlines first, then Scanner writes Markdown for the tags it knows
 * and drops the others, and clean_lines tidies the result. Both public forms share this path and
 * differ in when entities are decoded: before the scan, where they can form tags, or piece by
 * piece within it, where they stay text.
 */
#include "convert/markdown_html.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::convert {

using utils::lossy_utf8;
using utils::percent_decode;
using utils::trim_white_space;

namespace {

// Inserted text is not searched again within a call. `from` must not be empty, or the search would
// never move forward.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (s.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out.append(to);
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// Matched exactly as spelled. Any other closing tag or break, such as "</P>", reaches Scanner and
// vanishes without a newline.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kBlockEnds = {{
    {"</h1>", "\n\n"},
    {"</h2>", "\n\n"},
    {"</h3>", "\n\n"},
    {"</h4>", "\n\n"},
    {"</h5>", "\n\n"},
    {"</h6>", "\n\n"},
    {"</p>", "\n\n"},
    {"</blockquote>", "\n\n"},
    {"</li>", "\n"},
    {"<br>", "\n"},
    {"<br/>", "\n"},
    {"<br />", "\n"},
}};

// Order counts where convert replaces them one after another: "&amp;" goes first, so "&amp;lt;"
// ends as "<". append_html_entity takes a single match, and no entry begins another, so order is
// free there.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&nbsp;", " "},
}};

// Decodes the six entities in one left-to-right pass, so "&amp;lt;" stays "&lt;".
std::string decode_entities_once(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            if (std::size_t used = append_html_entity(s, i, out)) {
                i += used;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

// Non-ASCII text goes through ICU with the root locale, so tag matching does not depend on the
// user's language.
std::string lower(std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string percent_decoded_text(std::string_view s) { return lossy_utf8(percent_decode(s)); }

std::string image_markdown(const std::string& raw_tag, bool keep_text) {
    static constexpr std::string_view kSrc = "src=\"";
    auto start = raw_tag.find(kSrc);
    if (start == std::string::npos) return {};
    start += kSrc.size();
    auto end = raw_tag.find('"', start);
    if (end == std::string::npos) return {};
    std::string address = raw_tag.substr(start, end - start);
    // In the text-keeping form entities were left for later; the address
    // needs them decoded now.
    if (keep_text) address = decode_entities_once(address);
    replace_all(address, kLocalAssetPrefix, "");
    // A data URL is written whole, exactly as it stands.
    if (address.rfind("data:", 0) != 0) address = percent_decoded_text(address);
    return "\n\n![image](" + address + ")\n\n";
}

struct Scanner {
    bool keep_text;
    std::string out;
    // Whether a delimiter is open, so that a stray closing tag writes nothing.
    bool bold = false;
    bool italic = false;

    // Takes what stood between "<" and ">". Bold, italic and quotation tags must match whole, so
    // with attributes they write nothing; headings, list items and images are known by their first
    // letters, so attributes do no harm.
    void tag(const std::string& raw) {
        const std::string t = lower(trim_white_space(raw));
        const std::size_t n = t.size();
        if (n >= 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') {
            out.append(static_cast<std::size_t>(t[1] - '0'), '#');
            out.push_back(' ');
        } else if (t == "b" || t == "strong") {
            out.append("**");
            bold = true;
        } else if (t == "/b" || t == "/strong") {
            if (bold) out.append("**");
            bold = false;
        } else if (t == "i" || t == "em") {
            out.push_back('_');
            italic = true;
        } else if (t == "/i" || t == "/em") {
            if (italic) out.push_back('_');
            italic = false;
        } else if (t == "li") {
            out.append("- ");
        } else if (t == "blockquote") {
            out.append("> ");
        } else if (n >= 2 && t.compare(0, 2, "li") == 0) {
            out.append("- ");
        } else if (n >= 3 && t.compare(0, 3, "img") == 0) {
            out.append(image_markdown(raw, keep_text));
        }
    }

    // Text outside tags; in the text-keeping form entities are decoded here.
    void text(std::string_view s) {
        if (keep_text) out.append(decode_entities_once(s));
        else out.append(s);
    }

    // Tells a tag from a typed "<": in "a < b" a blank follows, so the sign stays text.
    static bool can_open_tag(char next) {
        return (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!';
    }

    // `text_start` marks the first character not yet written and `buffer` collects the current
    // tag. In "a<b>c</b>" the "<" flushes "a", the ">" hands "b" to tag(), and text resumes after
    // it, giving "a**c**".
    void scan(const std::string& s) {
        std::string buffer;
        bool in_tag = false;
        std::size_t text_start = 0;
        auto flush = [&](std::size_t upto) {
            if (upto > text_start) text(std::string_view(s).substr(text_start, upto - text_start));
        };
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (in_tag) {
                if (c == '>') {
                    tag(buffer);
                    in_tag = false;
                    text_start = i + 1;
                } else if (c == '<' && keep_text) {
                    // A second "<" before any ">": what came before was text.
                    text("<" + buffer);
                    buffer.clear();
                } else if (c == '<') {
                    // Here the unfinished tag is dropped: "x <y <b>z" gives "x **z".
                    buffer.clear();
                } else {
                    buffer.push_back(c);
                }
                continue;
            }
            if (c == '<') {
                // `text_start` stays put, so this "<" goes out with the next flush.
                if (keep_text && !(i + 1 < s.size() && can_open_tag(s[i + 1]))) continue;
                flush(i);
                buffer.clear();
                in_tag = true;
            } else if (c == '>' && !keep_text) {
                flush(i);
                text_start = i + 1;
            }
        }
        // Text before the open tag was flushed when it began, so only the buffer is left to keep
        // or drop.
        if (in_tag) {
            if (keep_text) text("<" + buffer);
        } else {
            flush(s.size());
        }
    }
};

// Trims each line and reduces a run of blank lines to one: "a\n\n\n  b " becomes "a\n\nb".
// Indentation goes too, so nested list items end up on one level.
std::string clean_lines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool blank = false;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t nl = s.find('\n', pos);
        std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? s.size() : nl + 1;
        std::string_view trimmed = trim_white_space(line);
        if (!trimmed.empty()) {
            out.append(trimmed);
            out.push_back('\n');
            blank = false;
        } else if (!blank) {
            out.push_back('\n');
            blank = true;
        }
    }
    return std::string(trim_white_space(out));
}

std::string convert(std::string_view html, bool keep_text) {
    if (trim_white_space(html).empty()) return {};
    std::string s(html);
    // Must come before the scan, which writes nothing for closing block tags; later the paragraph
    // ends would be lost.
    for (const auto& [from, to] : kBlockEnds) replace_all(s, from, to);
    // The text-keeping form skips this and leaves entities to Scanner::text, where a decoded "<"
    // can no longer start a tag.
    if (!keep_text)
        for (const auto& [from, to] : kEntities) replace_all(s, from, to);
    Scanner scanner{keep_text, {}};
    scanner.out.reserve(s.size());
    scanner.scan(s);
    return clean_lines(scanner.out);
}

}  // namespace

// `at` must not lie beyond the end of `s`, or substr throws. Near the end substr is cut short, so
// an incomplete entity does not match and answers 0.
std::size_t append_html_entity(std::string_view s, std::size_t at, std::string& out) {
    for (const auto& [from, to] : kEntities)
        if (s.substr(at, from.size()) == from) {
            out.append(to);
            return from.size();
        }
    return 0;
}

std::string html_to_markdown(std::string_view html) { return convert(html, false); }

std::string html_to_markdown_keeping_text(std::string_view html) { return convert(html, true); }

}  // namespace olvane::convert
