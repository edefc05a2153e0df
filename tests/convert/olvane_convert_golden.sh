#!/usr/bin/env bash
# olvane-convert turns the two-chapter book job into exactly the golden Typst source.
set -euo pipefail
tool="$1"
fixtures="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$tool" --to typst "$fixtures/typst/two_chapter_book.json" -o "$out/main.typ"
cmp "$out/main.typ" "$fixtures/typst/two_chapter_book.typ"
# A single section: the source, and its picture beside it.
"$tool" --to typst "$fixtures/typst/single_section.json" -o "$out/single.typ"
cmp "$out/single.typ" "$fixtures/typst/single_section.typ"
head -c 6 "$out/img_1.gif" | grep -q GIF89a
# Standard output gives the same source; a job that is no job is a clear error.
"$tool" --to typst "$fixtures/typst/two_chapter_book.json" | cmp - "$fixtures/typst/two_chapter_book.typ"
echo '[1, 2]' > "$out/bad.json"
if "$tool" --to typst "$out/bad.json" 2> "$out/err"; then exit 1; fi
grep -q "not a JSON object" "$out/err"
# A book's RTF has the job's page: the same writer as the exports, layout and all.
"$tool" --to rtf "$fixtures/typst/two_chapter_book.json" > "$out/book.rtf"
grep -q '\\paperw' "$out/book.rtf"
# The writer table's formats: a DOCX, an HTML and a Markdown file of the same job.
for format in docx html md; do
  "$tool" --to "$format" "$fixtures/typst/two_chapter_book.json" -o "$out/book.$format"
  [ -s "$out/book.$format" ]
done
if "$tool" --to docx "$fixtures/typst/two_chapter_book.json" 2> "$out/err"; then exit 1; fi
grep -q "a DOCX needs -o OUTPUT" "$out/err"
