/*
 * Carries menu changes to the shell and keeps the stored menu state in step. A change of labels or
 * recent books takes the other parts from the state, builds a whole new menu, installs it and
 * stores the new part last. A change of one mark skips the rebuild but keeps the same order.
 * Chosen items go the other way, from the shell to the native quit or on to the page.
 */
#include "menu/menu.h"

#include "app.h"

namespace olvane::menu {

Status install_initial_menu(AppHandle& app) { return app.rebuild_menu(build_menu(english_labels(), {}, {})); }

Status apply_locale(AppHandle& app, MenuState& menu, LabelMap labels) {
    // Taken before the first read and kept to the return, so reading, installing and storing form
    // one change; two overlapping rebuilds could otherwise install a menu made from outdated
    // parts.
    auto held = menu.hold_changes();
    auto toggles = menu.toggles();
    auto recent = menu.recent();
    if (auto installed = app.rebuild_menu(build_menu(labels, toggles, recent, menu.locked())); !installed)
        return installed;
    menu.set_labels(std::move(labels));
    return {};
}

Status apply_recent_books(AppHandle& app, MenuState& menu, std::vector<RecentBook> recent) {
    auto held = menu.hold_changes();
    auto labels = menu.labels();
    auto toggles = menu.toggles();
    if (auto installed = app.rebuild_menu(build_menu(labels, toggles, recent, menu.locked())); !installed)
        return installed;
    menu.set_recent(std::move(recent));
    return {};
}

namespace {
constexpr const char* kRecentBooks =
    "SELECT id, title FROM books WHERE deleted_at IS NULL AND last_opened_at IS NOT NULL "
    "ORDER BY last_opened_at DESC LIMIT 8";

// A NULL column becomes an empty string, so a book without a title still gets its row, with a
// blank label.
std::string text_or_empty(const db::Row& row, std::string_view column) {
    auto v = row.text(column);
    return v ? std::move(*v) : std::string();
}
}  // namespace

Status refresh_recent_books(AppState& state, AppHandle& app, MenuState& menu) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto rows = (*pool)->query(kRecentBooks);
    // A failed query returns before anything is rebuilt, so the stored list stays.
    if (!rows) return rows.failure();
    std::vector<RecentBook> recent;
    recent.reserve(rows->size());
    for (const auto& row : *rows) recent.push_back({text_or_empty(row, "id"), text_or_empty(row, "title")});
    return apply_recent_books(app, menu, std::move(recent));
}

Status set_menu_checkbox(AppHandle& app, MenuState& menu, const std::string& id, bool checked) {
    auto held = menu.hold_changes();
    if (auto marked = app.set_menu_item_checked(id, checked); !marked) return marked;
    menu.set_toggle(id, checked);
    return {};
}

bool handle_native_only(AppHandle& app, const std::string& id) {
    if (id != kQuitId) return false;
    // Without a main window there is nothing to close, yet the id still counts as handled and is
    // not sent on.
    if (app.has_main_window()) app.request_main_window_close();
    return true;
}

void route_menu_event(AppHandle& app, const std::string& id) {
    if (handle_native_only(app, id)) return;
    if (!app.has_main_window()) return;
    (void)app.emit("menu-action", Json(id));
}

void register_menu_commands(Dispatcher& d) {
    d.add("set_menu_locale", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto labels = a.string_map("labels");
        if (!a.ok()) return a.failure();
        return json_result(apply_locale(c.app, c.state.menu(), std::move(labels)));
    }, allowed_while_locked);
    d.add("set_menu_checkbox", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto checked = a.boolean("checked");
        if (!a.ok()) return a.failure();
        return json_result(set_menu_checkbox(c.app, c.state.menu(), id, checked));
    }, allowed_while_locked);
    d.add("refresh_recent_books", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(refresh_recent_books(c.state, c.app, c.state.menu()));
    });
}

}  // namespace olvane::menu
