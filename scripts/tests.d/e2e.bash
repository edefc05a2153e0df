# Shared by the browser and window suites (sourced, not run as a suite of its own): the fresh
# interface and the programs the tests start, the driver's packages, and the split between the
# test files that run in parallel workers and the few that time what a user sees on screen.
# A test file runs alone, after every other suite, when it has a line starting "// run alone:".
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

e2e_prepare() { # build dir
  local build="$1"
  "$root/scripts/build-ui.sh"
  cmake --build "$build" --target olvane-harness > /dev/null
  # The desktop program embeds ui/build when it is built: rebuild it with the fresh interface.
  if cmake --build "$build" --target help 2>/dev/null | grep -q 'olvane-ink'; then
    cmake "$build" > /dev/null
    cmake --build "$build" --target olvane-ink > /dev/null
  fi
  (cd "$root/tests/e2e" && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; })
  mkdir -p "$build/test-artifacts/e2e" "$build/test-logs"
}

e2e_files() { # alone|parallel: the test files of that kind, relative to tests/e2e
  local file
  for file in "$root"/tests/e2e/*.test.js; do
    if grep -q '^// run alone:' "$file"; then
      [ "$1" = alone ] && basename "$file"
    else
      [ "$1" = parallel ] && basename "$file"
    fi
  done
  return 0
}

e2e_run() { # build dir, name of the durations file, concurrency, files...
  local build="$1" name="$2" jobs="$3"
  shift 3
  [ $# -gt 0 ] || return 0
  cd "$root/tests/e2e"
  OLVANE_BUILD_DIR="$build" node --test --test-concurrency="$jobs" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=./support/durations.js --test-reporter-destination="$build/test-logs/$name.durations" \
    "$@"
}
