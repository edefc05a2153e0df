//! The in-section search matcher: every occurrence inside one text, overlapping ones included.

/** Start indexes of `term` in `text`; each search resumes one character after the last start. */
export function findInText(text: string, term: string, caseSensitive: boolean): number[] {
  if (!term) return [];
  const hay = caseSensitive ? text : foldCase(text);
  const needle = caseSensitive ? term : foldCase(term);
  const out: number[] = [];
  let i = hay.indexOf(needle);
  while (i !== -1) {
    out.push(i);
    i = hay.indexOf(needle, i + 1);
  }
  return out;
}

/** Index after moving by `step` with wrap-around. */
export function wrapIndex(index: number, step: number, count: number): number {
  if (count <= 0) return 0;
  return (((index + step) % count) + count) % count;
}

/** Lower case that keeps every index where it was ("İ" would otherwise grow by one unit). */
function foldCase(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = "";
  for (const ch of text) {
    const l = ch.toLowerCase();
    out += l.length === ch.length ? l : ch;
  }
  return out;
}
