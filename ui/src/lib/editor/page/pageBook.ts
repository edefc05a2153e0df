//! The book on the editor page and its tree: loading the book, its nodes and the figures around
//! them, choosing the section it opens on, and the page's side of the tree's actions (the
//! structure dialog, collapse all, the first section of an empty book, the trash count), the
//! book's exports and backups.
import { derived, get, writable, type Readable } from "svelte/store";
import { invoke } from "../../bridge/channel";
import { addToast } from "../../bridge/toasts";
import { settingsWith } from "../../bookSettings";
import { bridgeExportDeps, exportRuns, runExport, type ExportDeps } from "../../components/export/exportRun";
import { loadPomodoroSettings, loadTodayStats, logSession, stopPomodoro } from "../../components/pomodoro/pomodoro";
import { descendantIds, treeActions } from "../../components/tree/treeActions";
import { messages as chatMessages } from "../../stores/ai";
import { mayOpenLockedBook, unlockedBooks } from "../../stores/appLock";
import { activeNodeId, bookWordCount, currentBook, nodes, type Book, type NodeRecord } from "../../stores/books";
import {
  bookStructure,
  editorContent,
  editorHeadings,
  editorHtmlContent,
  editorTextContent,
  editorTitle,
  exportChapterTitle,
  lastBackupAt,
  lastSavedAt,
  treeBookId,
  trashRevision,
} from "../../stores/editor";
import { readSession } from "../../stores/storage";
import { tr } from "../../i18n";
import { firstSection, refreshProgress } from "../session";
import type { PageSession, Toast } from "./pageSession";
import { Timers } from "./timers";

/** How long the section a book opens on plays its attention animation in the tree. */
export const PULSE_MS = 2100;
/** Session-storage value naming a book just created, which opens with the onboarding tip. */
export const NEW_BOOK_KEY = "new_book_just_created";

/** The writing sessions of the pomodoro timer, per book. */
export interface WritingSessions {
  /** Stops the book's session; one with writing time is logged. */
  stop(bookId: string): void;
  /** Logs the book's session now (the window is closing). */
  log(bookId: string): void;
  /** Loads the timer's settings, then today's figures while `isCurrent` still holds. */
  load(bookId: string, isCurrent: () => boolean): void;
}

export const pomodoroSessions: WritingSessions = {
  stop: (id) => void stopPomodoro(id),
  log: (id) => void logSession(id),
  load: (id, isCurrent) => void loadPomodoroSettings().then(() => (isCurrent() ? loadTodayStats(id) : undefined)),
};

export interface PageBookEnv {
  session: PageSession;
  navigate: (path: string) => unknown;
  /** A book just created opens with the onboarding tip. */
  offerTip: () => void;
  sessions?: WritingSessions;
  exportDeps?: ExportDeps;
  /** Shows a failure to the writer; the page's toasts by default. */
  toast?: Toast;
}

/** Empties the stores that hold the open section, for the next book or for none. */
export function clearEditorStores(): void {
  editorContent.set("");
  editorTitle.set("");
  editorHtmlContent.set("");
  editorTextContent.set("");
  editorHeadings.set([]);
  // The status bar's times are the open book's own: a book just opened shows none until it has some.
  lastSavedAt.set(null);
  lastBackupAt.set(null);
}

const isContainer = (n: NodeRecord) => n.type === "part" || n.type === "chapter";

/** Whether any part or chapter is expanded (the collapse-all button then collapses). */
export function anyExpanded(list: readonly NodeRecord[]): boolean {
  return list.some((n) => isContainer(n) && !n.collapsed);
}

export class PageBook {
  /** The id whose data is on screen; "" after a locked book was turned away. */
  readonly loadedBookId = writable<string | null>(null);
  /** Whether the loaded book's nodes have been read: until then an empty list says nothing. */
  readonly nodesRead = writable(false);
  readonly headerTitle = writable("");
  readonly trashCount = writable(0);
  readonly pulsingNodeId = writable<string | null>(null);
  /** One export per book at a time, whether the dialog or the File menu started it. */
  readonly exporting: Readable<boolean>;
  readonly sessions: WritingSessions;
  private loaded: string | null = null;
  private timers = new Timers();
  private stopTrashRevision: () => void;

  constructor(private env: PageBookEnv) {
    this.sessions = env.sessions ?? pomodoroSessions;
    this.exporting = derived([this.loadedBookId, exportRuns], ([id, runs]) => !!id && runs[id] === "running");
    // A panel that moved nodes to the trash raises the revision: the count is read again.
    let seen = get(trashRevision);
    this.stopTrashRevision = trashRevision.subscribe((n) => {
      if (n === seen) return;
      seen = n;
      void this.refreshTrash();
    });
  }

