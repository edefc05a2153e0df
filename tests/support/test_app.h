#pragma once
// A core on a fresh temporary data folder, for tests that call commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core.h"
#include "harness_app.h"

namespace olvane::testing {

//! A new, empty folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

//! A harness application handle and a core on its own temporary data folder.
class TestCore {
public:
    //! Opens the database (waiting for the start-up task) unless `open_db` is false.
    explicit TestCore(bool open_db = true);
    TestCore(const std::filesystem::path& data_dir, bool open_db);
    ~TestCore();

    Result<Json> call(const std::string& name, Json args = Json::object()) { return core_->call(name, std::move(args)); }
    //! Calls a command that must succeed and answers its value.
    Json ok(const std::string& name, Json args = Json::object());
    //! Calls a command that must fail and answers its error text.
    std::string err(const std::string& name, Json args = Json::object());

    Core& core() { return *core_; }
    harness::HarnessApp& app() { return *app_; }
    db::Pool& pool() { return *core_->state().pool(); }
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    void start(bool open_db);
    std::unique_ptr<TempDir> owned_dir_;
    std::filesystem::path data_dir_;
    std::unique_ptr<harness::HarnessApp> app_;
    std::unique_ptr<Core> core_;
};

}  // namespace olvane::testing
