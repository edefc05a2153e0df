#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each over its corpus.
# FUZZ_SECONDS (default 5) bounds each run; the smoke run in the test suite
# uses a short one. New inputs found go to a scratch folder, not the corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}/fuzz"
seconds="${FUZZ_SECONDS:-5}"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang-14 CXX=clang++-14 cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" > /dev/null
cmake --build "$build" -j "${JOBS:-4}" > "$build/build.log" 2>&1 || { tail -30 "$build/build.log"; exit 1; }
status=0
for target in markdown_structure docx_reader; do
  corpus="$root/tests/fuzz/corpus/${target%%_*}"
  scratch="$build/found-$target"
  mkdir -p "$scratch"
  echo "fuzz $target: ${seconds}s over $(ls "$corpus" | wc -l) corpus inputs"
  "$build/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
    -artifact_prefix="$build/crash-$target-" "$scratch" "$corpus" > "$build/$target.log" 2>&1 \
    || { tail -40 "$build/$target.log"; status=1; }
done
exit $status
