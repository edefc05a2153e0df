// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import {
  cleanPastedHtml,
  countWords,
  exportFileName,
  isEmptyContent,
  isLocalPath,
  normalizeHref,
  parseFontSize,
  parseLineHeight,
  parseStoredDoc,
  plainTextToHtml,
  storedForm,
  type DocNode,
} from "./content";
import { docToHtml, htmlToDoc, storedToSafeHtml } from "./schema";

describe("stored forms", () => {
  it.each([
    ['  {"type":"doc"}', "json"],
    ["\n<p>x</p>", "html"],
    ["plain", "text"],
    ["", "text"],
  ])("%j is %s", (text, form) => expect(storedForm(text)).toBe(form));
});

describe("plain text to HTML", () => {
  it.each([
    ["", ""],
    ["   \n\n ", ""],
    ["# Title\n\nline one\nline two", "<h1>Title</h1><p>line one<br>line two</p>"],
    ["#### four\n\n### three\n\n## two", "<h4>four</h4><h3>three</h3><h2>two</h2>"],
    ["a\r\n\r\nb\r\nc", "<p>a</p><p>b<br>c</p>"],
    ["# Old Mac\r\rline one\rline two", "<h1>Old Mac</h1><p>line one<br>line two</p>"],
    // Typed markup stays text.
    ["<b>bold</b> & co", "<p>&lt;b&gt;bold&lt;/b&gt; &amp; co</p>"],
    ['x <img src=x onerror="alert(1)">', "<p>x &lt;img src=x onerror=&quot;alert(1)&quot;&gt;</p>"],
  ])("%j", (text, html) => expect(plainTextToHtml(text)).toBe(html));
});

describe("CSS values read from pasted or stored HTML", () => {
  it.each([
    ["16px", "12"],
    ["1.5em", "18"],
    ["120%", "14"],
    ["12pt", "12"],
    ["11", "11"],
    ["1rem", "12"],
    ["large", null],
    ["", null],
  ])("font-size %j → %j", (css, value) => expect(parseFontSize(css)).toBe(value));

  it.each([
    ["150%", "1.5"],
    ["1.50em", "1.5"],
    ["2", "2"],
    ["1.15rem", "1.15"],
    ["24px", null],
    ["normal", null],
  ])("line-height %j → %j", (css, value) => expect(parseLineHeight(css)).toBe(value));
});

describe("documents read from HTML", () => {
  const first = (html: string) => htmlToDoc(html).content![0];

  it("pasted span sizes become points", () => {
    const doc = htmlToDoc('<p><span style="font-size: 16px">a</span><span style="font-size: 120%">b</span></p>');
    const sizes = doc.content![0].content!.map((t) => t.marks![0].attrs!.fontSize);
    expect(sizes).toEqual(["12", "14"]);
  });

  it("line height, alignment and indent are read from a paragraph", () => {
    expect(first('<p style="line-height: 150%; text-align: justify; text-indent: 1em">x</p>').attrs).toEqual({
      lineHeight: "1.5",
      textAlign: "justify",
      indent: true,
    });
    expect(first('<p style="line-height: 24px">x</p>').attrs!.lineHeight).toBeNull();
  });

  it("an h5 becomes a paragraph and a data-URL image is dropped", () => {
    expect(first("<h5>five</h5>").type).toBe("paragraph");
    const doc = htmlToDoc('<p>a</p><img src="data:image/png;base64,AAAA">');
    expect(JSON.stringify(doc)).not.toContain("data:image");
  });

  it("a page-break div is read as a page break", () => {
    expect(first('<div data-page-break="">— page break —</div>')).toEqual({ type: "pageBreak" });
  });

  it("a paragraph with all three own attributes renders one p with three declarations", () => {
    const html = docToHtml({
      type: "doc",
      content: [{ type: "paragraph", attrs: { indent: true, textAlign: "justify", lineHeight: "1.5" }, content: [{ type: "text", text: "x" }] }],
    });
    const p = new DOMParser().parseFromString(html, "text/html").querySelector("p")!;
    expect(p.style.textIndent).toBe("2rem");
    expect(p.style.textAlign).toBe("justify");
    expect(p.style.lineHeight).toBe("1.5");
  });

  it("font size renders in points", () => {
    const html = docToHtml({
      type: "doc",
      content: [{ type: "paragraph", content: [{ type: "text", text: "x", marks: [{ type: "textStyle", attrs: { fontSize: "18" } }] }] }],
    });
    expect(html).toContain("font-size: 18pt");
  });
});

