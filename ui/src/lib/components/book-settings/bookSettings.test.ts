import { describe, expect, it } from "vitest";
import {
  FONT_FAMILIES,
  SETTINGS_KEYS,
  coverMimeType,
  fontLabel,
  defaultSettings,
  indentShown,
  indentStored,
  lengthShown,
  lengthStored,
  parseSettings,
  problems,
  saveCoverTextArgs,
  saveSettingsArgs,
  settingsJson,
  spineTextColor,
  trimLabel,
  TRIM_SIZES,
  type BookFields,
} from "./bookSettings";

const fields = (over: Partial<BookFields> = {}): BookFields => ({
  title: "Night Train",
  author: "A. Writer",
  wordGoal: 80000,
  dailyWordGoal: 1000,
  language: "en",
  blurb: "Back words",
  authorBio: "Born somewhere",
  spineColor: "#0e0e0f",
  ...over,
});

describe("the settings object", () => {
  it("writes exactly the 27 keys in their order", () => {
    const written = JSON.parse(settingsJson(defaultSettings()));
    expect(Object.keys(written)).toEqual([
      "subtitle",
      "genre",
      "description",
      "measurementUnit",
      "trimSize",
      "customWidth",
      "customHeight",
      "marginTop",
      "marginBottom",
      "marginInner",
      "marginOuter",
      "bleed",
      "first_line_indent",
      "headerRule",
      "bodyFont",
      "bodySize",
      "lineSpacing",
      "headingFont",
      "showPageBreaks",
      "scene_break_style",
      "scene_break_custom",
      "toc_depth",
      "isbn",
      "publisher",
      "rights",
      "deadline",
      "structure",
    ]);
    expect(SETTINGS_KEYS).toHaveLength(27);
  });

  it("fills every key from the defaults, key by key", () => {
    expect(JSON.parse(settingsJson(defaultSettings()))).toEqual({
      subtitle: "",
      genre: "",
      description: "",
      measurementUnit: "metric",
      trimSize: "trade",
      customWidth: 152.4,
      customHeight: 228.6,
      marginTop: 20,
      marginBottom: 20,
      marginInner: 22,
      marginOuter: 18,
      bleed: false,
      first_line_indent: 0.2,
      headerRule: true,
      bodyFont: "Crimson Pro",
      bodySize: "12",
      lineSpacing: "1.5",
      headingFont: "Crimson Pro",
      showPageBreaks: true,
      scene_break_style: "asterisks",
      scene_break_custom: "",
      toc_depth: "chapters",
      isbn: "",
      publisher: "",
      rights: "",
      deadline: "",
      structure: "part_chapter_section",
    });
  });

  it("keeps stored values of any JSON type, drops foreign keys and fills the rest", () => {
    const values = parseSettings(JSON.stringify({ structure: "chapter_section", marginTop: "20", legacy: 1, bleed: true }));
    const written = JSON.parse(settingsJson(values));
    expect(written.structure).toBe("chapter_section");
    expect(written.marginTop).toBe("20");
    expect(written.bleed).toBe(true);
    expect(written.marginOuter).toBe(18);
    expect(written).not.toHaveProperty("legacy");
    expect(Object.keys(written)).toHaveLength(27);
  });

  it.each([["not json"], ["null"], ["[1,2]"], ["42"], [""], [null]])("opens %j with the defaults", (text) => {
    expect(parseSettings(text as string | null)).toEqual(defaultSettings());
  });

  it("lists sections in the contents of a nonfiction book unless stored otherwise", () => {
    expect(parseSettings("{}", "nonfiction").toc_depth).toBe("chapters_sections");
    expect(parseSettings("{}", "novel").toc_depth).toBe("chapters");
    expect(parseSettings('{"toc_depth":"chapters"}', "nonfiction").toc_depth).toBe("chapters");
  });

  it("writes emptied texts as empty texts, so they are cleared", () => {
    const values = parseSettings(JSON.stringify({ subtitle: "Old", isbn: "978-1", deadline: "2027-01-01" }));
    values.subtitle = "";
    values.isbn = "";
    values.deadline = "";
    const written = JSON.parse(settingsJson(values));
    expect(written.subtitle).toBe("");
    expect(written.isbn).toBe("");
    expect(written.deadline).toBe("");
  });
});

