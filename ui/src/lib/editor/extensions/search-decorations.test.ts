// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { EditorState, type Transaction } from "@tiptap/pm/state";
import type { Node as PmNode } from "@tiptap/pm/model";
import { schema } from "../schema";
import { findResults, searchMeta, searchPlugin, searchState } from "./search-decorations";

const s = schema();
const para = (text: string) => s.node("paragraph", null, text ? [s.text(text)] : []);
const docOf = (...texts: string[]) => s.node("doc", null, texts.map(para));

function searching(doc: PmNode, term: string, caseSensitive = false): EditorState {
  const state = EditorState.create({ doc, plugins: [searchPlugin({ onChange: () => {} })] });
  return state.apply(searchMeta(state.tr, { action: "update", term, caseSensitive }));
}

/** The highlights drawn, in document order, with the active one flagged. */
function drawn(state: EditorState) {
  return searchState(state)
    .decorations.find()
    .map((d) => ({ from: d.from, to: d.to, active: (d.spec as { active?: boolean }).active === true }))
    .sort((a, b) => a.from - b.from || a.to - b.to);
}

/** What a search over the whole document would show for the same term and active index. */
function expected(state: EditorState) {
  const { term, caseSensitive, activeIndex } = searchState(state);
  const results = findResults(state.doc, term, caseSensitive);
  const index = Math.max(0, Math.min(activeIndex, results.length - 1));
  return { results, drawn: results.map((r, i) => ({ ...r, active: i === index })) };
}

const start = (state: EditorState, n: number) => {
  // Position just inside the n-th paragraph.
  let pos = 0;
  for (let i = 0; i < n; i++) pos += state.doc.child(i).nodeSize;
  return pos + 1;
};

const edits: Array<[string, (st: EditorState) => Transaction]> = [
  ["typing far from any match", (st) => st.tr.insertText("zzz", start(st, 3))],
  ["typing that completes a new match", (st) => st.tr.insertText("fo", start(st, 3) + 4).insertText("x", start(st, 3) + 6)],
  ["typing inside a match", (st) => st.tr.insertText("-", start(st, 0) + 1)],
  ["deleting a match", (st) => st.tr.delete(start(st, 1), start(st, 1) + 3)],
  ["deleting across two paragraphs", (st) => st.tr.delete(start(st, 0) + 2, start(st, 2) + 2)],
  ["splitting a paragraph inside a match", (st) => st.tr.split(start(st, 2) + 1)],
  ["joining two paragraphs into a match", (st) => st.tr.insertText("fo", start(st, 3) + 9).join(start(st, 4) - 1)],
  ["a mark that cuts the text into nodes", (st) => st.tr.addMark(start(st, 2), start(st, 2) + 2, s.marks.bold.create())],
  ["a new paragraph with matches", (st) => st.tr.insert(start(st, 1) - 1, para("foo foofoo"))],
  ["replacing every paragraph", (st) => st.tr.replaceWith(0, st.doc.content.size, [para("Foo"), para("bar foo")])],
  [
    "many steps at once",
    (st) => {
      const tr = st.tr;
      for (let i = 0; i < 40; i++) tr.insertText("foo ", start(st, 3));
      return tr;
    },
  ],
];

describe("search highlights after an edit", () => {
  const base = () => docOf("foo bar foo", "x foo", "foofoo", "nothing here at all", "o and more");

  it.each(edits)("%s: the same matches and highlights as a fresh search", (_name, edit) => {
    for (const active of [0, 1, 3, 5]) {
      let state = searching(base(), "foo");
      for (let i = 0; i < active; i++) state = state.apply(searchMeta(state.tr, { action: "navigate", step: 1 }));
      const before = searchState(state).activeIndex;
      state = state.apply(edit(state));
      const want = expected(state);
      expect(searchState(state).results).toEqual(want.results);
      expect(searchState(state).activeIndex).toBe(Math.max(0, Math.min(before, want.results.length - 1)));
      expect(drawn(state)).toEqual(want.drawn);
    }
  });

  it("follows a run of keystrokes, matching case when asked", () => {
    let state = searching(docOf("Foo foo", "bar"), "Foo", true);
    for (const ch of "Foo Foo fOo") {
      const pos = state.doc.child(0).nodeSize + state.doc.child(1).nodeSize - 1;
      state = state.apply(state.tr.insertText(ch, pos));
      const want = expected(state);
      expect(searchState(state).results).toEqual(want.results);
      expect(drawn(state)).toEqual(want.drawn);
    }
    expect(searchState(state).results).toHaveLength(3);
  });

  it("an edit that leaves no match draws nothing", () => {
    let state = searching(docOf("one foo"), "foo");
    state = state.apply(state.tr.delete(5, 8));
    expect(searchState(state).results).toEqual([]);
    expect(drawn(state)).toEqual([]);
  });
});
