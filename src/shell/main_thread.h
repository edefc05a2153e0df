#pragma once
//! Hands work to the GTK main loop from any thread.
#include <functional>

namespace olvane::shell {

//! Runs `job` on the main thread at the next turn of the main loop (never
//! inline, even when called on the main thread).
void post_to_main(std::function<void()> job);

//! Runs `job` on the main thread after `ms` milliseconds.
void post_to_main_after(unsigned ms, std::function<void()> job);

}  // namespace olvane::shell
