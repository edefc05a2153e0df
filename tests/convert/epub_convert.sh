#!/usr/bin/env bash
# olvane-convert writes an EPUB of a book job and of a single-section job; a
# job without -o or that is no job is a clear error.
set -euo pipefail
tool="$1"
fixtures="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$tool" --to epub "$fixtures/typst/two_chapter_book.json" -o "$out/book.epub"
[ "$(head -c 58 "$out/book.epub" | tail -c 28)" = "mimetypeapplication/epub+zip" ]
grep -qa "OEBPS/content.opf" "$out/book.epub"
"$tool" --to epub "$fixtures/typst/single_section.json" -o "$out/single.epub"
grep -qa "OEBPS/chapter_1.xhtml" "$out/single.epub"
if "$tool" --to epub "$fixtures/typst/two_chapter_book.json" 2> "$out/err"; then exit 1; fi
grep -q "an EPUB needs -o OUTPUT" "$out/err"
echo '[1, 2]' > "$out/bad.json"
if "$tool" --to epub "$out/bad.json" -o "$out/bad.epub" 2> "$out/err"; then exit 1; fi
[ ! -e "$out/bad.epub" ]
