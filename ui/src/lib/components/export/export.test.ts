import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage } from "$lib/testing/fakes";
import { get } from "svelte/store";
import type { ExportPreset } from "$lib/bridge/commands";
import { translate } from "$lib/i18n";
import { exportFileName } from "$lib/editor/content";
import { buttonLabel, exportFilter, loadExportFormats, setExportFormats } from "$lib/exportFormats";
import { CORE_EXPORT_FORMATS } from "$lib/testing/exportFormats";
import { BOOK_LAYOUT_ID, dialogTitle, inches, offeredFormats, previewRows, printRows, selectPreset, type PrintValues } from "./exportDialog";
import { claimExport, exportCommand, exportRuns, releaseExport, runExport, type ExportDeps } from "./exportRun";

const t = (key: string, params?: Record<string, unknown>) => translate("en", key, params);

function preset(over: Partial<ExportPreset> = {}): ExportPreset {
  return {
    id: "kdp-5.5x8.5",
    name: "KDP Paperback 5.5×8.5\"",
    format: "pdf",
    trim_width: 5.5,
    trim_height: 8.5,
    margin_top: 0.75,
    margin_bottom: 0.75,
    margin_inside: 0.75,
    margin_outside: 0.6,
    gutter: 0.125,
    font_family: "EB Garamond",
    font_size: 12,
    line_height: 1.15,
    first_line_indent: 0.3,
    paragraph_spacing: 0,
    header_style: "italic",
    header_rule: true,
    numbering_position: "footer-center",
    chapter_drop: 2,
    recto_chapter_start: true,
    typography: "fiction",
    ...over,
  };
}

/** The print values the core answers for a preset's page (its own leading and spacing unless given). */
function values(p: ExportPreset, over: Partial<PrintValues> = {}): PrintValues {
  const { trim_width, trim_height, margin_top, margin_bottom, margin_inside, margin_outside, gutter, font_family, font_size, line_height, paragraph_spacing, header_style, header_rule, numbering_position } = p;
  return { trim_width, trim_height, margin_top, margin_bottom, margin_inside, margin_outside, gutter, font_family, font_size, line_height, paragraph_spacing, header_style, header_rule, numbering_position, ...over };
}

describe("export file names", () => {
  it.each([
    ["Mon Livre: été", "pdf", "Mon_Livre___t_.pdf"],
    ["Night-Train_2", "docx", "Night-Train_2.docx"],
    ["", "md", "Untitled.md"],
    [null, "epub", "Untitled.epub"],
    ["a/b\\c..d", "rtf", "a_b_c__d.rtf"],
    ["日本", "html", "__.html"],
  ])("%j as %s is offered as %s", (title, format, name) => {
    expect(exportFileName(title, format)).toBe(name);
  });
});

