import { describe, expect, it } from "vitest";
import type { Book } from "../../stores/books.types";
import { nodeRecord } from "../../testing/editorFakes";
import { translate } from "../../i18n";
import { defaultText } from "./frontMatter";
import { isPreparedText, isPrintedPage, printedLines } from "./printedPage";

const node = nodeRecord;
const book = (extra: Partial<Book> = {}) => ({ title: "Snowfall", author: "Ada Quill", settings_json: null, book_type: "novel", ...extra }) as Book;
const page = (subtype: string, title = "") => node(subtype, "section", 0, { zone: "front_matter", subtype, title });

describe("pages the exports make from the book", () => {
  it.each([
    ["half_title", true],
    ["title_page", true],
    ["toc", true],
    ["copyright", false],
    ["dedication", false],
  ])("%s is shown as printed: %s", (subtype, printed) => {
    expect(isPrintedPage(page(subtype))).toBe(printed);
  });

  it("a body section named like one is a text of its own", () => {
    expect(isPrintedPage(node("s", "section", 0, { subtype: "title_page" }))).toBe(false);
  });

  it.each([
    ["half_title", book(), [["Snowfall", "title"]]],
    ["title_page", book(), [["Snowfall", "title"], ["Ada Quill", "author"]]],
    ["title_page", book({ author: "  " }), [["Snowfall", "title"]]],
  ])("%s shows the book's own fields", (subtype, b, lines) => {
    expect(printedLines(page(subtype), b, []).map((l) => [l.text, l.role])).toEqual(lines);
  });

  it("the contents list the parts and chapters, and the sections when the book's depth says so", () => {
    const list = [
      page("toc", "Contents"),
      node("p", "part", 0, { title: "Part One" }),
      node("c", "chapter", 0, { title: "Arrival", parent_id: "p" }),
      node("s", "section", 0, { title: "Scene", parent_id: "c" }),
      node("c2", "chapter", 1, { title: "Departure", parent_id: "p" }),
    ];
    expect(printedLines(list[0], book(), list).map((l) => l.text)).toEqual(["Contents", "Part One", "Arrival", "Departure"]);
    const deep = book({ settings_json: JSON.stringify({ toc_depth: "chapters_sections" }) });
    expect(printedLines(list[0], deep, list).map((l) => `${l.role}:${l.text}`)).toEqual([
      "heading:Contents",
      "part:Part One",
      "chapter:Arrival",
      "section:Scene",
      "chapter:Departure",
    ]);
    expect(printedLines(page("toc"), book(), [])[0].text).toBe("Table of Contents");
  });
});

describe("the text stored on a printed page", () => {
  const salt = { title: "The Salt Road", author: "Ada Quill" };
  const prepared = (kind: string, language: string, b: { title: string | null; author: string }, tocDepth: "chapters" | "chapters_sections" = "chapters") =>
    defaultText(kind, { ...b, year: 2026, tocDepth, text: (key) => translate(language, key) });

  it.each([
    ["title_page", prepared("title_page", "en", salt), salt, true],
    ["title_page", prepared("title_page", "de", { title: null, author: "" }), { title: null, author: "" }, true],
    ["toc", prepared("toc", "en", salt), salt, true],
    ["toc", prepared("toc", "fr", salt, "chapters_sections"), salt, true],
    // Words the writer typed there before the page showed as printed are pointed out as kept,
    // and so is a title page that names the book as it was called before.
    ["title_page", "<h1>The Salt Road</h1><p>For my mother, who read every draft.</p>", salt, false],
    ["title_page", "<h1>The Salt Road</h1><p>Ada Quill</p><p>A novel</p>", salt, false],
    ["title_page", prepared("title_page", "en", { title: "Salt", author: "Ada Quill" }), salt, false],
    ["toc", "<p>My own list of chapters</p>", salt, false],
    ["half_title", "<p>The Salt Road</p>", salt, false],
  ])("%s %j is the page's prepared text: %s", (kind, text, b, expected) => {
    expect(isPreparedText(kind, text, b)).toBe(expected);
  });
});
