#!/usr/bin/env bash
# Book settings and export dialogs on a book of 2,000 nodes: time to first frame, headless chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
[ -f "$root/ui/build/index.html" ] || (cd "$root/ui" && npm run build --silent > /dev/null)
cmake --build "$build" --target olvane-harness > /dev/null
[ -d "$root/tests/e2e/node_modules" ] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
OLVANE_BUILD_DIR="$build" node "$root/bench/panels-bookset.d/panels-bookset.js"
