// The desktop program's start: folders from the environment, GTK, then the
// window. Environment:
//   OLVANE_DATA_DIR      the data folder (default: the platform's, see paths.h)
//   OLVANE_RESOURCE_DIR  the shipped resources (default: next to the program)
//   OLVANE_PROBE_SCRIPT  a JavaScript file run in the page after it loads;
//                        for tests and benchmarks only
//   OLVANE_RESTARTED_FROM  set by the program itself for the run a restart starts
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "paths.h"
#include "run.h"
#include "shell/cpu_painting.h"
#include "shell/shell_app.h"
#include "utils/logger.h"
#include "utils/process.h"

namespace olvane {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return fs::absolute(v);
}

// Shipped resources: an installed tree keeps them in share/olvane-ink beside
// bin/; a build tree uses the resource folder the build fills (the fonts).
fs::path find_resource_dir() {
    if (auto dir = env_path("OLVANE_RESOURCE_DIR")) return *dir;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = exe.parent_path().parent_path() / "share" / "olvane-ink";
        if (fs::is_directory(installed, ec)) return installed;
    }
#ifdef OLVANE_BUILD_RESOURCE_DIR
    return fs::path(OLVANE_BUILD_RESOURCE_DIR);
#else
    return fs::path(OLVANE_SOURCE_DIR);
#endif
}

// The run a restart started: the run before it ends right after starting it
// and holds the data folder until then. Its end shows here as a new parent.
void wait_for_the_run_before() {
    const char* from = std::getenv(shell::kRestartedFromEnv);
    if (!from) return;
    const pid_t before = static_cast<pid_t>(std::atol(from));
    ::unsetenv(shell::kRestartedFromEnv);
    for (int i = 0; i < 500 && ::getppid() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int run() {
    // Before any thread starts: both change the environment the web processes inherit.
    wait_for_the_run_before();
    olvane_choose_cpu_painting();
    utils::share_allocator_arenas();
    shell::ShellOptions options;
    if (auto dir = env_path("OLVANE_DATA_DIR")) {
        options.data_dir = *dir;
    } else {
        auto standard = default_app_data_dir();
        if (!standard) {
            utils::log_stderr("Olvane Ink: " + standard.error());
            return 101;
        }
        options.data_dir = *standard;
    }
    std::error_code ec;
    fs::create_directories(options.data_dir, ec);
    options.resource_dir = find_resource_dir();
    if (auto probe = env_path("OLVANE_PROBE_SCRIPT")) {
        std::ifstream in(*probe);
        if (!in) {
            utils::log_stderr("Olvane Ink: cannot read " + probe->string());
            return 101;
        }
        std::ostringstream text;
        text << in.rdbuf();
        options.probe_script = text.str();
        // The probe reports through console lines; let each one out at once.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }

    g_set_prgname("olvane-ink");
    g_set_application_name("Olvane Ink");
    // Start-up failures before the event loop end with status 101.
    if (!gtk_init_check(nullptr, nullptr)) {
        utils::log_stderr("Olvane Ink: cannot open the display");
        return 101;
    }
    shell::ShellApp app(std::move(options));
    int status = app.run();
    // Tasks still running (a slow network call) do not hold the exit; every
    // write the shutdown paths wait for is done by now.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace olvane
