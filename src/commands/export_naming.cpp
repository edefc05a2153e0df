/*
 * Makes the dated file stem and the folder for exports. The one-argument stem function only adds
 * the current time, so the other form gives repeatable names.
 */
#include "commands/export_naming.h"

#include "utils/time.h"

namespace olvane::commands {

namespace fs = std::filesystem;

std::string make_stem(std::string_view title, std::chrono::system_clock::time_point now) {
    return slugify(title) + "-" + utils::local_time_text(now, "%Y-%m-%d");
}

std::string make_stem(std::string_view title) { return make_stem(title, std::chrono::system_clock::now()); }

Result<fs::path> resolve_export_dir(const AppHandle& app) {
    auto data = app.app_data_dir();
    if (!data) return fail("Cannot resolve app data directory: " + data.error());
    fs::path dir = *data / "exports";
    std::error_code ec;
    // A folder that already exists is no error, so repeated exports pass here.
    fs::create_directories(dir, ec);
    if (ec) return fail("Cannot create exports directory: " + ec.message());
    return dir;
}

}  // namespace olvane::commands
