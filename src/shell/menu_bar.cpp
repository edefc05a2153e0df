// Renders the menu model into the window's GtkMenuBar. Each rebuild makes
// new widgets and a new accelerator group; nothing of the old menu is kept.
#include <cstdio>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "shell/shell_app.h"

namespace olvane::shell {

namespace {

// Object data on a menu item: an item carries either its model id or an editing command, and
// on_menu_item tells the two apart by which is set.
constexpr const char* kIdKey = "olvane-menu-id";
constexpr const char* kEditKey = "olvane-edit-command";

// Null means that the item is not shown, and shown_children drops it for that reason. An item
// added here needs its cases in edit_label and edit_shortcut too: the builder turns the shortcut
// into a std::string, which must not be made from null.
const char* edit_command(menu::Predefined p) {
    switch (p) {
        case menu::Predefined::Cut: return WEBKIT_EDITING_COMMAND_CUT;
        case menu::Predefined::Copy: return WEBKIT_EDITING_COMMAND_COPY;
        case menu::Predefined::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case menu::Predefined::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default: return nullptr;
    }
}

// GTK's own labels and shortcuts for the editing items.
const char* edit_label(menu::Predefined p) {
    switch (p) {
        case menu::Predefined::Cut: return "Cu_t";
        case menu::Predefined::Copy: return "_Copy";
        case menu::Predefined::Paste: return "_Paste";
        case menu::Predefined::SelectAll: return "Select _All";
        default: return nullptr;
    }
}

const char* edit_shortcut(menu::Predefined p) {
    switch (p) {
        case menu::Predefined::Cut: return "<Primary>x";
        case menu::Predefined::Copy: return "<Primary>c";
        case menu::Predefined::Paste: return "<Primary>v";
        case menu::Predefined::SelectAll: return "<Primary>a";
        default: return nullptr;
    }
}

// The entries that GTK shows: Hide, Hide Others and Show All have no
// counterpart on this desktop and are left out; separators are never
// doubled, first or last.
std::vector<const menu::MenuItem*> shown_children(const menu::MenuItem& parent) {
    // The pointers refer into `parent.children`, so they hold only while the model is alive and
    // unchanged.
    std::vector<const menu::MenuItem*> out;
    for (const auto& child : parent.children) {
        if (child.kind == menu::ItemKind::Predefined && !edit_command(child.predefined)) continue;
        // Compares with the last entry kept, not the last one in the model, so separators around a
        // dropped item merge: Separator, Copy, Separator, Hide, Separator, Paste, Separator ends
        // as Copy, Separator, Paste.
        if (child.kind == menu::ItemKind::Separator && (out.empty() || out.back()->kind == menu::ItemKind::Separator))
            continue;
        out.push_back(&child);
    }
    while (!out.empty() && out.back()->kind == menu::ItemKind::Separator) out.pop_back();
    return out;
}

// Shows the shortcut next to the label; binds it only when the model says
// so, since a bound key no longer reaches the page.
void set_shortcut(GtkWidget* item, const std::string& accelerator, bool bind, GtkAccelGroup* group) {
    if (accelerator.empty()) return;
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    // The parser leaves the key at 0 when it cannot read the text; the item then simply has no
    // shortcut.
    if (key == 0) return;
    if (bind) {
        gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
    } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label)) {
        // Only draws the key beside the label. Nothing is added to the group, so the key press
        // still goes to the page.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
}

// The installed widgets read back as {label, enabled, children?}: what the
// window really shows, for a probe run to report.
Json describe_widgets(GtkMenuShell* shell) {
    Json out = Json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l; l = l->next) {
        auto* widget = GTK_WIDGET(l->data);
        if (!GTK_IS_MENU_ITEM(widget) || GTK_IS_SEPARATOR_MENU_ITEM(widget)) continue;
        Json item = Json::object();
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        item["label"] = label ? label : "";
        // GTK's gboolean is an int; the cast makes the report say true or false instead of 1 or 0.
        item["enabled"] = static_cast<bool>(gtk_widget_get_sensitive(widget));
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
            item["children"] = describe_widgets(GTK_MENU_SHELL(sub));
        out.push_back(std::move(item));
    }
    // Frees the list alone: the widgets in it still belong to the menu.
    g_list_free(children);
    return out;
}

}  // namespace

void ShellApp::on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    // Editing items act on the web view directly and never reach the menu router, which gets only
    // items with an id.
    if (const char* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kEditKey))) {
        if (self->view_) webkit_web_view_execute_editing_command(self->view_, command);
        return;
    }
    if (const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey)))
        menu::route_menu_event(*self, id);
}

