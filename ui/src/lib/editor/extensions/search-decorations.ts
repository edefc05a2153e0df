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

function decorate(doc: PmNode, results: SearchResult[], active: number): DecorationSet {
  if (!results.length) return DecorationSet.empty;
  return DecorationSet.create(
    doc,
    results.map((r, i) =>
      Decoration.inline(r.from, r.to, { class: i === active ? "search-highlight search-highlight-active" : "search-highlight" }),
    ),
  );
}

const EMPTY: SearchState = { term: "", caseSensitive: false, results: [], activeIndex: 0, decorations: DecorationSet.empty };

export interface SearchOptions {
  /** Told the number of matches and the active index after every transaction. */
  onChange: (count: number, activeIndex: number) => void;
}

export const SearchDecorations = Extension.create<SearchOptions>({
  name: "search-decorations",

  addOptions() {
    return { onChange: () => {} };
  },

  addProseMirrorPlugins() {
    const options = this.options;
    return [
      new Plugin<SearchState>({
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
            if (tr.docChanged && prev.term) {
              const results = findResults(tr.doc, prev.term, prev.caseSensitive);
              const activeIndex = Math.max(0, Math.min(prev.activeIndex, results.length - 1));
              return { ...prev, results, activeIndex, decorations: decorate(tr.doc, results, activeIndex) };
            }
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
      }),
    ];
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
