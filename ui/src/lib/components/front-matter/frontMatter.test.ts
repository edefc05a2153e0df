// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { languageCodes, translate } from "../../i18n";
import type { NodeRecord } from "../../stores/books.types";
import {
  decodeEntities,
  defaultText,
  defaultTextWordCount,
  FRONT_MATTER_KINDS,
  fillOnce,
  frontMatterPages,
  kindIndex,
  presentKinds,
  tocDepth,
  type DefaultTextInput,
} from "./frontMatter";

const page = (id: string, subtype: string | null, extra: Partial<NodeRecord> = {}): NodeRecord => ({
  id,
  type: "section",
  title: id,
  parent_id: null,
  position: 0,
  collapsed: false,
  word_goal: null,
  word_count: 0,
  created_at: "",
  updated_at: "",
  zone: "front_matter",
  subtype,
  ...extra,
});

const input = (over: Partial<DefaultTextInput> = {}, language = "en"): DefaultTextInput => ({
  title: "Night Train",
  author: "A. Writer",
  year: 2026,
  tocDepth: "chapters",
  text: (key) => translate(language, key),
  ...over,
});

/** Parses a fragment strictly as XHTML: throws on anything not well-formed. */
function parseStrict(html: string): Element {
  const doc = new DOMParser().parseFromString(`<div xmlns="http://www.w3.org/1999/xhtml">${html}</div>`, "application/xml");
  const error = doc.getElementsByTagName("parsererror")[0];
  if (error) throw new Error(`not well-formed: ${html}\n${error.textContent}`);
  return doc.documentElement;
}

describe("front-matter kinds", () => {
  it("keeps the twelve kinds in reading order, each index its position", () => {
    expect(FRONT_MATTER_KINDS).toEqual([
      "half_title",
      "title_page",
      "copyright",
      "reviews",
      "dedication",
      "epigraph",
      "toc",
      "foreword",
      "preface",
      "acknowledgements",
      "prologue",
      "introduction",
    ]);
    FRONT_MATTER_KINDS.forEach((kind, i) => expect(kindIndex(kind)).toBe(i));
  });

  it.each([[null], [undefined], [""], ["glossary"], ["page_break"]])("sorts %j after every kind", (subtype) => {
    expect(kindIndex(subtype)).toBe(999);
  });

  it("lists only front-matter pages, by kind, unknown kinds last and ties in list order", () => {
    const list = [
      page("x1", "glossary", { title: "Glossary" }),
      page("toc", "toc"),
      page("body", null, { zone: "body" }),
      page("half", "half_title"),
      page("none", null),
      page("back", "copyright", { zone: "back_matter" }),
      page("copy", "copyright"),
      page("x2", "afterword"),
      page("plain", "dedication", { zone: null }),
    ];
    expect(frontMatterPages(list).map((p) => p.id)).toEqual(["half", "copy", "toc", "x1", "none", "x2"]);
  });

  it("knows which kinds a book already holds, front matter only", () => {
    const list = [page("a", "toc"), page("b", "copyright"), page("c", "dedication", { zone: "body" }), page("d", null)];
    expect([...presentKinds(list)].sort()).toEqual(["copyright", "toc"]);
  });
});

describe("contents depth", () => {
  it.each([
    [{ settings_json: JSON.stringify({ toc_depth: "chapters_sections" }), book_type: "fiction" }, "chapters_sections"],
    [{ settings_json: JSON.stringify({ toc_depth: "chapters" }), book_type: "nonfiction" }, "chapters"],
    [{ settings_json: JSON.stringify({ structure: "chapter_section" }), book_type: "nonfiction" }, "chapters_sections"],
    [{ settings_json: JSON.stringify({ structure: "chapter_section" }), book_type: "fiction" }, "chapters"],
    [{ settings_json: null, book_type: "nonfiction" }, "chapters_sections"],
    [{ settings_json: null, book_type: null }, "chapters"],
    [{ settings_json: "{not json", book_type: "nonfiction" }, "chapters"],
  ] as const)("%j → %s", (book, expected) => {
    expect(tocDepth(book)).toBe(expected);
  });

  it("is chapters for no book at all", () => expect(tocDepth(null)).toBe("chapters"));
});

