#!/usr/bin/env bash
# Browser tests: builds the interface, then drives Debian's chromium against the loopback
# harness and the real core, and starts the real window under Xvfb. Takes the build dir.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"

"$root/scripts/build-ui.sh"

cmake --build "$build" --target olvane-harness > /dev/null
# The desktop program embeds ui/build when it is built: rebuild it with the fresh interface.
if cmake --build "$build" --target help 2>/dev/null | grep -q 'olvane-ink'; then
  cmake "$build" > /dev/null
  cmake --build "$build" --target olvane-ink > /dev/null
fi

cd "$root/tests/e2e"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
mkdir -p "$build/test-artifacts/e2e"
OLVANE_BUILD_DIR="$build" node --test --test-concurrency=1 --test-reporter=spec ./*.test.js
