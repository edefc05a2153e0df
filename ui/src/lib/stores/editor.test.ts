import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import type { ResolvedLayout } from "../bridge/commands";
import { installFakeChannel, type FakeChannel } from "../testing/fakes";
import { activeNodeId, currentBook, nodes, type Book, type NodeRecord } from "./books";
import { bookLayout, pageState, resolvedLayout, wordCount } from "./editor";
import { wordsPerPage } from "../editor/pageEstimate";

/** The core's layout of a book (5.5 × 8.5 in, 12 pt, 1.3), as `get_resolved_layout` answers it. */
const LAYOUT = {
  trim_width: 5.5, trim_height: 8.5, margin_top: 0.75, margin_bottom: 0.75, margin_inside: 0.75, margin_outside: 0.6, gutter: 0.13,
  font_family: "Crimson Pro", font_size: 12, line_height: 1.3, first_line_indent: 0.2, paragraph_spacing: 0, header_style: "italic",
  header_rule: true, numbering_position: "footer-center", chapter_drop: 2, recto_chapter_start: true, heading_font: null,
  scene_break_style: "asterisks", scene_break_custom: "", structure: "part_chapter_section", toc_depth: "chapters", language: "en",
} satisfies ResolvedLayout;

const answered = () => new Promise((resolve) => setTimeout(resolve, 0));

let channel: FakeChannel;
beforeEach(() => {
  channel = installFakeChannel({ get_resolved_layout: LAYOUT });
});

const node = (id: string, type: NodeRecord["type"], parent_id: string | null, position: number, word_count = 0): NodeRecord =>
  ({ id, type, title: id, parent_id, position, collapsed: false, word_count, zone: "body", book_id: "b" }) as unknown as NodeRecord;

afterEach(() => {
  nodes.set([]);
  activeNodeId.set(null);
  wordCount.set(0);
  currentBook.set(null);
});

describe("pageState", () => {
  const perPage = wordsPerPage(LAYOUT);

  it("counts the open section's typed words and follows every change of the nodes", async () => {
    currentBook.set({ id: "b", settings_json: null } as unknown as Book);
    await answered();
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

  it("follows the book's structure when its settings change", async () => {
    currentBook.set({ id: "b", settings_json: null } as unknown as Book);
    await answered();
    nodes.set([node("p", "part", null, 0), node("c", "chapter", "p", 0), node("s", "section", "c", 0, perPage)]);
    expect(get(pageState).partRanges).toHaveProperty("p");
    currentBook.set({ id: "b", settings_json: JSON.stringify({ structure: "chapter_section" }) } as unknown as Book);
    expect(get(pageState).partRanges).toEqual({});
    expect(get(pageState).totalPages).toBe(1);
  });

  it("counts pages and draws the ruler on the core's layout, asked again only when the book or its settings change", async () => {
    currentBook.set({ id: "b", settings_json: null } as unknown as Book);
    nodes.set([node("c", "chapter", null, 0), node("s", "section", "c", 0, 1000)]);
    expect(get(pageState).totalPages).toBe(0);
    expect(get(bookLayout)).toBeNull();
    await answered();
    expect(perPage).toBe(294);
    expect(get(pageState).totalPages).toBe(4);
    expect(get(bookLayout)?.marginOuter).toBeCloseTo(15.24, 9);
    expect(channel.calls.filter((c) => c.name === "get_resolved_layout").map((c) => c.args)).toEqual([{ bookId: "b", presetId: null, typography: "fiction" }]);

    // A new record of the same book and settings (a save) asks nothing; new settings do.
    currentBook.set({ id: "b", settings_json: null, title: "again" } as unknown as Book);
    channel.answers.set("get_resolved_layout", { ...LAYOUT, margin_outside: 1 });
    currentBook.set({ id: "b", settings_json: JSON.stringify({ marginOuter: 25.4 }) } as unknown as Book);
    await answered();
    expect(channel.namesCalled("invoke").filter((n) => n === "get_resolved_layout")).toHaveLength(2);
    expect(get(resolvedLayout)?.margin_outside).toBe(1);
    expect(get(bookLayout)?.marginOuter).toBeCloseTo(25.4, 9);
  });
});
