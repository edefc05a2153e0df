/*
 * Looks up files in the embedded table by a linear scan and fills "{{key}}" placeholders in their
 * texts. The lookups return views into that table without copying, in its order where several
 * match. A missing path is an ordinary empty answer from resource_text, but required_resource
 * turns it into an abort, as fill_template does with any mismatch between template and values.
 */
#include "utils/resources.h"

#include <algorithm>
#include <cstdlib>

namespace olvane::utils {

std::vector<std::string_view> resource_texts(std::string_view folder) {
    std::vector<std::string_view> out;
    for (const auto& r : embedded_resources()) {
        const std::string_view path = r.path;
        // The slash test keeps "guide_book2/a" out of "guide_book", and the second search drops
        // files in subfolders.
        if (path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/' &&
            path.find('/', folder.size() + 1) == std::string_view::npos)
            out.push_back(r.text);
    }
    return out;
}

std::optional<std::string_view> resource_text(std::string_view path) {
    for (const auto& r : embedded_resources())
        if (r.path == path) return r.text;
    return std::nullopt;
}

std::string_view required_resource(std::string_view path) {
    if (auto text = resource_text(path)) return *text;
    std::abort();
}

std::string fill_template(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
    std::string out;
    out.reserve(text.size() + 256);
    std::vector<bool> used(values.size(), false);
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find("{{", at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) std::abort();
        const std::string_view key = text.substr(open + 2, close - open - 2);
        // The first entry with the key wins, so a duplicate key stays unused and aborts at the
        // end.
        const auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == key; });
        if (it == values.end()) std::abort();
        used[std::size_t(it - values.begin())] = true;
        out.append(text.substr(at, open - at));
        out += it->second;
        // Scanning resumes after the placeholder in the template, so a "{{" inside an inserted
        // value is not expanded.
        at = close + 2;
    }
    out.append(text.substr(at));
    if (std::find(used.begin(), used.end(), false) != used.end()) std::abort();
    return out;
}

}  // namespace olvane::utils
