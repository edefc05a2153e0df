#!/usr/bin/env bash
# Runs every benchmark against a built tree and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
"$build/bench/olvane_bench" "${RUNS:-15}"
for extra in bench/*.d/*.sh; do
  [ -f "$extra" ] || continue
  bash "$extra" "$build"
done
