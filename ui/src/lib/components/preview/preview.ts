//! The preview's pure parts: the printed page from the book's settings and the split of a
//! section's HTML into pages by the words-per-page estimate.

import { storedForm } from "$lib/editor/content";
import { settingsObject, TRIM_SIZES } from "$lib/editor/pageEstimate";

const MM_PER_INCH = 25.4;
const PX_PER_INCH = 96;

/** The catalogue key of each trim's name. */
export type TrimKey = "pocket" | "digest" | "trade" | "a4" | "custom";

export interface PageGeometry {
  /** Trim in millimetres. */
  widthMm: number;
  heightMm: number;
  /** Page size in CSS pixels. */
  widthPx: number;
  heightPx: number;
  /** Padding left and right, and above and below, in CSS pixels. */
  padX: number;
  padY: number;
  /** Which name the toolbar shows for the trim. */
  trimKey: TrimKey;
}

function asNumber(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

const mmToPx = (mm: number) => (mm * PX_PER_INCH) / MM_PER_INCH;

/** The printed page of the book's settings; missing or unreadable settings keep US Trade and the default margins. */
export function pageGeometry(settingsJson: string | null | undefined): PageGeometry {
  const s = settingsObject(settingsJson) ?? {};
  let [widthMm, heightMm] = TRIM_SIZES.trade;
  let trimKey: TrimKey = "trade";
  const trim = s.trimSize;
  if (typeof trim === "string" && trim !== "custom" && TRIM_SIZES[trim]) {
    [widthMm, heightMm] = TRIM_SIZES[trim];
    trimKey = trim as TrimKey;
  } else if (trim === "custom") {
    const cw = asNumber(s.customWidth, 0);
    const ch = asNumber(s.customHeight, 0);
    if (cw > 0 && ch > 0) [widthMm, heightMm] = [cw, ch];
    trimKey = "custom";
  } else if (typeof trim === "string") {
    // A key the app does not know is named "Custom" but previews at the default size.
    trimKey = "custom";
  }
  const top = asNumber(s.marginTop, 20);
  const bottom = asNumber(s.marginBottom, 20);
  const inner = asNumber(s.marginInner, 22);
  const outer = asNumber(s.marginOuter, 18);
  return {
    widthMm,
    heightMm,
    widthPx: Math.round(mmToPx(widthMm)),
    heightPx: Math.round(mmToPx(heightMm)),
    padX: Math.round(mmToPx((inner + outer) / 2)),
    padY: Math.round(mmToPx((top + bottom) / 2)),
    trimKey,
  };
}

/** Words of a text: trimmed and split at runs of white space. */
export function wordsIn(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

/** A top-level element of a section's HTML, with its words and its length in characters. */
export interface Piece {
  html: string;
  words: number;
  chars: number;
}

/**
 * The section's top-level elements, in order. Text outside any element counts as an element
 * of its own; blank text between elements is left out.
 */
export function topLevelPieces(html: string): Piece[] {
  if (html.trim() === "" || typeof DOMParser === "undefined") return [];
  const pieces: Piece[] = [];
  for (const node of topLevelNodes(html)) {
    const text = node.textContent ?? "";
    if (node.nodeType === 1) {
      pieces.push({ html: (node as Element).outerHTML, words: wordsIn(text), chars: text.length });
    } else if (node.nodeType === 3) {
      const p = (node as Text).ownerDocument.createElement("p");
      p.textContent = text;
      pieces.push({ html: p.outerHTML, words: wordsIn(text), chars: text.length });
    }
  }
  return pieces;
}

/** The nodes at the top level of a section's HTML, in order, without blank text between them. */
function topLevelNodes(html: string): ChildNode[] {
  const body = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body;
  return Array.from(body.childNodes).filter((node) => node.nodeType !== 3 || (node.textContent ?? "").trim() !== "");
}

/** Elements that stand as blocks of their own at a section's top level. */
const BLOCK_TAGS = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "UL", "OL", "BLOCKQUOTE", "PRE", "HR", "DIV", "TABLE", "FIGURE"]);

