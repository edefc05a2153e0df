/*
 * Turns an asset address into a file path in two stages. The first works on the text alone and
 * never touches the disk; the second resolves links on both sides and then checks that the file
 * lies below the data folder.
 */
#include "shell/asset_origin.h"

#include <string>

#include "utils/safe_path.h"
#include "utils/text.h"

namespace olvane::shell {

namespace fs = std::filesystem;

namespace {

using utils::percent_decode;

}  // namespace

Result<fs::path> asset_url_path(std::string_view uri) {
    constexpr std::string_view prefix = "asset://localhost/";
    if (uri.substr(0, prefix.size()) != prefix) return fail("Not an asset address");
    std::string_view rest = uri.substr(prefix.size() - 1);  // keep the "/" that starts the path
    // The cut comes before decoding, so an encoded "%3F" stays part of the file name.
    if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    std::string path = percent_decode(rest);
    // "asset://localhost/%2Fhome%2F…" decodes to "//home/…"; a plain path gives "/home/…".
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    // Checked after decoding, since "%00" becomes a NUL only then.
    if (path.find('\0') != std::string::npos) return fail("Invalid asset path");
    if (path.size() < 2 || path[0] != '/') return fail("Invalid asset path");
    return fs::path(path);
}

Result<fs::path> resolve_asset(std::string_view uri, const fs::path& data_dir) {
    auto path = asset_url_path(uri);
    if (!path) return path.failure();
    std::error_code ec;
    // The root is resolved as well: if the data folder is itself reached through a link, its
    // files' real paths would not start with the unresolved one.
    const fs::path root = fs::canonical(data_dir, ec);
    if (ec) return fail("The data folder cannot be resolved");
    const fs::path real = fs::canonical(*path, ec);
    if (ec) return fail("File not found");
    if (!utils::is_below(root, real)) return fail("Access to this file is not allowed");
    if (!fs::is_regular_file(real, ec)) return fail("Not a file");
    return real;
}

}  // namespace olvane::shell
