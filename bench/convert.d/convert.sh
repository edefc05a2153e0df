#!/usr/bin/env bash
# DOCX of a 150,000-word book against Pandoc, and the export commands against
# the bare converters on the same book.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$build/bench/olvane_convert_bench" "${RUNS:-15}" "$build/resources" "$root/typst-worker/worker.js"
