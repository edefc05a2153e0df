#include <fmt/format.h>

#include "commands/db.h"

namespace olvane::commands::db {

namespace {

// The app-lock hash and salt are owned by the app-lock commands: handing
// them to the page would allow an offline attack on the password, and
// overwriting them would remove the lock without knowing it.
Status refuse_protected(const std::string& key) {
    if (key == "app_lock_hash" || key == "app_lock_salt")
        return fail(fmt::format("Setting '{}' is managed by the app lock and cannot be read or written directly", key));
    return {};
}

// The view preferences the page reads as it starts, before the lock screen
// is passed; nothing else of the store is readable while locked.
bool readable_while_locked(const Json& args) {
    if (!args.is_object()) return false;
    auto key = args.find("key");
    if (key == args.end() || !key->is_string()) return false;
    const auto& name = key->get_ref<const std::string&>();
    return name == "typewriter_mode" || name == "editor_background" || name == "editor_ruler_visible" ||
           name == "editor_ruler_unit";
}

}  // namespace

Result<std::optional<std::string>> get_setting(AppState& state, const std::string& key) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    if (auto allowed = refuse_protected(key); !allowed) return allowed.failure();
    auto row = (*pool)->query_one("SELECT value FROM settings WHERE key = ?", {key});
    if (!row) return row.failure();
    if (!*row) return std::optional<std::string>();
    auto value = (*row)->opt_text("value");
    // A value stored as another type reads as the empty text.
    if (!value || !*value) return std::optional<std::string>(std::string());
    return std::optional<std::string>(std::move(**value));
}

Status save_setting(AppState& state, const std::string& key, const std::string& value) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    if (auto allowed = refuse_protected(key); !allowed) return allowed;
    auto saved = (*pool)->exec(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {key, value});
    if (!saved) return saved.failure();
    return {};
}

bool is_db_ready(const AppState& state) { return state.pool() != nullptr; }

void register_settings_commands(Dispatcher& d) {
    d.add("get_setting", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto key = a.text("key");
        if (!a.ok()) return a.failure();
        return json_result(get_setting(c.state, key));
    }, readable_while_locked);
    d.set_waits_for_store("get_setting");
    d.add("save_setting", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto key = a.text("key");
        auto value = a.text("value");
        if (!a.ok()) return a.failure();
        return json_result(save_setting(c.state, key, value));
    });
    d.add("is_db_ready", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return Json(is_db_ready(c.state));
    }, allowed_while_locked);
}

}  // namespace olvane::commands::db
