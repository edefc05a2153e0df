//! The estimate of printed pages, from the book's trim size, margins, font size and spacing.
import { settingsObject } from "../bookSettings";
import type { NodeRecord } from "../stores/books.types";

/** Named trim sizes in millimetres (width × height). */
export const TRIM_SIZES: Record<string, [number, number]> = {
  pocket: [107.95, 174.5],
  digest: [139.7, 215.9],
  trade: [152.4, 228.6],
  a4: [210, 297],
};

export { settingsObject };

/** A number or numeric text; anything else keeps the default. */
function num(value: unknown, fallback: number): number {
  if (value === null || value === undefined) return fallback;
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

/** Estimated words on one printed page, between 50 and 1,000. */
export function wordsPerPage(settingsJson: string | null | undefined): number {
  const s = settingsObject(settingsJson) ?? {};
  let [width, height] = TRIM_SIZES.trade;
  const trim = s.trimSize;
  if (typeof trim === "string" && TRIM_SIZES[trim]) [width, height] = TRIM_SIZES[trim];
  else if (trim === "custom") {
    const cw = num(s.customWidth, 0);
    const ch = num(s.customHeight, 0);
    if (cw > 0 && ch > 0) [width, height] = [cw, ch];
  }
  const top = num(s.marginTop, 20);
  const bottom = num(s.marginBottom, 20);
  const inner = num(s.marginInner, 22);
  const outer = num(s.marginOuter, 18);
  const size = num(s.bodySize, 11);
  const spacing = num(s.lineSpacing, 1.5);
  const usableW = Math.max(1, width - inner - outer);
  const usableH = Math.max(1, height - top - bottom);
  const charsPerLine = usableW / (size * 0.352 * 0.5);
  const linesPerPage = usableH / (size * 0.352 * spacing);
  const words = Math.round((charsPerLine * linesPerPage) / 5.5);
  if (!Number.isFinite(words)) return 343;
  return Math.min(1000, Math.max(50, words));
}

export interface PageState {
  partRanges: Record<string, { start: number; end: number }>;
  sectionOffsets: Record<string, number>;
  totalPages: number;
  sectionPages: number;
  sectionStartPage: number;
}

export const EMPTY_PAGE_STATE: PageState = { partRanges: {}, sectionOffsets: {}, totalPages: 0, sectionPages: 0, sectionStartPage: 1 };

interface TreeLike {
  id: string;
  type: string;
  word_count?: number | null;
  children: TreeLike[];
}

/**
 * Pages of the body tree: parts get a range, sections a start page. The walk keeps its own
 * stack and marks what it visited, so a tree that somehow holds a node twice still ends.
 */
export function computePageState(
  tree: readonly TreeLike[],
  perPage: number,
  activeId: string | null,
  activeWords: number,
): PageState {
  const state: PageState = { partRanges: {}, sectionOffsets: {}, totalPages: 0, sectionPages: 0, sectionStartPage: 1 };
  let next = 1;
  const seen = new Set<string>();
  const visit = (node: TreeLike) => {
    if (seen.has(node.id)) return;
    seen.add(node.id);
    if (node.type === "part") {
      const start = next;
      for (const c of node.children) visit(c);
      state.partRanges[node.id] = { start, end: Math.max(start, next - 1) };
    } else if (node.type === "chapter") {
      for (const c of node.children) visit(c);
    } else {
      state.sectionOffsets[node.id] = next;
      const words = node.id === activeId ? activeWords : (node.word_count ?? 0);
      if (words > 0) next += Math.ceil(words / perPage);
    }
  };
  for (const n of tree) visit(n);
  state.totalPages = next > 1 ? next - 1 : 0;
  if (activeId) {
    state.sectionStartPage = state.sectionOffsets[activeId] ?? 1;
    state.sectionPages = activeWords > 0 ? Math.ceil(activeWords / perPage) : 0;
  }
  return state;
}

/** The ruler's values: margins in millimetres, indent in inches. */
export interface BookLayout {
  marginInner: number;
  marginOuter: number;
  firstLineIndent: number;
}

export function parseBookLayout(settingsJson: string | null | undefined): BookLayout {
  const s = settingsObject(settingsJson) ?? {};
  const n = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  return { marginInner: n(s.marginInner, 22), marginOuter: n(s.marginOuter, 18), firstLineIndent: n(s.first_line_indent, 0.2) };
}

export const PX_PER_INCH = 96;
export const PX_PER_MM = 96 / 25.4;
/** The text column is never narrower than this. */
export const MIN_COLUMN_PX = 96;

export function rulerTicks(width: number, unit: "in" | "cm"): { major: { x: number; label: number }[]; minor: number[] } {
  const step = unit === "in" ? PX_PER_INCH : PX_PER_INCH / 2.54;
  const n = Math.max(0, Math.floor(width / step));
  const major = [];
  const minor = [];
  for (let i = 0; i <= n; i++) major.push({ x: i * step, label: i });
  for (let i = 0; i < n; i++) minor.push((i + 0.5) * step);
  return { major, minor };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

/** New pixel values of the marker being dragged to pointer x (from the ruler's left edge). */
export function dragRuler(
  marker: "left" | "right" | "indent",
  x: number,
  width: number,
  current: { left: number; right: number; indentIn: number },
): { left: number; right: number; indentIn: number } {
  const px = clamp(x, 0, width);
  if (marker === "left") return { ...current, left: clamp(px, 0, width - current.right - MIN_COLUMN_PX) };
  if (marker === "right") return { ...current, right: clamp(width - px, 0, width - current.left - MIN_COLUMN_PX) };
  const indentPx = clamp(px - current.left, 0, Math.max(0, width - current.left - current.right));
  return { ...current, indentIn: indentPx / PX_PER_INCH };
}

/** The settings keys written when a drag ends. */
export function rulerSettingsKeys(v: { left: number; right: number; indentIn: number }): Record<string, number> {
  return {
    marginInner: Math.round((v.left / PX_PER_MM) * 10) / 10,
    marginOuter: Math.round((v.right / PX_PER_MM) * 10) / 10,
    first_line_indent: Math.round(v.indentIn * 1000) / 1000,
  };
}

export function rulerValueText(px: number, unit: "in" | "cm"): string {
  return unit === "in" ? (px / PX_PER_INCH).toFixed(2) : (px / (PX_PER_INCH / 2.54)).toFixed(1);
}

export type { NodeRecord };
