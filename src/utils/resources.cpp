#include "utils/resources.h"

namespace olvane::utils {

std::vector<std::string_view> resource_texts(std::string_view folder) {
    std::vector<std::string_view> out;
    for (const auto& r : embedded_resources()) {
        const std::string_view path = r.path;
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

}  // namespace olvane::utils
