#!/usr/bin/env bash
# Facing pages of a made-up novel in the KDP 5.5 x 8.5 and 5 x 8 layouts,
# fiction and non-fiction typography: last lines on one baseline, hyphens at a
# recto's foot, widows and orphans, space between paragraphs.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
python3 "$root/tests/convert/pdf_spreads.py" "$build/olvane-convert" "$build/resources" --trims 5.5x8.5,5x8
