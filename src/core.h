#pragma once
//! The core as one object: runtime, shared state, app-lock record and the
//! command table. The shell, the test harness and the tests each own one.
#include <memory>

#include "app.h"
#include "dispatcher.h"
#include "runtime.h"

namespace olvane {

class Core {
public:
    explicit Core(AppHandle& app, unsigned workers = 0);
    ~Core();

    //! Starts the database task.
    void start(std::function<void(bool)> db_done = {});

    //! Calls a command and waits for its answer, for code that has no event
    //! loop of its own (tests, the harness, benchmarks).
    Result<Json> call(const std::string& name, Json args = Json::object());
    Result<Json> call_text(const std::string& name, std::string_view body);

    AppHandle& app() { return app_; }
    AppState& state() { return state_; }
    LockoutState& lockout() { return lockout_; }
    Runtime& runtime() { return runtime_; }
    Dispatcher& dispatcher() { return dispatcher_; }

private:
    AppHandle& app_;
    Runtime runtime_;
    AppState state_;
    LockoutState lockout_;
    Dispatcher dispatcher_;
};

}  // namespace olvane
