#!/usr/bin/env bash
# olvane-convert turns the two-chapter book job into exactly the golden Typst source.
set -euo pipefail
tool="$1"
fixtures="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$tool" --to typst "$fixtures/typst/two_chapter_book.json" -o "$out/main.typ"
cmp "$out/main.typ" "$fixtures/typst/two_chapter_book.typ"
# Standard output gives the same source; a job that is no job is a clear error.
"$tool" --to typst "$fixtures/typst/two_chapter_book.json" | cmp - "$fixtures/typst/two_chapter_book.typ"
echo '[1, 2]' > "$out/bad.json"
if "$tool" --to typst "$out/bad.json" 2> "$out/err"; then exit 1; fi
grep -q "not a JSON object" "$out/err"
