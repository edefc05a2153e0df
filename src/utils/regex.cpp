/*
 * Wraps PCRE2 so that patterns are compiled once and then used for searches or callback-driven
 * replacement. Compiling yields a code block that copies of a Regex share and that matching only
 * reads; each search or replacement makes its own match data. During a replacement, every match is
 * lent to the callback as a RegexMatch, a view over the subject and PCRE2's offset vector.
 */
#include "utils/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <vector>

namespace olvane::utils {

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

std::string compile_error(int code, PCRE2_SIZE offset) {
    std::vector<PCRE2_UCHAR> buffer(256);
    pcre2_get_error_message(code, buffer.data(), buffer.size());
    return std::string(reinterpret_cast<const char*>(buffer.data())) + " at offset " + std::to_string(offset);
}

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// The byte length of the UTF-8 character at `i` (1 for a stray byte).
std::size_t char_length(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    return i + n <= s.size() ? n : 1;
}

}  // namespace

std::optional<std::string_view> RegexMatch::group(std::size_t i) const {
    // PCRE2 reports one more than the highest group that took part, so a group beyond that count
    // reads as absent even if the pattern defines it.
    if (i >= groups_) return std::nullopt;
    std::size_t begin = ovector_[2 * i], end = ovector_[2 * i + 1];
    // A skipped group below the highest one is marked PCRE2_UNSET. The end can precede the start
    // when \K is used in a lookahead, and the length would then wrap around.
    if (begin == PCRE2_UNSET || end == PCRE2_UNSET || end < begin) return std::nullopt;
    return subject_.substr(begin, end - begin);
}

Result<Regex> Regex::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) return fail(compile_error(error, offset));
    // JIT is an optimisation only; the interpreter is used when it is missing.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto holder = std::make_shared<Code>();
    holder->code = code;
    return Regex(std::shared_ptr<const Code>(std::move(holder)));
}

Regex::Regex(std::string_view pattern) {
    auto compiled = compile(pattern);
    // Throws instead of returning an error, unlike compile(), because the pattern is part of the
    // program and not input.
    if (!compiled) throw std::logic_error("bad built-in pattern: " + compiled.error());
    code_ = std::move(compiled->code_);
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& replace) const {
    MatchData match(code_->code);
    std::string out;
    out.reserve(subject.size());
    std::size_t pos = 0;
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The bound includes subject.size(), so a pattern that can match nothing still gets its turn
    // at the very end, and an empty subject is tried once.
    while (pos <= subject.size()) {
        int rc = pcre2_match(code_->code, bytes, subject.size(), pos, 0, match.data, nullptr);
        if (rc <= 0) break;  // no match, or the engine gave up: keep the rest as it is
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.data);
        std::size_t begin = ov[0], end = ov[1];
        out.append(subject.substr(pos, begin - pos));
        // The match points into the offset vector, which the next pcre2_match overwrites, so the
        // callback must not keep it.
        RegexMatch m(subject, ov, static_cast<std::size_t>(rc));
        out += replace(m);
        // Without a forced step the same empty match would be found forever. With "x*" replaced by
        // "-", "ab" becomes "-a-b-": one dash before each character and one at the end.
        if (end == begin) {
            // An empty match: copy one character so the scan moves on.
            if (end >= subject.size()) {
                pos = subject.size() + 1;
                break;
            }
            // Steps over a whole character, since starting the next match inside a multi-byte one
            // would split it.
            std::size_t n = char_length(subject, end);
            out.append(subject.substr(end, n));
            pos = end + n;
        } else {
            pos = end;
        }
    }
    if (pos < subject.size()) out.append(subject.substr(pos));
    return out;
}

bool Regex::search(std::string_view subject) const {
    MatchData match(code_->code);
    return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match.data,
                       nullptr) > 0;
}

}  // namespace olvane::utils
