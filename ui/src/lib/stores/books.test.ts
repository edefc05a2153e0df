import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage } from "../testing/fakes";
import {
  BookSetupIncomplete,
  books,
  buildBodyTree,
  confirmImport,
  createBook,
  createBookFromTemplate,
  createJournal,
  currentBook,
  deleteBookForever,
  duplicateBook,
  finishBookSetup,
  loadBooks,
  persistedNumber,
  saveMasterContext,
  showTreeToast,
  trashBook,
  treeToast,
  type Book,
  type NodeRecord,
} from "./books";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

function book(id: string, extra: Partial<Book> = {}): Book {
  return {
    id,
    title: `Book ${id}`,
    author: "",
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
    word_goal: 0,
    daily_word_goal: 0,
    cover_color: "#c8a96e",
    master_context: "",
    settings_json: null,
    cover_front_path: null,
    cover_back_path: null,
    blurb: null,
    author_bio: null,
    spine_color: null,
    language: null,
    book_type: "novel",
    is_locked: false,
    ...extra,
  };
}

function argsOf(fake: ReturnType<typeof installFakeChannel>, name: string) {
  return fake.calls.filter((c) => c.name === name).map((c) => c.args as Record<string, unknown>);
}

beforeEach(async () => {
  installFakeChannel({ get_books: [] });
  await loadBooks();
});

