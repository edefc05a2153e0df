#!/usr/bin/env bash
# A short run of every fuzz target over its corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
FUZZ_SECONDS="${FUZZ_SECONDS:-3}" "$root/tests/fuzz/run.sh" "$build"
