#include "commands/os.h"

#include <filesystem>

#include "close_hold.h"
#include "utils/logger.h"
#include "utils/opener.h"

namespace olvane::commands::os {

Status system_opener(const std::string& target) { return utils::open_with_system(target); }

std::optional<std::string> containing_folder(const std::string& path) {
    // Component-wise, like a path library: trailing separators and "."
    // components do not count as a last component.
    std::string p = path;
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
            p.resize(p.size() - 2);
            if (p.empty()) p = "/";
            continue;
        }
        break;
    }
    if (p.empty() || p == "/" || p == ".") return std::nullopt;
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    std::string parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (parent.empty()) parent = "/";
    return parent;
}

Status open_containing_folder(const std::string& path, const Opener& open) {
    auto folder = containing_folder(path);
    if (!folder) return fail("No parent directory");
    return open(*folder);
}

Status open_export_folder(const AppHandle& app, const Opener& open) {
    auto data = app.app_data_dir();
    if (!data) return data.failure();
    auto folder = *data / "exports";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // the opener reports a missing folder itself
    return open(folder.string());
}

void register_os_commands(Dispatcher& d) {
    d.add("get_export_log_path", Runs::Sync, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(utils::get_export_log_path(c.app));
    }, allowed_while_locked);  // a path of the program's own, answered from the first moment
    d.add("open_export_folder", Runs::Sync, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(open_export_folder(c.app));
    });
    // The page could not store a text while the window is closing: the close waits.
    d.add("hold_close", Runs::Task, [](Args&, Context&) -> Result<Json> {
        hold_close();
        return Json(nullptr);
    });
    // The page stored every text: a close under way need not wait longer.
    d.add("ready_to_close", Runs::Task, [](Args&, Context&) -> Result<Json> {
        ready_to_close();
        return Json(nullptr);
    });
    d.add("open_containing_folder", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        auto path = a.text("path");
        if (!a.ok()) return a.failure();
        return json_result(open_containing_folder(path));
    });
}

}  // namespace olvane::commands::os
