//! The book search's pure parts: readable text of a stored section, snippets around the hits,
//! highlight pieces and the summary line. Nothing here builds HTML or a regular expression from
//! the text or the query: snippets are handed to the page as plain pieces, which it shows as text.
import { findInText } from "$lib/editor/search";
import type { DocNode } from "$lib/editor/content";

export interface SearchResult {
  node_id: string;
  section_title: string;
  node_type: string;
  content: string;
  parent_title: string | null;
}

/** One piece of a snippet; `hit` pieces are the query as it stands in the text. */
export interface Piece {
  text: string;
  hit: boolean;
}

export interface Snippet {
  /** The snippet text, with "..." where it was cut. */
  text: string;
  pieces: Piece[];
}

export const MIN_QUERY = 2;
export const SNIPPET_RADIUS = 40;
export const MAX_SNIPPETS = 3;

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " ", "#39": "'" };
const BLOCK_TAG = /^<\/?(p|h[1-6]|li|ul|ol|blockquote|div|br|hr|pre|tr|td|th|section|article|figure|figcaption)\b/i;

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]{1,6}|#\d{1,7}|[a-z]{2,6}|#39);/gi, (whole, name: string) => {
    const lower = name.toLowerCase();
    if (lower.startsWith("#x") || lower.startsWith("#")) {
      const code = lower.startsWith("#x") ? Number.parseInt(lower.slice(2), 16) : Number.parseInt(lower.slice(1), 10);
      if (lower === "#39") return "'";
      return Number.isFinite(code) && code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[lower] ?? whole;
  });
}

/** HTML with every tag removed (a block tag leaves a space, so words of two paragraphs stay apart). */
export function stripTags(html: string): string {
  let out = "";
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf("<", i);
    if (lt < 0) {
      out += html.slice(i);
      break;
    }
    out += html.slice(i, lt);
    const gt = html.indexOf(">", lt + 1);
    if (gt < 0) {
      // An unclosed "<" runs to the end of the text and is dropped with it.
      break;
    }
    if (BLOCK_TAG.test(html.slice(lt, Math.min(gt + 1, lt + 12)))) out += " ";
    i = gt + 1;
  }
  return decodeEntities(out);
}

/** The text of an editor document: text nodes in order, a space between blocks and for breaks. */
function docText(root: DocNode): string {
  const parts: string[] = [];
  // Without recursion: a deeply nested document must not overflow the stack.
  const stack: unknown[] = [root];
  while (stack.length) {
    const node = stack.pop() as DocNode | string;
    if (typeof node === "string") {
      parts.push(node);
      continue;
    }
    if (!node || typeof node !== "object") continue;
    if (node.type === "text" && typeof node.text === "string") {
      parts.push(node.text);
      continue;
    }
    if (node.type === "hardBreak") {
      parts.push(" ");
      continue;
    }
    if (Array.isArray(node.content)) {
      stack.push(" ");
      for (let i = node.content.length - 1; i >= 0; i--) stack.push(node.content[i]);
    }
  }
  return parts.join("");
}

/**
 * A stored section as a reader sees it: the text of the editor's document, HTML without its
 * tags, plain text as it is; runs of white space become one space.
 */
export function readableText(content: string | null | undefined): string {
  const raw = content ?? "";
  const start = raw.trimStart();
  let text = raw;
  if (start.startsWith("{")) {
    try {
      const value = JSON.parse(start) as DocNode;
      if (value && typeof value === "object") text = docText(value);
    } catch {
      // Not a document after all: search the text as it is stored.
    }
  } else if (start.startsWith("<")) {
    text = stripTags(raw);
  }
  return text.replace(/\s+/g, " ").trim();
}

/** Start indexes of the query in the text, case-insensitively, each search going on after the last hit. */
export function hitsIn(text: string, query: string, limit = Infinity): number[] {
  const out: number[] = [];
  if (!query) return out;
  let end = 0;
  for (const i of findInText(text, query, false)) {
    if (i < end) continue;
    out.push(i);
    end = i + query.length;
    if (out.length >= limit) break;
  }
  return out;
}

/** A cut that does not fall between the two halves of a surrogate pair. */
function safeCut(text: string, at: number, direction: -1 | 1): number {
  if (at <= 0 || at >= text.length) return Math.max(0, Math.min(text.length, at));
  const code = text.charCodeAt(at);
  return code >= 0xdc00 && code <= 0xdfff ? at + direction : at;
}

/** The snippet text split at every occurrence of the query. */
export function highlightPieces(text: string, query: string): Piece[] {
  const pieces: Piece[] = [];
  let at = 0;
  for (const i of hitsIn(text, query)) {
    if (i > at) pieces.push({ text: text.slice(at, i), hit: false });
    pieces.push({ text: text.slice(i, i + query.length), hit: true });
    at = i + query.length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), hit: false });
  return pieces;
}

/** Up to three snippets: 40 characters either side of each hit, "..." where the text was cut. */
export function buildSnippets(content: string | null | undefined, query: string, max = MAX_SNIPPETS): Snippet[] {
  if (query.length < MIN_QUERY) return [];
  const text = readableText(content);
  return hitsIn(text, query, max).map((i) => {
    const from = safeCut(text, i - SNIPPET_RADIUS, -1);
    const to = safeCut(text, i + query.length + SNIPPET_RADIUS, 1);
    const body = (from > 0 ? "..." : "") + text.slice(from, to) + (to < text.length ? "..." : "");
    return { text: body, pieces: highlightPieces(body, query) };
  });
}

/** The summary line's count part: "{n} result{s} in {m} section{s}". */
export function summaryText(snippetCount: number, sectionCount: number): string {
  const s = (n: number) => (n === 1 ? "" : "s");
  return `${snippetCount} result${s(snippetCount)} in ${sectionCount} section${s(sectionCount)}`;
}