describe("unit conversion", () => {
  it.each([
    // stored mm, unit, shown
    [22, "imperial", 0.866],
    [22, "metric", 2.2],
    [152.4, "imperial", 6],
    [107.95, "metric", 10.8],
    ["abc", "metric", 0],
  ] as const)("a length of %s mm shows in %s as %s", (mm, unit, shown) => {
    expect(lengthShown(mm, unit)).toBe(shown);
  });

  it.each([
    ["1", "imperial", 25.4],
    ["2.5", "metric", 25],
    ["", "metric", 0],
    ["x", "imperial", 0],
  ] as const)("typing %j in %s stores %s mm", (text, unit, mm) => {
    expect(lengthStored(text, unit)).toBeCloseTo(mm, 10);
  });

  it("shows and stores the indent in inches or centimetres", () => {
    expect(indentShown(0.2, "metric")).toBe(0.51);
    expect(indentShown(0.2, "imperial")).toBe(0.2);
    expect(indentStored("1", "metric")).toBeCloseTo(0.3937007874, 9);
    expect(indentStored("0.25", "imperial")).toBe(0.25);
  });

  it("switching the unit back and forth leaves the stored millimetres alone", () => {
    const values = defaultSettings();
    const before = settingsJson(values);
    values.measurementUnit = "imperial";
    values.measurementUnit = "metric";
    expect(settingsJson(values)).toBe(before);
  });

  it("labels trim sizes in the shown unit with two decimals", () => {
    const trade = TRIM_SIZES.find((s) => s.id === "trade")!;
    expect(trimLabel(trade, "imperial")).toBe("US Trade (6.00 × 9.00 in)");
    expect(trimLabel(trade, "metric")).toBe("US Trade (15.24 × 22.86 cm)");
  });
});

describe("cover helpers", () => {
  it.each([
    ["#0e0e0f", "#c8a96e"],
    ["#123456", "#c8a96e"],
    ["#ffffff", "#0e0e0f"],
    ["#FFFFFF", "#0e0e0f"],
    ["#888888", "#0e0e0f"],
  ])("a spine of %s gets a title in %s", (spine, text) => {
    expect(spineTextColor(spine)).toBe(text);
  });

  it.each([
    ["/d/books/b/cover-front-1.PNG", "image/png"],
    ["/d/cover-front-1.jpg", "image/jpeg"],
    ["/d/cover-front-1.JPEG", "image/jpeg"],
    ["/d/cover-back-1.webp", "image/webp"],
    ["/d/cover-back-1.gif", "image/png"],
    ["/d/noext", "image/png"],
  ])("a cover stored as %s is read as %s", (path, type) => {
    expect(coverMimeType(path)).toBe(type);
  });
});

describe("saving", () => {
  it("sends every book field, cleared ones as empty text or 0", () => {
    const args = saveSettingsArgs("b1", defaultSettings(), fields({ author: "", wordGoal: "", dailyWordGoal: 0 }));
    expect(args).toEqual({
      id: "b1",
      title: "Night Train",
      author: "",
      wordGoal: 0,
      dailyWordGoal: 0,
      settingsJson: settingsJson(defaultSettings()),
      language: "en",
    });
    expect(Object.keys(args)).toEqual(["id", "title", "author", "wordGoal", "dailyWordGoal", "settingsJson", "language"]);
  });

  it("sends goals as whole numbers and keeps the language when none is chosen", () => {
    const args = saveSettingsArgs("b1", defaultSettings(), fields({ wordGoal: "1500.6", dailyWordGoal: "250", language: "" }));
    expect(args.wordGoal).toBe(1501);
    expect(args.dailyWordGoal).toBe(250);
    expect(args.language).toBeNull();
  });

  it("clears an emptied blurb and biography but never the spine colour", () => {
    expect(saveCoverTextArgs("b1", fields({ blurb: "", authorBio: "" }))).toEqual({ bookId: "b1", blurb: "", authorBio: "", spineColor: "#0e0e0f" });
    expect(saveCoverTextArgs("b1", fields({ spineColor: "" })).spineColor).toBeNull();
  });

  it("finds what keeps a save from going through", () => {
    const ok = defaultSettings();
    expect(problems(ok, fields())).toEqual([]);
    const bad = defaultSettings();
    bad.trimSize = "custom";
    bad.customWidth = 0;
    bad.customHeight = -3;
    bad.marginTop = -1;
    bad.marginOuter = -0.5;
    expect(problems(bad, fields({ title: "  ", wordGoal: "-5" }))).toEqual([
      "title_required",
      "trim_width",
      "trim_height",
      "margin_top",
      "margin_outer",
      "word_goal",
    ]);
    // A zero custom width matters only while the custom trim is chosen; a zero margin is allowed.
    const named = defaultSettings();
    named.customWidth = 0;
    named.marginTop = 0;
    expect(problems(named, fields())).toEqual([]);
  });
});

describe("font families", () => {
  it("names the family the PDF prints where it is another", () => {
    const labels = FONT_FAMILIES.map(fontLabel);
    expect(labels).toContain("Arial (Liberation Sans)");
    expect(labels).toContain("Helvetica (Liberation Sans)");
    expect(labels).toContain("Times New Roman (Liberation Serif)");
    // Every other family prints as itself, under its own name.
    const others = FONT_FAMILIES.filter((f) => !["Arial", "Helvetica", "Times New Roman"].includes(f));
    expect(others.map(fontLabel)).toEqual(others);
    expect(others).toHaveLength(15);
  });
});
