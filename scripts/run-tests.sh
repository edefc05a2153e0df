#!/usr/bin/env bash
# Runs every test suite against an already built tree; exits non-zero when
# any suite fails. Independent suites run side by side.
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
status=0

echo "== native tests (ctest)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1

for suite in scripts/tests.d/*.sh; do
  [ -f "$suite" ] || continue
  echo "== $(basename "$suite" .sh)"
  bash "$suite" "$build" || status=1
done

if [ $status -ne 0 ]; then echo "SOME TESTS FAILED"; else echo "ALL TESTS PASSED"; fi
exit $status
