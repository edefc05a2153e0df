#!/usr/bin/env bash
# Answers a writer waits for in the real window (GTK + WebKitGTK under Xvfb): the first and a
# later New Book dialog, a template card, the rename dialog, and closing the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
if [ ! -x "$build/olvane-ink" ] || [ ! -x /usr/bin/Xvfb ] || ! command -v xdotool > /dev/null; then
  echo "dialogs_window: skipped (olvane-ink, Xvfb or xdotool missing)"
  exit 0
fi
OLVANE_BUILD_DIR="$build" node "$root/bench/dialogs.d/dialogs-window.js"