describe("prepared texts", () => {
  it("writes the copyright page with the sign itself, the year and the author", () => {
    const html = defaultText("copyright", input());
    expect(html).toBe(
      "<p>Copyright © 2026 A. Writer. All rights reserved.</p>" +
        "<p>No part of this publication may be reproduced, distributed, or transmitted in any form or by any means without the prior written permission of the author.</p>",
    );
    expect(html).not.toContain("&copy;");
    // "©" stands as a word of its own.
    expect(defaultTextWordCount(html)).toBe(8 + 26);
  });

  it("writes a title page with the author, or only the heading without one", () => {
    expect(defaultText("title_page", input())).toBe("<h1>Night Train</h1><p>A. Writer</p>");
    expect(defaultText("title_page", input({ author: "" }))).toBe("<h1>Night Train</h1>");
    expect(defaultText("title_page", input({ author: null }))).toBe("<h1>Night Train</h1>");
    expect(defaultText("title_page", input({ author: "   " }))).toBe("<h1>Night Train</h1>");
  });

  it("titles a book without a title 'Title' and keeps an empty title empty", () => {
    expect(defaultText("title_page", input({ title: null, author: "" }))).toBe("<h1>Title</h1>");
    expect(defaultText("title_page", input({ title: "", author: "" }))).toBe("<h1></h1>");
  });

  it("writes the contents note with the depth and the arrow itself", () => {
    expect(defaultText("toc", input({ tocDepth: "chapters_sections" }))).toBe(
      "<p><em>Table of contents is auto-generated at export (Chapters + Sections). Change this in Book Settings → Print.</em></p>",
    );
    expect(defaultText("toc", input())).toContain("(Chapters only)");
  });

  it.each(FRONT_MATTER_KINDS.filter((k) => !["title_page", "copyright", "toc"].includes(k)))("starts %s empty", (kind) => {
    expect(defaultText(kind, input())).toBe("");
    expect(defaultTextWordCount("")).toBe(0);
  });

  it.each([
    ['Tom <b>&</b> "Jerry"', "O'Brien & <Sons>"],
    ["</h1><script>alert(1)</script>", "&amp; &copy; &#60;"],
    ["5 < 6 && 7 > 3", "{year} {author}"],
  ])("keeps title %j and author %j as text in well-formed HTML", (title, author) => {
    const titlePage = parseStrict(defaultText("title_page", input({ title, author })));
    expect(titlePage.getElementsByTagName("h1")[0].textContent).toBe(title);
    expect(titlePage.getElementsByTagName("p")[0].textContent).toBe(author);
    expect(titlePage.getElementsByTagName("script")).toHaveLength(0);
    expect(titlePage.getElementsByTagName("b")).toHaveLength(0);

    const copyright = parseStrict(defaultText("copyright", input({ author })));
    const line = copyright.getElementsByTagName("p")[0].textContent;
    expect(line).toBe(`Copyright © 2026 ${author}. All rights reserved.`);
  });

  it.each(languageCodes)("writes well-formed pages with the characters themselves in %s", (language) => {
    const copyright = defaultText("copyright", input({}, language));
    const toc = defaultText("toc", input({}, language));
    for (const html of [copyright, toc]) {
      expect(html).not.toMatch(/&(copy|rarr);/);
      parseStrict(html);
    }
    expect(copyright).toContain("©");
    expect(copyright).toContain("2026");
    expect(copyright).toContain("A. Writer");
    expect(toc).toContain("→");
    expect(toc).toContain(translate(language, "book_settings.print.toc_depth_chapters"));
  });

  it("uses the interface language's texts", () => {
    const german = defaultText("title_page", input({ title: null, author: "" }, "de"));
    expect(german).toBe(`<h1>${translate("de", "front_matter.title_page_default_title")}</h1>`);
    expect(defaultText("copyright", input({}, "de"))).toContain(translate("de", "front_matter.copyright_notice"));
  });
});

describe("text helpers", () => {
  it.each([
    ["Copyright &copy; 2026", "Copyright © 2026"],
    ["Settings &rarr; Print", "Settings → Print"],
    ["&amp;lt;", "&lt;"],
    ["&#169; &#xA9; &#x2192;", "© © →"],
    ["&unknown; & &; &#0; &#xD800;", "&unknown; & &; &#0; &#xD800;"],
    ["no entities", "no entities"],
  ])("decodes %j", (text, expected) => expect(decodeEntities(text)).toBe(expected));

  it.each([
    ["", 0],
    ["<p></p>", 0],
    ["<h1>Night Train</h1><p>A. Writer</p>", 4],
    ["<p>one</p><p>two</p>", 2],
    ["<p>  spaced \n\t words </p>", 2],
    ["<p>a<br>b</p>", 2],
  ])("counts the words of %j as %i", (html, words) => expect(defaultTextWordCount(html)).toBe(words));

  it("fills each placeholder once, leaving placeholders inside values alone", () => {
    expect(fillOnce("{a} and {b} and {c}", { a: "{b}", b: "B" })).toBe("{b} and B and {c}");
  });
});
