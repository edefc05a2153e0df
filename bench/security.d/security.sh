#!/usr/bin/env bash
# derive_hash against a plain SipHash-1-3 loop; template and guide books on 1,000 books.
set -euo pipefail
build="${1:-build}"
"$build/bench/olvane_security_bench" "${RUNS:-15}"
