import type { Editor } from "@tiptap/core";

/** Focuses the text now rather than a frame later as the editor's focus command does: a late
 *  focus would take the focus back from the control the writer has moved to meanwhile (a
 *  keyboard user's next toolbar button). A focused editor is left alone, as refocusing it would
 *  write its older selection over one being made. */
export function focusNow(editor: Editor): void {
  if (!editor.view.hasFocus()) editor.view.focus();
}

/** Whether the writer is somewhere else than the text: a dialog open over it, or a field outside it. */
export function focusIsElsewhere(editor: Editor): boolean {
  if (typeof document === "undefined") return false;
  if (document.querySelector('[aria-modal="true"], [role="alertdialog"]')) return true;
  const el = document.activeElement;
  const field = el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
  return field && !editor.view.dom.contains(el);
}

/** Focuses the text now, as `focusNow`, unless the writer is elsewhere: for the focus the editor
 *  takes on its own (created, a section loaded, the cursor put back), never for one the writer
 *  asked for. Keys typed into a dialog opened meanwhile stay in it. */
export function focusUnlessElsewhere(editor: Editor): void {
  if (!focusIsElsewhere(editor)) focusNow(editor);
}

/** The editor's command chain, with the text focused now (see `focusNow`). */
export function focusedChain(editor: Editor): ReturnType<Editor["chain"]> {
  focusNow(editor);
  return editor.chain();
}
