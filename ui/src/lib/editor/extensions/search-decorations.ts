//! In-section search: matches inside each text node (overlapping ones count), the active one marked.
import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import { findInText, wrapIndex } from "../search";

export interface SearchResult {
  from: number;
  to: number;
}

export interface SearchState {
  term: string;
  caseSensitive: boolean;
  results: SearchResult[];
  activeIndex: number;
  decorations: DecorationSet;
}

type SearchMeta = { action: "update"; term: string; caseSensitive: boolean } | { action: "navigate"; step: 1 | -1 } | { action: "clear" };

export const searchKey = new PluginKey<SearchState>("search");

export function findResults(doc: PmNode, term: string, caseSensitive: boolean): SearchResult[] {
  const results: SearchResult[] = [];
  if (!term) return results;
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    for (const i of findInText(node.text ?? "", term, caseSensitive)) results.push({ from: pos + i, to: pos + i + term.length });
    return false;
  });
  return results;
}

function highlight(r: SearchResult, active: boolean): Decoration {
  return Decoration.inline(r.from, r.to, { class: active ? "search-highlight search-highlight-active" : "search-highlight" }, { active });
}

function decorate(doc: PmNode, results: SearchResult[], active: number): DecorationSet {
  if (!results.length) return DecorationSet.empty;
  return DecorationSet.create(
    doc,
    results.map((r, i) => highlight(r, i === active)),
  );
}

const EMPTY: SearchState = { term: "", caseSensitive: false, results: [], activeIndex: 0, decorations: DecorationSet.empty };

/** Beyond this many steps (a replace-all) one search over the whole section is cheaper. */
const MAX_INCREMENTAL_STEPS = 32;

/**
 * The ranges of the new document an edit touched, widened to whole textblocks (a match never
 * leaves its text node, and text nodes never leave their block), sorted and merged.
 */
function touchedBlocks(tr: Transaction): Array<[number, number]> {
  const doc = tr.doc;
  const size = doc.content.size;
  const raw: Array<[number, number]> = [];
  tr.mapping.maps.forEach((map, i) => {
    const rest = tr.mapping.slice(i + 1);
    const touch = (from: number, to: number) => {
      const a = Math.max(0, Math.min(size, rest.map(from, -1)));
      const b = Math.max(a, Math.min(size, rest.map(to, 1)));
      const $a = doc.resolve(a);
      const $b = doc.resolve(b);
      raw.push([$a.parent.isTextblock ? $a.start() : a, $b.parent.isTextblock ? $b.end() : b]);
    };
    let moved = false;
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      moved = true;
      touch(newStart, newEnd);
    });
    // Mark steps move nothing, yet they cut text into other nodes.
    const step = tr.steps[i] as unknown as { from?: unknown; to?: unknown };
    if (!moved && typeof step?.from === "number" && typeof step.to === "number") touch(step.from, step.to);
  });
  raw.sort((x, y) => x[0] - y[0]);
  const merged: Array<[number, number]> = [];
  for (const r of raw) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}

function findBetween(doc: PmNode, from: number, to: number, term: string, caseSensitive: boolean): SearchResult[] {
  const out: SearchResult[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isText) return true;
    for (const i of findInText(node.text ?? "", term, caseSensitive)) out.push({ from: pos + i, to: pos + i + term.length });
    return false;
  });
  return out;
}

/**
 * The search after an edit: matches away from the edit follow it, only the touched blocks are
 * searched again, and the highlights change only there and at the active match.
 */
