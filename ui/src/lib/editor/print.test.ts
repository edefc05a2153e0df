// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { NodeRecord } from "../stores/books.types";

const stored: Record<string, string> = {
  p: "<p>Part prologue</p>",
  c: '{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Chapter opening"}]}]}',
  s: "<p>Section text</p>",
};
vi.mock("../bridge/channel", () => ({
  invoke: vi.fn(async (_name: string, args: { nodeId: string }) => stored[args.nodeId] ?? ""),
}));

const { buildPrintHtml, sectionsUnder } = await import("./print");

function node(id: string, type: NodeRecord["type"], title: string, parent_id: string | null): NodeRecord {
  return { id, type, title, parent_id, position: 0, collapsed: false, word_goal: null, word_count: 0, created_at: "", updated_at: "" };
}

describe("printing a part or a chapter", () => {
  const list = [node("p", "part", "Part", null), node("c", "chapter", "Chapter", "p"), node("s", "section", "Scene", "c")];

  it("prints the part's and the chapter's own text under their headings", async () => {
    const html = await buildPrintHtml(list[0], sectionsUnder(list, "p"), "Untitled", list);
    expect(html).toBe(
      "<h2>Part</h2><p>Part prologue</p><h3>Chapter</h3><p>Chapter opening</p><h4>Scene</h4><p>Section text</p>",
    );
  });

  it("prints the node's own text also when only the heading is chosen", async () => {
    expect(await buildPrintHtml(list[1], [], "Untitled", list)).toBe("<h3>Chapter</h3><p>Chapter opening</p>");
  });
});
