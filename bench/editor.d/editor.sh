#!/usr/bin/env bash
# Editor benchmark in the real window (GTK + WebKitGTK under Xvfb): keystroke to painted frame
# in a 50,000-word section, switching to a 500-word, a 50,000-word and a 2 MiB section, and
# opening the first section of a book of 2,000 nodes; beside the keystroke, the same figure for
# a bare contenteditable.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
if [ ! -x "$build/olvane-ink" ] || [ ! -x /usr/bin/Xvfb ]; then
  echo "editor_window: skipped (olvane-ink or Xvfb missing)"
  exit 0
fi
# The floor: a bare WebKitGTK window with a contenteditable of the same words (bare_editor.c).
floor_bin="$build/bench/olvane_bare_editor"
mkdir -p "$build/bench"
if [ ! -x "$floor_bin" ] || [ "$root/bench/editor.d/bare_editor.c" -nt "$floor_bin" ] || [ "$root/bench/bare_window.h" -nt "$floor_bin" ] || [ "$root/src/shell/cpu_painting.h" -nt "$floor_bin" ]; then
  cc -O2 -o "$floor_bin" "$root/bench/editor.d/bare_editor.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1 egl)
fi
OLVANE_BUILD_DIR="$build" OLVANE_BARE_EDITOR="$floor_bin" node "$root/bench/editor.d/editor-window.js"
