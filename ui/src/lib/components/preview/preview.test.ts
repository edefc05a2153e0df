// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { storedToSafeHtml } from "$lib/editor/schema";
import { chunksOf, estimatedHeight, fontStack, pageGeometry, pageNumber, pageScale, paginate, SafePieces, topLevelPieces, wordsIn } from "./preview";

const words = (n: number, tag = "p") => `<${tag}>${Array.from({ length: n }, (_, i) => `w${i}`).join(" ")}</${tag}>`;

describe("pageGeometry", () => {
  it.each([
    ["no settings", null, 576, 864, "trade"],
    ["unreadable JSON", "{oops", 576, 864, "trade"],
    ["a JSON array", "[1]", 576, 864, "trade"],
    ["pocket", JSON.stringify({ trimSize: "pocket" }), 408, 660, "pocket"],
    ["digest", JSON.stringify({ trimSize: "digest" }), 528, 816, "digest"],
    ["a4", JSON.stringify({ trimSize: "a4" }), 794, 1123, "a4"],
    ["custom", JSON.stringify({ trimSize: "custom", customWidth: 127, customHeight: 203.2 }), 480, 768, "custom"],
    ["custom with width 0", JSON.stringify({ trimSize: "custom", customWidth: 0, customHeight: 200 }), 576, 864, "custom"],
    ["an unknown key", JSON.stringify({ trimSize: "folio" }), 576, 864, "custom"],
  ])("%s gives %i × %i px named %s", (_name, json, w, h, key) => {
    const g = pageGeometry(json as string | null);
    expect([g.widthPx, g.heightPx, g.trimKey]).toEqual([w, h, key]);
  });

  it("pads by the mean of the margins, defaults 20/20/22/18 mm", () => {
    expect(pageGeometry(null)).toMatchObject({ padX: 76, padY: 76 });
    const g = pageGeometry(JSON.stringify({ marginTop: 10, marginBottom: 30, marginInner: 25.4, marginOuter: 0 }));
    expect([g.padX, g.padY]).toEqual([48, 76]);
  });

  it("ignores margins that are not numbers", () => {
    expect(pageGeometry(JSON.stringify({ marginTop: "wide", marginInner: null }))).toMatchObject({ padX: 76, padY: 76 });
  });
});

describe("paginate", () => {
  const three = words(200) + words(200) + words(200);

  it("puts three paragraphs of 200 words on three pages at 250 words a page", () => {
    expect(paginate(topLevelPieces(three), 250).map((p) => p.length)).toEqual([1, 1, 1]);
  });

  it("puts them on two pages at 450 words a page", () => {
    expect(paginate(topLevelPieces(three), 450).map((p) => p.length)).toEqual([2, 1]);
  });

  it("gives blank HTML one empty page", () => {
    expect(paginate(topLevelPieces(""), 300)).toEqual([[]]);
    expect(paginate(topLevelPieces("   \n"), 300)).toEqual([[]]);
  });

  it("never splits an element: one longer than a page fills a page by itself", () => {
    const pages = paginate(topLevelPieces(words(10) + words(900) + words(10)), 300);
    expect(pages.map((p) => p.length)).toEqual([1, 1, 1]);
    expect(pages[1][0]).toContain("w899");
  });

  it("keeps elements without words on the current page", () => {
    const pages = paginate(topLevelPieces(words(300) + "<hr>" + words(5)), 300);
    expect(pages.map((p) => p.length)).toEqual([2, 1]);
  });

  it("keeps each element's markup whole and in order", () => {
    const html = "<h2>Title</h2><p>one <strong>two</strong></p><blockquote><p>three</p></blockquote>";
    expect(paginate(topLevelPieces(html), 300)).toEqual([["<h2>Title</h2>", "<p>one <strong>two</strong></p>", "<blockquote><p>three</p></blockquote>"]]);
  });

  it("wraps loose text in a paragraph, escaped", () => {
    expect(paginate(topLevelPieces("loose <b>x</b> a&lt;b"), 300)).toEqual([["<p>loose </p>", "<b>x</b>", "<p> a&lt;b</p>"]]);
  });
});

