// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { EditorState, TextSelection, type Transaction } from "@tiptap/pm/state";
import type { Node as PmNode } from "@tiptap/pm/model";
import { schema } from "../schema";
import { MIN_NEAR_BLOCKS, NEAR_BLOCKS, NEAR_CHARS, blockIndex, nearCaretKey, nearCaretPlugin, nearRange } from "./near-caret";

const s = schema();
const para = (text: string) => s.node("paragraph", null, text ? [s.text(text)] : []);
const docOf = (count: number, chars: number) => s.node("doc", null, Array.from({ length: count }, (_, i) => para(`${i} `.padEnd(chars, "x"))));

/** The position just inside block `n`. */
const inside = (doc: PmNode, n: number) => {
  let pos = 0;
  for (let i = 0; i < n; i++) pos += doc.child(i).nodeSize;
  return pos + 1;
};

const stateAt = (doc: PmNode, block: number) =>
  EditorState.create({ doc, plugins: [nearCaretPlugin()], selection: TextSelection.create(doc, inside(doc, block)) });

/** The indexes of the marked blocks, in order. */
function marked(state: EditorState): number[] {
  const out: number[] = [];
  for (const d of nearCaretKey.getState(state)!.set.find()) out.push(blockIndex(state.doc, d.from + 1));
  return out.sort((a, b) => a - b);
}

const run = (first: number, last: number) => Array.from({ length: last - first + 1 }, (_, i) => first + i);

describe("the blocks kept laid out around the caret", () => {
  it.each([
    // blocks, characters each, caret block, first and last marked
    ["short blocks: the block limit", 500, 20, 250, 250 - NEAR_BLOCKS, 250 + NEAR_BLOCKS],
    ["long blocks: the text limit, at least the fewest blocks", 500, 2000, 250, 250 - MIN_NEAR_BLOCKS, 250 + MIN_NEAR_BLOCKS],
    ["middling blocks: as many as hold the text", 500, 500, 250, 250 - Math.ceil(NEAR_CHARS / 500), 250 + Math.ceil(NEAR_CHARS / 500)],
    ["at the start", 500, 20, 0, 0, NEAR_BLOCKS],
    ["at the end", 500, 20, 499, 499 - NEAR_BLOCKS, 499],
    ["a short document: every block", 3, 20, 1, 0, 2],
  ])("%s", (_name, count, chars, caret, first, last) => {
    const doc = docOf(count, chars);
    expect(nearRange(doc, caret)).toEqual([first, last]);
    expect(marked(stateAt(doc, caret))).toEqual(run(first, last));
  });

  // Whatever the writer does, the block the caret stands in is one of the marked run, and the
  // run is one stretch of blocks around it.
  const steps: Array<[string, (st: EditorState) => Transaction]> = [
    ["types a letter", (st) => st.tr.insertText("k")],
    ["types a new paragraph", (st) => st.tr.split(st.selection.from)],
    ["deletes back into the block before", (st) => {
      const $from = st.selection.$from;
      const start = $from.before(1);
      return start > 0 ? st.tr.join(start) : st.tr.insertText("j");
    }],
    ["moves a few blocks down", (st) => st.tr.setSelection(TextSelection.create(st.doc, inside(st.doc, Math.min(st.doc.childCount - 1, blockIndex(st.doc, st.selection.head) + 5))))],
    ["jumps to the end", (st) => st.tr.setSelection(TextSelection.atEnd(st.doc))],
    ["jumps to the start", (st) => st.tr.setSelection(TextSelection.atStart(st.doc))],
    ["replaces the text around the caret", (st) => {
      const at = blockIndex(st.doc, st.selection.head);
      const from = inside(st.doc, Math.max(0, at - 3)) - 1;
      const to = inside(st.doc, Math.min(st.doc.childCount - 1, at + 3)) - 1 + st.doc.child(Math.min(st.doc.childCount - 1, at + 3)).nodeSize;
      return st.tr.replaceWith(from, to, [para("new one"), para("new two"), para("new three"), para("new four"), para("new five"), para("new six"), para("new seven")]);
    }],
  ];

  it("keeps the caret's block in the run through a writer's edits and moves", () => {
    let state = stateAt(docOf(300, 120), 150);
    // A fixed walk through the steps, long enough to leave and re-mark the run many times.
    for (let i = 0; i < 400; i++) {
      const [name, step] = steps[(i * 7 + (i >> 3)) % steps.length];
      state = state.apply(step(state));
      const list = marked(state);
      const caret = blockIndex(state.doc, state.selection.head);
      expect(list, `after step ${i} (${name})`).toContain(caret);
      expect(list, `after step ${i} (${name})`).toEqual(run(list[0], list[list.length - 1]));
    }
  });

  it("follows typing inside a block without marking the run again", () => {
    let state = stateAt(docOf(300, 120), 150);
    const before = nearCaretKey.getState(state)!;
    for (let i = 0; i < 20; i++) state = state.apply(state.tr.insertText("k"));
    const after = nearCaretKey.getState(state)!;
    expect(after.center).toBe(before.center);
    expect(marked(state)).toEqual(run(before.first, before.last));
  });
});
