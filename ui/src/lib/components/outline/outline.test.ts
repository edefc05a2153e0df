import { describe, expect, it } from "vitest";
import { headingIndent, outlineEntries, outlineTitle } from "./outline";

describe("outline", () => {
  it.each([
    [1, 12],
    [2, 28],
    [3, 44],
    [4, 60],
    [0, 12],
    [Number.NaN, 12],
  ])("indents a level-%s heading by %i px", (level, px) => {
    expect(headingIndent(level)).toBe(px);
  });

  it("keeps the headings' order and marks the one at the active position", () => {
    const entries = outlineEntries(
      [
        { level: 2, text: "Arrival", pos: 0 },
        { level: 3, text: "The station", pos: 40 },
        { level: 2, text: "Departure", pos: 90 },
      ],
      40,
    );
    expect(entries.map((e) => [e.text, e.indent, e.active])).toEqual([
      ["Arrival", 28, false],
      ["The station", 44, true],
      ["Departure", 28, false],
    ]);
  });

  it("marks nothing without an active position", () => {
    expect(outlineEntries([{ level: 2, text: "A", pos: 0 }], null)[0].active).toBe(false);
  });

  it("falls back to the fixed title when the catalogue has none", () => {
    expect(outlineTitle("GLIEDERUNG")).toBe("GLIEDERUNG");
    expect(outlineTitle("outline.title")).toBe("OUTLINE");
    expect(outlineTitle("")).toBe("OUTLINE");
  });
});
