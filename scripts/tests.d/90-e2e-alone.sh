#!/usr/bin/env bash
# The browser and window test files that time what a user sees on screen: one file at a time,
# after every other suite, so the machine's load does not stretch what they measure.
set -euo pipefail
source "$(dirname "$0")/e2e.bash"
build="$(cd "${1:-build}" && pwd)"
e2e_prepare "$build"
mapfile -t files < <(e2e_files alone)
e2e_run "$build" e2e-alone 1 "${files[@]}"
