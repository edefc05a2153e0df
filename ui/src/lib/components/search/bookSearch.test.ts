import { describe, expect, it } from "vitest";
import { buildSnippets, highlightPieces, readableText, stripTags, summaryText } from "./bookSearch";

const doc = (...paragraphs: string[]) =>
  JSON.stringify({ type: "doc", content: paragraphs.map((text) => ({ type: "paragraph", content: [{ type: "text", text }] })) });

describe("readable text of a stored section", () => {
  it.each([
    ["the editor's document", doc("First line.", "Second line."), "First line. Second line."],
    ["HTML", "<h2>Title</h2><p>Tom &amp; Jerry &lt;3</p><p>end</p>", "Title Tom & Jerry <3 end"],
    ["HTML with inline marks", "<p>a <strong>bold</strong> word</p>", "a bold word"],
    ["plain text", "just  text\n\nhere", "just text here"],
    ["broken JSON", "{not json", "{not json"],
    ["numeric entities", "<p>caf&#233; &#x2014; &#39;q&#39;</p>", "café — 'q'"],
    ["an unclosed tag", "<p>before <b", "before"],
  ])("reads %s", (_name, stored, text) => {
    expect(readableText(stored)).toBe(text);
  });

  it("drops tags from the first < to the next >, keeping the text between", () => {
    expect(stripTags('<a href="x>y">link</a>')).toBe('y">link');
  });
});

describe("snippets", () => {
  const long = "x".repeat(100);

  it("takes 40 characters either side and marks the cuts", () => {
    const [s] = buildSnippets(`${long} needle ${long}`, "needle");
    expect(s.text).toBe(`...${"x".repeat(39)} needle ${"x".repeat(39)}...`);
    expect(s.pieces.filter((p) => p.hit).map((p) => p.text)).toEqual(["needle"]);
  });

  it("does not mark a snippet that reaches both ends", () => {
    const [s] = buildSnippets(doc("A short needle here."), "needle");
    expect(s.text).toBe("A short needle here.");
  });

  it("shows at most three of four hits", () => {
    const text = Array.from({ length: 4 }, () => `${long} hit`).join(" ");
    const snippets = buildSnippets(text, "hit");
    expect(snippets).toHaveLength(3);
    expect(summaryText(3, 1)).toBe("3 results in 1 section");
  });

  it("highlights every case of the query", () => {
    const [s] = buildSnippets("<p>The cat saw THE dog and the bird.</p>", "the");
    expect(s.pieces.filter((p) => p.hit).map((p) => p.text)).toEqual(["The", "THE", "the"]);
    expect(s.pieces.map((p) => p.text).join("")).toBe(s.text);
  });

  it("keeps markup and pattern characters as text", () => {
    const stored = doc("code: a.*( b and <script>alert(1)</script> c");
    const [s] = buildSnippets(stored, ".*(");
    expect(s.pieces.find((p) => p.hit)?.text).toBe(".*(");
    const [t] = buildSnippets(stored, "<script>");
    expect(t.text).toContain("<script>alert(1)</script>");
    expect(t.pieces.find((p) => p.hit)?.text).toBe("<script>");
  });

  it("a one-character query gives nothing and a 1,000-character one is only compared", () => {
    expect(buildSnippets("aaaa", "a")).toEqual([]);
    const q = "q".repeat(1000);
    expect(buildSnippets(`start ${q} end`, q)[0].pieces.filter((p) => p.hit)).toHaveLength(1);
    expect(buildSnippets("short", q)).toEqual([]);
  });

  it("never cuts an emoji in half", () => {
    // Both cuts fall between the halves of an emoji: each moves outwards to keep it whole.
    const text = `😀${"a".repeat(39)}needle${"b".repeat(39)}😀`;
    const [s] = buildSnippets(text, "needle");
    expect(s.text).toBe(text);
    expect(() => encodeURIComponent(s.text)).not.toThrow();
  });

  it("counts the nouns", () => {
    expect(summaryText(1, 1)).toBe("1 result in 1 section");
    expect(summaryText(5, 2)).toBe("5 results in 2 sections");
    expect(highlightPieces("abc", "zz")).toEqual([{ text: "abc", hit: false }]);
  });
});
