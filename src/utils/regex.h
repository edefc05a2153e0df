#pragma once
//! A small layer over PCRE2 for the converters: a compiled pattern and a
//! left-to-right, non-overlapping replacement driven by a callback.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace olvane::utils {

//! The groups of one match; a group that took no part reads as absent.
class RegexMatch {
public:
    RegexMatch(std::string_view subject, const std::size_t* ovector, std::size_t groups)
        : subject_(subject), ovector_(ovector), groups_(groups) {}
    //! Group `i` (0 is the whole match), or nothing when it did not take part.
    std::optional<std::string_view> group(std::size_t i) const;

private:
    std::string_view subject_;
    const std::size_t* ovector_;
    std::size_t groups_;
};

//! One compiled UTF-8 pattern. Subjects with invalid UTF-8 are searched
//! byte-wise around the invalid sequences instead of being refused.
class Regex {
public:
    //! Compiles `pattern`, or answers PCRE2's description of the fault.
    static Result<Regex> compile(std::string_view pattern);
    //! Compiles a pattern fixed in the program; a fault there is a bug.
    explicit Regex(std::string_view pattern);

    //! Every match replaced by what `replace` answers, scanning left to right
    //! without overlap; the text between matches is copied unchanged. When the
    //! engine gives up (its match limit), the rest is copied unchanged.
    std::string replace_all(std::string_view subject, const std::function<std::string(const RegexMatch&)>& replace) const;
    //! Whether the pattern matches anywhere in `subject`.
    bool search(std::string_view subject) const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

}  // namespace olvane::utils
