/*
 * Reads JSON arguments into typed values. Readers do not stop at an error: they return nothing and
 * the first error is kept, so a caller reads its keys, then checks ok() before using them.
 * failure() may be called only after an error.
 */
#include "shell/op_args.h"

namespace olvane::shell {

namespace {
// Gives value() something lasting to refer to when the key is absent.
const Json kNull = nullptr;
}

const Json* OpArgs::find(const char* key) const {
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& OpArgs::value(const char* key) const {
    const Json* v = find(key);
    return v ? *v : kNull;
}

std::optional<std::string> OpArgs::text(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        reject(std::string("`") + key + "` must be a string");
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::string OpArgs::required_text(const char* key) {
    auto v = text(key);
    // A wrong type has already been reported by text(), so "missing" is not added.
    if (!v && ok()) reject(std::string("missing `") + key + "`");
    return v.value_or(std::string());
}

std::optional<bool> OpArgs::flag(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
        reject(std::string("`") + key + "` must be a boolean");
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<double> OpArgs::number(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) {
        reject(std::string("`") + key + "` must be a number");
        return std::nullopt;
    }
    return v->get<double>();
}

}  // namespace olvane::shell
