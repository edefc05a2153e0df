#!/usr/bin/env bash
# Lorebook benchmark: a book with 5,000 lore entries, from the tab's click to the tree on screen, headless chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
[ -f "$root/ui/build/index.html" ] || (cd "$root/ui" && npm run build --silent > /dev/null)
cmake --build "$build" --target olvane-harness > /dev/null
[ -d "$root/tests/e2e/node_modules" ] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
OLVANE_BUILD_DIR="$build" node "$root/bench/panels-lorebook.d/lorebook.js"
