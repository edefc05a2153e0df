import { describe, expect, it } from "vitest";
import { HELP_DOCUMENTS, helpDocument } from "$lib/help";
import { modifierLabel, renderHelpMarkdown, renderInline, renderSection, sectionId, splitSections } from "./markdown";

describe("help Markdown", () => {
  it.each([
    ["a level-2 heading", "## File", "<h2>File</h2>"],
    ["a level-3 heading", "###  Deep  ", "<h3>Deep</h3>"],
    ["a paragraph", "  Plain text  ", "<p>Plain text</p>"],
    ["blank lines between paragraphs", "a\n\n   \nb", "<p>a</p>\n<p>b</p>"],
    ["a bullet list of three markers", "- one\n* two\n+ three", "<ul><li>one</li><li>two</li><li>three</li></ul>"],
    ["a numbered list", "1. one\n2. two\n10. ten", "<ol><li>one</li><li>two</li><li>ten</li></ol>"],
    ["a list, then a paragraph", "- a\ntext", "<ul><li>a</li></ul>\n<p>text</p>"],
    ["a dash without a blank", "-not a list", "<p>-not a list</p>"],
    [
      "a table",
      "| Shortcut | Action |\n|---|---|\n| Ctrl+S | Save |\n| Ctrl+B | **Bold** |",
      "<table><thead><tr><th>Shortcut</th><th>Action</th></tr></thead><tbody><tr><td>Ctrl+S</td><td>Save</td></tr><tr><td>Ctrl+B</td><td><strong>Bold</strong></td></tr></tbody></table>",
    ],
    ["a table with an aligned separator", "| a |\n|:--:|\n| b |", "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>"],
    ["rows of different widths", "| a | b |\n| - | - |\n| c |", "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>c</td></tr></tbody></table>"],
    ["a table without a separator row", "| a | b |\n| c | d |", "<p>| a | b |</p>\n<p>| c | d |</p>"],
    ["a table header on the last line", "| a |", "<p>| a |</p>"],
    ["a table that ends at a paragraph", "| a |\n|---|\n| b |\nafter", "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>\n<p>after</p>"],
    ["a level-1 line inside a section", "# Not a heading here", "<p># Not a heading here</p>"],
  ])("renders %s", (_name, input, expected) => {
    expect(renderHelpMarkdown(input)).toBe(expected);
  });

  it.each([
    ["bold with asterisks", "a **b** c", "a <strong>b</strong> c"],
    ["bold with underscores", "__b__", "<strong>b</strong>"],
    ["italic with asterisks, blanks included", "x * spaced words * y", "x <em> spaced words </em> y"],
    ["italic with underscores", "_i_", "<em>i</em>"],
    ["the shortest match", "*a* and *b*", "<em>a</em> and <em>b</em>"],
    ["bold and italic together", "**bold** and *it*", "<strong>bold</strong> and <em>it</em>"],
    ["code", "press `Ctrl+S`", "press <code>Ctrl+S</code>"],
    ["code keeps underscores and asterisks", "`$XDG_DATA_HOME/*_x_*`", "<code>$XDG_DATA_HOME/*_x_*</code>"],
    ["an https link", "[site](https://example.com/a_b_c)", '<a href="https://example.com/a_b_c" target="_blank" rel="noopener noreferrer">site</a>'],
    ["an http link", "[s](http://x.org)", '<a href="http://x.org" target="_blank" rel="noopener noreferrer">s</a>'],
    ["a mail link", "[mail](mailto:me@example.com)", '<a href="mailto:me@example.com" target="_blank" rel="noopener noreferrer">mail</a>'],
    ["a link with a bold label", "[**b**](https://x.org)", '<a href="https://x.org" target="_blank" rel="noopener noreferrer"><strong>b</strong></a>'],
    ["a lone asterisk", "2 * 3", "2 * 3"],
  ])("formats %s", (_name, input, expected) => {
    expect(renderInline(input)).toBe(expected);
  });

  it.each([
    ["a script tag", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    ["an image with a handler", '<img src=x onerror="alert(1)">', "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"],
    ["an ampersand", "Tom & Jerry &amp;", "Tom &amp; Jerry &amp;amp;"],
    ["a javascript link", "[x](javascript:alert(1))", "[x](javascript:alert(1))"],
    ["a padded javascript link", "[x]( JavaScript:alert`1`)", "[x]( JavaScript:alert<code>1</code>)"],
    ["a data link", "[x](data:text/html,hi)", "[x](data:text/html,hi)"],
    ["a file link", "[x](file:///etc/passwd)", "[x](file:///etc/passwd)"],
    ["a relative link", "[x](/settings)", "[x](/settings)"],
    [
      "a link that tries to leave its attribute",
      '[x](https://a" onmouseover="alert(1))',
      '<a href="https://a&quot; onmouseover=&quot;alert(1" target="_blank" rel="noopener noreferrer">x</a>)',
    ],
    ["markup in a link label", "[<b>x</b>](https://a.org)", '<a href="https://a.org" target="_blank" rel="noopener noreferrer">&lt;b&gt;x&lt;/b&gt;</a>'],
    ["the renderer's own place marks", "\u0001" + "0\u0001 and \u0002" + "0\u0002", "0 and 0"],
  ])("escapes %s", (_name, input, expected) => {
    expect(renderInline(input)).toBe(expected);
  });

  it("escapes tags in headings, list items and table cells", () => {
    const html = renderHelpMarkdown("## <i>h</i>\n- <b>x</b>\n| <u>c</u> |\n|---|\n| <s>d</s> |");
    expect(html).not.toMatch(/<(i|b|u|s)>/);
    expect(html).toContain("&lt;i&gt;h&lt;/i&gt;");
    expect(html).toContain("<li>&lt;b&gt;x&lt;/b&gt;</li>");
    expect(html).toContain("<th>&lt;u&gt;c&lt;/u&gt;</th>");
  });
});

describe("help sections", () => {
  it("splits at level-1 lines, drops text before the first, and trims", () => {
    expect(splitSections("intro\n# One\n\ntext\n\n# Two \nmore\n## Sub\n")).toEqual([
      { id: "one", label: "One", content: "text" },
      { id: "two", label: "Two", content: "more\n## Sub" },
    ]);
    expect(splitSections("no heading at all")).toEqual([]);
    expect(splitSections("")).toEqual([]);
  });

  it.each([
    ["Getting Started", "getting-started"],
    ["Başlarken", "ba-larken"],
    ["Modes d'Écriture", "modes-d-criture"],
    ["View & Export!", "view-export"],
    ["  --x--  ", "x"],
  ])("gives %j the id %j", (label, id) => {
    expect(sectionId(label)).toBe(id);
  });

  it.each([
    ["MacIntel", "Cmd"],
    ["macOS", "Cmd"],
    ["Linux x86_64", "Ctrl"],
    ["Win32", "Ctrl"],
    ["", "Ctrl"],
    [undefined, "Ctrl"],
  ])("shows the modifier of %j as %j", (platform, label) => {
    expect(modifierLabel(platform)).toBe(label);
  });

  it("fills in the modifier everywhere in a section", () => {
    const shortcuts = splitSections(HELP_DOCUMENTS.en)[1];
    const html = renderSection(shortcuts, "Ctrl");
    expect(html).not.toContain("{mod}");
    expect(html).toContain("<td>Ctrl+Shift+Z / Ctrl+Y</td>");
    expect(html).toContain("<td>Ctrl++</td>");
    expect(renderSection(shortcuts, "Cmd")).toContain("<td>Cmd+Shift+Space</td>");
  });
});

describe("help documents", () => {
  const headings: Record<string, string[]> = {
    en: ["Getting Started", "Shortcuts", "Writing Modes"],
    de: ["Erste Schritte", "Tastenkürzel", "Schreibmodi"],
    es: ["Primeros Pasos", "Atajos", "Modos de Escritura"],
    fr: ["Premiers Pas", "Raccourcis", "Modes d'Écriture"],
    pl: ["Pierwsze Kroki", "Skróty Klawiszowe", "Tryby Pisania"],
    tr: ["Başlarken", "Kısayollar", "Yazma Modları"],
  };
  const shortcuts = [
    "{mod}+S", "{mod}+N", "{mod}+W", "{mod}+Z", "{mod}+Shift+Z / Ctrl+Y", "{mod}+B", "{mod}+I", "{mod}+U", "{mod}+K",
    "{mod}+F", "{mod}+Shift+Space", "{mod}+Shift+H", "{mod}+Shift+F", "{mod}++", "{mod}+-", "{mod}+0", "{mod}+P", "{mod}+E",
  ];

  it("ships six languages and falls back to English", () => {
    expect(Object.keys(HELP_DOCUMENTS).sort()).toEqual(["de", "en", "es", "fr", "pl", "tr"]);
    expect(helpDocument("it")).toBe(HELP_DOCUMENTS.en);
    expect(helpDocument("pt-BR")).toBe(HELP_DOCUMENTS.en);
    expect(helpDocument("xx")).toBe(HELP_DOCUMENTS.en);
    expect(helpDocument("de")).toBe(HELP_DOCUMENTS.de);
  });

  it.each(Object.keys(headings))("keeps the structure in %s", (code) => {
    const sections = splitSections(HELP_DOCUMENTS[code]);
    expect(sections.map((s) => s.label)).toEqual(headings[code]);
    const [start, keys, modes] = sections;
    // One welcome paragraph and four bullets.
    expect(renderSection(start, "Ctrl")).toMatch(/^<p>[^\n]+<\/p>\n<ul>(<li>.*?<\/li>){4}<\/ul>$/);
    // Four sub-sections, each a table, holding every shortcut row in order.
    const keyHtml = renderSection(keys, "{mod}");
    expect(keyHtml.match(/<h2>/g)).toHaveLength(4);
    expect(keyHtml.match(/<table>/g)).toHaveLength(4);
    expect([...keyHtml.matchAll(/<tr><td>([^<]*)<\/td>/g)].map((m) => m[1])).toEqual(shortcuts);
    expect(renderSection(modes, "Ctrl")).toMatch(/^<ul>(<li>.*?<\/li>){3}<\/ul>$/);
    // This program on Linux: its data folder and every export format.
    expect(start.content).toContain("~/.local/share/olvane-ink");
    for (const format of ["PDF", "DOCX", "EPUB", "RTF", "HTML", "Markdown"]) expect(start.content).toContain(format);
    expect(HELP_DOCUMENTS[code]).toContain("Olvane Ink");
  });
});
