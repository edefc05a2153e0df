import type { Editor } from "@tiptap/core";

/** Focuses the text now rather than a frame later as the editor's focus command does: a late
 *  focus would take the focus back from the control the writer has moved to meanwhile (a
 *  keyboard user's next toolbar button). A focused editor is left alone, as refocusing it would
 *  write its older selection over one being made. */
export function focusNow(editor: Editor): void {
  if (!editor.view.hasFocus()) editor.view.focus();
}

/** The editor's command chain, with the text focused now (see `focusNow`). */
export function focusedChain(editor: Editor): ReturnType<Editor["chain"]> {
  focusNow(editor);
  return editor.chain();
}
