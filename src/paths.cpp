/*
 * Resolves folders from the environment first and takes an empty variable as unset; a failure
 * comes back as an error value.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace olvane {

Result<std::filesystem::path> user_home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir);
    return fail("Cannot resolve home directory");
}

Result<std::filesystem::path> default_app_data_dir() {
    // A relative value is passed over too: XDG_DATA_HOME=data leads to the folder under home.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "olvane-ink";
    auto home = user_home_dir();
    if (!home) return fail("Cannot resolve app data directory");
    return *home / ".local" / "share" / "olvane-ink";
}

}  // namespace olvane
