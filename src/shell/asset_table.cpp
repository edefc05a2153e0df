/*
 * Looks up an embedded file by binary search and builds the whole answer to a request from it. A
 * missing key gives 404, an entry that fails to decompress gives 500, and both carry a plain text
 * body.
 */
#include "shell/asset_table.h"

#include <algorithm>

#include "ui_assets.h"

namespace olvane::shell {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key) {
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
    // lower_bound stops at the first key not less than the wanted one, which may be a different
    // key.
    if (it == table.end() || std::string_view(it->key) != key) return nullptr;
    return &*it;
}

AssetAnswer answer_ui_request(std::span<const AssetEntry> table, std::string_view path) {
    AssetAnswer answer;
    auto key = ui_assets::resolve_key(path, [&](const std::string& k) { return find_asset(table, k) != nullptr; });
    if (!key) {
        answer.status = 404;
        answer.mime = "text/plain; charset=utf-8";
        answer.body = "The interface is not part of this build.";
        return answer;
    }
    // The dereference relies on resolve_key answering only keys that the lookup above has found.
    auto bytes = decompress_asset(*find_asset(table, *key));
    if (!bytes) {
        answer.status = 500;
        answer.mime = "text/plain; charset=utf-8";
        answer.body = bytes.error();
        return answer;
    }
    answer.mime = ui_assets::mime_type(*key);
    answer.body = std::move(*bytes);
    if (ui_assets::is_html(*key)) answer.csp = ui_assets::content_security_policy();
    return answer;
}

}  // namespace olvane::shell
