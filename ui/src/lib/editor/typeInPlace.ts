// Typed characters written into the text node they join, before the editor's view updates.
//
// The view would otherwise set that node's whole text again. The engine then lays out all the
// node's lines anew: with the characters inserted in place, only the changed line is laid out.
import { Mark, type Node as PMNode } from "@tiptap/pm/model";
import type { Transaction } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

/** What the view keeps on a text node it drew: the description of it (not in its typed interface). */
type DrawnText = Text & { pmViewDesc?: { dom: Node; node: PMNode; posAtStart: number } };

/** The view's observer of its own DOM, which must not take our write for the writer's. */
function observerOf(view: EditorView): { stop(): void; start(): void } {
  return (view as unknown as { domObserver: { stop(): void; start(): void } }).domObserver;
}

function unobserved(view: EditorView, write: () => void): void {
  const observer = observerOf(view);
  observer.stop();
  try {
    write();
  } finally {
    observer.start();
  }
}

/**
 * Inserts `text`, typed at the collapsed selection `from`, into the text node there when `tr`
 * (which inserts it) leaves that node's document text exactly that node's text with `text`
 * inserted, in the same marks. Answers the node written to, for `settleTyped` after the
 * transaction, or null when nothing was written (the view then writes the text itself).
 */
export function typeInPlace(view: EditorView, from: number, text: string, tr: Transaction): Text | null {
  let at: { node: Node; offset: number };
  try {
    at = view.domAtPos(from, -1);
  } catch {
    return null;
  }
  if (at.node.nodeType !== Node.TEXT_NODE) return null;
  const node = at.node as DrawnText;
  const desc = node.pmViewDesc;
  // The node is drawn bare (no decoration around it) and shows its document text.
  if (!desc || desc.dom !== node || !desc.node.isText || desc.node.text !== node.data) return null;
  const start = desc.posAtStart;
  if (from - start !== at.offset) return null;
  const $from = tr.doc.resolve(from);
  const joined = $from.parent.childAfter($from.parentOffset);
  // A text node with decorations in it (a misspelt word's mark) is drawn in pieces, each of
  // which shows its part of the text: the piece written to holds its part with `text` inserted.
  const within = start - ($from.start() + joined.offset);
  if (!joined.node?.text || within < 0) return null;
  const expected = node.data.slice(0, at.offset) + text + node.data.slice(at.offset);
  const part = joined.node.text.slice(within, within + expected.length);
  if (part !== expected || !Mark.sameSet(joined.node.marks, desc.node.marks)) return null;
  unobserved(view, () => node.insertData(at.offset, text));
  return node;
}

/**
 * After the transaction: the node written to by `typeInPlace`, where the view still draws it,
 * shows exactly the text the view has for it. A transaction refused or changed by a plugin, or
 * a node the view gave to another piece of text, gets its text back.
 */
export function settleTyped(view: EditorView, written: Text): void {
  const desc = (written as DrawnText).pmViewDesc;
  if (!written.isConnected || !desc || desc.dom !== written || !desc.node.isText) return;
  const want = desc.node.text ?? "";
  if (written.data !== want) unobserved(view, () => (written.data = want));
}

/**
 * After a typed character: a collapsed selection that the view left just after a text node
 * (the offset in the parent past it) is put at that node's end instead, the same place.
 *
 * The engine checks a word's spelling when the caret leaves it, comparing where the caret was
 * when it last looked with where it is now. A caret kept as "after the node" moves along with
 * the text typed into that node, so to the engine it never leaves the word; kept as an offset in
 * the text, it stays before the word's end, and the caret past the next space has left the word.
 * The editor's text no longer uses the engine's check (SpellingMarks marks its words); the caret
 * is kept in the text as before.
 */
export function keepCaretInText(view: EditorView): void {
  const sel = view.dom.ownerDocument.getSelection();
  if (!sel || !sel.isCollapsed || !sel.focusNode || sel.focusNode.nodeType !== Node.ELEMENT_NODE) return;
  const before = sel.focusNode.childNodes[sel.focusOffset - 1] as DrawnText | undefined;
  if (!before || before.nodeType !== Node.TEXT_NODE || !before.pmViewDesc?.node.isText || !view.dom.contains(before)) return;
  sel.collapse(before, before.length);
}
