#!/usr/bin/env bash
# Unit tests of the interface (Vitest) and its type and template checks (svelte-check).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
npx svelte-kit sync
npx vitest run
npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
