#include "shell/asset_origin.h"

#include <string>

#include "utils/safe_path.h"

namespace olvane::shell {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

Result<fs::path> asset_url_path(std::string_view uri) {
    constexpr std::string_view prefix = "asset://localhost/";
    if (uri.substr(0, prefix.size()) != prefix) return fail("Not an asset address");
    std::string_view rest = uri.substr(prefix.size() - 1);  // keep the "/" that starts the path
    if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    std::string path = percent_decode(rest);
    // "asset://localhost/%2Fhome%2F…" decodes to "//home/…"; a plain path gives "/home/…".
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    if (path.find('\0') != std::string::npos) return fail("Invalid asset path");
    if (path.size() < 2 || path[0] != '/') return fail("Invalid asset path");
    return fs::path(path);
}

Result<fs::path> resolve_asset(std::string_view uri, const fs::path& data_dir) {
    auto path = asset_url_path(uri);
    if (!path) return path.failure();
    std::error_code ec;
    const fs::path root = fs::canonical(data_dir, ec);
    if (ec) return fail("The data folder cannot be resolved");
    const fs::path real = fs::canonical(*path, ec);
    if (ec) return fail("File not found");
    if (!utils::is_below(root, real)) return fail("Access to this file is not allowed");
    if (!fs::is_regular_file(real, ec)) return fail("Not a file");
    return real;
}

}  // namespace olvane::shell
