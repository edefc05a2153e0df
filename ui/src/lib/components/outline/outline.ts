//! The outline's pure parts: one entry per heading of the open section.
import type { HeadingEntry } from "../../stores/editor";

export interface OutlineEntry extends HeadingEntry {
  /** Padding on the left, in pixels. */
  indent: number;
  active: boolean;
}

export function headingIndent(level: number): number {
  const l = Number.isFinite(level) && level >= 1 ? Math.floor(level) : 1;
  return (l - 1) * 16 + 12;
}

export function outlineEntries(headings: readonly HeadingEntry[], activePos: number | null): OutlineEntry[] {
  return headings.map((h) => ({ ...h, indent: headingIndent(h.level), active: activePos !== null && h.pos === activePos }));
}

/** The catalogue's title, or the fixed text when the catalogue has none. */
export function outlineTitle(translated: string | null | undefined, key = "outline.title"): string {
  return translated && translated !== key ? translated : "OUTLINE";
}
