import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage, type FakeChannel } from "../../testing/fakes";
import { docText, nodeRecord, sectionTexts, settle } from "../../testing/editorFakes";
import { activeLanguage } from "../../i18n";
import { dispatchEvent } from "../../bridge/channel";
import { configureMenuBridge, handleMenuAction } from "../../bridge/menu";
import { toasts } from "../../bridge/toasts";
import { activeNodeId, currentBook, nodes } from "../../stores/books";
import { bookSearchOpen, bookSearchResults, editorContent, editorTitle, focusMode, lastBackupAt } from "../../stores/editor";
import { focusHeaderVisible } from "../../stores/preferences";
import { EditorPage } from "./editorPage";
import type { WritingSessions } from "./pageBook";

const section = (id: string, position: number) => nodeRecord(id, "section", position);
const doc = docText;
const flush = () => settle();

describe("the editor page put together", () => {
  let fake: FakeChannel;
  let stored: Record<string, string>;
  let visited: string[];
  let writing: string[];
  let keys: EventTarget;
  let page: EditorPage;

  beforeEach(async () => {
    installMemoryStorage();
    activeLanguage.set("en");
    stored = { a: doc("alpha") };
    fake = installFakeChannel({
      get_book: { id: "one", title: "One", daily_word_goal: 0 },
      get_nodes: [section("a", 0)],
      ...sectionTexts(stored),
      get_backup_list: [],
      get_trash: [],
      get_setting: null,
      refresh_recent_books: null,
      "window.setFullscreen": null,
    });
    configureMenuBridge({ builtIn: () => null });
    toasts.set([]);
    activeNodeId.set(null);
    nodes.set([]);
    currentBook.set(null);
    focusMode.set(false);
    writing = [];
    visited = [];
    keys = new EventTarget();
    const sessions: WritingSessions = {
      stop: (id) => void writing.push(`stop ${id}`),
      log: (id) => void writing.push(`log ${id}`),
      load: () => {},
    };
    page = new EditorPage({ navigate: (p) => visited.push(p), keys, loaded: () => {}, sessions });
    page.mount();
    await page.book.open("one");
    await flush();
  });

  afterEach(() => {
    page.destroy();
  });

  it("answers its menu items and keys while mounted, and none after", async () => {
    handleMenuAction("book.lorebook");
    expect(get(page.panels.rightTab)).toBe("lorebook");
    keys.dispatchEvent(Object.assign(new Event("keydown"), { key: "e", ctrlKey: true, metaKey: false, shiftKey: false, altKey: false }));
    expect(get(page.panels.exportOpen)).toBe(true);
    page.destroy();
    handleMenuAction("book.settings");
    expect(get(page.panels.settingsOpen)).toBe(false);
    expect(get(toasts).map((t) => t.message)).toEqual(["Not available right now"]);
    keys.dispatchEvent(Object.assign(new Event("keydown"), { key: " ", code: "Space", ctrlKey: true, metaKey: false, shiftKey: true, altKey: false }));
    expect(get(bookSearchOpen)).toBe(false);
  });

  it("takes the time of a finished backup of its own book, not of another", () => {
    dispatchEvent("backup-complete", { book_id: "other", path: "/o.md", created_at: "2026-03-02T07:00:00.000Z" });
    expect(get(lastBackupAt)).toBeNull();
    dispatchEvent("backup-complete", { book_id: "one", path: "/b.zip", created_at: "2026-03-02T08:00:00.000Z" });
    expect(get(lastBackupAt)).toBe("2026-03-02T08:00:00.000Z");
  });

  it("on the close signal logs the writing session and stores the open text", async () => {
    editorContent.set(doc("alpha at close"));
    dispatchEvent("force-save-before-close", null);
    await flush();
    expect(writing).toEqual(["log one"]);
    expect(stored.a).toBe(doc("alpha at close"));
  });

  it("goes back to the library once the text is stored", async () => {
    editorContent.set(doc("alpha, then back"));
    await page.back();
    expect(stored.a).toBe(doc("alpha, then back"));
    expect([visited, get(activeNodeId)]).toEqual([["/"], null]);
  });

  it("when it goes, ends focus mode and book search, stores the text and empties the editor", async () => {
    focusMode.set(true);
    focusHeaderVisible.set(true);
    bookSearchOpen.set(true);
    bookSearchResults.set([{} as never]);
    editorContent.set(doc("alpha, unmounted"));
    page.destroy();
    await flush();
    expect([get(focusMode), get(focusHeaderVisible), get(bookSearchOpen), get(bookSearchResults)]).toEqual([false, false, false, []]);
    expect(writing).toEqual(["stop one"]);
    expect(stored.a).toBe(doc("alpha, unmounted"));
    expect([get(editorContent), get(editorTitle)]).toEqual(["", ""]);
    expect(fake.namesCalled("op")).toContain("window.setFullscreen");
  });
});

