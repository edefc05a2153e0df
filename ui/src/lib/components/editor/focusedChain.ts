import type { Editor } from "@tiptap/core";
import type { EditorView } from "@tiptap/pm/view";

/** The view's observer of the page, which the view's own types keep to themselves. */
type ObservedView = EditorView & { domObserver?: { forceFlush(always?: boolean): void } };

/** The editor's command chain, with the text focused now rather than a frame later as the
 *  chain's own focus does: a late focus would take the focus back from the control the writer
 *  has moved to meanwhile (a keyboard user's next toolbar button).
 *
 *  A focused editor first takes in the selection the page shows, as the editor does before
 *  every key: the page tells it of a moved cursor only in a later task, so a button pressed
 *  right after an arrow key would otherwise act one step behind the cursor the writer sees. */
export function focusedChain(editor: Editor): ReturnType<Editor["chain"]> {
  if (!editor.view.hasFocus()) editor.view.focus();
  else (editor.view as ObservedView).domObserver?.forceFlush(true);
  return editor.chain();
}
