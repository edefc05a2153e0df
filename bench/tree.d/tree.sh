#!/usr/bin/env bash
# The editor's save sequence through the harness, and save_content / get_nodes
# against the bare SQLite statements.
set -euo pipefail
build="${1:-build}"
"$build/bench/olvane_tree_bench" "${RUNS:-15}"
