import { describe, expect, it } from "vitest";
import type { BookTemplate } from "$lib/stores/books";
import { checkFresh, checkJournal, countTemplate, guideTooltipPosition, parseGoal, templateCategories, templatesIn } from "./newBook";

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
