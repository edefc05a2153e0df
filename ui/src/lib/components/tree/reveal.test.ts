import { describe, expect, it } from "vitest";
import type { BodyTreeNode } from "../../stores/books";
import { drawnRows, nextSlice, readingOrder, SLICE_BUDGET_MS } from "./reveal";

const node = (id: string, children: BodyTreeNode[] = []): BodyTreeNode =>
  ({ id, type: children.length ? "chapter" : "section", title: id, parent_id: null, position: 0, collapsed: false, children }) as unknown as BodyTreeNode;

describe("readingOrder", () => {
  it("numbers a row before its children and its children before its next sibling", () => {
    const tree = [node("p1", [node("c1", [node("s1"), node("s2")]), node("c2")]), node("p2", [node("c3")])];
    expect([...readingOrder(tree)]).toEqual([
      ["p1", 0],
      ["c1", 1],
      ["s1", 2],
      ["s2", 3],
      ["c2", 4],
      ["p2", 5],
      ["c3", 6],
    ]);
  });

  it("counts a node reached twice once", () => {
    const shared = node("s");
    expect(readingOrder([node("a", [shared]), node("b", [shared])]).size).toBe(3);
  });
});

describe("drawnRows", () => {
  const tree = [node("p1", [node("c1", [node("s1"), node("s2")]), node("c2")]), node("p2", [node("c3")])];
  const order = readingOrder(tree);
  const chapters = tree[0].children;
  const sections = chapters[0].children;

  it.each([
    { limit: 1, top: ["p1"], chapters: [], sections: [] },
    { limit: 3, top: ["p1"], chapters: ["c1"], sections: ["s1"] },
    { limit: 5, top: ["p1"], chapters: ["c1", "c2"], sections: ["s1", "s2"] },
    { limit: 6, top: ["p1", "p2"], chapters: ["c1", "c2"], sections: ["s1", "s2"] },
  ])("with $limit rows drawn, each list shows the prefix in reading order", ({ limit, top, chapters: c, sections: s }) => {
    expect(drawnRows(tree, order, limit).map((n) => n.id)).toEqual(top);
    expect(drawnRows(chapters, order, limit).map((n) => n.id)).toEqual(c);
    expect(drawnRows(sections, order, limit).map((n) => n.id)).toEqual(s);
  });

  it("answers the list itself once the whole tree is drawn", () => {
    expect(drawnRows(chapters, order, order.size)).toBe(chapters);
  });
});

describe("nextSlice", () => {
  it.each([
    { rows: 100, ms: SLICE_BUDGET_MS, next: 100 },
    { rows: 100, ms: SLICE_BUDGET_MS * 2, next: 50 },
    { rows: 100, ms: SLICE_BUDGET_MS / 2, next: 200 },
    { rows: 100, ms: 0, next: 1000 },
    { rows: 100, ms: 600, next: 20 },
  ])("$rows rows in $ms ms make a slice of $next", ({ rows, ms, next }) => {
    expect(nextSlice(rows, ms)).toBe(next);
  });
});
