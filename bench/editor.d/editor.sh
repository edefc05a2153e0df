#!/usr/bin/env bash
# Editor benchmark in the real window (GTK + WebKitGTK under Xvfb): keystroke to painted frame
# in a 50,000-word section, opening a 2 MiB section, and opening the first section of a book
# of 2,000 nodes.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
if [ ! -x "$build/olvane-ink" ] || [ ! -x /usr/bin/Xvfb ]; then
  echo "editor_window: skipped (olvane-ink or Xvfb missing)"
  exit 0
fi
OLVANE_BUILD_DIR="$build" node "$root/bench/editor.d/editor-window.js"
