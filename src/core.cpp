/*
 * Ties the runtime, the shared state and the command table together and lets code without an event
 * loop call a command by blocking on a future until its reply arrives.
 */
#include "core.h"

#include "startup.h"

#include <future>

namespace olvane {

Core::Core(AppHandle& app, unsigned workers)
    : app_(app), runtime_(workers), dispatcher_(Context{state_, app_, lockout_, runtime_}) {
    register_all_commands(dispatcher_);
}

// Joined before the members go, since state_ is destroyed ahead of runtime_ and running tasks may
// still use it.
Core::~Core() { runtime_.join(); }

void Core::start(std::function<void(bool)> db_done) { db_init_task(runtime_, app_, state_, std::move(db_done)); }

namespace {
template <class F>
Result<Json> wait_for(const std::string& name, F&& send) {
    // Shared, so the promise lives as long as any copy of the reply callback.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answer = promise->get_future();
    bool handled = send([promise](Result<Json> r) { promise->set_value(std::move(r)); });
    if (!handled) return fail(command_not_found(name));
    return answer.get();
}
}  // namespace

Result<Json> Core::call(const std::string& name, Json args) {
    return wait_for(name, [&](Reply reply) { return dispatcher_.dispatch(name, std::move(args), std::move(reply)); });
}

Result<Json> Core::call_text(const std::string& name, std::string_view body) {
    return wait_for(name, [&](Reply reply) { return dispatcher_.dispatch_text(name, body, std::move(reply)); });
}

}  // namespace olvane
