//! The editor page put together from its parts: the open section and its saving
//! (`PageSession`), the book and its tree (`PageBook`), the panels (`PagePanels`), focus mode
//! (`FocusMode`), and the menu items and keys routed to them (`menuKeys`). The route holds
//! the markup; this holds what the page does and when it starts and stops.
import { tick } from "svelte";
import { get, writable } from "svelte/store";
import { invoke, listen } from "../../bridge/channel";
import { addFrontMatterFromMenu } from "../../components/front-matter/frontMatterActions";
import { bookSearchOpen, bookSearchResults, focusMode, lastBackupAt } from "../../stores/editor";
import { FocusMode } from "./focus";
import { bindPageKeys, registerPageMenu, type PageActions } from "./menuKeys";
import { clearEditorStores, PageBook, type PageBookEnv } from "./pageBook";
import { PageSession } from "./pageSession";
import { PagePanels } from "./panels";

/** The clock the "ago" texts are measured against moves on this often. */
export const CLOCK_MS = 60_000;

export interface EditorPageEnv {
  navigate: (path: string) => unknown;
  /** Where the page listens for its keys; the window by default. */
  keys?: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  /** After a section is shown; by default the toolbar is asked to focus the writing surface. */
  loaded?: () => void;
  sessions?: PageBookEnv["sessions"];
  exportDeps?: PageBookEnv["exportDeps"];
}

/** After the screen has been updated, on the next frame: the toolbar focuses the writing surface. */
function focusEditorSoon(): void {
  tick().then(() => requestAnimationFrame(() => window.dispatchEvent(new Event("olvane:focus-editor"))));
}

export class EditorPage {
  readonly panels = new PagePanels();
  readonly focus = new FocusMode();
  readonly session: PageSession;
  readonly book: PageBook;
  /** The page's clock, the base of the "ago" texts. */
  readonly now = writable(Date.now());
  readonly actions: PageActions;
  private stops: Array<() => void> = [];
  private clock: ReturnType<typeof setInterval> | null = null;

  constructor(private env: EditorPageEnv) {
    this.session = new PageSession({ bookId: () => this.book.loadedId, loaded: env.loaded ?? focusEditorSoon });
    this.book = new PageBook({
      session: this.session,
      navigate: env.navigate,
      offerTip: () => this.panels.offerTip(),
      sessions: env.sessions,
      exportDeps: env.exportDeps,
    });
    this.session.follow();
    const { panels, book, focus } = this;
    this.actions = {
      exportBook: (format, presetId) => void book.runExport(format, presetId),
      showManuscript: () => panels.setSidebarTab("manuscript"),
      showLorebook: () => panels.setRightTab("lorebook"),
      openBookSettings: () => panels.settingsOpen.set(true),
      openExportDialog: () => {
        if (!get(book.exporting) && book.loadedId) panels.exportOpen.set(true);
      },
      toggleBookSearch: () => bookSearchOpen.update((v) => !v),
      closePeek: () => {
        if (!get(panels.peek)) return false;
        panels.peek.set(null);
        return true;
      },
      leaveFocus: () => {
        if (!get(focusMode)) return false;
        void focus.leave();
        return true;
      },
      keyPressed: () => panels.hideTip(),
    };
  }

  /** The page is on screen: restores the writer's choices, starts the clocks, listens. */
  mount(): void {
    this.panels.restore();
    this.clock = setInterval(() => this.now.set(Date.now()), CLOCK_MS);
    this.session.start();
    listen<{ book_id?: string; created_at?: string }>("backup-complete", (p) => {
      // Another book's backup (the one just left, written at its shutdown or tenth save) is not this book's.
      if (p && typeof p.created_at === "string" && p.book_id === this.book.loadedId) lastBackupAt.set(p.created_at);
    }).then((u) => this.stops.push(u));
    listen("force-save-before-close", () => void this.beforeClose()).then((u) => this.stops.push(u));
    this.stops.push(registerPageMenu(this.actions, addFrontMatterFromMenu));
    invoke("refresh_recent_books").catch(() => {});
    this.stops.push(bindPageKeys(this.env.keys ?? window, this.actions));
  }

  /** The window is about to close: the writing session is logged and every text stored. */
  async beforeClose(): Promise<void> {
    this.session.editor.cancelTimer();
    const id = this.book.loadedId;
    if (id) this.book.sessions.log(id);
    await this.session.beforeClose();
  }

  /** The back button: to the library once every text is stored. */
  async back(): Promise<void> {
    if (await this.session.leave()) await this.env.navigate("/");
  }

  /** The page goes: nothing keeps running, and the open text is stored into its book. */
  destroy(): void {
    for (const stop of this.stops.splice(0)) stop();
    if (this.clock) clearInterval(this.clock);
    this.panels.destroy();
    this.book.destroy();
    this.focus.destroy();
    bookSearchOpen.set(false);
    bookSearchResults.set([]);
    const id = this.book.loadedId;
    if (id) this.book.sessions.stop(id);
    this.session.close(id);
    clearEditorStores();
  }
}
