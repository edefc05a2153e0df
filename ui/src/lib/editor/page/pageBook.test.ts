import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage, type FakeChannel } from "../../testing/fakes";
import { docText, nodeRecord, sectionTexts, settle } from "../../testing/editorFakes";
import { activeLanguage } from "../../i18n";
import { bridgeExportDeps } from "../../components/export/exportRun";
import { unlockedBooks } from "../../stores/appLock";
import { activeNodeId, currentBook, nodes, type Book, type NodeRecord } from "../../stores/books";
import { editorContent, lastBackupAt, lastSavedAt, structureModalMode, treeBookId, trashRevision } from "../../stores/editor";
import { anyExpanded, NEW_BOOK_KEY, PageBook, PULSE_MS, type WritingSessions } from "./pageBook";
import { PageSession } from "./pageSession";

const node = (id: string, type: NodeRecord["type"], position: number, parent: string | null = null, extra: Partial<NodeRecord> = {}) =>
  nodeRecord(id, type, position, { parent_id: parent, ...extra });
const doc = docText;
const flush = () => settle();

describe("the book on the page", () => {
  let fake: FakeChannel;
  let books: Record<string, Partial<Book>>;
  let trees: Record<string, NodeRecord[]>;
  let stored: Record<string, string>;
  let visited: string[];
  let tips: number;
  let writing: string[];
  let session: PageSession;
  let book: PageBook;
  /** The export commands run, with the open section's stored text at that moment. */
  let exported: Array<[string, Record<string, unknown> | undefined, string]>;
  const args = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args as Record<string, unknown>);

  beforeEach(() => {
    installMemoryStorage();
    activeLanguage.set("en");
    books = { one: { id: "one", title: "One", daily_word_goal: 0 }, two: { id: "two", title: "Two", daily_word_goal: 0 } };
    trees = {
      // Positions decide, not the order the store answers in; the part holds no text.
      one: [node("p1", "part", 0), node("c1", "chapter", 0, "p1"), node("s2", "section", 1, "c1"), node("s1", "section", 0, "c1")],
      two: [node("t1", "section", 0)],
    };
    stored = { s1: doc("s1 text"), s2: doc("s2 text"), t1: doc("t1 text") };
    fake = installFakeChannel({
      get_book: (a) => books[(a as { id: string }).id] ?? null,
      get_nodes: (a) => trees[(a as { bookId: string }).bookId] ?? [],
      ...sectionTexts(stored),
      get_backup_list: [{ created_at: "2026-03-01T10:00:00.000Z" }, { created_at: "2026-02-01T10:00:00.000Z" }],
      get_trash: [{}, {}, {}],
      get_setting: null,
      set_collapsed: null,
      add_node: null,
      delete_node: (a) => [(a as { id: string }).id],
      rename_node: null,
      update_node_subtype: null,
    });
    activeNodeId.set(null);
    nodes.set([]);
    currentBook.set(null);
    lastBackupAt.set(null);
    unlockedBooks.set(new Set());
    structureModalMode.set(null);
    visited = [];
    tips = 0;
    writing = [];
    const sessions: WritingSessions = {
      stop: (id) => void writing.push(`stop ${id}`),
      log: (id) => void writing.push(`log ${id}`),
      load: (id, isCurrent) => void writing.push(`load ${id} ${isCurrent()}`),
    };
    exported = [];
    const exportDeps = {
      ...bridgeExportDeps,
      saveDialog: async () => "/tmp/out.md",
      invoke: async <T,>(name: string, a?: Record<string, unknown>) => {
        exported.push([name, a, stored.s1]);
        return { path: "/tmp/out.md" } as T;
      },
      toast: () => {},
      usage: async () => {},
    };
    session = new PageSession({ bookId: () => book.loadedId, toast: () => {} });
    book = new PageBook({ session, navigate: (p) => visited.push(p), offerTip: () => tips++, sessions, exportDeps });
    session.follow();
  });

  afterEach(() => {
    book.destroy();
    session.close(book.loadedId);
    vi.useRealTimers();
  });

  it("opens on the lowest-positioned section and shows the book's figures", async () => {
    vi.useFakeTimers();
    await book.open("one");
    await vi.advanceTimersByTimeAsync(0);
    expect(get(activeNodeId)).toBe("s1");
    expect(get(editorContent)).toBe(doc("s1 text"));
    expect([get(book.loadedBookId), get(book.headerTitle), get(treeBookId), get(currentBook)?.id]).toEqual(["one", "One", "one", "one"]);
    expect([get(lastBackupAt), get(book.trashCount)]).toEqual(["2026-03-01T10:00:00.000Z", 3]);
    expect(writing).toEqual(["load one true"]);
    expect(get(book.pulsingNodeId)).toBe("s1");
    await vi.advanceTimersByTimeAsync(PULSE_MS);
    expect(get(book.pulsingNodeId)).toBeNull();
  });

  it("says its nodes are read only once the book's list has come", async () => {
    let answer: (list: NodeRecord[]) => void = () => {};
    fake.answers.set("get_nodes", () => new Promise<NodeRecord[]>((r) => (answer = r)));
    const opening = book.open("two");
    await flush();
    // An empty list before the answer is no empty book: nothing offers to add its first section.
    expect([get(nodes), get(book.nodesRead)]).toEqual([[], false]);
    answer(trees.two);
    await opening;
    expect(get(book.nodesRead)).toBe(true);
  });

  it("shows the times of the book it opens, none when that book has none", async () => {
    fake.answers.set("get_backup_list", (a) => ((a as { bookId: string }).bookId === "one" ? [{ created_at: "2026-03-01T10:00:00.000Z" }] : []));
    await book.open("one");
    await flush();
    lastSavedAt.set("2026-03-01T11:00:00.000Z");
    expect(get(lastBackupAt)).toBe("2026-03-01T10:00:00.000Z");
    await book.open("two");
    await flush();
    expect([get(lastSavedAt), get(lastBackupAt)]).toEqual([null, null]);
  });

  it.each([
    ["s2", "s2"],
    // A choice from another book gives way to this book's first section.
    ["t1", "s1"],
  ])("a section chosen before (%s) opens %s", async (before, opened) => {
    activeNodeId.set(before);
    await book.open("one");
    await flush();
    expect(get(activeNodeId)).toBe(opened);
    expect(get(editorContent)).toBe(stored[opened]);
  });

  it("an empty book opens nothing", async () => {
    trees.one = [];
    activeNodeId.set("s1");
    await book.open("one");
    expect(get(activeNodeId)).toBeNull();
  });

  it("switching books stores the open text into the book it belongs to and ends its writing session", async () => {
    await book.open("one");
    await flush();
    editorContent.set(doc("s1, edited"));
    await book.open("two");
    await flush();
    expect(stored.s1).toBe(doc("s1, edited"));
    expect(args("touch_book")[0]).toMatchObject({ id: "one" });
    expect(writing).toEqual(["load one true", "stop one", "load two true"]);
    expect(get(activeNodeId)).toBe("t1");
    expect(get(book.headerTitle)).toBe("Two");
  });

  it.each([
    [new Set<string>(), ["/"], ""],
    [new Set(["one"]), [], "one"],
  ])("a locked book with the unlocked %j goes to %j", async (unlocked, went, loadedId) => {
    books.one.is_locked = true;
    unlockedBooks.set(unlocked);
    await book.open("one");
    expect(visited).toEqual(went);
    expect(book.loadedId).toBe(loadedId);
    expect(get(currentBook)?.id ?? null).toBe(loadedId || null);
  });

  it.each([
    ["one", 1, null],
    ["another", 0, "another"],
  ])("a book just created as %s offers the tip %d times", async (created, offered, left) => {
    sessionStorage.setItem(NEW_BOOK_KEY, created);
    await book.open("one");
    expect(tips).toBe(offered);
    expect(sessionStorage.getItem(NEW_BOOK_KEY)).toBe(left);
  });

  it("reads the trash count again when a panel raises the revision", async () => {
    await book.open("one");
    await flush();
    fake.answers.set("get_trash", [{}]);
    trashRevision.update((n) => n + 1);
    await flush();
    expect(get(book.trashCount)).toBe(1);
  });

  it("trashing a chapter stores the edits of its open section first", async () => {
    await book.open("one");
    await flush();
    editorContent.set(doc("s1, last edit"));
    expect(await book.deleteFromDialog({ id: "c1" })).toBe(true);
    const order = fake.namesCalled("invoke");
    expect(order.indexOf("save_content")).toBeLessThan(order.indexOf("delete_node"));
    expect(stored.s1).toBe(doc("s1, last edit"));
  });

  it.each([
    ["add", (b: PageBook) => b.addFromDialog({ type: "chapter", parentId: "p1", title: "New", subtype: null }), "add_node"],
    ["rename", (b: PageBook) => b.renameFromDialog({ id: "c1", title: "Renamed", subtype: null }), "rename_node"],
    ["delete", (b: PageBook) => b.deleteFromDialog({ id: "c1" }), "delete_node"],
  ] as const)("the dialog's %s closes it, and leaves it open when the store refuses", async (mode, run, command) => {
    await book.open("one");
    await flush();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    structureModalMode.set(mode);
    fake.answers.set(command, new Error("database is locked"));
    expect(await run(book)).toBe(false);
    expect(get(structureModalMode)).toBe(mode);
    fake.answers.set(command, command === "delete_node" ? ["c1"] : null);
    expect(await run(book)).toBe(true);
    expect(get(structureModalMode)).toBeNull();
    error.mockRestore();
  });

  it.each([
    // collapsed flags of the part and the chapter → what collapse all sets
    [[false, true], true],
    [[true, false], true],
    [[true, true], false],
  ])("with collapsed %j, collapse all sets %s on every part and chapter", async (flags, collapse) => {
    await book.open("one");
    await flush();
    nodes.update((l) => l.map((n) => (n.id === "p1" ? { ...n, collapsed: flags[0] } : n.id === "c1" ? { ...n, collapsed: flags[1] } : n)));
    expect(anyExpanded(get(nodes))).toBe(collapse);
    book.collapseAll();
    expect(args("set_collapsed")).toEqual([
      { id: "p1", collapsed: collapse },
      { id: "c1", collapsed: collapse },
    ]);
    expect(get(nodes).filter((n) => n.type !== "section").map((n) => n.collapsed)).toEqual([collapse, collapse]);
  });

  it.each([
    [null, ["part Part 1", "chapter Chapter 1", "section Section 1"]],
    [JSON.stringify({ structure: "chapter_section" }), ["chapter Chapter 1", "section Section 1"]],
  ])("an empty book with the settings %s gets %j", async (settings, added) => {
    trees.one = [];
    books.one.settings_json = settings;
    await book.open("one");
    await book.addFirstSection();
    expect(args("add_node").map((a) => `${a.nodeType} ${a.title}`)).toEqual(added);
    const [first, ...rest] = args("add_node");
    expect(first.parentId).toBeNull();
    rest.forEach((a, i) => expect(a.parentId).toBe(args("add_node")[i].id));
  });

  it("an export stores the open section once the file is chosen, then runs the format's command", async () => {
    await book.open("one");
    await flush();
    editorContent.set(doc("s1 before export"));
    await book.runExport("md");
    expect(exported).toEqual([["export_book", { bookId: "one", format: "md", outputPath: "/tmp/out.md" }, doc("s1 before export")]]);
  });

  it("a layout change the store refuses is told to the writer, and the book stays as it was", async () => {
    const toasts: Array<[string, string | undefined]> = [];
    book.destroy();
    book = new PageBook({ session, navigate: () => {}, offerTip: () => {}, toast: (m, t) => void toasts.push([m, t]) });
    books.one.settings_json = JSON.stringify({ marginTop: 20 });
    await book.open("one");
    await flush();
    fake.answers.set("save_book_settings", new Error("database is locked"));
    await book.updateSettingsKeys({ marginTop: 25 });
    expect(toasts).toEqual([["The page layout could not be saved: database is locked", "error"]]);
    expect(get(currentBook)?.settings_json).toBe(JSON.stringify({ marginTop: 20 }));
  });

  it("a layout change the store takes shows the book as stored, without a word", async () => {
    const toasts: string[] = [];
    book.destroy();
    book = new PageBook({ session, navigate: () => {}, offerTip: () => {}, toast: (m) => void toasts.push(m) });
    await book.open("one");
    await flush();
    fake.answers.set("save_book_settings", (a) => {
      books.one.settings_json = (a as { settingsJson: string }).settingsJson;
      return null;
    });
    await book.updateSettingsKeys({ marginTop: 25 });
    expect(toasts).toEqual([]);
    expect(JSON.parse(get(currentBook)?.settings_json ?? "{}")).toEqual({ marginTop: 25 });
  });
});
