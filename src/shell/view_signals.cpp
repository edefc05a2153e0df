#include "shell/view_signals.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "shell/scheme.h"
#include "shell/shell_policy.h"

namespace olvane::shell {

namespace {

// The names the test reports give the engine's own menu items.
const char* action_name(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return "separator";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-as-plain-text";
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "input-methods";
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "unicode";
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "insert-emoji";
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return "spelling-guess";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "open-link";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "open-link-in-new-window";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "copy-link";
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect-element";
        default: return nullptr;
    }
}

struct Signals {
    bool report = false;
};

// A test's record of the menu the window shows: the names of its items, none when no menu shows.
void report_menu(WebKitContextMenu* menu) {
    nlohmann::ordered_json shown = nlohmann::ordered_json::array();
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        const auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data));
        const char* name = action_name(action);
        shown.push_back(name ? std::string(name) : "action-" + std::to_string(static_cast<int>(action)));
    }
    std::printf("PROBE context-menu %s\n", to_wire(shown).c_str());
    std::fflush(stdout);
}

// The engine's items a menu may keep: those that edit the text of a field or copy a selection.
// Its page items (Back, Forward, Stop, Reload), link and image items, input methods and the
// inspector would take the writer out of the program's own page or mean nothing in it.
bool keeps(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

// Leaves the editing items, with a separator only between two groups of them.
void keep_editing_items(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> drop;
    bool after_item = false;
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (pending_separator || !after_item) drop.push_back(item);
            else pending_separator = item;
            continue;
        }
        if (!keeps(webkit_context_menu_item_get_stock_action(item))) {
            drop.push_back(item);
            continue;
        }
        after_item = true;
        pending_separator = nullptr;
    }
    if (pending_separator) drop.push_back(pending_separator);
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
}

// Where the page shows a menu of its own it takes the right click first and the engine shows
// nothing; elsewhere the engine's menu keeps only its editing items, and without any none shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    keep_editing_items(menu);
    const bool none = webkit_context_menu_get_n_items(menu) == 0;
    if (static_cast<Signals*>(data)->report) report_menu(menu);
    return none ? TRUE : FALSE;
}

// Top-level navigation stays on the embedded interface: a link to another
// site must not replace the application page (which holds the bridge).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (uri.rfind(kStartUri, 0) == 0 || uri.rfind("about:", 0) == 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The program's own page may notify the writer (the pomodoro's reminders), and nothing else
// is granted: no other page or frame notifies, and no page reaches the camera, the
// microphone, the location, the clipboard behind the writer's back, and so on.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri && is_own_page(uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// The engine asks once for the origins whose notifications are already decided: the
// program's own page is allowed from the start, so a reminder at the end of a period never
// waits on an ask the engine only makes on a click.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
    WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(kStartUri);
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
}

// The engine shows the page's notifications on the desktop; a test's probe also reads each one.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    if (static_cast<Signals*>(data)->report) {
        nlohmann::ordered_json shown = {{"title", webkit_notification_get_title(notification)},
                                        {"body", webkit_notification_get_body(notification)}};
        std::printf("PROBE notification %s\n", to_wire(shown).c_str());
        std::fflush(stdout);
    }
    return FALSE;
}

}  // namespace

void connect_view_signals(WebKitWebView* view, bool report) {
    auto* signals = new Signals{report};
    g_object_set_data_full(G_OBJECT(view), "olvane-view-signals", signals,
                           [](gpointer p) { delete static_cast<Signals*>(p); });
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), signals);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), signals);
    g_signal_connect(webkit_web_view_get_context(view), "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notification_permissions), nullptr);
}

}  // namespace olvane::shell
