//! The open section on the editor page: which one it is, loading it when the tree's choice
//! changes, saving it (autosave, the save command, the 3-second check), renaming it from the
//! title field, and storing everything before the page is left or the window closes. The
//! save queue and its retries are the `EditorSession`'s; this part feeds it the page's events.
import { get, writable } from "svelte/store";
import { invoke } from "../../bridge/channel";
import { addToast, type ToastType } from "../../bridge/toasts";
import { tr } from "../../i18n";
import { challengeIssues } from "../../stores/ai";
import { activeNodeId, nodes, pendingCursorOffset } from "../../stores/books";
import {
  challengeHighlights,
  editorContent,
  editorTitle,
  flushEditor,
  saveRequestCount,
  saveStatus,
  unsavedSections,
  wordCount,
} from "../../stores/editor";
import { answerClose } from "../closing";
import { EditorSession, type ReadOnlyReason } from "../session";

/** The tree's word count of the open section follows its text this long after the last change. */
export const TREE_WORDS_DELAY_MS = 3000;
/** The check that saves text still marked unsaved. */
export const CHECK_INTERVAL_MS = 3000;

export type Toast = (message: string, type?: ToastType, duration?: number) => void;

export interface PageSessionEnv {
  /** The book whose data is on screen. */
  bookId: () => string | null;
  /** After a section is loaded and shown (the toolbar then focuses the writing surface). */
  loaded?: () => void;
  /** Shows a toast; the bridge's by default. */
  toast?: Toast;
}

/** Text the editor leaves behind when it was torn down before the window closed. */
export function isDestroyedEditorText(content: string): boolean {
  return content === "" || content === "<p></p>" || content === "<p></p>\n";
}

export class PageSession {
  /** A node whose stored text is too long for the editor. */
  readonly tooLarge = writable<{ id: string; length: number } | null>(null);
  /** Why the loaded section cannot be edited; null when it can. */
  readonly readOnly = writable<ReadOnlyReason>(null);
  readonly editor: EditorSession;
  private toast: Toast;
  private stops: Array<() => void> = [];
  private wordTimer: ReturnType<typeof setTimeout> | null = null;
  private checkTimer: ReturnType<typeof setInterval> | null = null;

  constructor(private env: PageSessionEnv) {
    this.toast = env.toast ?? addToast;
    this.editor = new EditorSession(
      {
        tooLarge: (id, length) => this.tooLarge.set({ id, length }),
        readOnly: (reason) => this.readOnly.set(reason),
        refused: () => this.toast(tr("editor.save_refused_empty"), "error", 8000),
        loaded: () => env.loaded?.(),
      },
      env.bookId,
    );
  }

  /** Follows the tree's choice, the title field, the save command and the word count. */
  follow(): void {
    let lastActive: string | null | undefined = undefined;
    this.stops.push(
      activeNodeId.subscribe((id) => {
        if (id === lastActive) return;
        lastActive = id;
        if (!this.env.bookId()) return;
        // The library's resumed cursor belongs to the section it opened, not to one chosen after.
        pendingCursorOffset.set(-1);
        void this.switchTo(id);
      }),
    );
    this.stops.push(
      editorTitle.subscribe((title) => {
        const s = this.editor;
        const id = s.heldNode ?? (s.loading ? null : s.openNode);
        if (!id || s.loading) return;
        const node = get(nodes).find((n) => n.id === id);
        if (!node || node.title === title) return;
        void s.rename(id, title);
      }),
    );
    let lastRequest = get(saveRequestCount);
    this.stops.push(
      saveRequestCount.subscribe((n) => {
        if (n === lastRequest) return;
        lastRequest = n;
        if (n > 0) void this.saveNow();
      }),
    );
    // Word counts in the tree follow the open section 3 s after the last change.
    this.stops.push(
      wordCount.subscribe((words) => {
        if (this.wordTimer) clearTimeout(this.wordTimer);
        this.wordTimer = setTimeout(() => {
          const id = this.editor.heldNode;
          if (id) nodes.update((list) => list.map((n) => (n.id === id && n.word_count !== words ? { ...n, word_count: words } : n)));
        }, TREE_WORDS_DELAY_MS);
      }),
    );
  }

  /** Starts the 3-second check. */
  start(): void {
    this.checkTimer = setInterval(() => this.editor.tick(), CHECK_INTERVAL_MS);
  }

  /** Opens `id` (or nothing); the issues of one section are no use in the next. */
  async switchTo(id: string | null): Promise<void> {
    challengeIssues.set([]);
    challengeHighlights.set([]);
    this.tooLarge.set(null);
    await this.editor.open(id);
  }

  /** Stores the open section's text before another book is loaded, and opens nothing. */
  async leaveBook(bookId: string): Promise<void> {
    const held = this.editor.heldNode;
    if (!held) return;
    await this.editor.save(held, bookId);
    await this.editor.open(null);
  }

  /** The save button and the save command: stores now and says so. */
  async saveNow(): Promise<void> {
    await this.editor.saveOpen();
    if (get(saveStatus) !== "failed") this.toast(tr("editor.saved"), "success", 2000);
  }

  /**
   * The window is closing: stores the open text and retries every failed save, then answers the
   * close. A text that could not be stored holds it, unless the writer chose to lose it.
   */
  async beforeClose(): Promise<void> {
    this.editor.cancelTimer();
    let notStored: string[];
    if (this.editor.heldNode) {
      flushEditor();
      if (isDestroyedEditorText(get(editorContent))) {
        console.log("[force-save] skipped — content is empty, editor likely destroyed");
        await this.editor.retry();
        notStored = get(unsavedSections);
      } else {
        notStored = await this.editor.storeAll();
      }
    } else {
      await this.editor.retry();
      notStored = get(unsavedSections);
    }
    await answerClose(notStored);
  }

  /**
   * Leaving the book for the library: everything must be stored first. Answers false, with a
   * toast naming the sections, while a text is not stored.
   */
  async leave(): Promise<boolean> {
    const notStored = await this.editor.storeAll();
    if (notStored.length > 0) {
      this.toast(tr("editor.not_saved_named", { sections: notStored.join(", ") }), "error", 5000);
      return false;
    }
    invoke("persist_cursor_state").catch(() => {});
    activeNodeId.set(null);
    return true;
  }

  /** The too-large section's text is cleared: an empty, editable section. */
  async clearTooLarge(): Promise<void> {
    const big = get(this.tooLarge);
    if (!big) return;
    try {
      await invoke("clear_section_content", { nodeId: big.id });
      this.tooLarge.set(null);
      this.editor.adoptCleared(big.id);
    } catch (e) {
      this.toast(String(e), "error");
    }
  }

  /** Closes the too-large dialog and opens nothing; answers the node it was about. */
  dismissTooLarge(): string | null {
    const big = get(this.tooLarge);
    this.tooLarge.set(null);
    activeNodeId.set(null);
    return big?.id ?? null;
  }

  /** The page goes: the open text is stored into `bookId`, and nothing keeps running. */
  close(bookId: string | null): void {
    for (const stop of this.stops.splice(0)) stop();
    if (this.wordTimer) clearTimeout(this.wordTimer);
    if (this.checkTimer) clearInterval(this.checkTimer);
    const held = this.editor.heldNode;
    if (held) void this.editor.save(held, bookId);
    invoke("persist_cursor_state").catch(() => {});
    this.editor.destroy();
    unsavedSections.set([]);
  }
}