describe("the export dialog", () => {
  // The core's table, as the interface reads it: the whole book's rows in their order.
  const bookRows = CORE_EXPORT_FORMATS.filter((f) => f.scopes.includes("book"));

  it("offers the core's formats in the table's order, with their labels and extensions", () => {
    expect(bookRows.length).toBeGreaterThan(0);
    expect(offeredFormats(CORE_EXPORT_FORMATS, undefined).map((f) => `${buttonLabel(f)} .${f.extension}`)).toEqual(
      bookRows.map((f) => `${f.format.toUpperCase()} .${f.extension}`),
    );
  });

  it("offers a format that sets pages only for a print preset", () => {
    const ids = (p?: ExportPreset) => offeredFormats(CORE_EXPORT_FORMATS, p).map((f) => f.format);
    const unpaged = bookRows.filter((f) => !f.paged).map((f) => f.format);
    expect(unpaged.length).toBeGreaterThan(0);
    expect(unpaged.length).toBeLessThan(bookRows.length);
    expect(ids(preset())).toEqual(bookRows.map((f) => f.format));
    expect(ids(preset({ id: "apple-epub", format: "epub" }))).toEqual(unpaged);
    expect(ids(undefined)).toEqual(bookRows.map((f) => f.format));
  });

  it("offers a book's formats or a chapter's as the table scopes them", () => {
    const rows = [
      { ...CORE_EXPORT_FORMATS[0], format: "one", scopes: ["book" as const] },
      { ...CORE_EXPORT_FORMATS[0], format: "two", paged: false, scopes: ["chapter" as const, "book" as const] },
    ];
    expect(offeredFormats(rows, undefined).map((f) => f.format)).toEqual(["one", "two"]);
    expect(offeredFormats(rows, undefined, true).map((f) => f.format)).toEqual(["two"]);
    expect(offeredFormats(rows, preset({ format: "epub" })).map((f) => f.format)).toEqual(["two"]);
  });

  it("keeps the selected preset when the list holds it, else takes the first", () => {
    const list = [preset({ id: "kdp-5x8" }), preset()];
    expect(selectPreset(list, "kdp-5.5x8.5")).toBe("kdp-5.5x8.5");
    expect(selectPreset([preset({ id: "kdp-5x8" })], "kdp-5.5x8.5")).toBe("kdp-5x8");
    expect(selectPreset([], "kdp-5.5x8.5")).toBe("kdp-5.5x8.5");
  });

  it.each([
    [5.5, "5.5"],
    [6, "6"],
    [0.875, "0.88"],
    [0.125, "0.13"],
    [0.6, "0.6"],
    [0.1, "0.1"],
    [10, "10"],
  ])("prints %s inches as %s", (value, text) => {
    expect(inches(value)).toBe(text);
  });

  it("previews a print preset", () => {
    expect(previewRows(preset(), values(preset()), t)).toEqual([
      { label: "Trim", value: '5.5" × 8.5"' },
      { label: "Font", value: "EB Garamond 12pt" },
      { label: "Margins", value: '0.75 / 0.75 / 0.75 / 0.6" + 0.13" gutter' },
      { label: "Headers", value: "italic · rule · footer center" },
      { label: "Typography", value: "1.15 leading · no spacing" },
    ]);
    const bare = preset({ gutter: 0, header_style: "none", header_rule: false, numbering_position: "header-outside" });
    const plain = previewRows(bare, values(bare, { line_height: 1.2, paragraph_spacing: 4 }), t);
    expect(plain.map((r) => r.value).slice(2)).toEqual(['0.75 / 0.75 / 0.75 / 0.6"', "none · header outside", "1.2 leading · 4pt spacing"]);
  });

  it.each([
    ["de", '0.75 / 0.75 / 0.75 / 0.6" + 0.13" Bundsteg', "kursiv · Linie · Fußzeile Mitte"],
    ["fr", '0.75 / 0.75 / 0.75 / 0.6" + 0.13" gouttière', "italique · filet · pied de page centré"],
  ])("previews the value words of a print preset in %s", (code, margins, headers) => {
    const rows = previewRows(preset(), values(preset()), (key, params) => translate(code, key, params));
    expect(rows.slice(2, 4).map((r) => r.value)).toEqual([margins, headers]);
    // A value with no text of its own is shown as the preset has it.
    const oddPreset = preset({ header_style: "small-caps", numbering_position: "margin-left" });
    const odd = previewRows(oddPreset, values(oddPreset), (key, params) => translate(code, key, params));
    expect(odd[3].value).toMatch(/^small-caps · \S+ · margin left$/);
  });

  // An EPUB export takes no value of its preset: its stylesheet sets the line height and indent
  // and leaves the size to the reading system, and the book's body font replaces its font.
  it.each([
    ["no settings", null, "Georgia 1em"],
    ["settings that are no JSON", "{oops", "Georgia 1em"],
    ["the book's body font", JSON.stringify({ bodyFont: "Lora", headingFont: "Inter" }), "Lora 1em"],
    ["a blank body font", JSON.stringify({ bodyFont: "  " }), "Georgia 1em"],
    ["a body font that is no text", JSON.stringify({ bodyFont: 3 }), "Georgia 1em"],
    ["the book's size and spacing, which the EPUB does not carry", JSON.stringify({ bodySize: "11", lineSpacing: "2.0" }), "Georgia 1em"],
  ] as const)("previews an e-book preset with %s", (_name, settings, font) => {
    const apple = preset({ id: "apple-epub", format: "epub", font_family: "Palatino", font_size: 16, line_height: 1.4, first_line_indent: 0.2 });
    for (const style of ["fiction", "nonfiction"] as const)
      expect(previewRows(apple, style === "fiction" ? null : values(apple), t, settings)).toEqual([
        { label: "Font", value: font },
        { label: "Line height", value: "1.6×" },
        { label: "Indent", value: "1.5em" },
      ]);
  });

  // What the preview lists is what the export will set: the layout the core resolves for the
  // book on the preset's page with the style (the core's tests hold how it resolves it).
  it("previews the core's layout of the book as it answers it", () => {
    const rows = previewRows(preset(), values(preset(), { font_family: "Lora", font_size: 11, line_height: 1.5 }), t);
    expect(rows.map((r) => r.value)).toEqual(['5.5" × 8.5"', "Lora 11pt", '0.75 / 0.75 / 0.75 / 0.6" + 0.13" gutter', "italic · rule · footer center", "1.5 leading · no spacing"]);
    // Nothing is shown for a print preset while the core is asked.
    expect(previewRows(preset(), null, t)).toEqual([]);
  });

  it.each([
    ["the program's defaults", values(preset(), { font_family: "Crimson Pro", line_height: 1.3 }), ['5.5" × 8.5"', "Crimson Pro 12pt", '0.75 / 0.75 / 0.75 / 0.6" + 0.13" gutter', "italic · rule · footer center", "1.3 leading · no spacing"]],
    [
      "the dialog's defaults",
      values(preset(), { trim_width: 152.4 / 25.4, trim_height: 9, margin_top: 20 / 25.4, margin_bottom: 20 / 25.4, margin_inside: 22 / 25.4, margin_outside: 18 / 25.4, gutter: 0.13, font_family: "Crimson Pro", line_height: 1.5 }),
      ['6" × 9"', "Crimson Pro 12pt", '0.79 / 0.79 / 0.87 / 0.71" + 0.13" gutter', "italic · rule · footer center", "1.5 leading · no spacing"],
    ],
    [
      "a pocket book without a rule",
      values(preset(), { trim_width: 107.95 / 25.4, trim_height: 174.5 / 25.4, margin_top: 1, margin_bottom: 0.5, margin_outside: 0, gutter: 0.13, header_rule: false, font_family: "Lora", font_size: 10, line_height: 1.2 }),
      ['4.25" × 6.87"', "Lora 10pt", '1 / 0.5 / 0.75 / 0" + 0.13" gutter', "italic · footer center", "1.2 leading · no spacing"],
    ],
    [
      "no gutter, spacing and neither heads nor numbers",
      values(preset(), { trim_width: 5, trim_height: 7, gutter: 0, font_family: "Crimson Pro", font_size: 10, line_height: 1.3, paragraph_spacing: 6, header_style: "none", numbering_position: "none" }),
      ['5" × 7"', "Crimson Pro 10pt", '0.75 / 0.75 / 0.75 / 0.6"', "none · rule · none", "1.3 leading · 6pt spacing"],
    ],
  ] as const)("previews a print layout with %s", (_name, layout, shown) => {
    expect(printRows(layout, t).map((r) => r.value)).toEqual(shown);
  });

  it("titles the dialog for the book or the chapter", () => {
    expect(dialogTitle(null, null, t)).toBe("Export Book");
    expect(dialogTitle("c1", "The Storm", t)).toBe("Export: The Storm");
  });
});

