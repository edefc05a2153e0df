// The application without a window: the core with its database, until the
// process is interrupted. Used where no desktop shell is built.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "core.h"
#include "paths.h"
#include "run.h"

namespace olvane {

namespace {

class HeadlessApp : public AppHandle {
public:
    Result<std::filesystem::path> app_data_dir() const override { return default_app_data_dir(); }
    Result<std::filesystem::path> resource_dir() const override { return fail("No resource directory"); }
    Result<std::filesystem::path> home_dir() const override { return user_home_dir(); }
    Status emit(const std::string&, const nlohmann::ordered_json&) override { return {}; }
    bool has_main_window() const override { return false; }
};

}  // namespace

int run() {
    // SIGINT is taken by a dedicated waiting thread; no other thread sees it.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

    HeadlessApp app;
    auto core = std::make_unique<Core>(app);
    core->start([](bool ready) {
        if (ready) std::fputs("Olvane Ink core running without a window; press Ctrl+C to quit.\n", stdout);
        std::fflush(stdout);
    });

    int sig = 0;
    sigwait(&interrupt, &sig);
    // No window exists, so an interrupt ends the process at once.
    std::_Exit(0);
}

}  // namespace olvane