describe("book list", () => {
  it("loadBooks replaces the list with the answer", async () => {
    installFakeChannel({ get_books: [book("a"), book("b")] });
    await expect(loadBooks()).resolves.toHaveLength(2);
    expect(get(books).map((b) => b.id)).toEqual(["a", "b"]);
  });

  it("passes a failed load to the caller and keeps the list", async () => {
    installFakeChannel({ get_books: [book("a")] });
    await loadBooks();
    installFakeChannel({ get_books: new Error("database not initialized") });
    await expect(loadBooks()).rejects.toBe("database not initialized");
    expect(get(books).map((b) => b.id)).toEqual(["a"]);
  });

  it("creates a fresh book with its structure and puts a local record first", async () => {
    installFakeChannel({ get_books: [book("old")] });
    await loadBooks();
    const fake = installFakeChannel({ create_book: null, save_book_settings: null });
    const id = await createBook({ title: "Novel", author: "Ann", wordGoal: 80000, dailyGoal: null, structure: "chapter_section" });
    expect(id).toMatch(UUID);
    const [create] = argsOf(fake, "create_book");
    expect(create).toEqual({ id, title: "Novel", author: "Ann", now: expect.stringMatching(ISO), coverColor: "#c8a96e", wordGoal: 80000, dailyWordGoal: null });
    expect(argsOf(fake, "save_book_settings")).toEqual([
      { id, title: null, author: null, wordGoal: null, dailyWordGoal: null, settingsJson: '{"structure":"chapter_section"}', language: null },
    ]);
    const [first, second] = get(books);
    expect(second.id).toBe("old");
    expect(first).toEqual({
      id,
      title: "Novel",
      author: "Ann",
      created_at: create.now,
      updated_at: create.now,
      word_goal: 80000,
      daily_word_goal: 0,
      cover_color: "#c8a96e",
      master_context: "",
      settings_json: '{"structure":"chapter_section"}',
      cover_front_path: null,
      cover_back_path: null,
      blurb: null,
      author_bio: null,
      spine_color: null,
      language: null,
      book_type: "novel",
      is_locked: false,
    });
  });

  it("defaults the structure to parts, chapters and sections", async () => {
    const fake = installFakeChannel({ create_book: null, save_book_settings: null });
    await createBook({ title: "T", author: "", wordGoal: null, dailyGoal: null });
    expect(argsOf(fake, "save_book_settings")[0].settingsJson).toBe('{"structure":"part_chapter_section"}');
  });

  it("a failed create step sends no settings and adds nothing", async () => {
    const fake = installFakeChannel({ create_book: new Error("UNIQUE constraint failed"), save_book_settings: null });
    await expect(createBook({ title: "T", author: "", wordGoal: null, dailyGoal: null })).rejects.toBe("UNIQUE constraint failed");
    expect(fake.namesCalled()).toEqual(["create_book"]);
    expect(get(books)).toEqual([]);
  });

  it("a failed structure step reports the book it made, and finishing it creates no second book", async () => {
    const fake = installFakeChannel({ create_book: null, save_book_settings: new Error("disk I/O error") });
    const error = await createBook({ title: "T", author: "", wordGoal: null, dailyGoal: null, structure: "chapter_section" }).catch((e) => e);
    expect(error).toBeInstanceOf(BookSetupIncomplete);
    expect(error.message).toBe("disk I/O error");
    const id = argsOf(fake, "create_book")[0].id;
    expect(error.bookId).toBe(id);
    expect(get(books).map((b) => b.id)).toEqual([id]);

    fake.answers.set("save_book_settings", null);
    await expect(finishBookSetup(id as string, { title: "T2", author: "Bo", wordGoal: 5, dailyGoal: null, structure: "chapter_section" })).resolves.toBe(id);
    expect(argsOf(fake, "create_book")).toHaveLength(1);
    expect(argsOf(fake, "save_book_settings")[1]).toEqual({
      id,
      title: "T2",
      author: "Bo",
      wordGoal: 5,
      dailyWordGoal: null,
      settingsJson: '{"structure":"chapter_section"}',
      language: null,
    });
    expect(get(books)).toHaveLength(1);
    expect(get(books)[0]).toMatchObject({ id, title: "T2", author: "Bo", word_goal: 5, settings_json: '{"structure":"chapter_section"}' });
  });

  it("creates from a template with null goals and no settings", async () => {
    const fake = installFakeChannel({ create_book_from_template: null });
    const id = await createBookFromTemplate("Saga", "Ann", "novel_three_act");
    expect(argsOf(fake, "create_book_from_template")).toEqual([
      { bookId: id, title: "Saga", author: "Ann", now: expect.stringMatching(ISO), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null, templateId: "novel_three_act" },
    ]);
    expect(get(books)[0]).toMatchObject({ id, word_goal: 0, daily_word_goal: 0, settings_json: null, book_type: "novel" });
  });

  it.each([
    ["secret", true, "secret"],
    [null, false, null],
    ["", false, null],
  ])("creates a journal with password %j (locked: %s)", async (password, locked, sent) => {
    const fake = installFakeChannel({ create_journal_book: null });
    const id = await createJournal("Diary", "", password);
    expect(argsOf(fake, "create_journal_book")).toEqual([{ id, title: "Diary", author: "", now: expect.stringMatching(ISO), coverColor: "#6b7c6e", password: sent }]);
    expect(get(books)[0]).toMatchObject({ id, book_type: "journal", is_locked: locked, cover_color: "#6b7c6e", word_goal: null, daily_word_goal: null });
  });

  it.each(["    ", " \t "])("refuses the journal password %j that is blank after trimming", async (password) => {
    const fake = installFakeChannel({ create_journal_book: null });
    await expect(createJournal("Diary", "", password)).rejects.toBe("Password cannot be blank.");
    expect(fake.calls).toEqual([]);
  });

  it("confirms an import and records the reply", async () => {
    const preview = { file_path: "/x.md", title: "X", part_count: 0, chapter_count: 1, section_count: 1, word_count: 3, structure: [] };
    const fake = installFakeChannel({ confirm_import: { book_id: "imp", title: "Imported" } });
    await expect(confirmImport(preview, "Imported", "Ann")).resolves.toEqual({ book_id: "imp", title: "Imported" });
    expect(argsOf(fake, "confirm_import")).toEqual([{ preview, title: "Imported", author: "Ann" }]);
    expect(get(books)[0]).toMatchObject({ id: "imp", title: "Imported", author: "Ann", cover_color: "#c8a96e", book_type: "novel" });
  });

  it("trash and permanent deletion remove the book from the list only when the command succeeds", async () => {
    installFakeChannel({ get_books: [book("a"), book("b"), book("c")] });
    await loadBooks();
    const fake = installFakeChannel({ delete_book: null, delete_book_permanent: new Error("Confirmed title does not match book title") });
    await trashBook("a");
    await expect(deleteBookForever("b", "book b")).rejects.toBe("Confirmed title does not match book title");
    expect(get(books).map((b) => b.id)).toEqual(["b", "c"]);
    fake.answers.set("delete_book_permanent", null);
    await deleteBookForever("b", "Book b");
    expect(argsOf(fake, "delete_book_permanent")[1]).toEqual({ id: "b", confirmedTitle: "Book b" });
    expect(get(books).map((b) => b.id)).toEqual(["c"]);
  });

  it("puts a duplicate first as returned", async () => {
    installFakeChannel({ get_books: [book("a")] });
    await loadBooks();
    const copy = book("copy", { title: "Book a (Copy)" });
    const fake = installFakeChannel({ duplicate_book: copy });
    await expect(duplicateBook("a")).resolves.toEqual(copy);
    const [args] = argsOf(fake, "duplicate_book");
    expect(args.id).toBe("a");
    expect(args.newId).toMatch(UUID);
    expect(args.now).toMatch(ISO);
    expect(get(books).map((b) => b.id)).toEqual(["copy", "a"]);
  });

  it("saves the master context into the open book and the list", async () => {
    installFakeChannel({ get_books: [book("a"), book("b")] });
    await loadBooks();
    currentBook.set(book("a"));
    installFakeChannel({ update_master_context: null });
    await saveMasterContext("a", "Tone: dry");
    expect(get(currentBook)?.master_context).toBe("Tone: dry");
    expect(get(books).find((b) => b.id === "a")?.master_context).toBe("Tone: dry");
    expect(get(books).find((b) => b.id === "b")?.master_context).toBe("");
    currentBook.set(null);
  });
});

