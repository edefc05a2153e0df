#!/usr/bin/env bash
# Runs every test suite against an already built tree; exits non-zero when
# any suite fails. The native tests (ctest) and every scripts/tests.d/*.sh
# suite run side by side; the suites named *-alone.sh run afterwards, one at
# a time, since they time what a user sees on screen. At the end it prints
# each suite's wall time and the ten slowest tests.
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
logs="$build/test-logs"
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.time "$logs"/*.durations
status=0
now_ms() { date +%s%3N; }

names=()
pids=()
start() { # name, command...: runs in the background, its output and wall time kept in $logs
  local name="$1"; shift
  (
    t0=$(now_ms)
    "$@" > "$logs/$name.log" 2>&1
    rc=$?
    echo $(( $(now_ms) - t0 )) > "$logs/$name.time"
    exit $rc
  ) &
  names+=("$name"); pids+=($!)
}
finish() { # index: waits for a started suite and shows its output
  local i="$1" rc
  wait "${pids[$i]}"; rc=$?
  echo "== ${names[$i]} (exit $rc)"
  cat "$logs/${names[$i]}.log"
  [ $rc -eq 0 ] || status=1
}

t_all=$(now_ms)
start native ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
alone=()
for suite in scripts/tests.d/*.sh; do
  [ -f "$suite" ] || continue
  case "$suite" in
    *-alone.sh) alone+=("$suite") ;;
    *) start "$(basename "$suite" .sh)" bash "$suite" "$build" ;;
  esac
done
for i in "${!pids[@]}"; do finish "$i"; done

for suite in "${alone[@]}"; do
  n=${#pids[@]}
  start "$(basename "$suite" .sh)" bash "$suite" "$build"
  finish "$n"
done
total=$(( $(now_ms) - t_all ))

secs() { awk -v ms="$1" 'BEGIN { printf "%.1f s", ms / 1000 }'; }
echo
echo "== wall time per suite"
for name in "${names[@]}"; do
  printf '  %-24s %s\n' "$name" "$(secs "$(cat "$logs/$name.time" 2>/dev/null || echo 0)")"
done
printf '  %-24s %s\n' "all suites" "$(secs "$total")"

echo "== the ten slowest tests"
{
  # ctest: "  12/345 Test  #12: Suite.Name ......   Passed    3.21 sec" (or "3.21 s")
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) .* +([0-9.]+) s(ec)?$/\2\tnative\t\1/p' "$logs/native.log" 2>/dev/null
  # node:test, through tests/e2e/support/durations.js: ms, outcome, file, name
  for file in "$logs"/*.durations; do
    [ -f "$file" ] || continue
    awk -F '\t' -v suite="$(basename "$file" .durations)" \
      '{ n = split($3, p, "/"); printf "%.2f\t%s\t%s: %s\n", $1 / 1000, suite, p[n], $4 }' "$file"
  done
} | sort -t$'\t' -k1,1 -rn | head -10 | awk -F '\t' '{ printf "  %8.1f s  %-10s %s\n", $1, $2, $3 }'

if [ $status -ne 0 ]; then echo "SOME TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
