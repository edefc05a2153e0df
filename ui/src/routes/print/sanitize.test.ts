// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { cleanStyle, sanitizePrintHtml } from "./sanitize";

describe("print sanitiser", () => {
  it.each([
    ["a script element", "<p>a</p><script>alert(1)</script><p>b</p>", "<p>a</p><p>b</p>"],
    ["an event handler", '<p onclick="alert(1)">x</p>', "<p>x</p>"],
    ["an image error handler", '<img src="x" onerror="alert(1)">', "<img>"],
    ["a javascript link", '<a href="javascript:alert(1)">go</a>', "<a>go</a>"],
    ["a mixed-case javascript link", '<a href="JaVaScRiPt:alert(1)">go</a>', "<a>go</a>"],
    ["an entity-encoded javascript link", '<a href="&#106;avascript:alert(1)">go</a>', "<a>go</a>"],
    ["a javascript link behind blanks", '<a href=" &#09;javascript:alert(1)">go</a>', "<a>go</a>"],
    ["a vbscript link", '<a href="vbscript:msgbox(1)">go</a>', "<a>go</a>"],
    ["a data link", '<a href="data:text/html,<script>alert(1)</script>">go</a>', "<a>go</a>"],
    ["an inline frame", '<iframe src="https://example.com"></iframe><p>t</p>', "<p>t</p>"],
    ["an object", '<object data="x.swf"></object>', ""],
    ["an svg with a handler", '<svg onload="alert(1)"><circle r="4"/></svg>', ""],
    ["a style element", "<style>body{display:none}</style><p>t</p>", "<p>t</p>"],
    ["a form and its button", '<form action="https://x"><button formaction="javascript:1">b</button></form>', "b"],
    ["a meta refresh", '<meta http-equiv="refresh" content="0;url=https://x">', ""],
    ["a base element", '<base href="https://evil.example/">', ""],
    ["a link element", '<link rel="stylesheet" href="https://x/a.css">', ""],
    ["a remote picture", '<img src="https://tracker.example/p.gif" alt="p">', '<img alt="p">'],
    ["a style with a url", '<p style="background: url(https://x/y)">t</p>', "<p>t</p>"],
    ["a style with an expression", '<p style="width: expression(alert(1))">t</p>', "<p>t</p>"],
    ["a data attribute", '<p data-x="1">t</p>', "<p>t</p>"],
    ["a template holding script", "<template><script>alert(1)</script></template><p>t</p>", "<p>t</p>"],
    ["a broken-up script tag", "<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"],
    ["a noscript trick", '<noscript><p title="</noscript><img src=x onerror=alert(1)>">', "<p></p>"],
  ])("removes %s", (_name, input, expected) => {
    expect(sanitizePrintHtml(input)).toBe(expected);
  });

  it.each([
    ["headings and paragraphs", "<h2>One</h2><p>Text <strong>bold</strong> <em>it</em></p>"],
    ["a block quote", "<blockquote><p>Quoted</p></blockquote>"],
    ["lists", "<ul><li>a</li></ul><ol start=\"3\"><li>b</li></ol>"],
    ["a web link", '<a href="https://example.com/a?b=1&amp;c=2">site</a>'],
    ["a mail link", '<a href="mailto:me@example.com">mail</a>'],
    ["an embedded picture", '<img src="data:image/png;base64,iVBORw0KGgo=" alt="x">'],
    ["an app picture", '<img src="asset://localhost/%2Fhome%2Fa%2Fb.png">'],
    ["an aligned paragraph", '<p style="text-align: center;">c</p>'],
    ["a table", "<table><tbody><tr><th>h</th><td colspan=\"2\">d</td></tr></tbody></table>"],
  ])("keeps %s", (_name, input) => {
    const out = sanitizePrintHtml(input);
    // The same markup, up to the serialiser's spelling of the style attribute.
    expect(out.replace(/;"/g, '"')).toBe(input.replace(/;"/g, '"'));
  });

  it("keeps the text of removed elements", () => {
    expect(sanitizePrintHtml("<section><article>kept <font>text</font></article></section>")).toBe("kept text");
  });

  it("answers empty for empty or missing input", () => {
    expect(sanitizePrintHtml("")).toBe("");
    expect(sanitizePrintHtml(undefined as unknown as string)).toBe("");
  });

  it.each([
    ["text-align: center", "text-align: center"],
    ["TEXT-ALIGN: right; color: red", "text-align: right"],
    ["font-weight: bold; background-image: url(x)", "font-weight: bold"],
    ["text-indent: 1.5em", "text-indent: 1.5em"],
    ["text-align: center\\3b background: red", ""],
    ["font-style: 'italic'", ""],
    ["position: fixed; top: 0", ""],
    ["", ""],
  ])("cleans the style %j", (input, expected) => {
    expect(cleanStyle(input)).toBe(expected);
  });
});
