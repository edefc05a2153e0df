//! Marks the blocks around the caret, which the writing surface always lays out and paints.
//!
//! Blocks out of sight skip layout (content-visibility), so a long section opens and takes
//! keystrokes at the cost of what is on screen. WebKitGTK leaves a block that may skip layout
//! blank once the caret has left it after an edit, though, so the blocks near the caret, where
//! the writer types, moves and has just been, are always laid out.
import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

/** On each side of the caret's block, blocks are marked until they hold this much text (some
 *  two screenfuls), at least `MIN_NEAR_BLOCKS` and at most `NEAR_BLOCKS` of them. */
export const NEAR_CHARS = 8000;
export const MIN_NEAR_BLOCKS = 8;
export const NEAR_BLOCKS = 64;

export const NEAR_CARET_CLASS = "near-caret";

interface NearState {
  /** The top-level block the run was marked around, and the first and last block marked. */
  center: number;
  first: number;
  last: number;
  /** Top-level blocks of the document when the run was marked. */
  count: number;
  set: DecorationSet;
}

export const nearCaretKey = new PluginKey<NearState>("near-caret");

/** The index of the top-level block that holds `pos`. */
export function blockIndex(doc: PmNode, pos: number): number {
  if (doc.childCount === 0) return 0;
  const at = Math.max(0, Math.min(pos, doc.content.size));
  return Math.min(doc.resolve(at).index(0), doc.childCount - 1);
}

/** The first and last top-level block marked around block `center`. */
export function nearRange(doc: PmNode, center: number): [number, number] {
  const count = doc.childCount;
  if (count === 0) return [0, -1];
  const reach = (step: number): number => {
    let at = center;
    let chars = 0;
    for (let n = 0; n < NEAR_BLOCKS; n++) {
      const next = at + step;
      if (next < 0 || next >= count) break;
      if (n >= MIN_NEAR_BLOCKS && chars >= NEAR_CHARS) break;
      at = next;
      chars += doc.child(at).content.size;
    }
    return at;
  };
  return [reach(-1), reach(1)];
}

function mark(doc: PmNode, center: number): NearState {
  const [first, last] = nearRange(doc, center);
  const decorations: Decoration[] = [];
  let pos = 0;
  for (let i = 0; i <= last; i++) {
    const child = doc.child(i);
    if (i >= first) decorations.push(Decoration.node(pos, pos + child.nodeSize, { class: NEAR_CARET_CLASS }));
    pos += child.nodeSize;
  }
  return { center, first, last, count: doc.childCount, set: DecorationSet.create(doc, decorations) };
}

function centerOf(state: EditorState): number {
  return blockIndex(state.doc, state.selection.head);
}

/** The plugin that keeps the run of marked blocks around the caret. */
export function nearCaretPlugin(): Plugin<NearState> {
  return new Plugin<NearState>({
    key: nearCaretKey,
    state: {
      init: (_, state) => mark(state.doc, centerOf(state)),
      apply: (tr, prev, _old, state) => {
        const center = centerOf(state);
        // The run is marked afresh when a block was added or removed (a new paragraph, a
        // paste, a new document), since the caret's block must be one of it, and when the
        // caret has gone halfway from where the run was marked towards either of its ends.
        const slack = Math.max(1, Math.floor(Math.min(prev.center - prev.first, prev.last - prev.center) / 2));
        const edge = center <= prev.first + slack && prev.first > 0;
        const far = center >= prev.last - slack && prev.last < prev.count - 1;
        if (state.doc.childCount !== prev.count || center < prev.first || center > prev.last || edge || far)
          return mark(state.doc, center);
        if (!tr.docChanged) return prev;
        // A replaced block loses its mark in the mapping: the run is marked again.
        const set = prev.set.map(tr.mapping, tr.doc);
        if (set.find().length !== prev.last - prev.first + 1) return mark(state.doc, center);
        return { ...prev, set };
      },
    },
    props: {
      decorations: (state) => nearCaretKey.getState(state)?.set ?? DecorationSet.empty,
    },
  });
}

export const NearCaret = Extension.create({
  name: "nearCaret",

  addProseMirrorPlugins() {
    return [nearCaretPlugin()];
  },
});
