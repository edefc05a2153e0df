import { describe, expect, it } from "vitest";
import { isSafeLinkTarget, renderChangelog } from "./changelog";

describe("changelog renderer", () => {
  it("renders headings, lists and paragraphs", () => {
    const md = "# Title\n## Sub\n### Small\n- one\n* two\n\nplain text\n#### not a heading";
    expect(renderChangelog(md)).toBe(
      [
        "<h1>Title</h1>",
        "<h2>Sub</h2>",
        "<h3>Small</h3>",
        '<ul class="changelog-list">',
        "<li>one</li>",
        "<li>two</li>",
        "</ul>",
        "<p>plain text</p>",
        "<p>#### not a heading</p>",
      ].join("\n"),
    );
  });

  it("formats bold and code inside a list item", () => {
    expect(renderChangelog("- a **bold** and `code` item")).toBe(
      '<ul class="changelog-list">\n<li>a <strong>bold</strong> and <code>code</code> item</li>\n</ul>',
    );
  });

  it("takes the shortest bold match", () => {
    expect(renderChangelog("**a** b **c**")).toBe("<p><strong>a</strong> b <strong>c</strong></p>");
  });

  it("does not format headings", () => {
    expect(renderChangelog("## **x**")).toBe("<h2>**x**</h2>");
  });

  it("shows HTML literally", () => {
    expect(renderChangelog('<img src=x onerror="alert(1)"> & co')).toBe(
      "<p>&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; co</p>",
    );
    expect(renderChangelog("- <script>alert(1)</script>")).toContain("&lt;script&gt;alert(1)&lt;/script&gt;");
  });

  it.each([
    ["https://example.com/a?b=1&c=2", '<a href="https://example.com/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">site</a>'],
    ["http://example.com", '<a href="http://example.com" target="_blank" rel="noopener noreferrer">site</a>'],
    ["mailto:hi@example.com", '<a href="mailto:hi@example.com" target="_blank" rel="noopener noreferrer">site</a>'],
    ["HTTPS://EXAMPLE.COM", '<a href="HTTPS://EXAMPLE.COM" target="_blank" rel="noopener noreferrer">site</a>'],
  ])("links %s", (target, html) => {
    expect(renderChangelog(`see [site](${target})`)).toBe(`<p>see ${html}</p>`);
  });

  it.each(["javascript:alert(1)", "JavaScript:alert(1)", "data:text/html,x", "file:///etc/passwd", "/relative", "vbscript:x"])(
    "keeps a link to %s as text",
    (target) => {
      const html = renderChangelog(`[click](${target})`);
      expect(html).not.toContain("<a");
      expect(html).toBe(`<p>[click](${target})</p>`);
    },
  );

  it("cannot break out of the link attribute", () => {
    const html = renderChangelog('[x](https://a.example/" onclick="alert(1))');
    expect(html).not.toContain('" onclick');
    expect(html).toContain("&quot; onclick=&quot;");
  });

  it("closes an open list at the end and trims lines", () => {
    expect(renderChangelog("  - a  \n  - b")).toBe('<ul class="changelog-list">\n<li>a</li>\n<li>b</li>\n</ul>');
  });

  it("accepts only web and mail link targets", () => {
    expect(isSafeLinkTarget(" https://x")).toBe(true);
    expect(isSafeLinkTarget("tel:123")).toBe(false);
  });
});
