import { describe, expect, it } from "vitest";
import type { BookTemplate } from "$lib/stores/books";
import {
  IMPORT_FILTERS,
  checkFresh,
  checkJournal,
  countTemplate,
  fileNameOf,
  guideTooltipPosition,
  importCounts,
  importMark,
  isPdfName,
  picturesLeftOut,
  equationsKept,
  notesUnreadable,
  parseGoal,
  proposedImportTitle,
  templateCategories,
  templatesIn,
} from "./newBook";

describe("fresh tab rules", () => {
  const base = { title: "  My Book  ", author: "  Ann  ", wordGoal: "", dailyGoal: "" };

  it("trims title and author and leaves empty goals null", () => {
    expect(checkFresh(base)).toEqual({ ok: true, title: "My Book", author: "Ann", wordGoal: null, dailyGoal: null });
  });

  it.each([
    ["", { title: "Book title is required" }],
    [" \t ", { title: "Book title is required" }],
    ["x".repeat(201), { title: "Title too long" }],
  ])("refuses the title %j", (title, errors) => {
    expect(checkFresh({ ...base, title })).toEqual({ ok: false, errors });
  });

  it("accepts 200 characters, counting letters outside the basic plane once", () => {
    expect(checkFresh({ ...base, title: "📔".repeat(200) }).ok).toBe(true);
    expect(checkFresh({ ...base, author: "a".repeat(200) }).ok).toBe(true);
    expect(checkFresh({ ...base, author: "a".repeat(201) })).toEqual({ ok: false, errors: { author: "Author name too long" } });
  });

  it("reports title and author together", () => {
    expect(checkFresh({ ...base, title: "", author: "a".repeat(300) })).toEqual({
      ok: false,
      errors: { title: "Book title is required", author: "Author name too long" },
    });
  });

  it.each([
    ["80000", 80000],
    [" 500 ", 500],
    ["abc", null],
    ["", null],
    [null, null],
    [1200, 1200],
    [12.7, 12],
    ["12.7", 12],
    [Number.NaN, null],
  ])("a goal field holding %j gives %j", (text, goal) => {
    expect(parseGoal(text)).toBe(goal);
    const checked = checkFresh({ ...base, wordGoal: text, dailyGoal: text });
    expect(checked).toMatchObject({ ok: true, wordGoal: goal, dailyGoal: goal });
  });
});

describe("journal tab checks", () => {
  const base = { title: " Diary ", author: " Me ", protect: false, password: "", confirmation: "" };

  it("creates without a password when the switch is off, whatever the fields hold", () => {
    expect(checkJournal({ ...base, password: "x" })).toEqual({ ok: true, title: "Diary", author: "Me", password: null });
  });

  it.each([
    [{ title: "  " }, "Journal title is required."],
    [{ protect: true, password: "abc", confirmation: "abc" }, "Password must be at least 4 characters."],
    [{ protect: true, password: "    ", confirmation: "    " }, "Password cannot be blank."],
    [{ protect: true, password: "abcd", confirmation: "abce" }, "Passwords do not match."],
  ])("refuses %j with %j", (fields, error) => {
    expect(checkJournal({ ...base, ...fields })).toEqual({ ok: false, error });
  });

  it("sends the password as typed", () => {
    expect(checkJournal({ ...base, protect: true, password: " pass ", confirmation: " pass " })).toEqual({
      ok: true,
      title: "Diary",
      author: "Me",
      password: " pass ",
    });
  });
});

describe("templates", () => {
  const template = (id: string, category: string, structure: BookTemplate["structure"] = []): BookTemplate => ({
    id,
    name: id,
    category,
    description: "",
    masterContext: "",
    structure,
  });

  it("counts every part, chapter and section", () => {
    const counts = countTemplate([
      {
        type: "part",
        title: "P1",
        children: [
          { type: "chapter", title: "C1", children: [{ type: "section", title: "S1" }, { type: "section", title: "S2", guide: "g" }] },
          { type: "chapter", title: "C2", children: [] },
        ],
      },
      { type: "part", title: "P2" },
    ]);
    expect(counts).toEqual({ parts: 2, chapters: 2, sections: 2 });
  });

  it("lists the categories in order of first appearance and filters by one", () => {
    const list = [template("a", "Fiction"), template("b", "Drama"), template("c", "Fiction"), template("d", "Non-fiction")];
    expect(templateCategories(list)).toEqual(["Fiction", "Drama", "Non-fiction"]);
    expect(templatesIn(list, "Fiction").map((t) => t.id)).toEqual(["a", "c"]);
    expect(templatesIn(list, "All").map((t) => t.id)).toEqual(["a", "b", "c", "d"]);
  });

  it("places the guide tooltip under the row, never past the window's width less 328 px", () => {
    expect(guideTooltipPosition({ left: 100, bottom: 40 }, 1400)).toEqual({ x: 100, y: 46 });
    expect(guideTooltipPosition({ left: 1200, bottom: 40 }, 1400)).toEqual({ x: 1072, y: 46 });
  });
});

