#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each over its corpus.
# FUZZ_SECONDS (default 5) bounds each run; the smoke run in the test suite
# uses a short one; FUZZ_TARGETS names a subset. New inputs found go to a
# scratch folder, not the corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}/fuzz"
seconds="${FUZZ_SECONDS:-5}"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang-14 CXX=clang++-14 cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" > /dev/null
cmake --build "$build" -j "${JOBS:-4}" > "$build/build.log" 2>&1 || { tail -30 "$build/build.log"; exit 1; }
status=0
# Each target, its corpus folder and the memory its inputs may take.
targets=(
  "markdown_structure markdown 2048"
  "docx_reader docx 2048"
  "html_reader html 2048"
  "editor_json editor_json 2048"
  "picture_check pictures 1536"
  "typst_escape typst 2048"
  "backup_roundtrip backup 2048"
  "backup_reader backup_text 2048"
)
for entry in "${targets[@]}"; do
  read -r target folder memory <<< "$entry"
  # FUZZ_TARGETS="a b" runs only those.
  [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $target "* ]] || continue
  corpus="$root/tests/fuzz/corpus/$folder"
  scratch="$build/found-$target"
  mkdir -p "$scratch"
  echo "fuzz $target: ${seconds}s over $(ls "$corpus" | wc -l) corpus inputs"
  "$build/${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb="$memory" -malloc_limit_mb="$memory" -timeout=10 -print_final_stats=0 \
    -artifact_prefix="$build/crash-$target-" "$scratch" "$corpus" > "$build/$target.log" 2>&1 \
    || { tail -40 "$build/$target.log"; status=1; }
done
exit $status