export function searchAfterEdit(tr: Transaction, prev: SearchState): SearchState {
  if (tr.mapping.maps.length > MAX_INCREMENTAL_STEPS) {
    const results = findResults(tr.doc, prev.term, prev.caseSensitive);
    const activeIndex = Math.max(0, Math.min(prev.activeIndex, results.length - 1));
    return { ...prev, results, activeIndex, decorations: decorate(tr.doc, results, activeIndex) };
  }
  const ranges = touchedBlocks(tr);
  const touches = (from: number, to: number) => ranges.some(([a, b]) => from <= b && to >= a);
  const length = prev.term.length;
  const kept: SearchResult[] = [];
  for (const r of prev.results) {
    const from = tr.mapping.mapResult(r.from, 1);
    const to = tr.mapping.mapResult(r.to, -1);
    if (from.deleted || to.deleted || to.pos - from.pos !== length || touches(from.pos, to.pos)) continue;
    kept.push({ from: from.pos, to: to.pos });
  }
  const found = ranges.flatMap(([a, b]) => findBetween(tr.doc, a, b, prev.term, prev.caseSensitive));
  const results = [...kept, ...found].sort((x, y) => x.from - y.from);
  const activeIndex = Math.max(0, Math.min(prev.activeIndex, results.length - 1));

  const target = results[activeIndex];
  const isTarget = (d: { from: number; to: number }) => !!target && d.from === target.from && d.to === target.to;
  const mapped = prev.decorations.map(tr.mapping, tr.doc);
  // Taken out: every highlight in a touched block, the one that was active, and the plain one
  // at the match that becomes active.
  const outside = [
    ...mapped.find(undefined, undefined, (spec) => spec.active === true),
    ...(target ? mapped.find(target.from, target.to).filter(isTarget) : []),
  ].filter((d) => !touches(d.from, d.to));
  const taken = [...ranges.flatMap(([a, b]) => mapped.find(a, b)), ...outside];
  const added = [
    ...found.filter((r) => !isTarget(r)).map((r) => highlight(r, false)),
    // The formerly active match, away from the edit and no longer active, goes back to plain.
    ...outside.filter((d) => !isTarget(d)).map((d) => highlight({ from: d.from, to: d.to }, false)),
    ...(target ? [highlight(target, true)] : []),
  ];
  return { ...prev, results, activeIndex, decorations: mapped.remove(taken).add(tr.doc, added) };
}

export interface SearchOptions {
  /** Told the number of matches and the active index after every transaction. */
  onChange: (count: number, activeIndex: number) => void;
}

/** The search plugin: its state holds the term, the matches, the active one and their highlights. */
export function searchPlugin(options: SearchOptions): Plugin<SearchState> {
  return new Plugin<SearchState>({
    key: searchKey,
    state: {
      init: () => EMPTY,
      apply(tr, prev) {
        const meta = tr.getMeta(searchKey) as SearchMeta | undefined;
        if (meta?.action === "clear") return EMPTY;
        if (meta?.action === "update") {
          const results = findResults(tr.doc, meta.term, meta.caseSensitive);
          return { term: meta.term, caseSensitive: meta.caseSensitive, results, activeIndex: 0, decorations: decorate(tr.doc, results, 0) };
        }
        if (meta?.action === "navigate") {
          const activeIndex = wrapIndex(prev.activeIndex, meta.step, prev.results.length);
          return { ...prev, activeIndex, decorations: decorate(tr.doc, prev.results, activeIndex) };
        }
        if (tr.docChanged && prev.term) return searchAfterEdit(tr, prev);
        return prev;
      },
    },
    props: {
      decorations: (state) => searchKey.getState(state)?.decorations ?? DecorationSet.empty,
    },
    view: () => ({
      update: (view) => {
        const s = searchKey.getState(view.state);
        options.onChange(s?.results.length ?? 0, s?.activeIndex ?? 0);
      },
    }),
  });
}

export const SearchDecorations = Extension.create<SearchOptions>({
  name: "search-decorations",

  addOptions() {
    return { onChange: () => {} };
  },

  addProseMirrorPlugins() {
    return [searchPlugin(this.options)];
  },
});

export function searchState(state: EditorState): SearchState {
  return searchKey.getState(state) ?? EMPTY;
}

export function searchMeta(tr: Transaction, meta: SearchMeta): Transaction {
  return tr.setMeta(searchKey, meta);
}

/** Moves the selection to the active match (the caller scrolls). */
export function selectActive(tr: Transaction, s: SearchState): Transaction {
  const r = s.results[s.activeIndex];
  if (!r) return tr;
  return tr.setSelection(TextSelection.create(tr.doc, r.from, r.to));
}