describe("the writer table", () => {
  it("is asked of the core once; a failure is asked again", async () => {
    const ask = vi.fn().mockRejectedValueOnce("not yet").mockResolvedValue(CORE_EXPORT_FORMATS);
    setExportFormats([]);
    // A fresh module state: the table the tests put in place counts as asked.
    vi.resetModules();
    const fresh = await import("$lib/exportFormats");
    expect(await fresh.loadExportFormats(ask)).toEqual([]);
    expect(await fresh.loadExportFormats(ask)).toEqual(CORE_EXPORT_FORMATS);
    expect(await fresh.loadExportFormats(ask)).toEqual(CORE_EXPORT_FORMATS);
    expect(ask).toHaveBeenCalledTimes(2);
    expect(fresh.exportFilter("docx")).toEqual({ name: "Word Document", extensions: ["docx"] });
    expect(fresh.exportFilter("mobi")).toBeUndefined();
  });

  it("gives each row's save filter", async () => {
    setExportFormats(CORE_EXPORT_FORMATS);
    expect(await loadExportFormats(() => Promise.reject("never asked"))).toEqual(CORE_EXPORT_FORMATS);
    expect(exportFilter("md")).toEqual({ name: "Markdown", extensions: ["md"] });
  });
});

describe("the export command", () => {
  beforeEach(() => setExportFormats(CORE_EXPORT_FORMATS));
  it.each([
    [{ bookId: "b", format: "md", chapterId: "c1", title: "C" }, "export_chapter", { chapterId: "c1", outputPath: "/o", format: "md", presetId: "kdp-5.5x8.5", typography: "fiction" }],
    [{ bookId: "b", format: "html", title: "B", presetId: "kdp-6x9" }, "export_book", { bookId: "b", format: "html", outputPath: "/o" }],
    [{ bookId: "b", format: "md", title: "B" }, "export_book", { bookId: "b", format: "md", outputPath: "/o" }],
    [
      { bookId: "b", format: "pdf", title: "B", presetId: "apple-epub", typography: "nonfiction" },
      "export_with_preset",
      { bookId: "b", outputPath: "/o", format: "pdf", presetId: "apple-epub", typography: "nonfiction" },
    ],
    [{ bookId: "b", format: "docx", title: "B" }, "export_with_preset", { bookId: "b", outputPath: "/o", format: "docx", presetId: "kdp-5.5x8.5", typography: "fiction" }],
    [{ bookId: "b", format: "pdf", title: "B", presetId: BOOK_LAYOUT_ID }, "export_full_book", { bookId: "b", format: "pdf", outputPath: "/o" }],
    [{ bookId: "b", format: "rtf", title: "B", presetId: BOOK_LAYOUT_ID, typography: "nonfiction" }, "export_full_book", { bookId: "b", format: "rtf", outputPath: "/o" }],
    [{ bookId: "b", format: "md", title: "B", presetId: BOOK_LAYOUT_ID }, "export_book", { bookId: "b", format: "md", outputPath: "/o" }],
  ])("%j goes through %s", (request, name, args) => {
    expect(exportCommand(request, "/o")).toEqual({ name, args });
  });
});

