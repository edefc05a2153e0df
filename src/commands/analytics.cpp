/*
 * Works out the user's language from the locale variables, downloads the changelog and posts usage
 * events, then binds these to dispatcher commands. The `_from` and `_to` functions take the
 * environment reader or the host as an argument, and their plain counterparts pass in the process
 * environment or the build's host. The `analytics_enabled` settings row is the state the analytics
 * functions share: one writes it, the others read it, and only the text "1" counts as on. An event
 * passes every check and is fully serialized before a task is spawned, so the caller never waits
 * for the network.
 */
#include "commands/analytics.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "build_settings.h"
#include "utils/http.h"
#include "utils/text.h"

namespace olvane::commands::analytics {

namespace {

// The platform the usage events name; this build runs on Linux.
constexpr const char* kPlatform = "linux";

// Compared whole and case-sensitively. A type missing here makes `track_event_to` answer false
// without an error, so a new event has to be added to this list.
constexpr std::array<std::string_view, 6> kEventTypes = {
    "crash", "export", "app_open", "ai_request", "update_installed", "word_count_milestone"};

// "de_DE.UTF-8@euro" → "de-DE": the locale name as a language tag.
std::string locale_to_tag(std::string_view locale) {
    // Whichever mark comes first ends the name: "de_DE.UTF-8@euro" is cut at the dot and
    // "de_DE@euro" at the at sign, both leaving "de_DE".
    auto cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    std::string tag(locale);
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

// The first non-empty entry of LANGUAGE's colon-separated list.
std::string_view first_entry(std::string_view list) {
    size_t start = 0;
    // For "::de:en" the first two rounds find empty entries and the third returns "de". After a
    // trailing colon `start` equals the size; that round finds nothing and moves `start` past the
    // end, which stops the loop. The result is a view into the caller's characters.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) return list.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string maker_host() { return build::kMakerHost; }

std::string os_language_from(const EnvFn& env) {
    // A view into the string `env` returned, not a copy, so that string must stay valid until
    // `locale_to_tag` has copied it.
    std::string_view locale;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = env(name);
        if (!value || !*value) continue;
        // A LANGUAGE of nothing but colons yields an empty entry, and the search goes on with
        // LC_ALL. "C" is not empty and ends the search, so LC_ALL=C gives "en" even when LANG
        // names German.
        locale = std::string_view(name) == std::string_view("LANGUAGE") ? first_entry(value) : std::string_view(value);
        if (!locale.empty()) break;
    }
    std::string tag = locale_to_tag(locale);
    // "C" and "POSIX" name no language at all.
    if (tag.empty() || tag == "C" || tag == "POSIX") return "en";
    // "de-DE" becomes "de" and a bare "de" stays as it is. A tag that starts with the dash leaves
    // an empty language, which the last line turns into "en".
    auto dash = tag.find('-');
    std::string language = dash == std::string::npos ? tag : tag.substr(0, dash);
    return language.empty() ? "en" : language;
}

std::string get_os_language() {
    return os_language_from([](const char* name) { return std::getenv(name); });
}

Result<std::string> fetch_changelog_from(const std::string& host) {
    if (host.empty()) return fail("Changelog not available: this build has no maker host configured");
    utils::http::Request request;
    request.url = utils::http::url_on_host(host, "/changelog.md");
    request.timeout = std::chrono::seconds(30);
    auto response = utils::http::perform(request);
    if (!response) return response.failure();
    // An answer outside 200 to 299, such as a 404 page, becomes an error instead of being shown as
    // changelog text.
    if (response->status < 200 || response->status > 299)
        return fail("Server returned status: " + utils::http::status_line(response->status));
    return utils::lossy_utf8(response->body);
}

Result<std::string> fetch_changelog() { return fetch_changelog_from(build::kMakerHost); }

Json usage_event_body(const std::string& event, const std::string& version, const std::optional<Json>& payload) {
    Json body = Json::object();
    body["app_version"] = version;
    body["event"] = event;
    body["os"] = kPlatform;
    body["platform"] = kPlatform;
    // Without a payload the member is still sent, as JSON null, so the body has the same five
    // members either way.
    body["properties"] = payload.value_or(Json(nullptr));
    return body;
}

Result<bool> track_event_to(AppState& state, Runtime& runtime, const std::string& host, const std::string& event_type,
                            const std::optional<Json>& payload, std::function<void()> sent) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one("SELECT value FROM settings WHERE key = 'analytics_enabled'");
    // A failed read counts as switched off here and answers false, while `get_analytics_enabled`
    // reports the same failure as an error. Only a missing pool fails this function.
    if (!row || !*row) return false;
    auto value = (*row)->opt_text("value");
    if (!value || !*value || **value != "1") return false;
    bool known = false;
    for (auto type : kEventTypes) known = known || type == event_type;
    if (!known) return false;
    // Without a maker host there is nowhere to send to.
    if (host.empty()) return false;

    std::string body = to_wire(usage_event_body(event_type, OLVANE_VERSION, payload));
    std::string url = utils::http::url_on_host(host, "/app/analytics/event");
    // The task owns its URL, body and callback and captures neither `state` nor the caller's
    // arguments, which may be gone by the time it runs.
    runtime.spawn(Lane::Slow, [url = std::move(url), body = std::move(body), sent = std::move(sent)] {
        utils::http::Request request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        request.headers = {"Content-Type: application/json"};
        request.timeout = std::chrono::seconds(5);
        // The outcome is of no interest: usage events are best effort.
        (void)utils::http::perform(request);
        // Reached after a failed request too. The test is needed because calling an empty
        // `std::function` throws.
        if (sent) sent();
    });
    return true;
}

Status track_event(AppState& state, Runtime& runtime, const std::string& event_type, const std::optional<Json>& payload) {
    // The bool is dropped, so an event that was held back (switched off, unknown type, no host)
    // looks like success to the caller.
    auto started = track_event_to(state, runtime, build::kMakerHost, event_type, payload);
    if (!started) return started.failure();
    return {};
}

Status set_analytics_enabled(AppState& state, bool enabled) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Stored as text, in the form both readers compare with.
    auto updated = (*pool)->exec("UPDATE settings SET value = ? WHERE key = 'analytics_enabled'", {enabled ? "1" : "0"});
    if (!updated) return updated.failure();
    return {};
}

Result<bool> get_analytics_enabled(AppState& state) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one("SELECT value FROM settings WHERE key = 'analytics_enabled'");
    if (!row) return row.failure();
    // No row, a NULL or any text other than "1" means off; only a failed query is an error.
    if (!*row) return false;
    auto value = (*row)->opt_text("value");
    return value && *value && **value == "1";
}

// Each handler reads its arguments first and asks `a.ok()` once, before doing any work. The
// language lookup only reads the environment, so it runs synchronously and is the one command here
// marked for use while locked.
void register_analytics_commands(Dispatcher& d) {
    d.add("get_os_language", Runs::Sync, [](Args& a, Context&) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return Json(get_os_language());
    }, allowed_while_locked);
    d.add("fetch_changelog", Runs::Task, [](Args& a, Context&) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(fetch_changelog());
    });
    d.add("track_event", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto event_type = a.text("eventType");
        auto payload = a.any("payload");
        if (!a.ok()) return a.failure();
        return json_result(track_event(c.state, c.runtime, event_type, payload));
    });
    d.add("set_analytics_enabled", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto enabled = a.boolean("enabled");
        if (!a.ok()) return a.failure();
        return json_result(set_analytics_enabled(c.state, enabled));
    });
    d.add("get_analytics_enabled", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(get_analytics_enabled(c.state));
    });
}

}  // namespace olvane::commands::analytics