/**
 * Makes a section's HTML safe to show, with `sanitize`, a top-level element at a time, and
 * keeps each element's safe pieces for as long as the section holds that element. A keystroke
 * changes one element of a long section, and reading all of it anew at every pause held up the
 * next keys. HTML with anything but block elements at its top level (inline elements or text,
 * which the reading joins into paragraphs with their neighbours) and text that is not HTML are
 * read whole.
 */
export class SafePieces {
  private known = new Map<string, Piece[]>();

  constructor(private readonly sanitize: (html: string) => string) {}

  /** The safe HTML of `html` and its top-level pieces. */
  read(html: string): { html: string; pieces: Piece[] } {
    const elements = this.blocks(html);
    if (!elements) {
      this.known.clear();
      const safe = this.sanitize(html);
      return { html: safe, pieces: topLevelPieces(safe) };
    }
    const next = new Map<string, Piece[]>();
    const pieces: Piece[] = [];
    for (const raw of elements) {
      const safe = next.get(raw) ?? this.known.get(raw) ?? topLevelPieces(this.sanitize(raw));
      next.set(raw, safe);
      pieces.push(...safe);
    }
    this.known = next;
    return { html: pieces.map((p) => p.html).join(""), pieces };
  }

  /** The HTML of each top-level element, or null when the HTML must be read whole. */
  private blocks(html: string): string[] | null {
    if (storedForm(html) !== "html" || typeof DOMParser === "undefined") return null;
    const out: string[] = [];
    for (const node of topLevelNodes(html)) {
      if (node.nodeType === 8) continue;
      if (node.nodeType !== 1 || !BLOCK_TAGS.has((node as Element).tagName)) return null;
      out.push((node as Element).outerHTML);
    }
    return out;
  }
}

/**
 * The section's top-level elements (`topLevelPieces`) as pages. A page that already holds
 * words starts anew when the next element would bring it above `perPage`; an element is never
 * split. No elements give one empty page.
 */
export function paginate(pieces: readonly Piece[], perPage: number): string[][] {
  const pages: string[][] = [[]];
  let words = 0;
  for (const piece of pieces) {
    if (words > 0 && words + piece.words > perPage) {
      pages.push([]);
      words = 0;
    }
    pages[pages.length - 1].push(piece.html);
    words += piece.words;
  }
  return pages;
}

/** A run of top-level elements the web preview draws or leaves out as one. */
export interface Chunk {
  html: string;
  chars: number;
}

/** Elements per chunk of a long section's web preview. */
export const CHUNK_PIECES = 12;

/** The pieces in runs of `size`, in order. */
export function chunksOf(pieces: readonly Piece[], size = CHUNK_PIECES): Chunk[] {
  const chunks: Chunk[] = [];
  for (let i = 0; i < pieces.length; i += size) {
    const run = pieces.slice(i, i + size);
    chunks.push({ html: run.map((p) => p.html).join(""), chars: run.reduce((n, p) => n + p.chars, 0) });
  }
  return chunks;
}

/**
 * The height a chunk not drawn yet is given: its characters at the pixels per character of
 * the chunks measured so far, or at `fallbackPerChar` before any was.
 */
export function estimatedHeight(chars: number, measured: readonly { chars: number; height: number }[], fallbackPerChar = 0.5): number {
  let c = 0;
  let h = 0;
  for (const m of measured) {
    c += m.chars;
    h += m.height;
  }
  const perChar = c > 0 && h > 0 ? h / c : fallbackPerChar;
  return Math.max(1, Math.round(chars * perChar));
}

/** The factor a printed page is drawn at in a panel of the given width. */
export function pageScale(panelWidth: number, pageWidthPx: number): number {
  const room = panelWidth > 32 ? panelWidth - 32 : 200;
  return pageWidthPx > 0 ? room / pageWidthPx : 1;
}

/** The number under a page: the section's start page plus the page's index. */
export function pageNumber(sectionOffsets: Record<string, number>, nodeId: string | null, index: number): number {
  const start = nodeId ? sectionOffsets[nodeId] : undefined;
  return (typeof start === "number" ? start : 1) + index;
}

/** A font family list that falls back to a serif face. */
export function fontStack(family: string | null | undefined): string {
  const name = (family ?? "").trim().replace(/["\\]/g, "");
  return name ? `"${name}", serif` : "serif";
}
