/*
 * Turns a request path into the key of an interface file, and a key into its content type and
 * whether the page policy belongs on it. The caller passes in the lookup, so these rules hold no
 * table of their own.
 */
#include "ui_assets.h"

#include <fmt/format.h>

namespace olvane::ui_assets {

const std::string& content_security_policy() {
    static const std::string policy = fmt::format(
        "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: https://asset.localhost ipc: ws: wss:; "
        "connect-src 'self' {} http://localhost:8787 {} ipc: ws: wss:; "
        "img-src 'self' asset: https://asset.localhost data:; "
        "font-src 'self' asset: data: https://asset.localhost; "
        "media-src 'self' asset: https://asset.localhost",
        kReleaseHost, kWebHost);
    return policy;
}

std::optional<std::string> resolve_key(std::string_view request_path, const std::function<bool(const std::string&)>& exists) {
    std::string path(request_path);
    // A query or fragment is cut first, as it is no part of a key; a path that is then empty or
    // only slashes means the start page.
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const std::string key = "/" + path;
    // "/book/edit?x=1" tries "/book/edit", "/book/edit.html", "/book/edit/index.html" and last
    // "/index.html", so an unknown route still gets the start page.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string mime_type(std::string_view key) {
    auto dot = key.rfind('.');
    // The comparison is case-sensitive: "PNG" is not in the table and falls through to the generic
    // binary type.
    std::string ext = dot == std::string_view::npos ? "" : std::string(key.substr(dot + 1));
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
        {"ico", "image/x-icon"}, {"woff2", "font/woff2"}, {"woff", "font/woff"}, {"ttf", "font/ttf"},
        {"otf", "font/otf"}, {"txt", "text/plain; charset=utf-8"}, {"md", "text/markdown; charset=utf-8"},
        {"wasm", "application/wasm"}, {"map", "application/json"},
    };
    for (auto [e, type] : types) {
        if (ext == e) return type;
    }
    return "application/octet-stream";
}

// The length test comes first because `size() - 5` would wrap around on a shorter key.
bool is_html(std::string_view key) { return key.size() >= 5 && key.substr(key.size() - 5) == ".html"; }

}  // namespace olvane::ui_assets
