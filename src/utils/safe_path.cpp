#include "utils/safe_path.h"

#include <algorithm>
#include <system_error>

#include "utils/text.h"

namespace olvane::utils {

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status check_book_id(std::string_view id) {
    // Book ids name folders (backups, assets): no separator of any system,
    // no way up, and nothing a file name cannot show.
    bool plain = is_plain_name(id) && id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos;
    for (unsigned char c : id) plain = plain && c >= 0x20 && c != 0x7F;
    if (plain) return {};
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

namespace {

namespace fs = std::filesystem;

// The path with every link and ".." resolved, as far as it exists; a final
// link that points nowhere yet is followed too, since writing through it
// would create its target.
fs::path resolved_target(const fs::path& path) {
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    if (ec) at = path;
    for (int hops = 0; hops < 40; ++hops) {
        fs::path r = fs::weakly_canonical(at, ec);
        if (ec) r = at.lexically_normal();
        if (!fs::is_symlink(fs::symlink_status(r, ec))) return r;
        fs::path link = fs::read_symlink(r, ec);
        if (ec) return r;
        at = link.is_absolute() ? link : r.parent_path() / link;
    }
    return at.lexically_normal();
}

bool same_or_below(const fs::path& root, const fs::path& path) {
    return path.lexically_normal() == root.lexically_normal() || is_below(root, path);
}

}  // namespace

Status check_target_path(const fs::path& data_dir, const fs::path& target, TargetUse use) {
    const fs::path root = resolved_target(data_dir);
    const fs::path where = resolved_target(target);
    if (!same_or_below(root, where)) return {};
    const bool owned = use == TargetUse::Export ? is_below(root / "exports", where)
                                                : where.lexically_normal() == (root / "backups").lexically_normal();
    if (owned) return {};
    return fail("Cannot export into the application data folder: " + lossy_utf8(target.string()));
}

Status check_output_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail("Output path must not contain a NUL character");
    if (!fs::path(std::string(path)).is_absolute()) return fail("Output path must be absolute");
    return {};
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
