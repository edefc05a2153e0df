#!/usr/bin/env bash
# Start-up of the real window: process start to the first is_db_ready =
# true answered to the page, on an existing database, under Xvfb; beside the
# same figure for a bare WebKitGTK window (bare_window.c) that loads an empty
# page from a custom scheme and gets one answer through a message handler.
# Median of RUNS runs (default 15). Goal: at most 1.5x the floor.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${1:-build}" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec env NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" "$build"
fi
runs="${RUNS:-15}"
work="$(mktemp -d /tmp/olvane-bench-startup.XXXXXX)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

floor_bin="$build/bench/olvane_bare_window"
mkdir -p "$build/bench"
if [ ! -x "$floor_bin" ] || [ bench/shell.d/bare_window.c -nt "$floor_bin" ] || [ bench/bare_window.h -nt "$floor_bin" ] || [ src/shell/cpu_painting.h -nt "$floor_bin" ]; then
  cc -O2 -o "$floor_bin" bench/shell.d/bare_window.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1 egl)
fi
{ echo "const PROBE_MODE = 'startup';"; cat tests/shell/probes/probe.js; } > "$work/probe.js"

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One run of the real program: milliseconds from launch to the answer.
app_run() {
  local out="$work/app.out" start ready
  : > "$out"
  start=$(now_ms)
  OLVANE_DATA_DIR="$work/data" OLVANE_PROBE_SCRIPT="$work/probe.js" "$build/olvane-ink" > "$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 1 600); do
    ready=$(sed -n 's/^PROBE db-ready-at //p' "$out")
    [ -n "$ready" ] && break
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  pid=""
  [ -n "$ready" ] || { echo "olvane-ink did not get ready" >&2; return 1; }
  echo $((ready - start))
}

floor_run() {
  local start out
  start=$(now_ms)
  out=$("$floor_bin" 2>/dev/null | sed -n 's/^ready-at //p')
  echo $((out - start))
}

app_run > /dev/null  # creates and migrates the database once
app=(); floor=()
for _ in $(seq 1 "$runs"); do
  floor+=("$(floor_run)")
  app+=("$(app_run)")
done
app_ms=$(printf '%s\n' "${app[@]}" | median)
floor_ms=$(printf '%s\n' "${floor[@]}" | median)
echo "shell_startup_to_db_ready_ms: $app_ms"
echo "bare_webkit_window_ms: $floor_ms"
awk -v a="$app_ms" -v f="$floor_ms" 'BEGIN {printf "shell_startup_ratio: %.2f (goal: at most 1.5)\n", a / f}'
