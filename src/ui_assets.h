#pragma once
//! How interface files are found and labelled. The desktop shell serves
//! them from the embedded table and the harness from a folder; both use
//! these rules so routes behave the same.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace olvane::ui_assets {

//! The page's content security policy, sent with every HTML answer.
const std::string& content_security_policy();

//! The maker's web host, release host and the update endpoint (build settings).
inline constexpr const char* kWebHost = "https://olvane.app";
inline constexpr const char* kReleaseHost = "https://releases.olvane.app";
inline constexpr const char* kUpdateEndpoint = "https://olvane.app/app/latest.json";

//! The asset key (starting with "/") that answers `request_path`:
//! the exact key, then key + ".html", then key + "/index.html", then
//! "/index.html". `exists` tells whether a key is in the table. Answers
//! nothing only when not even "/index.html" exists.
std::optional<std::string> resolve_key(std::string_view request_path, const std::function<bool(const std::string&)>& exists);

//! MIME type by file extension; modules are "text/javascript".
std::string mime_type(std::string_view key);

//! Whether `key` names an HTML page (the policy header goes on those).
bool is_html(std::string_view key);

}  // namespace olvane::ui_assets
