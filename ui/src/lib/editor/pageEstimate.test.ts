import { describe, expect, it } from "vitest";
import type { ResolvedLayout } from "../bridge/commands";
import { computePageState, dragRuler, rulerLayout, rulerSettingsKeys, rulerTicks, wordsPerPage } from "./pageEstimate";
import { findInText, wrapIndex } from "./search";

/** A layout as the core answers `get_resolved_layout`, lengths in millimetres here for reading. */
function layout(over: { trim?: [number, number]; margins?: [number, number, number, number]; size?: number; spacing?: number } = {}): ResolvedLayout {
  const [width, height] = over.trim ?? [152.4, 228.6];
  const [top, bottom, inner, outer] = over.margins ?? [20, 20, 22, 18];
  const inches = (mm: number) => mm / 25.4;
  return {
    trim_width: inches(width), trim_height: inches(height),
    margin_top: inches(top), margin_bottom: inches(bottom), margin_inside: inches(inner), margin_outside: inches(outer),
    gutter: 0.13, font_family: "Crimson Pro", font_size: over.size ?? 11, line_height: over.spacing ?? 1.5,
    first_line_indent: 0.2, paragraph_spacing: 0, header_style: "italic", header_rule: true, numbering_position: "footer-center",
    chapter_drop: 2, recto_chapter_start: true, heading_font: null, scene_break_style: "asterisks", scene_break_custom: "",
    structure: "part_chapter_section", toc_depth: "chapters", language: "en",
  };
}

describe("words per page", () => {
  // The page the PDF sets: the core's layout of the book, its margins without the gutter.
  it.each([
    ["a trade page at 11 pt, spacing 1.5", layout(), 343],
    ["an A4 page at 12 pt, solid", layout({ trim: [210, 297], size: 12, spacing: 1 }), 890],
    ["an A4 page at 10 pt, solid (1,282 held at 1,000)", layout({ trim: [210, 297], size: 10, spacing: 1 }), 1000],
    ["a pocket page at 14 pt, spacing 2", layout({ trim: [107.95, 174.5], size: 14, spacing: 2 }), 68],
    ["the program's own page (5.5 × 8.5 in, 0.75 / 0.75 / 0.75 / 0.6 in, 12 pt, 1.3)", layout({ trim: [139.7, 215.9], margins: [19.05, 19.05, 19.05, 15.24], size: 12, spacing: 1.3 }), 294],
    ["margins wider than the page (held at 50)", layout({ margins: [200, 200, 100, 100] }), 50],
  ])("%s", (_name, l, words) => expect(wordsPerPage(l)).toBe(words));

  it("is 0 while the layout is not known", () => {
    expect(wordsPerPage(null)).toBe(0);
  });

  it("gives the ruler the layout's margins in millimetres and its indent in inches", () => {
    const ruler = rulerLayout({ ...layout(), margin_inside: 0.75, margin_outside: 0.6, first_line_indent: 0.3 });
    expect(ruler.marginInner).toBeCloseTo(19.05, 9);
    expect(ruler.marginOuter).toBeCloseTo(15.24, 9);
    expect(ruler.firstLineIndent).toBe(0.3);
  });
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