  get loadedId(): string | null {
    return this.loaded;
  }

  private setLoaded(id: string | null): void {
    this.loaded = id;
    this.loadedBookId.set(id);
    this.nodesRead.set(false);
  }

  async refreshTrash(id = this.loaded): Promise<void> {
    if (!id) return;
    try {
      const list = await invoke<unknown[]>("get_trash", { bookId: id });
      this.trashCount.set(Array.isArray(list) ? list.length : 0);
    } catch {
      // silent
    }
  }

  /** Loads book `id`: the previous book's open text is stored first and its writing session ends. */
  async open(id: string): Promise<void> {
    const { session } = this.env;
    if (this.loaded) await session.leaveBook(this.loaded);
    // The previous book's writing session is logged before the next book's figures load.
    if (this.loaded) this.sessions.stop(this.loaded);
    this.setLoaded(id);
    clearEditorStores();
    // The chat lives while its editor is open: another book's talk never goes along.
    chatMessages.set([]);
    treeBookId.set(id);
    session.tooLarge.set(null);
    session.readOnly.set(null);
    let book: Book | null = null;
    try {
      book = await invoke<Book | null>("get_book", { id });
    } catch (e) {
      console.error("Failed to load book:", e);
    }
    if (this.loaded !== id) return;
    if (book && book.is_locked === true && !mayOpenLockedBook(id, get(unlockedBooks))) {
      // A locked book opens only once its password was given in this session (the library's
      // unlock dialog), or when the writer created it in this page; any other way in, such as
      // Open Recent, goes back to the library, where the card asks for the password.
      this.setLoaded("");
      void this.env.navigate("/");
      return;
    }
    if (book) {
      currentBook.set(book);
      this.headerTitle.set(book.title);
      const goal = book.daily_word_goal ?? 0;
      bookWordCount(id)
        .then((total) => refreshProgress(id, goal, total))
        .catch(() => {});
    }
    try {
      const list = await invoke<NodeRecord[]>("get_nodes", { bookId: id });
      if (this.loaded !== id) return;
      nodes.set(Array.isArray(list) ? list : []);
    } catch (e) {
      console.error("Failed to load nodes:", e);
    }
    if (this.loaded !== id) return;
    this.nodesRead.set(true);
    this.chooseSection(id);
    // Asked once the section's text is on its way: nothing of them is on the first frame, and
    // sent before it they held it back (a browser sends six requests at a time to one host).
    invoke<{ created_at: string }[]>("get_backup_list", { bookId: id })
      .then((list) => {
        if (this.loaded === id && Array.isArray(list) && list.length) lastBackupAt.set(list[0].created_at);
      })
      .catch(() => {})
      .finally(() => void this.refreshTrash(id));
    this.sessions.load(id, () => this.loaded === id);
  }

  /** Opens the chosen node when it is in this book, else the book's first section. */
  private chooseSection(bookId: string): void {
    const list = get(nodes);
    const active = get(activeNodeId);
    if (active && list.some((n) => n.id === active)) {
      // The library's resume picked this node before the nodes were loaded.
      void this.env.session.switchTo(active);
      return;
    }
    const first = firstSection(list);
    if (!first) {
      activeNodeId.set(null);
      return;
    }
    this.pulsingNodeId.set(first.id);
    this.timers.later(PULSE_MS, () => this.pulsingNodeId.set(null));
    activeNodeId.set(first.id);
    if (readSession(NEW_BOOK_KEY) === bookId) {
      try {
        sessionStorage.removeItem(NEW_BOOK_KEY);
      } catch {
        // storage may be unavailable
      }
      this.env.offerTip();
    }
  }

  // ---- the structure dialog and the tree's buttons ----

  /** Answers whether the dialog may close: a failed action leaves it open. */
  async addFromDialog(e: { type: string; parentId: string | null; title: string; subtype: string | null }): Promise<boolean> {
    try {
      await treeActions.addNode(e.type as NodeRecord["type"], e.parentId, this.loaded ?? "", e.title, e.subtype);
    } catch (err) {
      console.error("add_node failed:", err);
      return false;
    }
    treeActions.closeStructureDialog();
    return true;
  }

  async renameFromDialog(e: { id: string; title: string; subtype: string | null }): Promise<boolean> {
    try {
      await treeActions.renameNode(e.id, e.title, e.subtype);
    } catch (err) {
      console.error("rename failed:", err);
      return false;
    }
    treeActions.closeStructureDialog();
    return true;
  }

