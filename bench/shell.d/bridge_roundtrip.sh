#!/usr/bin/env bash
# Command round trip through the page bridge of the real window: 1,000
# sequential get_setting calls timed in the page, median and p99 (per call,
# as the mean of each 10 consecutive calls: the page clock has 1 ms steps).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${1:-build}" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec env NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" "$build"
fi
work="$(mktemp -d /tmp/olvane-bench-bridge.XXXXXX)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
{ echo "const PROBE_MODE = 'roundtrip';"; cat tests/shell/probes/probe.js; } > "$work/probe.js"
OLVANE_DATA_DIR="$work/data" OLVANE_PROBE_SCRIPT="$work/probe.js" "$build/olvane-ink" > "$work/out" 2>/dev/null &
pid=$!
result=""
for _ in $(seq 1 1200); do
  result=$(sed -n 's/^PROBE roundtrip-ms //p' "$work/out")
  [ -n "$result" ] && break
  sleep 0.05
done
[ -n "$result" ] || { echo "no result from the page" >&2; exit 1; }
read -r median p99 <<< "$result"
echo "bridge_get_setting_median_ms: $median"
echo "bridge_get_setting_p99_ms: $p99"
kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
pid=""
