#pragma once
//! The page's hold on a window close under way: it could not store a text,
//! which the window would take with it. One main window per process, so one
//! hold; each close clears it when it starts and takes it when its wait ends.

namespace olvane {

void hold_close();
//! Whether the close was held since the last call; clears the hold.
bool take_close_hold();

}  // namespace olvane
