#pragma once
//! The web view's signals that keep the window on the writer's page: what its right-click
//! menu offers, which navigations it follows, the permissions it grants and the
//! notifications it shows.
#include <webkit2/webkit2.h>

namespace olvane::shell {

//! Connects the handlers to `view` and its web context. With `report` (a test's probe), each
//! right-click menu and each notification shown is written to standard output.
void connect_view_signals(WebKitWebView* view, bool report);

}  // namespace olvane::shell