describe("page helpers", () => {
  it.each([
    ["", 0],
    ["   ", 0],
    [" one  two\nthree\t", 3],
  ])("counts the words of %j as %i", (text, n) => {
    expect(wordsIn(text)).toBe(n);
  });

  it("scales a page to the panel's width less 32 px, or to 200 px in a very narrow panel", () => {
    expect(pageScale(320, 576)).toBeCloseTo(0.5);
    expect(pageScale(32, 400)).toBeCloseTo(0.5);
    expect(pageScale(0, 400)).toBeCloseTo(0.5);
  });

  it("numbers pages from the section's start page, or 1", () => {
    expect(pageNumber({ s1: 7 }, "s1", 0)).toBe(7);
    expect(pageNumber({ s1: 7 }, "s1", 2)).toBe(9);
    expect(pageNumber({}, "s1", 1)).toBe(2);
    expect(pageNumber({ s1: 7 }, null, 0)).toBe(1);
  });

  it("falls back to a serif face and keeps quotes out of the family name", () => {
    expect(fontStack("EB Garamond")).toBe('"EB Garamond", serif');
    expect(fontStack("")).toBe("serif");
    expect(fontStack('Evil", monospace; x')).toBe('"Evil, monospace; x", serif');
  });
});

describe("a long preview's parts", () => {
  it("runs the top-level elements in chunks, in order, with their characters", () => {
    const html = Array.from({ length: 25 }, (_, i) => `<p>n${i}</p>`).join("") + "tail";
    const pieces = topLevelPieces(html);
    expect(pieces).toHaveLength(26);
    expect(pieces[25]).toEqual({ html: "<p>tail</p>", words: 1, chars: 4 });
    const chunks = chunksOf(pieces, 12);
    // n0–n9 have two characters, n10–n24 three, the tail four.
    expect(chunks.map((c) => c.chars)).toEqual([10 * 2 + 2 * 3, 12 * 3, 3 + 4]);
    expect(chunks.map((c) => c.html).join("")).toBe(pieces.map((p) => p.html).join(""));
  });

  it.each([
    ["nothing measured yet: the fallback", 1000, [], 500],
    ["the measured pixels per character", 1000, [{ chars: 2000, height: 600 }], 300],
    ["all the measured parts together", 100, [{ chars: 100, height: 100 }, { chars: 300, height: 100 }], 50],
    ["an empty part keeps a pixel", 0, [{ chars: 100, height: 100 }], 1],
  ])("estimates a part not drawn yet: %s", (_name, chars, measured, height) => {
    expect(estimatedHeight(chars, measured)).toBe(height);
  });
});

describe("the preview's safe reading", () => {
  const whole = (html: string) => {
    const safe = storedToSafeHtml(html);
    return { html: safe, pieces: topLevelPieces(safe) };
  };

  it.each([
    ["paragraphs, headings and a list", '<h2>Start</h2><p>one <strong>two</strong></p><ul><li><p>item</p></li></ul><p style="text-align: center">three</p>'],
    ["handlers and scripts inside the blocks", '<p onclick="steal()">safe <a href="javascript:steal()">link</a></p><div><p>inside</p><script>steal()</script></div>'],
    ["a script at the top level, read whole", "<p>before</p><script>steal()</script><p>after</p>"],
    ["text and inline elements at the top level, read whole", "loose <em>words</em><p>then a paragraph</p><b>bold</b>"],
    ["the stored JSON form", JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "json" }] }] })],
    ["plain text", "just a line\n\nand another"],
    ["nothing", "  "],
  ])("shows what reading the whole section shows: %s", (_name, html) => {
    expect(new SafePieces(storedToSafeHtml).read(html)).toEqual(whole(html));
  });

  it("reads again only the elements that changed, and forgets those gone", () => {
    const read: string[] = [];
    const reader = new SafePieces((html) => {
      read.push(html);
      return storedToSafeHtml(html);
    });
    const paras = Array.from({ length: 40 }, (_, i) => `<p>paragraph ${i}</p>`);
    expect(reader.read(paras.join("")).pieces).toHaveLength(40);
    expect(read).toHaveLength(40);

    read.length = 0;
    const typed = [...paras];
    typed[17] = "<p>paragraph 17 and more</p>";
    const again = reader.read(typed.join(""));
    expect(read).toEqual(["<p>paragraph 17 and more</p>"]);
    expect(again).toEqual(whole(typed.join("")));

    // The old paragraph 17 was dropped: bringing it back reads it anew.
    read.length = 0;
    reader.read(paras.join(""));
    expect(read).toEqual(["<p>paragraph 17</p>"]);
  });
});