describe("an export run", () => {
  beforeEach(() => {
    installMemoryStorage();
    setExportFormats(CORE_EXPORT_FORMATS);
  });
  afterEach(() => {
    for (const id of Object.keys(get(exportRuns))) releaseExport(id);
  });

  function deps(over: Partial<ExportDeps> = {}) {
    const toasts: { message: string; type: string; duration: number; action?: { label: string; onClick: () => void } }[] = [];
    const calls: { name: string; args?: Record<string, unknown> }[] = [];
    const d: ExportDeps = {
      invoke: (async (name: string, args?: Record<string, unknown>) => {
        calls.push({ name, args });
        return name === "export_book" ? { path: "/out/book.md" } : "/out/book.pdf";
      }) as ExportDeps["invoke"],
      saveDialog: vi.fn(async () => "/out/chosen"),
      toast: (message, type, duration, action) => void toasts.push({ message, type, duration, action }),
      usage: vi.fn(async () => {}),
      logPath: async () => "/logs/export.log",
      ...over,
    };
    return { d, toasts, calls };
  }

  it("asks for the file with the title's name and the format's filter, then reports success", async () => {
    const { d, toasts, calls } = deps();
    expect(await runExport({ bookId: "b1", format: "pdf", title: "Mon Livre: été" }, d)).toBe("exported");
    expect(d.saveDialog).toHaveBeenCalledWith({ defaultPath: "Mon_Livre___t_.pdf", filters: [{ name: "PDF Document", extensions: ["pdf"] }] });
    expect(calls[0]).toEqual({ name: "export_with_preset", args: { bookId: "b1", outputPath: "/out/chosen", format: "pdf", presetId: "kdp-5.5x8.5", typography: "fiction" } });
    expect(d.usage).toHaveBeenCalledWith("export", { format: "pdf" });
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ message: "Exported as PDF", type: "success", duration: 5000 });
    toasts[0].action!.onClick();
    expect(calls.at(-1)).toEqual({ name: "open_containing_folder", args: { path: "/out/book.pdf" } });
    expect(get(exportRuns)).toEqual({});
  });

  it("offers the folder of the last export the next time, and only a name before the first", async () => {
    const { d } = deps({ saveDialog: vi.fn(async () => "/home/w/Books/out/first.pdf") });
    await runExport({ bookId: "b1", format: "pdf", title: "One" }, d);
    await runExport({ bookId: "b1", format: "epub", title: "Two" }, d);
    const asked = (d.saveDialog as ReturnType<typeof vi.fn>).mock.calls.map((c) => (c[0] as { defaultPath: string }).defaultPath);
    expect(asked).toEqual(["One.pdf", "/home/w/Books/out/Two.epub"]);
  });

  it("opens the folder of the path export_book answers", async () => {
    const { d, toasts, calls } = deps();
    await runExport({ bookId: "b1", format: "md", title: "B" }, d);
    toasts[0].action!.onClick();
    expect(calls.at(-1)).toEqual({ name: "open_containing_folder", args: { path: "/out/book.md" } });
  });

  it("stops without a word when the save dialog is cancelled", async () => {
    const { d, toasts, calls } = deps({ saveDialog: async () => null });
    expect(await runExport({ bookId: "b1", format: "pdf", title: "B" }, d)).toBe("cancelled");
    expect(toasts).toEqual([]);
    expect(calls).toEqual([]);
    expect(get(exportRuns)).toEqual({});
  });

  it("reports a failure with the log's folder, or without an action when there is no log", async () => {
    const failing = (async (name: string) => {
      if (name.startsWith("export")) throw "Typst failed: [compile] no font";
      return null;
    }) as ExportDeps["invoke"];
    const withLog = deps({ invoke: failing });
    expect(await runExport({ bookId: "b1", format: "pdf", title: "B" }, withLog.d)).toBe("failed");
    expect(withLog.toasts[0]).toMatchObject({ message: "Export failed: Typst failed: [compile] no font", type: "error", duration: 15000 });
    expect(withLog.toasts[0].action?.label).toBe("Open log");

    const noLog = deps({ invoke: failing, logPath: async () => Promise.reject("no log") });
    await runExport({ bookId: "b1", format: "pdf", title: "B" }, noLog.d);
    expect(noLog.toasts[0].action).toBeUndefined();
    expect(get(exportRuns)).toEqual({});
  });

  it("runs one export of a book at a time, whatever started it", async () => {
    let finish: (v: string) => void = () => {};
    const slow = deps({
      invoke: ((name: string) => (name.startsWith("export") ? new Promise<string>((r) => (finish = r)) : Promise.resolve(null))) as ExportDeps["invoke"],
    });
    const first = runExport({ bookId: "b1", format: "pdf", title: "B" }, slow.d);
    await vi.waitFor(() => expect(get(exportRuns)).toEqual({ b1: "running" }));
    const second = deps();
    expect(await runExport({ bookId: "b1", format: "docx", title: "B" }, second.d)).toBe("busy");
    expect(second.d.saveDialog).not.toHaveBeenCalled();
    expect(second.toasts[0]).toMatchObject({ message: "An export of this book is already running.", type: "info" });
    // Another book is not held up.
    expect(await runExport({ bookId: "b2", format: "docx", title: "C" }, deps().d)).toBe("exported");
    finish("/out/book.pdf");
    expect(await first).toBe("exported");
    expect(claimExport("b1")).toBe(true);
  });

  it("holds the slot while the save dialog is open", async () => {
    let choose: (p: string | null) => void = () => {};
    const d = deps({ saveDialog: () => new Promise((r) => (choose = r)) }).d;
    const first = runExport({ bookId: "b1", format: "pdf", title: "B" }, d);
    expect(get(exportRuns)).toEqual({ b1: "choosing" });
    expect(await runExport({ bookId: "b1", format: "pdf", title: "B" }, deps().d)).toBe("busy");
    choose(null);
    expect(await first).toBe("cancelled");
    expect(get(exportRuns)).toEqual({});
  });
});