// Builds the whole new menu before touching the old one, then swaps bar, accelerator group and id
// map together. The only failure is the check at the top, which leaves the old menu in place.
Status ShellApp::install_menu(const menu::MenuBar& bar) {
    if (!window_alive_.load() || !box_) return fail("Main window not found");
    GtkAccelGroup* group = gtk_accel_group_new();
    GtkWidget* menubar = gtk_menu_bar_new();
    std::map<std::string, GtkWidget*> items;

    // Builds the widgets by recursion: item() makes one entry and calls fill() for a submenu,
    // which calls item() for each child shown. Widgets with an id are collected in `items`, where
    // a repeated id keeps the last widget.
    struct Builder {
        ShellApp* app;
        GtkAccelGroup* group;
        std::map<std::string, GtkWidget*>& items;

        GtkWidget* item(const menu::MenuItem& m) {
            GtkWidget* w = nullptr;
            switch (m.kind) {
                case menu::ItemKind::Separator: return gtk_separator_menu_item_new();
                case menu::ItemKind::Predefined:
                    w = gtk_menu_item_new_with_mnemonic(edit_label(m.predefined));
                    // The command is a string constant, so it is stored without a free function;
                    // the cast is there only because the call takes a non-const pointer.
                    g_object_set_data(G_OBJECT(w), kEditKey, const_cast<char*>(edit_command(m.predefined)));
                    set_shortcut(w, edit_shortcut(m.predefined), false, group);
                    g_signal_connect(w, "activate", G_CALLBACK(on_menu_item), app);
                    // Returns before the shared code below, so an editing item has no id, is not
                    // in the map and stays enabled.
                    return w;
                case menu::ItemKind::Submenu: {
                    w = gtk_menu_item_new_with_label(m.label.c_str());
                    GtkWidget* sub = gtk_menu_new();
                    gtk_menu_set_accel_group(GTK_MENU(sub), group);
                    fill(GTK_MENU_SHELL(sub), m);
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
                    break;
                }
                case menu::ItemKind::Check:
                    w = gtk_check_menu_item_new_with_label(m.label.c_str());
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), m.checked);
                    break;
                case menu::ItemKind::Normal: w = gtk_menu_item_new_with_label(m.label.c_str()); break;
            }
            gtk_widget_set_sensitive(w, m.enabled);
            if (m.kind != menu::ItemKind::Submenu) {
                // The widget gets its own copy of the id, freed along with it, because the model
                // may be gone by the time the item is clicked.
                g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(m.id.c_str()), g_free);
                set_shortcut(w, m.accelerator, m.bind_accelerator, group);
                // Connected after the initial mark is set, so building sends nothing.
                g_signal_connect(w, "activate", G_CALLBACK(on_menu_item), app);
            }
            if (!m.id.empty()) items[m.id] = w;
            return w;
        }

        void fill(GtkMenuShell* shell, const menu::MenuItem& parent) {
            for (const menu::MenuItem* child : shown_children(parent)) gtk_menu_shell_append(shell, item(*child));
        }
    } builder{this, group, items};

    // Top entries go straight to item(); shown_children filters only the levels below them.
    for (const auto& top : bar) gtk_menu_shell_append(GTK_MENU_SHELL(menubar), builder.item(top));

    if (menubar_) gtk_widget_destroy(menubar_);
    if (accel_group_) {
        // The window holds a reference of its own to the group, so it is taken off the window
        // before the one kept in accel_group_ is dropped.
        gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_group_);
        g_object_unref(accel_group_);
    }
    accel_group_ = group;
    gtk_window_add_accel_group(GTK_WINDOW(window_), group);
    menubar_ = menubar;
    // The map holds bare pointers to widgets that the bar owns; the old ones were destroyed above,
    // so it must be replaced in the same call.
    menu_items_ = std::move(items);
    gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menubar_);
    if (!options_.probe_script.empty()) {
        std::printf("PROBE menu %s\n", to_wire(describe_widgets(GTK_MENU_SHELL(menubar_))).c_str());
        std::fflush(stdout);
    }
    return {};
}

// Ignores an id that is unknown or belongs to an item without a check mark. Blocking matches on
// both the function and the data pointer, so `this` has to be the same pointer that install_menu
// connected with.
void ShellApp::set_checked_now(const std::string& id, bool checked) {
    auto it = menu_items_.find(id);
    if (it == menu_items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
    // Setting the mark activates the item in GTK; that must not look like a click.
    g_signal_handlers_block_by_func(it->second, reinterpret_cast<gpointer>(on_menu_item), this);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
    g_signal_handlers_unblock_by_func(it->second, reinterpret_cast<gpointer>(on_menu_item), this);
}

}  // namespace olvane::shell
