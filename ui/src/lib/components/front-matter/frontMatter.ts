//! Front-matter pages: the twelve kinds in their fixed order, the list the panel shows, and the
//! prepared text a new page starts with. Pure: the panel and the add action build on it.
import { readBookSettings } from "../../bookSettings";
import { escapeHtml } from "../../editor/content";
import type { Book, NodeRecord } from "../../stores/books.types";

/** The kinds in reading order; the index is also the page's `position`. */
export const FRONT_MATTER_KINDS = [
  "half_title",
  "title_page",
  "copyright",
  "reviews",
  "dedication",
  "epigraph",
  "toc",
  "foreword",
  "preface",
  "acknowledgements",
  "prologue",
  "introduction",
] as const;

export type FrontMatterKind = (typeof FRONT_MATTER_KINDS)[number];

/** Where a subtype sorts; unknown or missing ones go after every kind. */
export const UNKNOWN_KIND_INDEX = 999;

export function isFrontMatterKind(value: unknown): value is FrontMatterKind {
  return typeof value === "string" && (FRONT_MATTER_KINDS as readonly string[]).includes(value);
}

export function kindIndex(subtype: string | null | undefined): number {
  const i = (FRONT_MATTER_KINDS as readonly string[]).indexOf(subtype ?? "");
  return i < 0 ? UNKNOWN_KIND_INDEX : i;
}

export function isFrontMatterNode(node: Pick<NodeRecord, "zone">): boolean {
  return node.zone === "front_matter";
}

/** The front-matter pages of a node list, by kind order; equal kinds keep their list order. */
export function frontMatterPages(list: readonly NodeRecord[]): NodeRecord[] {
  return list
    .filter(isFrontMatterNode)
    .map((node, i) => ({ node, i, k: kindIndex(node.subtype) }))
    .sort((a, b) => a.k - b.k || a.i - b.i)
    .map((x) => x.node);
}

/** The kinds a book already holds; a kind in this set may not be added again. */
export function presentKinds(list: readonly NodeRecord[]): Set<string> {
  const out = new Set<string>();
  for (const n of list) if (isFrontMatterNode(n) && n.subtype) out.add(n.subtype);
  return out;
}

/** A page is exported unless its `collapsed` flag, reused as the export switch, is set. */
export function isIncludedInExport(node: Pick<NodeRecord, "collapsed">): boolean {
  return !node.collapsed;
}

export type TocDepth = "chapters" | "chapters_sections";

/** What the book's table of contents lists, from its settings, else from its kind of book. */
export function tocDepth(book: Pick<Book, "settings_json" | "book_type"> | null | undefined): TocDepth {
  const fallback: TocDepth = book?.book_type === "nonfiction" ? "chapters_sections" : "chapters";
  const settings = readBookSettings(book?.settings_json);
  if (settings.state === "unreadable") return "chapters";
  if (settings.state !== "object") return fallback;
  const value = settings.values.toc_depth;
  if (value === undefined || value === null) return fallback;
  return value === "chapters_sections" ? "chapters_sections" : "chapters";
}

export function tocDepthKey(depth: TocDepth): string {
  return depth === "chapters_sections" ? "book_settings.print.toc_depth_chapters_sections" : "book_settings.print.toc_depth_chapters";
}

const NAMED_ENTITIES: Record<string, string> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: "\u00a0",
  copy: "©",
  reg: "®",
  trade: "™",
  rarr: "→",
  larr: "←",
  mdash: "—",
  ndash: "–",
  hellip: "…",
  laquo: "«",
  raquo: "»",
  lsquo: "‘",
  rsquo: "’",
  ldquo: "“",
  rdquo: "”",
};

/**
 * Catalogue texts meant for HTML carry entities ("&copy;", "&rarr;") that translations keep.
 * A page stores the characters themselves, so that every export path prints them, not the
 * entity's name. Unknown entities stay as they are.
 */
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]{1,6}|#[0-9]{1,7}|[a-z][a-z0-9]*);/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      if (!Number.isFinite(code) || code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
      return String.fromCodePoint(code);
    }
    return Object.hasOwn(NAMED_ENTITIES, name) ? NAMED_ENTITIES[name] : whole;
  });
}

/**
 * Fills "{name}" placeholders in one pass, so a value that itself holds "{year}" is left as
 * the writer typed it.
 */
export function fillOnce(text: string, params: Record<string, string>): string {
  return text.replace(/\{([a-z_]+)\}/gi, (whole, name: string) => (Object.hasOwn(params, name) ? params[name] : whole));
}

/** A catalogue text as HTML text: its entities decoded, then escaped, then the values put in escaped. */
function catalogueHtml(template: string, params: Record<string, string> = {}): string {
  const escaped: Record<string, string> = {};
  for (const [k, v] of Object.entries(params)) escaped[k] = escapeHtml(v);
  return fillOnce(escapeHtml(decodeEntities(template)), escaped);
}

export interface DefaultTextInput {
  /** The book's title; null when the book has none. */
  title: string | null | undefined;
  author: string | null | undefined;
  /** The current calendar year. */
  year: number;
  tocDepth: TocDepth;
  /** The active language's catalogue, placeholders left unfilled. */
  text: (key: string) => string;
}

/** The prepared HTML a new page of `kind` starts with; "" for kinds that start empty. */
export function defaultText(kind: string, input: DefaultTextInput): string {
  const author = input.author ?? "";
  switch (kind) {
    case "title_page": {
      const title = input.title === null || input.title === undefined ? input.text("front_matter.title_page_default_title") : input.title;
      let html = `<h1>${escapeHtml(title)}</h1>`;
      if (author.trim() !== "") html += `<p>${escapeHtml(author)}</p>`;
      return html;
    }
    case "copyright":
      return (
        `<p>${catalogueHtml(input.text("front_matter.copyright_text"), { year: String(input.year), author })}</p>` +
        `<p>${catalogueHtml(input.text("front_matter.copyright_notice"))}</p>`
      );
    case "toc": {
      const depth = decodeEntities(input.text(tocDepthKey(input.tocDepth)));
      return `<p><em>${catalogueHtml(input.text("front_matter.toc_note"), { depth })}</em></p>`;
    }
    default:
      return "";
  }
}

/** Words of a prepared text: every tag becomes a blank, then runs of white space split. */
export function defaultTextWordCount(html: string): number {
  return html
    .replace(/<[^>]*>/g, " ")
    .split(/\s+/)
    .filter((w) => w !== "").length;
}
