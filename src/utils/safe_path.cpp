#include "utils/safe_path.h"

#include <algorithm>

#include "utils/text.h"

namespace olvane::utils {

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status check_book_id(std::string_view id) {
    if (is_plain_name(id)) return {};
    return fail("Invalid book id: " + lossy_utf8(id));
}

bool is_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.lexically_normal();
    auto p = path.lexically_normal();
    // "a/b/" normalises with an empty last component; drop it so "a/b/c" compares below "a/b".
    auto r_end = r.end();
    if (r_end != r.begin() && std::prev(r_end)->empty()) --r_end;
    auto [ri, pi] = std::mismatch(r.begin(), r_end, p.begin(), p.end());
    if (ri != r_end) return false;
    // At least one more non-empty component, and no way back up.
    bool deeper = false;
    for (; pi != p.end(); ++pi) {
        if (*pi == "..") return false;
        if (!pi->empty() && *pi != ".") deeper = true;
    }
    return deeper;
}

std::string extension_or(const std::filesystem::path& path, std::string_view fallback) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string(fallback);
    std::string ext = name.substr(dot + 1);
    if (lossy_utf8(ext) != ext) return std::string(fallback);
    return ext;
}

}  // namespace olvane::utils
