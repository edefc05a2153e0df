#!/usr/bin/env bash
# do_create_backup of a 150,000-word book: time and bytes written.
set -euo pipefail
build="${1:-build}"
"$build/bench/olvane_backup_bench" "${RUNS:-15}"
