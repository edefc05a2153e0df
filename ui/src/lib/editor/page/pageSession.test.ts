import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, type FakeChannel } from "../../testing/fakes";
import { docText, nodeRecord, sectionTexts, settle } from "../../testing/editorFakes";
import { activeLanguage } from "../../i18n";
import { challengeIssues } from "../../stores/ai";
import { activeNodeId, currentBook, nodes, pendingCursorOffset, type Book, type NodeRecord } from "../../stores/books";
import { challengeHighlights, editorContent, editorEditable, editorTitle, saveRequestCount, saveStatus, unsavedSections, wordCount } from "../../stores/editor";
import { closeBlocked, closeWithoutSaving } from "../../stores/layout";
import { isDestroyedEditorText, PageSession, TREE_WORDS_DELAY_MS } from "./pageSession";

const node = (id: string, type: NodeRecord["type"], position = 0) => nodeRecord(id, type, position, { title: `Title ${id}` });

const doc = docText;
const flush = () => settle(5);

describe("the open section on the page", () => {
  let fake: FakeChannel;
  let stored: Record<string, string>;
  let book: string | null;
  let toasts: Array<[string, string]>;
  let loaded: number;
  let session: PageSession;
  const names = () => fake.namesCalled("invoke");
  const saves = () => fake.calls.filter((c) => c.name === "save_content").map((c) => c.args as { nodeId: string; content: string });

  beforeEach(() => {
    activeLanguage.set("en");
    stored = { a: doc("alpha"), b: doc("beta") };
    fake = installFakeChannel({
      ...sectionTexts(stored),
      rename_node: null,
      clear_section_content: null,
      hold_close: null,
      ready_to_close: null,
    });
    activeNodeId.set(null);
    nodes.set([node("a", "section", 0), node("b", "section", 1), node("p", "part", 2)]);
    currentBook.set({ id: "book", daily_word_goal: 0 } as Book);
    closeBlocked.set(null);
    closeWithoutSaving.set(false);
    book = "book";
    toasts = [];
    loaded = 0;
    // Failed saves are logged; the tests look at what the writer sees instead.
    vi.spyOn(console, "error").mockImplementation(() => {});
    session = new PageSession({ bookId: () => book, loaded: () => loaded++, toast: (m, type) => void toasts.push([m, type ?? "info"]) });
    session.follow();
  });

  afterEach(async () => {
    vi.useRealTimers();
    session.close(book);
    await flush();
    vi.restoreAllMocks();
  });

  /** Opens `id` through the tree's choice and waits for its text. */
  async function choose(id: string | null) {
    activeNodeId.set(id);
    await flush();
  }

  it("opens the tree's choice, forgetting the library's resumed cursor and the last section's issues", async () => {
    pendingCursorOffset.set(120);
    challengeIssues.set([{ quote: "q" } as never]);
    challengeHighlights.set([{ quote: "q", type: "pacing" }]);
    await choose("a");
    expect(get(editorContent)).toBe(doc("alpha"));
    expect(get(editorTitle)).toBe("Title a");
    expect([get(pendingCursorOffset), get(challengeIssues), get(challengeHighlights)]).toEqual([-1, [], []]);
    expect(loaded).toBe(1);
  });

  it("follows no choice before a book is loaded", async () => {
    book = null;
    await choose("a");
    expect(names()).toEqual([]);
    expect(get(editorContent)).not.toBe(doc("alpha"));
  });

  it("switching saves the edited section before the next is read", async () => {
    await choose("a");
    editorContent.set(doc("alpha, edited"));
    await choose("b");
    expect(stored.a).toBe(doc("alpha, edited"));
    expect(names().indexOf("save_content")).toBeLessThan(names().lastIndexOf("get_content"));
    expect(get(editorContent)).toBe(doc("beta"));
  });

  it("renames the open section from the title field, once per new title", async () => {
    await choose("a");
    editorTitle.set("Title a");
    editorTitle.set("The Storm");
    await flush();
    expect(fake.calls.filter((c) => c.name === "rename_node").map((c) => (c.args as { title: string }).title)).toEqual(["The Storm"]);
    expect(get(nodes).find((n) => n.id === "a")?.title).toBe("The Storm");
  });

  it.each([
    [null, "success", "Saved ✓"],
    [new Error("disk full"), null, null],
  ])("the save command with a store answering %s shows %s", async (failure, type, text) => {
    await choose("a");
    if (failure) fake.answers.set("save_content", failure);
    editorContent.set(doc("typed"));
    saveRequestCount.update((n) => n + 1);
    await flush();
    expect(saves().map((s) => s.content)).toEqual([doc("typed")]);
    expect(toasts).toEqual(type ? [[text, type]] : []);
    expect(get(saveStatus)).toBe(failure ? "failed" : "saved");
  });

  it("the tree's word count follows the open section 3 s after the last change", async () => {
    await choose("a");
    vi.useFakeTimers();
    wordCount.set(41);
    await vi.advanceTimersByTimeAsync(TREE_WORDS_DELAY_MS - 10);
    wordCount.set(42);
    await vi.advanceTimersByTimeAsync(TREE_WORDS_DELAY_MS - 10);
    expect(get(nodes).find((n) => n.id === "a")?.word_count).toBe(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(get(nodes).find((n) => n.id === "a")?.word_count).toBe(42);
  });

  describe("before the window closes", () => {
    it("stores the open text", async () => {
      await choose("a");
      editorContent.set(doc("last words"));
      await session.beforeClose();
      expect(stored.a).toBe(doc("last words"));
      expect(get(closeBlocked)).toBeNull();
    });

    it.each(["", "<p></p>", "<p></p>\n"])("skips the editor's leftover %j and stores nothing", async (leftover) => {
      await choose("a");
      editorContent.set(doc("typed"));
      editorContent.set(leftover);
      const log = vi.spyOn(console, "log").mockImplementation(() => {});
      await session.beforeClose();
      expect(log).toHaveBeenCalledWith("[force-save] skipped — content is empty, editor likely destroyed");
      log.mockRestore();
      expect(saves()).toEqual([]);
    });

    it.each([
      [false, ["Title a"], true],
      [true, null, false],
    ])("a text that cannot be stored (writer chose to lose it: %s) holds the close: %j", async (lose, blocked, held) => {
      await choose("a");
      fake.answers.set("save_content", new Error("database is locked"));
      closeWithoutSaving.set(lose);
      editorContent.set(doc("kept on screen"));
        await session.beforeClose();
        expect(get(closeBlocked)).toEqual(blocked);
      expect(names().includes("hold_close")).toBe(held);
      expect(names().includes("ready_to_close")).toBe(!held);
      expect(get(editorContent)).toBe(doc("kept on screen"));
    });
  });

  it.each([
    [null, true, null],
    [new Error("database is locked"), false, "a"],
  ])("leaving the book with a store answering %s leaves: %s", async (failure, left, stillOpen) => {
    await choose("a");
    if (failure) fake.answers.set("save_content", failure);
    editorContent.set(doc("typed"));
    expect(await session.leave()).toBe(left);
    expect(get(activeNodeId)).toBe(stillOpen);
    expect(names().includes("persist_cursor_state")).toBe(left);
    expect(toasts).toEqual(left ? [] : [["Not saved: Title a", "error"]]);
  });

  describe("a section too large for the editor", () => {
    beforeEach(async () => {
      stored.a = "x".repeat(3_000_000);
      await choose("a");
    });

    it("is named with its size and never filled in", () => {
      expect(get(session.tooLarge)).toEqual({ id: "a", length: 3_000_000 });
      expect(get(editorContent)).toBe("");
    });

    it("is cleared into an empty, editable section", async () => {
      await session.clearTooLarge();
      expect(fake.calls.find((c) => c.name === "clear_section_content")?.args).toEqual({ nodeId: "a" });
      expect([get(session.tooLarge), get(editorContent), get(saveStatus), get(editorEditable)]).toEqual([null, "", "saved", true]);
    });

    it("stays when clearing fails, with the store's text as an error", async () => {
      fake.answers.set("clear_section_content", new Error("Node not found"));
      await session.clearTooLarge();
      expect(get(session.tooLarge)).toEqual({ id: "a", length: 3_000_000 });
      expect(toasts).toEqual([["Node not found", "error"]]);
    });

    it("is let go by the dialog's cancel, which opens nothing", () => {
      expect(session.dismissTooLarge()).toBe("a");
      expect([get(session.tooLarge), get(activeNodeId)]).toEqual([null, null]);
    });
  });

  it("stores the open text into its book when the page goes, and then follows nothing", async () => {
    await choose("a");
    editorContent.set(doc("unmounted"));
    session.close("book");
    await flush();
    expect(stored.a).toBe(doc("unmounted"));
    expect(fake.calls.find((c) => c.name === "touch_book")?.args).toMatchObject({ id: "book" });
    expect(get(unsavedSections)).toEqual([]);
    const before = names().length;
    await choose("b");
    expect(names().length).toBe(before);
  });
});

describe("the editor's leftover text", () => {
  it.each([
    ["", true],
    ["<p></p>", true],
    ["<p></p>\n", true],
    ["<p>a</p>", false],
    [doc(""), false],
  ])("%j is what a torn-down editor leaves: %s", (text, leftover) => {
    expect(isDestroyedEditorText(text)).toBe(leftover);
  });
});
