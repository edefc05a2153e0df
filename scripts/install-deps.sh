#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet on this machine:
# Debian packages (one apt-get update, then only the missing ones) and the
# npm modules of every npm folder of the project (npm ci). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev nlohmann-json3-dev libasio-dev libfmt-dev
  libssl-dev libsodium-dev libicu-dev libpcre2-dev
  libcurl4-openssl-dev libzip-dev libpugixml-dev
  libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# Extra packages named by other parts of the build (one per line, # comments).
for list in scripts/packages.d/*.txt; do
  [ -f "$list" ] || continue
  while read -r line; do
    line="${line%%#*}"
    for p in $line; do packages+=("$p"); done
  done < "$list"
done

# One dpkg query for the whole list: asking package by package takes seconds.
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  # A Node.js from another source (e.g. NodeSource) ships its own npm, and
  # Debian's npm package conflicts with it: the commands being there is enough.
  case "$p" in
    nodejs) command -v node > /dev/null && continue ;;
    npm) command -v npm > /dev/null && continue ;;
  esac
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm folders: each one with a lock file gets exactly its locked modules.
# The accessibility checker (tests/ace) runs on Debian's chromium: its
# packages' install scripts would download browsers of their own.
for dir in ui typst-worker tests/e2e tests/ace; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.olvane-installed"
    if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
      scripts=""
      if [ "$dir" = tests/ace ]; then scripts="--ignore-scripts"; fi
      (cd "$dir" && npm ci $scripts --no-audit --no-fund --loglevel=error)
      touch "$stamp"
    fi
  fi
done
