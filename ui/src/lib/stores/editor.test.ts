import { afterEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { activeNodeId, currentBook, nodes, type Book, type NodeRecord } from "./books";
import { pageState, wordCount } from "./editor";
import { wordsPerPage } from "../editor/pageEstimate";

const node = (id: string, type: NodeRecord["type"], parent_id: string | null, position: number, word_count = 0): NodeRecord =>
  ({ id, type, title: id, parent_id, position, collapsed: false, word_count, zone: "body", book_id: "b" }) as unknown as NodeRecord;

afterEach(() => {
  nodes.set([]);
  activeNodeId.set(null);
  wordCount.set(0);
  currentBook.set(null);
});

describe("pageState", () => {
  const perPage = wordsPerPage(null);

  it("counts the open section's typed words and follows every change of the nodes", () => {
    currentBook.set({ id: "b", settings_json: null } as unknown as Book);
    nodes.set([node("p", "part", null, 0), node("c", "chapter", "p", 0), node("s1", "section", "c", 0, perPage * 2), node("s2", "section", "c", 1, 0)]);
    activeNodeId.set("s2");
    wordCount.set(perPage * 3);
    expect(get(pageState)).toMatchObject({ totalPages: 5, sectionStartPage: 3, sectionPages: 3, partRanges: { p: { start: 1, end: 5 } } });

    // Typing on: only the open section's pages change.
    wordCount.set(perPage * 4);
    expect(get(pageState)).toMatchObject({ totalPages: 6, sectionStartPage: 3, sectionPages: 4 });

    // The first section grows in the store (a save elsewhere): the open one starts later.
    nodes.update((list) => list.map((n) => (n.id === "s1" ? { ...n, word_count: perPage * 5 } : n)));
    expect(get(pageState)).toMatchObject({ totalPages: 9, sectionStartPage: 6 });

    // A section moved before the first one.
    nodes.update((list) => list.map((n) => (n.id === "s2" ? { ...n, position: -1 } : n)));
    expect(get(pageState)).toMatchObject({ totalPages: 9, sectionStartPage: 1 });
  });

  it("follows the book's structure when its settings change", () => {
    currentBook.set({ id: "b", settings_json: null } as unknown as Book);
    nodes.set([node("p", "part", null, 0), node("c", "chapter", "p", 0), node("s", "section", "c", 0, perPage)]);
    expect(get(pageState).partRanges).toHaveProperty("p");
    currentBook.set({ id: "b", settings_json: JSON.stringify({ structure: "chapter_section" }) } as unknown as Book);
    expect(get(pageState).partRanges).toEqual({});
    expect(get(pageState).totalPages).toBe(1);
  });
});
