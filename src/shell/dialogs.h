#pragma once
//! Native dialogs for the page: message, ask and confirm boxes, open and
//! save pickers with name filters, and the page's own alert, confirm and prompt.
#include <webkit2/webkit2.h>

#include "shell/bridge.h"

namespace olvane::shell {

class ShellApp;

//! "dialog.message" {title?, message, kind?} → null.
void message_dialog(ShellApp& app, const Json& args, Answer answer);
//! "dialog.ask" / "dialog.confirm" {title?, message, okLabel?, cancelLabel?} → bool.
void question_dialog(ShellApp& app, const Json& args, bool confirm, Answer answer);
//! "dialog.open" {title?, multiple?, directory?, filters?, defaultPath?} →
//! path, list of paths or null. Picked files are recorded on `app`.
void open_dialog(ShellApp& app, const Json& args, Answer answer);
//! "dialog.save" {title?, defaultPath?, filters?} → path or null.
void save_dialog(ShellApp& app, const Json& args, Answer answer);

//! The web view's "script-dialog" signal: alert, confirm and prompt as native dialogs
//! titled "Olvane Ink", with the page's text and the prompt's default value.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer app);

}  // namespace olvane::shell
