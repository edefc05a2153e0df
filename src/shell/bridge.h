#pragma once
//! The page bridge: the script message handler "olvane" with reply. The page
//! posts {kind: "invoke"|"emit"|"op", …} and gets a promise that resolves
//! with the JSON answer or rejects with the error text.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "dispatcher.h"
#include "result.h"

namespace olvane::shell {

class ShellApp;

//! Answers one page call. Callable from any thread; the reply itself is sent
//! on the main thread. Only the first call counts; when the last copy goes
//! away unanswered, the page gets an error instead of waiting for ever.
using Answer = std::function<void(Result<Json>)>;

//! Registers the handler on the web view's content manager.
void install_bridge(WebKitUserContentManager* manager, ShellApp& app);

//! Runs the granted shell operation `op`; anything else is refused.
void run_op(ShellApp& app, const std::string& op, const Json& args, Answer answer);

//! The script that tells the page how many keys the view had been handed when a click came,
//! counted since the page was loaded. Run before the click itself reaches the view: the
//! page's actions on that click wait for those keys.
std::string keys_at_click_script(std::uint64_t keys);

//! The script that hands an event to the page's listeners.
std::string event_script(const std::string& event, const std::string& payload_json);

}  // namespace olvane::shell
