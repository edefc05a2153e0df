#!/usr/bin/env bash
# Interface benchmarks: start-route size after brotli and time to the root layout's first frame.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
[ -f "$root/ui/build/index.html" ] || (cd "$root/ui" && npm run build --silent > /dev/null)
cmake --build "$build" --target olvane-harness > /dev/null
cd "$root/tests/e2e"
OLVANE_BUILD_DIR="$build" node bench/start-route.js
