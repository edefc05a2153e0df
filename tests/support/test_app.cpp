/*
 * Gives each test a core that runs on a data folder of its own. TempDir makes the folder and
 * removes it; TestCore puts a harness application and a core on it, then opens the database itself
 * instead of waiting for a background task. A data folder passed in by the caller is left in place
 * at the end.
 */
#include "support/test_app.h"

#include <unistd.h>

#include <atomic>
#include <future>
#include <random>

#include "db/init_db.h"
#include "startup.h"

namespace olvane::testing {

TempDir::TempDir() {
    // The counter separates folders within one process, and the process id and random number
    // separate test programs running at once.
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("olvane-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights on the folder, which would block the removal.
    // Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

TestCore::TestCore(bool open_db) : owned_dir_(std::make_unique<TempDir>()), data_dir_(owned_dir_->path()) { start(open_db); }

TestCore::TestCore(const std::filesystem::path& data_dir, bool open_db) : data_dir_(data_dir) { start(open_db); }

TestCore::~TestCore() {
    // The core was built on *app_, so it goes first.
    core_.reset();
    app_.reset();
}

void TestCore::start(bool open_db) {
    app_ = std::make_unique<harness::HarnessApp>(data_dir_, data_dir_ / "resources");
    core_ = std::make_unique<Core>(*app_);
    if (!open_db) return;
    std::promise<bool> ready;
    // A fresh data folder takes one failed attempt and a one-second pause;
    // open the database directly instead so tests stay quick.
    auto pool = db::init_db(*app_);
    if (!pool) pool = db::init_db(*app_);
    if (!pool) ADD_FAILURE() << "database did not open: " << pool.error();
    else {
        // As the start-up task does: a stored password locks the new process.
        decide_app_lock(core_->state(), **pool);
        core_->state().set_pool(*pool);
    }
}

Json TestCore::ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << " failed: " << (r ? std::string() : r.error());
    // A failed call still answers a null Json, so the test goes on after the recorded failure.
    return r ? *r : Json();
}

std::string TestCore::err(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok()) << name << " unexpectedly succeeded: " << (r ? to_wire(*r) : std::string());
    return r ? std::string() : r.error();
}

}  // namespace olvane::testing
