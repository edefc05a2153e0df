#pragma once
//! The system language, the changelog download and the opt-in usage events.
#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "dispatcher.h"
#include "result.h"
#include "runtime.h"

namespace olvane::commands::analytics {

//! The maker's web host named by this build; empty when it names none.
std::string maker_host();

//! Reads one environment variable; null when it is not set.
using EnvFn = std::function<const char*(const char*)>;

//! The user's language from the locale variables LANGUAGE (first entry of
//! its list), LC_ALL, LC_MESSAGES and LANG, the first one set deciding:
//! "de_DE.UTF-8" gives "de"; "C", "POSIX" or nothing gives "en".
std::string os_language_from(const EnvFn& env);
//! The same for this process's environment.
std::string get_os_language();

//! Downloads "/changelog.md" from `host` and answers it as text (invalid
//! UTF-8 replaced). An empty host fails: the build names no maker host.
Result<std::string> fetch_changelog_from(const std::string& host);
Result<std::string> fetch_changelog();

//! The usage-event body, members in alphabetical order.
Json usage_event_body(const std::string& event, const std::string& version, const std::optional<Json>& payload);

//! Sends one usage event to `host` in a detached task when the user has
//! switched analytics on and the type is one of the known six; answers at
//! once whether a task was started. An empty host sends nothing. `sent`
//! (optional, for tests) is called when the task's request has ended.
Result<bool> track_event_to(AppState& state, Runtime& runtime, const std::string& host, const std::string& event_type,
                      const std::optional<Json>& payload, std::function<void()> sent = {});
Status track_event(AppState& state, Runtime& runtime, const std::string& event_type, const std::optional<Json>& payload);

Status set_analytics_enabled(AppState& state, bool enabled);
Result<bool> get_analytics_enabled(AppState& state);

void register_analytics_commands(Dispatcher& d);

}  // namespace olvane::commands::analytics
