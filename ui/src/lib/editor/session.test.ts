import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, type FakeChannel } from "../testing/fakes";
import { docText, nodeRecord, sectionTexts } from "../testing/editorFakes";
import { currentBook, nodes, type Book } from "../stores/books";
import {
  editorContent,
  editorEditable,
  editorEdits,
  editorTextContent,
  publishEditorContent,
  registerEditorFlush,
  saveStatus,
  unsavedSections,
  wordCount,
} from "../stores/editor";
import { EditorSession, firstSection, type ReadOnlyReason } from "./session";

const node = nodeRecord;

const doc = docText;

describe("the open section's session", () => {
  let fake: FakeChannel;
  let stored: Record<string, string>;
  let session: EditorSession;
  let readOnly: ReadOnlyReason[];
  let refused: string[];
  let tooLarge: Array<[string, number]>;
  const saves = () => fake.calls.filter((c) => c.name === "save_content").map((c) => c.args as { nodeId: string; content: string });

  beforeEach(() => {
    vi.useFakeTimers();
    stored = { a: doc("alpha"), b: doc("beta") };
    fake = installFakeChannel({
      ...sectionTexts(stored),
      rename_node: null,
    });
    nodes.set([node("a", "section", 0), node("b", "section", 1), node("p", "part", 2)]);
    currentBook.set({ id: "book", daily_word_goal: 0 } as Book);
    readOnly = [];
    refused = [];
    tooLarge = [];
    session = new EditorSession(
      { readOnly: (r) => readOnly.push(r), refused: (id) => refused.push(id), tooLarge: (id, n) => tooLarge.push([id, n]), loaded: () => {} },
      () => "book",
    );
  });

  afterEach(() => {
    session.destroy();
    vi.useRealTimers();
  });

  it("loading writes nothing and a switch without edits writes nothing", async () => {
    await session.open("a");
    expect(get(editorContent)).toBe(doc("alpha"));
    await session.open("b");
    await vi.runAllTimersAsync();
    expect(saves()).toEqual([]);
  });

  it("an edit is saved 500 ms after the change, into the node it was made in", async () => {
    await session.open("a");
    editorContent.set(doc("alpha!"));
    expect(get(saveStatus)).toBe("unsaved");
    await vi.advanceTimersByTimeAsync(499);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runAllTimersAsync();
    expect(saves()).toEqual([expect.objectContaining({ nodeId: "a", content: doc("alpha!") })]);
    expect(get(saveStatus)).toBe("saved");
  });

  it("a slow answer for the previous section never lands in the next one", async () => {
    let releaseA: (v: string) => void = () => {};
    fake.answers.set("get_content", (args) => {
      const id = (args as { nodeId: string }).nodeId;
      if (id === "a") return new Promise<string>((r) => (releaseA = r));
      return stored[id];
    });
    const openingA = session.open("a");
    expect(get(editorEditable)).toBe(false);
    await session.open("b");
    expect(get(editorContent)).toBe(doc("beta"));
    releaseA(doc("alpha"));
    await openingA;
    expect(get(editorContent)).toBe(doc("beta"));
    editorContent.set(doc("beta two"));
    await vi.runAllTimersAsync();
    expect(saves()).toEqual([expect.objectContaining({ nodeId: "b", content: doc("beta two") })]);
    expect(stored.a).toBe(doc("alpha"));
  });

  it("the edit of the previous section is saved into it on a switch", async () => {
    await session.open("a");
    editorContent.set(doc("edited a"));
    await session.open("b");
    await vi.runAllTimersAsync();
    expect(stored.a).toBe(doc("edited a"));
    expect(stored.b).toBe(doc("beta"));
  });

  it("a section too large to load is never saved", async () => {
    stored.a = "x".repeat(3_000_000);
    await session.open("a");
    expect(tooLarge).toEqual([["a", 3_000_000]]);
    editorContent.set(doc(""));
    await session.open(null);
    await vi.runAllTimersAsync();
    expect(saves()).toEqual([]);
  });

  it("a document with an unknown node type is read-only and never saved", async () => {
    stored.a = '{"type":"doc","content":[{"type":"table","content":[]}]}';
    await session.open("a");
    expect(readOnly.at(-1)).toEqual({ kind: "unknown", detail: "table" });
    expect(get(editorEditable)).toBe(false);
    editorContent.set(doc(""));
    await session.saveOpen();
    await session.open("b");
    await vi.runAllTimersAsync();
    expect(saves()).toEqual([]);
    expect(stored.a).toContain("table");
  });

  it("a document the model cannot hold (text straight in the root) is read-only", async () => {
    stored.a = '{"type":"doc","content":[{"type":"text","text":"loose"}]}';
    await session.open("a");
    expect(readOnly.at(-1)?.kind).toBe("invalid");
    expect(get(editorEditable)).toBe(false);
  });

  it("saves of one node run one at a time and the newest text lands last", async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    fake.answers.set("save_content", (args) => {
      const a = args as { nodeId: string; content: string };
      order.push(a.content);
      if (order.length === 1) return new Promise((r) => (release = () => r(null))).then(() => (stored[a.nodeId] = a.content) && null);
      stored[a.nodeId] = a.content;
      return null;
    });
    await session.open("a");
    editorContent.set(doc("one"));
    const first = session.saveOpen();
    editorContent.set(doc("two"));
    const second = session.saveOpen();
    editorContent.set(doc("three"));
    const third = session.saveOpen();
    expect(order).toEqual([doc("one")]);
    release();
    await Promise.all([first, second, third]);
    expect(order).toEqual([doc("one"), doc("three")]);
    expect(stored.a).toBe(doc("three"));
  });

  it("an empty save the native side keeps from storing is reported as failed", async () => {
    fake.answers.set("save_content", null); // answers success, stores nothing
    await session.open("a");
    editorContent.set(JSON.stringify({ type: "doc", content: [{ type: "paragraph", attrs: { indent: null } }] }));
    wordCount.set(0);
    await session.saveOpen();
    expect(get(saveStatus)).toBe("failed");
    expect(refused).toEqual(["a"]);
  });

  it("a failed save is retried on the next switch, not by the 3-second check", async () => {
    fake.answers.set("save_content", new Error("disk full"));
    await session.open("a");
    editorContent.set(doc("keep me"));
    await session.saveOpen();
    expect(get(saveStatus)).toBe("failed");
    session.tick();
    expect(saves()).toHaveLength(1);
    fake.answers.set("save_content", null);
    await session.open("b");
    await vi.runAllTimersAsync();
    expect(saves()).toHaveLength(2);
    expect(saves()[1]).toEqual(expect.objectContaining({ nodeId: "a", content: doc("keep me") }));
  });

  it("a page the exports make from the book is never loaded for typing, so its stored text stays", async () => {
    stored.t = "<h1>Typed on the title page</h1>";
    nodes.set([...get(nodes), node("t", "section", 1, { zone: "front_matter", subtype: "title_page" })]);
    await session.open("t");
    expect(session.heldNode).toBeNull();
    expect(get(editorEditable)).toBe(false);
    editorContent.set(doc("stray"));
    await session.saveOpen();
    await session.open("a");
    await vi.runAllTimersAsync();
    expect(saves()).toEqual([]);
    expect(stored.t).toBe("<h1>Typed on the title page</h1>");
  });

  describe("a failed save is kept and retried until it is stored", () => {
    // Each case: how many saves of "a" fail, and whether the writer has switched to "b" (within
    // the autosave delay) or is closing the window when they do.
    it.each([
      { name: "fails once while open", failures: 1, switchTo: null, close: false },
      { name: "fails once after the switch", failures: 1, switchTo: "b", close: false },
      { name: "fails twice after the switch", failures: 2, switchTo: "b", close: false },
      { name: "fails at close", failures: 2, switchTo: null, close: true },
      { name: "fails at close after the switch", failures: 3, switchTo: "b", close: true },
    ])("$name", async ({ failures, switchTo, close }) => {
      let left = failures;
      fake.answers.set("save_content", (args) => {
        const a = args as { nodeId: string; content: string };
        if (a.nodeId === "a" && left-- > 0) return new Error("disk full");
        stored[a.nodeId] = a.content;
        return null;
      });
      const statuses: string[] = [];
      const named: string[][] = [];
      const stopStatus = saveStatus.subscribe((v) => statuses.push(v));
      const stopNamed = unsavedSections.subscribe((v) => named.push(v));
      await session.open("a");
      editorContent.set(doc("typed into a"));
      if (switchTo) await session.open(switchTo);
      if (close) {
        // Each try at closing stores what it can and names what it could not.
        let notStored = await session.storeAll();
        let tries = 1;
        for (; notStored.length > 0; tries++) {
          expect(notStored).toEqual(["a"]);
          notStored = await session.storeAll();
        }
        // The first try said the section was not stored; a later one stored it.
        expect(tries).toBeGreaterThan(1);
      }
      await vi.advanceTimersByTimeAsync(60_000);
      stopStatus();
      stopNamed();

      expect(stored.a).toBe(doc("typed into a"));
      expect(saves().filter((c) => c.nodeId === "a")).toHaveLength(failures + 1);
      // Meanwhile the status bar said which section was not saved; in the end nothing is left.
      expect(named).toContainEqual(["a"]);
      expect(named.at(-1)).toEqual([]);
      if (!switchTo) expect(statuses).toContain("failed");
      expect(get(saveStatus)).toBe("saved");
      expect(session.unstoredNodes).toEqual([]);
    });

    it("reopening a section whose save failed shows the text typed, and saves it", async () => {
      let failing = true;
      fake.answers.set("save_content", (args) => {
        const a = args as { nodeId: string; content: string };
        if (failing) return new Error("locked");
        stored[a.nodeId] = a.content;
        return null;
      });
      await session.open("a");
      editorContent.set(doc("not stored yet"));
      await session.open("b");
      await vi.advanceTimersByTimeAsync(100);
      expect(get(unsavedSections)).toEqual(["a"]);
      await session.open("a");
      expect(get(editorContent)).toBe(doc("not stored yet"));
      expect(get(saveStatus)).toBe("failed");
      editorContent.set(doc("not stored yet, and more"));
      failing = false;
      await vi.advanceTimersByTimeAsync(60_000);
      expect(stored.a).toBe(doc("not stored yet, and more"));
      expect(get(unsavedSections)).toEqual([]);
      expect(get(saveStatus)).toBe("saved");
    });

    it("a section discarded on purpose is not retried", async () => {
      fake.answers.set("save_content", new Error("disk full"));
      await session.open("a");
      editorContent.set(doc("gone"));
      await session.saveOpen();
      expect(session.unstoredNodes).toEqual(["a"]);
      session.discard();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(saves()).toHaveLength(1);
      expect(get(unsavedSections)).toEqual([]);
    });
  });

  describe("with an editor that publishes its text after a pause", () => {
    // Stands in for the writing surface: a change is reported at once, its text only later.
    let text = "";
    let pending = false;
    let unregister: () => void = () => {};
    let scopes: (string | undefined)[] = [];
    const flush = (scope?: string) => {
      scopes.push(scope);
      if (!pending) return;
      pending = false;
      publishEditorContent(doc(text));
      wordCount.set(text.split(" ").filter(Boolean).length);
      editorTextContent.set(text);
    };
    const type = (more: string) => {
      text += more;
      pending = true;
      editorEdits.update((n) => n + 1);
    };

    beforeEach(() => {
      text = "alpha";
      pending = false;
      scopes = [];
      unregister = registerEditorFlush(flush);
    });
    afterEach(() => unregister());

    it("saves 500 ms after the last keystroke, though the text was published in between", async () => {
      await session.open("a");
      type(" one");
      expect(get(saveStatus)).toBe("unsaved");
      await vi.advanceTimersByTimeAsync(300);
      type(" two");
      await vi.advanceTimersByTimeAsync(250);
      flush(); // the editor's own publish, 250 ms after the keystroke
      await vi.advanceTimersByTimeAsync(249);
      expect(saves()).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      await vi.runAllTimersAsync();
      expect(saves()).toEqual([expect.objectContaining({ nodeId: "a", content: doc("alpha one two") })]);
      expect(fake.calls.find((c) => c.name === "save_content")?.args).toEqual(expect.objectContaining({ wordCount: 3 }));
    });

    it("a switch right after a keystroke stores it in the section it was typed in", async () => {
      await session.open("a");
      type("!");
      await session.open("b");
      await vi.runAllTimersAsync();
      expect(saves()).toEqual([expect.objectContaining({ nodeId: "a", content: doc("alpha!") })]);
      expect(stored.b).toBe(doc("beta"));
    });

    it("the 3-second check stores text that was never published", async () => {
      await session.open("a");
      type(" more");
      session.tick();
      await vi.runAllTimersAsync();
      expect(saves()).toEqual([expect.objectContaining({ nodeId: "a", content: doc("alpha more") })]);
      // A save needs the text only; the mirrors wait for a pause in the typing.
      expect(scopes).toEqual(["content"]);
    });

    it("a mirror read once is brought up to date first", async () => {
      await session.open("a");
      type(" read");
      expect(get(editorTextContent)).toBe("alpha read");
    });
  });

  it("renames of one node go out in order, the newest last", async () => {
    let release: () => void = () => {};
    const titles: string[] = [];
    fake.answers.set("rename_node", (args) => {
      titles.push((args as { title: string }).title);
      return titles.length === 1 ? new Promise((r) => (release = () => r(null))) : null;
    });
    const a = session.rename("a", "T1");
    void session.rename("a", "T2");
    const c = session.rename("a", "T3");
    release();
    await Promise.all([a, c]);
    expect(titles).toEqual(["T1", "T3"]);
    expect(get(nodes).find((n) => n.id === "a")?.title).toBe("T3");
  });
});

describe("the section a book opens on", () => {
  it("is the lowest-positioned section of any zone, ties in list order", () => {
    const list = [node("c1", "chapter", 0), node("s2", "section", 3), node("fm", "section", 1, { zone: "front_matter" }), node("s1", "section", 1)];
    expect(firstSection(list)?.id).toBe("fm");
    expect(firstSection([node("p", "part", 0)])).toBeNull();
  });

  it("is a page that takes text before a title page, half title or contents the exports make", () => {
    const title = node("tp", "section", 0, { zone: "front_matter", subtype: "title_page" });
    const toc = node("toc", "section", 1, { zone: "front_matter", subtype: "toc" });
    const opening = node("op", "section", 0);
    expect(firstSection([title, toc, opening])?.id).toBe("op");
    expect(firstSection([title, node("ded", "section", 2, { zone: "front_matter", subtype: "dedication" }), opening])?.id).toBe("op");
    expect(firstSection([toc, title])?.id).toBe("tp");
  });
});
