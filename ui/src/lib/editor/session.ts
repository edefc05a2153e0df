//! The open section's lifecycle on the editor page: loading it into the editor, noticing edits,
//! and writing them back. The rules that keep every word where it belongs:
//! - the editor holds at most one node's text, and only a fully loaded node is ever saved;
//! - an answer for a node that is no longer open is dropped;
//! - only unsaved (or failed) text is written, one save per node at a time, the newest waiting;
//! - a failed save is kept per node (its newest text) and retried until it is stored, whichever
//!   node is open meanwhile; reopening such a node shows that text, not the older stored one;
//! - a save that the native side quietly refused is reported as failed.
import { get } from "svelte/store";
import { invoke } from "../bridge/channel";
import { nowIso, todayOf } from "../bridge/commands";
import { activeNodeId, currentBook, nodes, type NodeRecord } from "../stores/books";
import {
  bookTotalWords,
  editorContent,
  editorEditable,
  editorEdits,
  editorTitle,
  flushEditor,
  isEditorPublishing,
  lastSavedAt,
  saveStatus,
  sectionFetching,
  streakDays,
  unsavedSections,
  todayWords,
  wordCount,
} from "../stores/editor";
import { isEmptyContent, MAX_EDITOR_CHARS, parseStoredDoc, storedForm } from "./content";
import { schema } from "./schema";
import { noteSessionEnded, noteSessionStarted } from "./closing";
import { isPrintedPage } from "../components/front-matter/printedPage";

/** Why a loaded section cannot be edited; null when it can. */
export type ReadOnlyReason = null | { kind: "unknown" | "invalid"; detail: string };

export interface SessionHooks {
  /** The stored text is too long for the editor. */
  tooLarge(nodeId: string, length: number): void;
  /** The section was loaded but must not be edited (null clears it). */
  readOnly(reason: ReadOnlyReason): void;
  /** A save was refused by the native side although it answered without error. */
  refused(nodeId: string): void;
  /** After a section is loaded and shown. */
  loaded(nodeId: string): void;
}

interface Snapshot {
  content: string;
  words: number;
  bookId: string | null;
  /** Order of the snapshots taken: a later one holds newer text. */
  seq: number;
}

interface Queue {
  running: Promise<void> | null;
  next: Snapshot | null;
  /** Resolves every waiter of `next` once it has been written. */
  waiters: Array<() => void>;
}

export const AUTOSAVE_DELAY_MS = 500;
/** Waits before each new try of a failed save; the last one repeats. */
export const RETRY_DELAYS_MS = [1000, 2000, 5000, 10_000, 30_000];

/** Refreshes the book total, today's words and the streak. */
export async function refreshProgress(bookId: string, dailyGoal: number, total?: number): Promise<void> {
  const words = total ?? (await invoke<number>("get_book_word_count", { bookId }));
  bookTotalWords.set(typeof words === "number" ? words : 0);
  const today = todayOf(nowIso());
  const [t, s] = await Promise.all([
    invoke<number>("get_today_words", { today }),
    invoke<number>("get_streak", { today, dailyGoal }),
  ]);
  todayWords.set(typeof t === "number" ? t : 0);
  streakDays.set(typeof s === "number" ? s : 0);
}

export class EditorSession {
  /** The node chosen in the tree. */
  openNode: string | null = null;
  /** The node whose text the editor holds and may save; null while loading or when it must not be saved. */
  heldNode: string | null = null;
  loading = false;
  private dirty = false;
  private failed = false;
  private settingContent = false;
  private token = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private queues = new Map<string, Queue>();
  /** Per node, the newest text whose save failed and that is not stored yet. */
  private unstored = new Map<string, Snapshot>();
  private seq = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retries = 0;
  private renames = new Map<string, { running: Promise<void> | null; next: string | null }>();
  private stopContent: () => void;
  private stopEdits: () => void;
  private ended = false;

  constructor(
    private hooks: SessionHooks,
    private bookId: () => string | null,
  ) {
    noteSessionStarted();
    this.stopContent = editorContent.subscribe((value) => this.noteContent(value));
    let lastEdit = get(editorEdits);
    this.stopEdits = editorEdits.subscribe((n) => {
      if (n === lastEdit) return;
      lastEdit = n;
      this.noteChange(true);
    });
  }

