#!/usr/bin/env bash
# DOCX of a 150,000-word book against Pandoc, and the export commands against
# the bare converters on the same book.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
# The commands run on the runtime's pool threads, the floors on the main
# thread; on a shared machine the two land on cores of different speed and
# the ratios spread from 0.8 to 1.6 with no code between them. The run keeps
# to one core of those it may use, so each ratio weighs code alone.
pin=()
if command -v taskset >/dev/null; then
  core="$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')"
  [ -n "$core" ] && pin=(taskset -c "$core")
fi
"${pin[@]}" "$build/bench/olvane_convert_bench" "${RUNS:-15}" "$build/resources" "$root/typst-worker/worker.js"
