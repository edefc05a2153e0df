#!/usr/bin/env bash
# The test command under load: two fresh clones of this checkout's HEAD, each
# running `make test` at the same time, so that every suite runs beside a whole
# second test run. Prints each run's wall time and whether it passed; the logs
# stay in the work folder it names. Exits non-zero when either run failed.
#   scripts/load-check.sh [--cores LIST]
# --cores runs both under `taskset -c LIST` (e.g. 0,1 for a 2-core machine).
# The compiler cache is off, as on a fresh machine; the Debian installs are
# whatever this machine still lacks.
set -uo pipefail
cd "$(dirname "$0")/.."
cores=""
if [ "${1:-}" = "--cores" ]; then
  cores="${2:?--cores needs a list, e.g. 0,1}"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/olvane-load-check.XXXXXX")"
head="$(git rev-parse HEAD)"
echo "load check of $head in $work${cores:+ on cores $cores}"

run() { # name: clones HEAD into $work/name and runs make test there
  local dir="$work/$1"
  git clone -q . "$dir" && git -C "$dir" checkout -q "$head" || return 1
  local t0 rc
  t0=$(date +%s)
  if [ -n "$cores" ]; then
    (cd "$dir" && CCACHE_DISABLE=1 taskset -c "$cores" make test > "$work/$1.log" 2>&1)
  else
    (cd "$dir" && CCACHE_DISABLE=1 make test > "$work/$1.log" 2>&1)
  fi
  rc=$?
  echo "$rc $(( $(date +%s) - t0 ))" > "$work/$1.result"
}

load_sampler() { # the 1-minute load average every 30 s, while the runs go on
  while sleep 30; do cut -d' ' -f1 /proc/loadavg >> "$work/load.txt"; done
}

load_sampler & sampler=$!
run first & a=$!
run second & b=$!
wait "$a" "$b"
kill "$sampler" 2> /dev/null

status=0
for name in first second; do
  read -r rc secs < "$work/$name.result" 2> /dev/null || { rc=1; secs=0; }
  printf '%-7s %s  %d min %02d s  (log: %s)\n' "$name" "$([ "$rc" = 0 ] && echo passed || echo FAILED)" \
    $((secs / 60)) $((secs % 60)) "$work/$name.log"
  [ "$rc" = 0 ] || status=1
done
if [ -s "$work/load.txt" ]; then
  sort -n "$work/load.txt" | awk '{ v[NR] = $1 } END { printf "load average: %s to %s, median %s\n", v[1], v[NR], v[int((NR + 1) / 2)] }'
fi
exit $status
