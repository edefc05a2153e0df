#!/usr/bin/env bash
# preview_import of a 150,000-word DOCX through the harness against pandoc.
set -euo pipefail
build="${1:-build}"
"$build/bench/olvane_import_bench" "${RUNS:-15}"