describe("stored JSON documents", () => {
  it.each([
    ['{"type":"doc","content":[{"type":"paragraph"}]}', true, ""],
    ['{"type":"doc","content":[{"type":"table","content":[]}]}', false, "unknown"],
    ['{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"comment"}]}]}]}', false, "unknown"],
    ['{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":"bold"}]}]}', false, "invalid"],
    ['{"type":"doc", broken', false, "invalid"],
    ['{"type":"notdoc"}', false, "invalid"],
  ])("%s", (text, ok, reason) => {
    const parsed = parseStoredDoc(text);
    expect(parsed.ok).toBe(ok);
    if (!parsed.ok) expect(parsed.reason).toBe(reason);
  });
});

describe("word count", () => {
  const doc = (content: DocNode[]): DocNode => ({ type: "doc", content });
  const p = (...content: DocNode[]): DocNode => ({ type: "paragraph", content });
  const t = (text: string): DocNode => ({ type: "text", text });
  it.each<[string, DocNode, number]>([
    ["empty", doc([{ type: "paragraph" }]), 0],
    ["blocks are separated", doc([p(t("one two")), p(t("three"))]), 3],
    ["hard break separates", doc([p(t("a"), { type: "hardBreak" }, t("b"))]), 2],
    ["tabs and no-break spaces do not separate", doc([p(t("a\tb c\u00a0d"))]), 2],
    ["marks split text nodes but not words", doc([p(t("wo"), t("rd"))]), 1],
    ["nested lists", doc([{ type: "bulletList", content: [{ type: "listItem", content: [p(t("x y"))] }, { type: "listItem", content: [p(t("z"))] }] }]), 3],
    ["emoji and right-to-left", doc([p(t("שלום 🙂 עולם"))]), 3],
  ])("%s", (_name, d, n) => expect(countWords(d)).toBe(n));
});

describe("small rules", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  HTTP://x.org ", "HTTP://x.org"],
    ["#anchor", "#anchor"],
    ["/path", "/path"],
    ["mailto:a@b.c", "mailto:a@b.c"],
  ])("link %j → %j", (typed, href) => expect(normalizeHref(typed)).toBe(href));

  it.each([
    ["/home/a/x.png", true],
    ["/Users/a/x.png", true],
    ["C:\\pics\\x.png", true],
    ["//cdn/x.png", false],
    ["data:image/png;base64,AA", false],
    ["https://x/y.png", false],
    ["asset://localhost/x", false],
  ])("local path %j → %j", (src, local) => expect(isLocalPath(src)).toBe(local));

  it("export names keep only safe characters", () => {
    expect(exportFileName("My Book: Part 1", "pdf")).toBe("My_Book__Part_1.pdf");
    expect(exportFileName("", "md")).toBe("Untitled.md");
  });

  it("empty content is recognised in every form the editor may send", () => {
    expect(isEmptyContent('{"type":"doc","content":[{"type":"paragraph","attrs":{"lineHeight":null}}]}')).toBe(true);
    expect(isEmptyContent('{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}')).toBe(false);
    expect(isEmptyContent("<p></p>")).toBe(true);
  });

  it("paste cleaning drops layout styles and runs of blank paragraphs", () => {
    const out = cleanPastedHtml('<p style="margin: 4px; color: red">a</p><p></p><p> </p><p></p><p>b</p>');
    expect(out).toBe('<p style="color: red;">a</p><p></p><p>b</p>');
  });
});

describe("printing renders stored text through the editor's model", () => {
  it("drops script handlers from stored HTML", () => {
    const html = storedToSafeHtml('<p>hi</p><img src="x" onerror="alert(1)"><script>alert(2)</script>');
    expect(html).not.toContain("onerror");
    expect(html).not.toContain("<script");
    expect(html).toContain("<p>hi</p>");
  });
  it("renders JSON and escapes plain text", () => {
    expect(storedToSafeHtml('{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]}]}]}')).toBe(
      "<p><strong>a</strong></p>",
    );
    expect(storedToSafeHtml("a <b>not markup")).toBe("<p>a &lt;b&gt;not markup</p>");
  });
});
