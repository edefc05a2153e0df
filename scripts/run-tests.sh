#!/usr/bin/env bash
# Runs every test suite against an already built tree; exits non-zero when
# any suite fails. The native tests, the interface's unit tests and the fuzz
# smoke run side by side; the browser and window tests (scripts/tests.d/30-*)
# run afterwards on their own, since they measure time on screen.
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
logs="$build/test-logs"
mkdir -p "$logs"
status=0

names=()
pids=()
start() { # name, command...
  local name="$1"; shift
  "$@" > "$logs/$name.log" 2>&1 &
  names+=("$name"); pids+=($!)
}

start native ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
alone=()
for suite in scripts/tests.d/*.sh; do
  [ -f "$suite" ] || continue
  case "$(basename "$suite")" in
    30-*) alone+=("$suite") ;;
    *) start "$(basename "$suite" .sh)" bash "$suite" "$build" ;;
  esac
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"; rc=$?
  echo "== ${names[$i]} (exit $rc)"
  cat "$logs/${names[$i]}.log"
  [ $rc -eq 0 ] || status=1
done

for suite in "${alone[@]}"; do
  echo "== $(basename "$suite" .sh)"
  bash "$suite" "$build" || status=1
done

if [ $status -ne 0 ]; then echo "SOME TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