  destroy(): void {
    if (!this.ended) noteSessionEnded();
    this.ended = true;
    this.stopContent();
    this.stopEdits();
    this.cancelTimer();
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  /** The nodes whose text failed to store and is still being retried. */
  get unstoredNodes(): string[] {
    return [...this.unstored.keys()];
  }

  /** Whether the open node has text that is not stored yet. */
  get unsaved(): boolean {
    return this.dirty || this.failed;
  }

  private setContent(value: string): void {
    this.settingContent = true;
    try {
      editorContent.set(value);
    } finally {
      this.settingContent = false;
    }
  }

  private noteContent(_value: string): void {
    // The editor publishes its text a moment after the change it already reported: that
    // must not push the autosave further out.
    this.noteChange(!isEditorPublishing());
  }

  /** A change of the held node's text; `restart` moves the autosave to 500 ms from now. */
  private noteChange(restart: boolean): void {
    if (this.settingContent || this.loading || !this.heldNode) return;
    this.dirty = true;
    this.failed = false;
    saveStatus.set("unsaved");
    if (!restart && this.timer) return;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.saveOpen();
    }, AUTOSAVE_DELAY_MS);
  }

  cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Saves the open node if it has unsaved or failed text. */
  saveOpen(): Promise<void> {
    return this.heldNode ? this.save(this.heldNode) : Promise.resolve();
  }

  /** The 3-second check: saves only text still marked unsaved. */
  tick(): void {
    if (!this.loading && this.dirty && get(saveStatus) === "unsaved") void this.saveOpen();
  }

  /**
   * Writes the editor's text to `nodeId`, which must be the node the editor holds. Text that
   * did not change since it was loaded or last stored is not written.
   */
  save(nodeId: string, bookId: string | null = this.bookId()): Promise<void> {
    // The editor's last keystrokes may not be in the stores yet. Only the text is needed: the
    // HTML of a long section, written on every save while typing, delayed keystrokes.
    if (nodeId === this.heldNode) flushEditor("content");
    this.cancelTimer();
    if (nodeId !== this.heldNode || !this.unsaved) return this.pending(nodeId);
    const node = get(nodes).find((n) => n.id === nodeId);
    if (!node || node.type === "part") return Promise.resolve();
    const snap: Snapshot = { content: get(editorContent), words: get(wordCount), bookId, seq: ++this.seq };
    this.dirty = false;
    this.failed = false;
    saveStatus.set("saving");
    return this.enqueue(nodeId, snap);
  }

  /** Resolves when the writes already asked for on this node are done. */
  private pending(nodeId: string): Promise<void> {
    const q = this.queues.get(nodeId);
    if (!q || (!q.running && !q.next)) return Promise.resolve();
    return new Promise((resolve) => q.waiters.push(resolve));
  }

  private enqueue(nodeId: string, snap: Snapshot): Promise<void> {
    let q = this.queues.get(nodeId);
    if (!q) this.queues.set(nodeId, (q = { running: null, next: null, waiters: [] }));
    const queue = q;
    const done = new Promise<void>((resolve) => queue.waiters.push(resolve));
    if (queue.running) {
      // The newest text replaces any text still waiting; it goes after the running save.
      queue.next = snap;
      return done;
    }
    const run = async (s: Snapshot) => {
      const stored = await this.write(nodeId, s);
      const kept = this.unstored.get(nodeId);
      if (stored === "stored" && kept && kept.seq <= s.seq) this.unstored.delete(nodeId);
      if (stored === "failed" && (!kept || kept.seq <= s.seq)) this.unstored.set(nodeId, s);
      this.noteUnstored();
      const next = queue.next;
      queue.next = null;
      if (next) return run(next);
    };
    queue.running = run(snap).finally(() => {
      queue.running = null;
      const waiters = queue.waiters.splice(0);
      for (const w of waiters) w();
    });
    return done;
  }

  /** The unstored nodes as the status bar names them, and the next try of their saves. */
  private noteUnstored(): void {
    const list = get(nodes);
    unsavedSections.set(this.unstoredNodes.map((id) => list.find((n) => n.id === id)?.title ?? id));
    if (this.unstored.size === 0) {
      if (this.retryTimer) clearTimeout(this.retryTimer);
      this.retryTimer = null;
      this.retries = 0;
      return;
    }
    if (this.retryTimer) return;
    const delay = RETRY_DELAYS_MS[Math.min(this.retries, RETRY_DELAYS_MS.length - 1)];
    this.retries++;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      void this.retry();
    }, delay);
  }

  /** Tries every failed save again: the open node with the editor's newest text. */
  retry(): Promise<void> {
    const all: Promise<void>[] = [];
    // A node deleted meanwhile has nowhere to store its text.
    const list = get(nodes);
    if (list.length > 0) for (const id of this.unstored.keys()) if (!list.some((n) => n.id === id)) this.unstored.delete(id);
    this.noteUnstored();
    for (const [nodeId, snap] of this.unstored) {
      const q = this.queues.get(nodeId);
      if (q && (q.running || q.next)) {
        all.push(this.pending(nodeId));
        continue;
      }
      if (nodeId === this.heldNode && this.unsaved) all.push(this.save(nodeId));
      else all.push(this.enqueue(nodeId, snap));
    }
    return Promise.all(all).then(() => {});
  }

  /**
   * Before the window closes: stores what is unsaved and tries every failed save once more.
   * Answers the titles of the sections whose text is still not stored.
   */
  async storeAll(): Promise<string[]> {
    await this.saveOpen();
    await this.retry();
    return get(unsavedSections);
  }

  private async write(nodeId: string, snap: Snapshot): Promise<"stored" | "failed" | "refused"> {
    const now = nowIso();
    const stillHeld = () => this.heldNode === nodeId;
    try {
      await invoke("save_content", { nodeId, content: snap.content, wordCount: snap.words, now, today: todayOf(now) });
      if (isEmptyContent(snap.content)) {
        // The native side keeps stored text when asked to store an empty document over it,
        // and answers as if it had stored it: look whether it did.
        const stored = await invoke<string>("get_content", { nodeId });
        if (typeof stored === "string" && !isEmptyContent(stored) && stored !== snap.content) {
          if (stillHeld()) {
            this.failed = true;
            saveStatus.set("failed");
          }
          this.hooks.refused(nodeId);
          return "refused";
        }
      }
    } catch (e) {
      console.error("save_content failed:", e);
      if (stillHeld()) {
        this.failed = true;
        saveStatus.set("failed");
      }
      return "failed";
    }
    nodes.update((list) => list.map((n) => (n.id === nodeId ? { ...n, word_count: snap.words } : n)));
    if (stillHeld() && !this.dirty && !this.failed) saveStatus.set("saved");
    lastSavedAt.set(now);
    try {
      // The text is stored: what follows only keeps the book's date and progress figures current.
      if (snap.bookId) await invoke("touch_book", { id: snap.bookId, now: nowIso() });
      invoke("persist_cursor_state").catch(() => {});
      const book = get(currentBook);
      if (snap.bookId && book && book.id === snap.bookId) await refreshProgress(snap.bookId, book.daily_word_goal ?? 0);
    } catch (e) {
      console.error("after a save:", e);
    }
    return "stored";
  }

  /**
   * Opens `id`: saves the node open before, clears the editor, fetches the text and shows it,
   * unless another switch started meanwhile.
   */
  async open(id: string | null): Promise<void> {
    const previous = this.heldNode;
    if (previous && previous !== id) void this.save(previous);
    const token = ++this.token;
    this.openNode = id;
    this.heldNode = null;
    this.dirty = false;
    this.failed = false;
    this.cancelTimer();
    this.hooks.readOnly(null);
    sectionFetching.set(false);
    const node = id ? get(nodes).find((n) => n.id === id) : undefined;
    if (!id || !node) {
      this.setContent("");
      editorTitle.set("");
      editorEditable.set(true);
      return;
    }
    if (node.type === "part") {
      this.setContent("");
      editorTitle.set(node.title);
      editorEditable.set(true);
      return;
    }
    if (isPrintedPage(node)) {
      // Shown as it will print: never loaded for typing, so its stored text is never written.
      this.setContent("");
      editorTitle.set(node.title);
      editorEditable.set(false);
      return;
    }
    this.loading = true;
    editorEditable.set(false);
    // Nothing of the previous section stays on screen while the next one loads.
    this.setContent("");
    editorTitle.set(node.title);
    sectionFetching.set(true);
    try {
      await this.fill(id, token);
    } finally {
      if (token === this.token) sectionFetching.set(false);
    }
  }

  /** Reads the text of `id` and puts it in the editor, unless another open started meanwhile. */
  private async fill(id: string, token: number): Promise<void> {
    let text: string;
    // A save of this node still under way decides what is stored: read after it.
    await this.pending(id);
    if (token !== this.token) return;
    const unstored = this.unstored.get(id);
    try {
      const answer = unstored ? unstored.content : await invoke<string | null>("get_content", { nodeId: id });
      text = typeof answer === "string" ? answer : "";
    } catch (e) {
      if (token === this.token) {
        this.loading = false;
        console.error("get_content failed:", e);
        this.hooks.readOnly({ kind: "invalid", detail: typeof e === "string" ? e : String(e) });
      }
      return;
    }
    if (token !== this.token) return;
    this.loading = false;
    if (text.length > MAX_EDITOR_CHARS) {
      this.hooks.tooLarge(id, text.length);
      return;
    }
    if (storedForm(text) === "json") {
      const parsed = parseStoredDoc(text.trim());
      if (!parsed.ok) {
        // Shown read-only and never saved: an empty editor here would overwrite the stored text.
        this.hooks.readOnly({ kind: parsed.reason, detail: parsed.detail });
        return;
      }
      try {
        schema().nodeFromJSON(parsed.doc).check();
      } catch (e) {
        this.hooks.readOnly({ kind: "invalid", detail: e instanceof Error ? e.message : String(e) });
        return;
      }
    }
    this.loading = true;
    this.setContent(text);
    this.loading = false;
    this.heldNode = id;
    // Text whose save failed is shown as it was typed, and stays failed until it is stored.
    this.failed = this.unstored.has(id);
    saveStatus.set(this.failed ? "failed" : "saved");
    editorEditable.set(true);
    this.hooks.loaded(id);
  }

  /** Forgets the open node's unsaved text on purpose (the section is being cleared or deleted). */
  discard(): void {
    this.cancelTimer();
    this.dirty = false;
    this.failed = false;
    const id = this.heldNode ?? this.openNode;
    if (id && this.unstored.delete(id)) this.noteUnstored();
  }

  /** After the too-large section was cleared: an empty, editable section. */
  adoptCleared(id: string): void {
    this.heldNode = id;
    this.openNode = id;
    this.dirty = false;
    this.failed = false;
    this.setContent("");
    saveStatus.set("saved");
    editorEditable.set(true);
  }

  /** Renames a node; one rename per node at a time, the newest title going last. */
  rename(id: string, title: string): Promise<void> {
    let r = this.renames.get(id);
    if (!r) this.renames.set(id, (r = { running: null, next: null }));
    const slot = r;
    if (slot.running) {
      slot.next = title;
      return slot.running;
    }
    const run = async (t: string): Promise<void> => {
      try {
        await invoke("rename_node", { id, title: t, now: nowIso() });
        nodes.update((list) => list.map((n) => (n.id === id ? { ...n, title: t } : n)));
      } catch (e) {
        console.error("rename_node failed:", e);
      }
      const next = slot.next;
      slot.next = null;
      if (next !== null) return run(next);
    };
    slot.running = run(title).finally(() => {
      slot.running = null;
    });
    return slot.running;
  }
}

/** The section a book opens on: the lowest-positioned section of any zone and parent that takes
 *  text; a page the exports make (title page, half title, contents) only when there is no other. */
export function firstSection(list: readonly NodeRecord[]): NodeRecord | null {
  const sections = list.map((n, i) => ({ n, i, printed: isPrintedPage(n) ? 1 : 0 })).filter(({ n }) => n.type === "section");
  sections.sort((a, b) => a.printed - b.printed || a.n.position - b.n.position || a.i - b.i);
  return sections[0]?.n ?? null;
}

export { activeNodeId };
