#!/usr/bin/env bash
# Library benchmark: 500 books (100 with covers), navigation to every card shown, headless chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
[ -f "$root/ui/build/index.html" ] || (cd "$root/ui" && npm run build --silent > /dev/null)
cmake --build "$build" --target olvane-harness > /dev/null
[ -d "$root/tests/e2e/node_modules" ] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
OLVANE_BUILD_DIR="$build" node "$root/bench/library.d/library.js"
