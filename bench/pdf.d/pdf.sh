#!/usr/bin/env bash
# PDF export of 100,000- and 200,000-word books against the bare compiler.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$build/bench/olvane_pdf_bench" "${RUNS:-5}" "$build/resources" "$root/bench/pdf.d/bare_worker.js" \
  "$root/typst-worker/worker.js"
