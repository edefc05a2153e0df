#!/usr/bin/env bash
# save_content through the harness while 8 trickling chats and 10 PDF exports run.
set -euo pipefail
build="${1:-build}"
"$build/bench/olvane_slow_work_bench" "$(( ${RUNS:-15} * 10 ))" "$build/resources"
