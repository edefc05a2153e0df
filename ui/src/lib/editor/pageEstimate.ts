//! The estimate of printed pages, from the book's trim size, margins, font size and spacing.
import { settingsObject } from "../bookSettings";
import type { ResolvedLayout } from "../bridge/commands";
import type { NodeRecord } from "../stores/books.types";

/** Named trim sizes in millimetres (width × height). */
export const TRIM_SIZES: Record<string, [number, number]> = {
  pocket: [107.95, 174.5],
  digest: [139.7, 215.9],
  trade: [152.4, 228.6],
  a4: [210, 297],
};

export { settingsObject };

const MM_PER_INCH = 25.4;

/**
 * Estimated words on one printed page, between 50 and 1,000, from the page the PDF sets: the
 * core's layout of the book (`get_resolved_layout`), so a value the settings leave out is the
 * one the PDF takes. 0 while the layout is not known.
 */
export function wordsPerPage(layout: ResolvedLayout | null | undefined): number {
  if (!layout) return 0;
  const mm = (inches: number) => inches * MM_PER_INCH;
  const usableW = Math.max(1, mm(layout.trim_width) - mm(layout.margin_inside) - mm(layout.margin_outside));
  const usableH = Math.max(1, mm(layout.trim_height) - mm(layout.margin_top) - mm(layout.margin_bottom));
  const size = layout.font_size;
  const charsPerLine = usableW / (size * 0.352 * 0.5);
  const linesPerPage = usableH / (size * 0.352 * layout.line_height);
  const words = Math.round((charsPerLine * linesPerPage) / 5.5);
  if (!Number.isFinite(words)) return 1000;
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

/** The ruler's margins and indent of the core's layout of the book (the inner one before the gutter, as the settings hold it). */
export function rulerLayout(layout: ResolvedLayout): BookLayout {
  return {
    marginInner: layout.margin_inside * MM_PER_INCH,
    marginOuter: layout.margin_outside * MM_PER_INCH,
    firstLineIndent: layout.first_line_indent,
  };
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
