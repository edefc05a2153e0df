#!/usr/bin/env bash
# Facing pages of a made-up novel in the KDP 5.5 x 8.5 layout, fiction and
# non-fiction typography: last lines on one baseline, hyphens at a recto's foot.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
python3 "$root/bench/pdf.d/spreads.py" "$build/olvane-convert" "$build/resources"
