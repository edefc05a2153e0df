import type { Editor } from "@tiptap/core";

/** The editor's command chain, with the text focused now rather than a frame later as the
 *  chain's own focus does: a late focus would take the focus back from the control the writer
 *  has moved to meanwhile (a keyboard user's next toolbar button). */
export function focusedChain(editor: Editor): ReturnType<Editor["chain"]> {
  if (!editor.view.hasFocus()) editor.view.focus();
  return editor.chain();
}
