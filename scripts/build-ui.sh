#!/usr/bin/env bash
# Builds the interface into ui/build unless nothing it is made from changed
# since the last build: its sources, static files, settings and lock file.
# `--force` builds it anyway. Prints the build's output only when it fails.
set -euo pipefail
cd "$(dirname "$0")/../ui"
stamp="node_modules/.olvane-ui-built"

inputs=(src static package.json package-lock.json svelte.config.js vite.config.ts tsconfig.json)
existing=()
for i in "${inputs[@]}"; do [ -e "$i" ] && existing+=("$i"); done

if [ "${1:-}" != "--force" ] && [ -f "$stamp" ] && [ -f build/index.html ] &&
  [ -z "$(find "${existing[@]}" -newer "$stamp" -print -quit)" ]; then
  exit 0
fi

[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! npm run build --silent > "$log" 2>&1; then
  cat "$log"
  exit 1
fi
touch "$stamp"
