import { describe, expect, it } from "vitest";
import { computePageState, dragRuler, rulerSettingsKeys, rulerTicks, wordsPerPage } from "./pageEstimate";
import { findInText, wrapIndex } from "./search";

describe("words per page", () => {
  it.each([
    [null, 343],
    ["not json", 343],
    [JSON.stringify({ trimSize: "a4", bodySize: "12", lineSpacing: "1.0" }), 890],
    [JSON.stringify({ trimSize: "a4", bodySize: "10", lineSpacing: "1.0" }), 1000],
    [JSON.stringify({ trimSize: "pocket", bodySize: "14", lineSpacing: "2.0" }), 68],
    [JSON.stringify({ trimSize: "custom", customWidth: 0, customHeight: 100 }), 343],
    [JSON.stringify({ marginInner: null, bodySize: "x" }), 343],
  ])("%s → %d", (settings, words) => expect(wordsPerPage(settings)).toBe(words));
});

describe("page ranges", () => {
  const sec = (id: string, words: number) => ({ id, type: "section", word_count: words, children: [] });
  it("a full page pushes the next section to page 2", () => {
    const s = computePageState([{ id: "c", type: "chapter", children: [sec("a", 343), sec("b", 1)] }], 343, null, 0);
    expect(s.sectionOffsets).toEqual({ a: 1, b: 2 });
    expect(s.totalPages).toBe(2);
  });
  it("empty sections share a page and give no total", () => {
    const s = computePageState([sec("a", 0), sec("b", 0)], 343, "b", 0);
    expect(s.sectionOffsets).toEqual({ a: 1, b: 1 });
    expect(s.totalPages).toBe(0);
    expect(s.sectionPages).toBe(0);
  });
  it("a part without sections gets {start, start}; the open section counts its live words", () => {
    const s = computePageState(
      [{ id: "p1", type: "part", children: [sec("a", 10)] }, { id: "p2", type: "part", children: [] }, sec("z", 0)],
      343,
      "a",
      700,
    );
    expect(s.partRanges).toEqual({ p1: { start: 1, end: 3 }, p2: { start: 4, end: 4 } });
    expect(s.sectionStartPage).toBe(1);
    expect(s.sectionPages).toBe(3);
  });
});

describe("ruler", () => {
  it("ticks every inch with a minor tick between", () => {
    const t = rulerTicks(300, "in");
    expect(t.major.map((m) => m.label)).toEqual([0, 1, 2, 3]);
    expect(t.minor).toEqual([48, 144, 240]);
  });
  it("the left marker stops 96 pixels before the right one", () => {
    expect(dragRuler("left", 900, 600, { left: 80, right: 60, indentIn: 0.2 }).left).toBe(600 - 60 - 96);
    expect(dragRuler("right", -50, 600, { left: 80, right: 60, indentIn: 0.2 }).right).toBe(600 - 80 - 96);
    expect(dragRuler("indent", 80 + 48, 600, { left: 80, right: 60, indentIn: 0 }).indentIn).toBe(0.5);
  });
  it("stores millimetres with one decimal and inches with three", () => {
    expect(rulerSettingsKeys({ left: 96, right: 48, indentIn: 0.12345 })).toEqual({ marginInner: 25.4, marginOuter: 12.7, first_line_indent: 0.123 });
  });
});

describe("search matcher", () => {
  it.each([
    ["aaaa", "aa", false, [0, 1, 2]],
    ["Abc abc", "abc", false, [0, 4]],
    ["Abc abc", "abc", true, [4]],
    ["x", "", false, []],
    ["İstanbul istanbul", "istanbul", false, [9]],
    ["שלום 🙂 שלום", "שלום", false, [0, 8]],
  ])("%j / %j", (text, term, cs, hits) => expect(findInText(text, term, cs)).toEqual(hits));
  it("wraps around", () => {
    expect(wrapIndex(2, 1, 3)).toBe(0);
    expect(wrapIndex(0, -1, 3)).toBe(2);
  });
});
