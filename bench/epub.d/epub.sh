#!/usr/bin/env bash
# EPUB of a 150,000-word book against Pandoc converting the same book's HTML.
set -euo pipefail
build="${1:-build}"
"$build/bench/olvane_epub_bench" "${EPUB_RUNS:-3}"