describe("import tab rules", () => {
  it.each([
    ["/home/ann/Drafts/My Novel.md", "My Novel.md"],
    ["C:\\Users\\ann\\book.DOCX", "book.DOCX"],
    ["mixed/dir\\name.txt", "name.txt"],
    ["plain", "plain"],
  ])("takes the file name of %j", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it.each([
    ["My Novel.md", "My Novel"],
    ["Notes.MARKDOWN", "Notes"],
    ["draft.Txt", "draft"],
    ["Book.docx", "Book"],
    ["archive.tar.md", "archive.tar"],
    ["book.md.bak", "book.md.bak"],
    ["README", "README"],
    ["paper.pdf", "paper.pdf"],
  ])("proposes a title for %j", (name, title) => {
    expect(proposedImportTitle(name)).toBe(title);
  });

  it.each([
    ["paper.pdf", true],
    ["PAPER.PDF", true],
    ["x.Pdf", true],
    ["pdf", false],
    ["paper.pdf.md", false],
    ["notes.md", false],
  ])("tells PDF names: %j", (name, pdf) => {
    expect(isPdfName(name)).toBe(pdf);
  });

  it("counts with singular and plural keys and leaves zeros out", () => {
    expect(importCounts({ part_count: 0, chapter_count: 1, section_count: 4 })).toEqual([
      { key: "new_book.chapter_singular", count: 1 },
      { key: "new_book.section_plural", count: 4 },
    ]);
    expect(importCounts({ part_count: 2, chapter_count: 0, section_count: 1 })).toEqual([
      { key: "new_book.part_plural", count: 2 },
      { key: "new_book.section_singular", count: 1 },
    ]);
    expect(importCounts({ part_count: 0, chapter_count: 0, section_count: 0 })).toEqual([]);
  });

  it("says how many pictures the import leaves out", () => {
    expect(picturesLeftOut({ pictures_left_out: 1 })).toEqual([{ key: "new_book.pictures_left_out_singular", count: 1 }]);
    expect(picturesLeftOut({ pictures_left_out: 3 })).toEqual([{ key: "new_book.pictures_left_out_plural", count: 3 }]);
    expect(picturesLeftOut({ pictures_left_out: 0 })).toEqual([]);
    expect(picturesLeftOut({})).toEqual([]);
  });

  it("says how many equations the import keeps as their text", () => {
    expect(equationsKept({ equations: 1 })).toEqual([{ key: "new_book.equations_kept_singular", count: 1 }]);
    expect(equationsKept({ equations: 4 })).toEqual([{ key: "new_book.equations_kept_plural", count: 4 }]);
    expect(equationsKept({ equations: 0 })).toEqual([]);
    expect(equationsKept({})).toEqual([]);
  });

  it("says when the manuscript's notes could not be read", () => {
    expect(notesUnreadable({ notes_unreadable: 1 })).toEqual([{ key: "new_book.notes_unreadable", count: 1 }]);
    expect(notesUnreadable({ notes_unreadable: 2 })).toEqual([{ key: "new_book.notes_unreadable", count: 2 }]);
    expect(notesUnreadable({ notes_unreadable: 0 })).toEqual([]);
    expect(notesUnreadable({})).toEqual([]);
  });

  it("marks rows by level", () => {
    expect(["part", "chapter", "section"].map(importMark)).toEqual(["P", "C", "S"]);
  });

  it("offers the three picker filters", () => {
    expect(IMPORT_FILTERS.map((f) => f.name)).toEqual(["All Supported", "Markdown", "Word Document"]);
    expect(IMPORT_FILTERS[0].extensions).toEqual(["md", "markdown", "txt", "docx"]);
  });
});
