#pragma once
//! Reading the arguments of a shell operation: absent and null are the same,
//! a value of the wrong type is an error that names the key.
#include <optional>
#include <string>

#include "dispatcher.h"

namespace olvane::shell {

class OpArgs {
public:
    explicit OpArgs(const Json& args) : args_(args) {}

    std::optional<std::string> text(const char* key);
    std::string required_text(const char* key);
    std::optional<bool> flag(const char* key);
    std::optional<double> number(const char* key);
    //! The raw value, or null.
    const Json& value(const char* key) const;

    bool ok() const { return !error_; }
    Error failure() const { return fail(*error_); }
    void reject(const std::string& why) {
        if (!error_) error_ = why;
    }

private:
    const Json* find(const char* key) const;
    const Json& args_;
    std::optional<std::string> error_;
};

}  // namespace olvane::shell
