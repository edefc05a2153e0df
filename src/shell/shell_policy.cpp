/*
 * Decides by text alone what the page may ask of the shell, and derives the session bus name of a
 * data folder. The checks keep no state, can be called in any order and answer false for whatever
 * they do not recognise. Letter case is ignored only in a URL's scheme and in the page's origin;
 * operation names must match exactly.
 */
#include "shell/shell_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include <openssl/evp.h>

#include "utils/text.h"

namespace olvane::shell {

namespace {

std::string lower(std::string_view s) { return utils::lower_ascii(s); }

}  // namespace

bool is_openable_url(std::string_view url) {
    static constexpr std::array<std::string_view, 4> schemes = {"mailto:", "tel:", "http://", "https://"};
    const std::string l = lower(url.substr(0, 8));
    for (std::string_view scheme : schemes) {
        if (l.compare(0, scheme.size(), scheme) != 0) continue;
        // A bare "tel:" is 4 characters against a scheme of 4, so it is refused.
        if (url.size() <= scheme.size()) return false;
        // Taken as unsigned, the bytes of UTF-8 letters are 0x80 and above and pass; as negative
        // chars they would count as control characters.
        return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    }
    return false;
}

bool is_own_page(std::string_view uri) {
    static constexpr std::string_view origin = "olvane://localhost";
    if (uri.size() < origin.size() || lower(uri.substr(0, origin.size())) != origin) return false;
    // The origin ends there: "olvane://localhost.example/" or "olvane://localhost:8080/" is another.
    return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
           uri[origin.size()] == '#';
}

bool is_granted_op(std::string_view op) {
    // The size must equal the number of names: spare elements would be empty views, and an empty
    // `op` would be granted.
    static constexpr std::array<std::string_view, 25> granted = {
        "dialog.message", "dialog.ask", "dialog.confirm", "dialog.open", "dialog.save",
        "opener.openUrl", "opener.revealItemInDir",
        "window.setZoom", "window.setFullscreen", "window.isFullscreen", "window.print", "window.close",
        "app.version", "app.exit", "app.restart",
        "updater.check", "updater.downloadAndInstall",
        "menu.setLabels", "menu.setChecked",
        "secret.get", "secret.set", "secret.delete",
        "spelling.setLanguage", "spelling.suggest", "spelling.check",
    };
    return std::find(granted.begin(), granted.end(), op) != granted.end();
}

bool is_valid_secret_key(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    for (unsigned char c : key) {
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

std::string application_id(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(data_dir, ec);
    // Resolves links and ".." even when the folder's last parts do not exist yet, so the name is
    // the same before and after the folder is created.
    if (!ec) folder = std::filesystem::weakly_canonical(folder, ec);
    if (ec) folder = data_dir.lexically_normal();
    // A name element is at most letters, digits and "_", and cannot be a
    // path: the folder goes in as the first half of its SHA-256.
    const std::string path = folder.string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(path.data(), path.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    // The "data_" keeps the last element from starting with a digit, which a bus name forbids.
    std::string id = "ink.olvane.OlvaneInk.data_";
    // 16 bytes give 32 hex digits, high half first: 0xa7 becomes "a7".
    for (unsigned int i = 0; i < 16 && i < size; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 15];
    }
    return id;
}

}  // namespace olvane::shell