describe("timed stores", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("the tree toast clears 3 s after the last call", () => {
    showTreeToast("Moved");
    vi.advanceTimersByTime(2000);
    showTreeToast("Renamed");
    vi.advanceTimersByTime(2000);
    expect(get(treeToast)).toBe("Renamed");
    vi.advanceTimersByTime(1000);
    expect(get(treeToast)).toBe("");
  });

  it.each([
    [null, 268],
    ["300", 300],
    ["abc", 268],
    ["", 268],
    ["412px", 412],
  ])("a persisted number read from %j starts at %d", (stored, expected) => {
    const { local } = installMemoryStorage();
    if (stored !== null) local.setItem("ui_test_width", stored);
    expect(get(persistedNumber("ui_test_width", 268))).toBe(expected);
  });

  it("a persisted number writes once, 100 ms after a burst of changes", () => {
    const { local } = installMemoryStorage();
    const store = persistedNumber("ui_test_width", 268);
    const writes = vi.spyOn(local, "setItem");
    store.set(280);
    vi.advanceTimersByTime(60);
    store.set(290);
    store.set(300);
    vi.advanceTimersByTime(99);
    expect(writes).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(writes).toHaveBeenCalledTimes(1);
    expect(local.getItem("ui_test_width")).toBe("300");
  });
});

describe("buildBodyTree", () => {
  let seq = 0;
  const node = (id: string, type: NodeRecord["type"], parent: string | null, position: number, zone?: string | null): NodeRecord => ({
    id,
    type,
    title: id,
    parent_id: parent,
    position,
    collapsed: false,
    word_goal: null,
    word_count: seq++,
    created_at: "",
    updated_at: "",
    ...(zone === undefined ? {} : { zone }),
  });
  const shape = (tree: ReturnType<typeof buildBodyTree>): unknown => tree.map((n) => (n.children.length ? { [n.id]: shape(n.children) } : n.id));

  const book = [
    node("p2", "part", null, 1),
    node("c2", "chapter", "p1", 1, "body"),
    node("p1", "part", null, 0, null),
    node("c1", "chapter", "p1", 0),
    node("s2", "section", "c1", 1),
    node("s1", "section", "c1", 0),
    node("c3", "chapter", "p2", 0),
    node("fm", "section", null, 0, "front_matter"),
    node("bm", "section", null, 2, "back_matter"),
    node("fm-child", "section", "fm", 5, "body"),
  ];

  it("nests the body zone by parent and orders every level by position", () => {
    // A body node under a front-matter page has no kept parent, so it is a root.
    expect(shape(buildBodyTree(book, "part_chapter_section"))).toEqual([{ p1: [{ c1: ["s1", "s2"] }, "c2"] }, { p2: ["c3"] }, "fm-child"]);
  });

  it("with chapter_section replaces root parts by their chapters, in order", () => {
    expect(shape(buildBodyTree(book, "chapter_section"))).toEqual([{ c1: ["s1", "s2"] }, "c2", "c3", "fm-child"]);
  });

  it("keeps other roots where they stand when parts give way", () => {
    const list = [node("a", "chapter", null, 0), node("p", "part", null, 1), node("pc1", "chapter", "p", 0), node("pc2", "chapter", "p", 1), node("z", "chapter", null, 2)];
    expect(shape(buildBodyTree(list, "chapter_section"))).toEqual(["a", "pc1", "pc2", "z"]);
  });

  it.each([null, undefined, "anything"])("treats the structure %j as parts, chapters and sections", (structure) => {
    expect(shape(buildBodyTree([node("p", "part", null, 0), node("c", "chapter", "p", 0)], structure))).toEqual([{ p: ["c"] }]);
  });

  it("leaves the records it was given untouched", () => {
    const list = [node("p", "part", null, 0), node("c", "chapter", "p", 0)];
    const copy = structuredClone(list);
    buildBodyTree(list, "part_chapter_section");
    expect(list).toEqual(copy);
  });

  it("keeps a node that names itself as parent", () => {
    expect(shape(buildBodyTree([node("x", "chapter", "x", 0)], "chapter_section"))).toEqual(["x"]);
  });
});
