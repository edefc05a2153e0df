#!/usr/bin/env bash
# Browser tests: builds the interface, then drives Debian's chromium against the loopback
# harness and the real core, and starts the real window under Xvfb. Takes the build dir.
# The test files run in parallel workers (OLVANE_E2E_JOBS, default half the cores, since the
# native suite runs beside them on the other half; at least 2); each test starts its own
# harness on a free port with its own data folder, browser profile and display. The files
# that time what is on screen run later (90-e2e-alone.sh).
set -euo pipefail
source "$(dirname "$0")/e2e.bash"
build="$(cd "${1:-build}" && pwd)"
e2e_prepare "$build"
jobs="${OLVANE_E2E_JOBS:-$(( $(nproc) / 2 ))}"
[ "$jobs" -ge 2 ] || jobs=2
mapfile -t files < <(e2e_files parallel)
e2e_run "$build" e2e "$jobs" "${files[@]}"