  /** Trashes a node; the open section's last edits are stored first, so the trash keeps them. */
  async deleteNode(id: string): Promise<void> {
    const editor = this.env.session.editor;
    const held = editor.heldNode;
    if (held && (held === id || descendantIds(get(nodes), id).has(held))) await editor.saveOpen();
    await treeActions.deleteNode(id);
  }

  async deleteFromDialog(e: { id: string }): Promise<boolean> {
    try {
      await this.deleteNode(e.id);
    } catch (err) {
      console.error("delete_node failed:", err);
      return false;
    }
    treeActions.closeStructureDialog();
    void this.refreshTrash();
    return true;
  }

  /** Collapses every part and chapter while any is expanded, else expands them all. */
  collapseAll(): void {
    const list = get(nodes);
    const collapse = anyExpanded(list);
    const targets = list.filter(isContainer);
    nodes.update((l) => l.map((n) => (isContainer(n) ? { ...n, collapsed: collapse } : n)));
    for (const n of targets) invoke("set_collapsed", { id: n.id, collapsed: collapse }).catch(() => {});
  }

  /** An empty book's "Add Section": a part (not in a chapter-only book), a chapter and a section. */
  async addFirstSection(): Promise<void> {
    const id = this.loaded;
    if (!id) return;
    try {
      const part = bookStructure(get(currentBook)?.settings_json) === "chapter_section" ? null : await treeActions.addNode("part", null, id, "Part 1");
      const chapter = await treeActions.addNode("chapter", part?.id ?? null, id, "Chapter 1");
      await treeActions.addNode("section", chapter.id, id, "Section 1");
    } catch (e) {
      console.error("add_node failed:", e);
    }
  }

  /** The too-large dialog's "Delete Section": the node goes to the trash. */
  async deleteTooLarge(): Promise<void> {
    if (!get(this.env.session.tooLarge)) return;
    const id = this.env.session.dismissTooLarge();
    if (id) await treeActions.deleteNode(id).catch((e) => console.error("delete_node failed:", e));
    void this.refreshTrash();
  }

  /** The trash restored nodes: the count and the tree are read again. */
  restoredFromTrash(): void {
    void this.refreshTrash();
    void treeActions.reload();
  }

  /** A backup was restored: the tree and the open section show the restored texts. */
  async restoredFromBackup(): Promise<void> {
    await treeActions.reload();
    const editor = this.env.session.editor;
    await editor.open(editor.openNode);
  }

  // ---- settings, exports and backups ----

  /** Writes `keys` into the book's layout settings and shows the book as stored. */
  async updateSettingsKeys(keys: Record<string, unknown>): Promise<void> {
    const id = this.loaded;
    if (!id) return;
    try {
      const book = await invoke<Book>("get_book", { id });
      await invoke("save_book_settings", {
        id,
        title: null,
        author: null,
        wordGoal: null,
        dailyWordGoal: null,
        settingsJson: settingsWith(book?.settings_json, keys),
        language: null,
      });
      const fresh = await invoke<Book>("get_book", { id });
      if (fresh && this.loaded === id) currentBook.set(fresh);
    } catch (e) {
      console.error("updateSettingsKeys failed:", e);
      const error = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
      (this.env.toast ?? addToast)(tr("editor.layout_save_failed", { error }), "error", 6000);
    }
  }

  /** Exports the book (or a chapter of it); the open section is stored once the file is chosen. */
  async runExport(format: string, presetId = "kdp-5.5x8.5", typography = "fiction", chapterId: string | null = null): Promise<void> {
    // The book is fixed when the run starts: a switch of book meanwhile must not redirect it.
    const bookId = this.loaded;
    if (!bookId) return;
    const title = chapterId ? get(exportChapterTitle) : get(currentBook)?.title;
    const deps = this.env.exportDeps ?? bridgeExportDeps;
    await runExport({ bookId, format, presetId, typography, chapterId, title }, { ...deps, beforeExport: () => this.env.session.editor.saveOpen() });
  }

  backupNow(): void {
    if (!this.loaded) return;
    invoke("create_backup", { bookId: this.loaded, triggeredBy: "manual" }).catch((e) => console.error("Backup failed:", e));
  }

  openBackupFolder(): void {
    invoke("open_backup_folder", { bookId: this.loaded }).catch(() => {});
  }

  destroy(): void {
    this.stopTrashRevision();
    this.timers.clear();
  }
}
