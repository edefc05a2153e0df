// The book settings dialog with its covers, the export dialog and the master-context panel,
// against the harness and the real core.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { control, ipc, repoRoot, withApp } from "./support/harness.js";
import { failCommand, keepSettledScreenshot, recordCommands } from "./library-support.js";

const now = () => new Date().toISOString();
const doc = (...paragraphs) => JSON.stringify({ type: "doc", content: paragraphs.map((text) => ({ type: "paragraph", content: [{ type: "text", text }] })) });
const FIXTURES = path.join(repoRoot, "tests/fixtures/pdf");
const DIALOG = ".book-settings";
const EXPORT = ".export-dialog";

/**
 * Clicks Save in Book Settings and answers the first "saved" status it shows. The status goes
 * after a moment, so it is caught as it appears: a busy machine can take longer than its moment
 * between two looks.
 */
async function saveAndReadStatus(page) {
  await page.evaluate((dialog) => {
    window.__savedStatus = null;
    const seen = () => {
      const el = document.querySelector(`${dialog} .saved`);
      if (el && window.__savedStatus === null) window.__savedStatus = el.textContent;
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, DIALOG);
  await page.click(`${DIALOG} .save`);
  await page.waitForFunction(() => window.__savedStatus !== null);
  return page.evaluate(() => window.__savedStatus);
}

/** A folder of files for one test, removed at the end. */
async function withFiles(body) {
  const dir = mkdtempSync(path.join(tmpdir(), "olvane-e2e-bookset-"));
  try {
    return await body(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** A book with a part, a chapter with two sections, and the given settings. */
async function makeBook(url, { id = "b1", title = "Night Train", author = "A. Writer", settings = null, wordGoal = null, dailyWordGoal = null } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title, author, now: now(), coverColor: "#c8a96e", wordGoal, dailyWordGoal });
  if (settings) {
    await ipc(url, "save_book_settings", { id, title: null, author: null, wordGoal: null, dailyWordGoal: null, settingsJson: JSON.stringify(settings), language: null });
  }
  await ipc(url, "add_node", { id: `${id}-p`, nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: `${id}-p`, position: 0, bookId: id, now: now(), subtype: null });
  for (const [i, s] of ["s1", "s2"].entries()) {
    await ipc(url, "add_node", { id: `${id}-${s}`, nodeType: "section", title: `Scene ${i + 1}`, parentId: `${id}-c`, position: i, bookId: id, now: now(), subtype: null });
    await ipc(url, "save_content", { nodeId: `${id}-${s}`, content: doc(`The train left at ${i + 6} o'clock.`, "Nobody waved."), wordCount: 9, now: now(), today: now().slice(0, 10) });
  }
  return id;
}

async function openEditor(page, url, bookId) {
  await page.goto(`${url}/editor/${bookId}`);
  await page.waitForSelector(".editor-frame");
  await page.waitForSelector(".rich-editor .ProseMirror");
}

async function openSettings(page) {
  await page.click('.editor-header button[title="Book settings"]');
  await page.waitForSelector(`${DIALOG}[data-loaded="true"]`);
}

const tab = (page, id) => page.click(`${DIALOG} .tab[data-tab="${id}"]`);
const book = (url, id = "b1") => ipc(url, "get_book", { id });
const stored = async (url, id = "b1") => JSON.parse((await book(url, id)).settings_json);

test("book settings are saved key by key, cleared fields are cleared, and a reopening shows them", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    await makeBook(url, { settings: { structure: "chapter_section", legacy: "dropped" }, wordGoal: 50000, dailyWordGoal: 500 });
    await ipc(url, "save_cover_text", { bookId: "b1", blurb: "Old blurb", authorBio: "Old bio", spineColor: "#123456" });
    const commands = recordCommands(page);
    await openEditor(page, url, "b1");
    await openSettings(page);
    assert.equal(await page.textContent(`${DIALOG} .modal-title`), "Book Settings — Night Train");
    assert.equal(await page.getAttribute(`${DIALOG} .tab.active`, "data-tab"), "details");
    assert.match(await page.getAttribute(`${DIALOG} .structure-btn[data-structure="chapter_section"]`, "class"), /active/);
    assert.equal(await page.inputValue("#bs-author"), "A. Writer");

    await page.fill("#bs-author", "");
    await page.fill("#bs-subtitle", "A Journey");
    await page.selectOption("#bs-language", "fr");
    await tab(page, "print");
    // Metric: 22 mm shows as 2.2 cm; imperial shows 0.866 in.
    assert.equal(await page.inputValue("#bs-margin-inner"), "2.2");
    await page.click(`${DIALOG} .unit-btn[data-unit="imperial"]`);
    assert.equal(await page.inputValue("#bs-margin-inner"), "0.866");
    assert.equal(await page.inputValue("#bs-indent"), "0.2");
    assert.equal((await page.textContent(`${DIALOG} .trim-btn[data-trim="trade"]`)).trim(), "US Trade (6.00 × 9.00 in)");
    await page.fill("#bs-margin-inner", "1");
    await page.click(`${DIALOG} .trim-btn[data-trim="custom"]`);
    await page.fill("#bs-custom-width", "5");
    await tab(page, "typography");
    await page.selectOption("#bs-body-font", "EB Garamond");
    await page.check(`${DIALOG} input[name="bs-scene"][value="custom"]`);
    await page.fill("#bs-scene-custom", "~ ~ ~");
    await tab(page, "ebook");
    await page.fill("#bs-isbn", "978-0-00-000000-0");
    await tab(page, "goals");
    await page.fill("#bs-word-goal", "");
    await tab(page, "cover");
    await page.fill("#bs-blurb", "");
    await keepSettledScreenshot(page, "panels-book-settings");
    assert.equal(await saveAndReadStatus(page), "Saved ✓");
    assert.equal(await page.textContent(`${DIALOG} .save`), "Save");

    const settingsCall = commands.of("save_book_settings").at(-1);
    assert.deepEqual(Object.keys(settingsCall), ["id", "title", "author", "wordGoal", "dailyWordGoal", "settingsJson", "language"]);
    const after = await book(url);
    assert.equal(after.author, "");
    assert.equal(after.word_goal, 0);
    assert.equal(after.daily_word_goal, 500);
    assert.equal(after.language, "fr");
    assert.equal(after.blurb, "");
    assert.equal(after.author_bio, "Old bio");
    assert.equal(after.spine_color, "#123456");
    const settings = JSON.parse(after.settings_json);
    assert.equal(Object.keys(settings).length, 27);
    assert.equal(settings.legacy, undefined);
    assert.equal(settings.structure, "chapter_section");
    assert.equal(settings.subtitle, "A Journey");
    assert.equal(settings.measurementUnit, "imperial");
    assert.equal(settings.marginInner, 25.4);
    assert.equal(settings.marginTop, 20);
    assert.equal(settings.trimSize, "custom");
    assert.equal(settings.customWidth, 127);
    assert.equal(settings.bodyFont, "EB Garamond");
    assert.equal(settings.scene_break_style, "custom");
    assert.equal(settings.scene_break_custom, "~ ~ ~");
    assert.equal(settings.isbn, "978-0-00-000000-0");
    // The page's book record follows the save.
    assert.equal(await page.evaluate(() => document.querySelector(".book-title")?.textContent), "Night Train");

    // Cancel, reopen: the stored values come back, on the Details tab.
    await page.click(`${DIALOG} .btn.secondary`);
    await page.waitForSelector(DIALOG, { state: "detached" });
    await openSettings(page);
    assert.equal(await page.inputValue("#bs-author"), "");
    assert.equal(await page.inputValue("#bs-subtitle"), "A Journey");
    assert.equal(await page.inputValue("#bs-language"), "fr");
    await tab(page, "print");
    assert.equal(await page.inputValue("#bs-margin-inner"), "1");
    assert.equal(await page.inputValue("#bs-custom-width"), "5");
    await tab(page, "goals");
    assert.equal(await page.inputValue("#bs-word-goal"), "");
    assert.equal(await page.inputValue("#bs-daily-goal"), "500");

    // The File menu's paragraph settings opens the same dialog.
    await page.click(`${DIALOG} .modal-close`);
    await fetch(`${url}/emit/menu-action`, { method: "POST", body: JSON.stringify("format.paragraph_settings") });
    await page.waitForSelector(`${DIALOG}[data-loaded="true"]`);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("book settings refuse a zero trim, negative margins and an empty title, and a failed save can be tried again", async () => {
  await withApp({}, async ({ page, url }) => {
    await makeBook(url, { settings: { marginTop: 15 } });
    const before = (await book(url)).settings_json;
    const commands = recordCommands(page);
    await openEditor(page, url, "b1");
    await openSettings(page);
    await tab(page, "print");
    await page.click(`${DIALOG} .trim-btn[data-trim="custom"]`);
    await page.fill("#bs-custom-width", "");
    await page.fill("#bs-margin-top", "-1");
    await page.waitForSelector(`${DIALOG} .problem[data-problem="trim_width"]`);
    assert.equal(await page.textContent(`${DIALOG} .problem[data-problem="trim_width"]`), "The custom width must be greater than 0.");
    assert.equal(await page.textContent(`${DIALOG} .problem[data-problem="margin_top"]`), "The top margin cannot be negative.");
    await tab(page, "details");
    await page.fill("#bs-title", "");
    await tab(page, "goals");
    await page.click(`${DIALOG} .save`);
    // Save goes to the first problem and stores nothing.
    await page.waitForSelector(`${DIALOG} .tab.active[data-tab="details"]`);
    assert.equal(await page.textContent(`${DIALOG} .problem`), "A book needs a title.");
    await page.waitForTimeout(300);
    assert.equal(commands.of("save_book_settings").length, 0);
    assert.equal((await book(url)).settings_json, before);
    assert.equal((await book(url)).title, "Night Train");

    await page.fill("#bs-title", "Night Train, Revised");
    await tab(page, "print");
    await page.fill("#bs-custom-width", "12");
    await page.fill("#bs-margin-top", "0");
    // The native side fails once: the error shows and Save is offered again.
    await failCommand(page, "save_book_settings", "database is locked");
    await page.click(`${DIALOG} .save`);
    await page.waitForSelector(`${DIALOG} .save-error`);
    assert.equal(await page.textContent(`${DIALOG} .save-error`), "Could not save: database is locked");
    assert.equal(await page.textContent(`${DIALOG} .save`), "Save");
    assert.equal(await page.isDisabled(`${DIALOG} .save`), false);
    assert.equal((await book(url)).settings_json, before);
    await keepSettledScreenshot(page, "panels-book-settings-error");
    assert.equal(await saveAndReadStatus(page), "Saved ✓");
    const saved = await stored(url);
    assert.equal(saved.customWidth, 120);
    assert.equal(saved.marginTop, 0);
    assert.equal((await book(url)).title, "Night Train, Revised");
    await page.waitForFunction(() => document.querySelector(".book-title")?.textContent === "Night Train, Revised");
  });

  // A book that cannot be read opens without Save, so the defaults never replace its settings.
  await withApp({}, async ({ page, url }) => {
    await makeBook(url, { settings: { marginTop: 15 } });
    await openEditor(page, url, "b1");
    await failCommand(page, "get_book", "disk I/O error");
    await page.click('.editor-header button[title="Book settings"]');
    await page.waitForSelector(`${DIALOG} .load-error`);
    assert.equal(await page.textContent(`${DIALOG} .load-error`), "Could not load this book: disk I/O error");
    assert.equal(await page.isDisabled(`${DIALOG} .save`), true);
    assert.equal((await stored(url)).marginTop, 15);
  });
});

test("covers are set, refused when they are no image or too large, and cleared", async () => {
  await withFiles(async (dir) => {
    const png = path.join(dir, "front.png");
    const jpg = path.join(dir, "back.jpg");
    copyFileSync(path.join(FIXTURES, "red.png"), png);
    copyFileSync(path.join(FIXTURES, "red.jpg"), jpg);
    const text = path.join(dir, "notes.png");
    writeFileSync(text, "these are notes, not a picture");
    const huge = path.join(dir, "huge.png");
    copyFileSync(path.join(FIXTURES, "red.png"), huge);
    truncateSync(huge, 50_000_000);

    await withApp({}, async ({ page, url, consoleLines }) => {
      await makeBook(url);
      await openEditor(page, url, "b1");
      await openSettings(page);
      await tab(page, "cover");
      const slot = (side) => `${DIALOG} .cover-slot[data-side="${side}"]`;
      assert.equal(await page.textContent(`${slot("front")} .placeholder`), "No cover");
      assert.equal((await page.textContent(`${slot("front")} .pick`)).trim(), "↑ Upload image");

      await control(url, "/test/dialog", { answers: [png] });
      await page.click(`${slot("front")} .pick`);
      await page.waitForSelector(`${slot("front")} img[src^="data:image/png;base64,"]`);
      // The button is busy until the book is read again.
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.trim() === "Replace image", `${slot("front")} .pick`);
      const ops = await (await fetch(`${url}/test/ops`)).json();
      const open = ops.filter((o) => o.op === "dialog.open").pop();
      assert.equal(open.args.multiple, false);
      assert.deepEqual(open.args.filters, [{ name: "Image", extensions: ["jpg", "jpeg", "png", "webp"] }]);

      await control(url, "/test/dialog", { answers: [jpg] });
      await page.click(`${slot("back")} .pick`);
      await page.waitForSelector(`${slot("back")} img[src^="data:image/jpeg;base64,"]`);
      const withCovers = await book(url);
      assert.ok(withCovers.cover_front_path.endsWith(".png") && existsSync(withCovers.cover_front_path));
      assert.ok(withCovers.cover_back_path.endsWith(".jpg") && existsSync(withCovers.cover_back_path));
      await keepSettledScreenshot(page, "panels-book-covers");

      // A text file named .png and a 50 MB picture are refused; the front cover stays.
      for (const [file, message] of [
        [text, "Could not use this image: Not an image: notes.png is no JPEG, PNG or WebP file"],
        [huge, "Could not use this image: Image too large: huge.png is 47.7 MB; a cover may be at most 32 MB"],
      ]) {
        await control(url, "/test/dialog", { answers: [file] });
        await page.click(`${slot("front")} .pick`);
        await page.waitForFunction((m) => document.querySelector(".book-settings .cover-error")?.textContent === m, message);
        assert.equal((await book(url)).cover_front_path, withCovers.cover_front_path);
        assert.ok(existsSync(withCovers.cover_front_path));
        assert.equal(await page.isDisabled(`${slot("front")} .pick`), false);
      }
      assert.ok(await page.$(`${slot("front")} img`));

      // A cancelled pick changes nothing and clears the message.
      await control(url, "/test/dialog", { answers: [null] });
      await page.click(`${slot("front")} .pick`);
      await page.waitForSelector(`${DIALOG} .cover-error`, { state: "detached" });

      await page.click(`${slot("front")} .clear`);
      await page.waitForSelector(`${slot("front")}[data-has-cover="false"]`);
      const cleared = await book(url);
      assert.equal(cleared.cover_front_path, null);
      assert.equal(existsSync(withCovers.cover_front_path), false);
      assert.equal(cleared.cover_back_path, withCovers.cover_back_path);

      // Reopening shows the back cover only.
      await page.click(`${DIALOG} .modal-close`);
      await openSettings(page);
      await tab(page, "cover");
      await page.waitForSelector(`${slot("back")} img`);
      assert.equal(await page.$(`${slot("front")} img`), null);
      assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
    });
  });
});

/**
 * Waits until the export dialog's preview rows (or those at `from`…) read `expected`: the core
 * answers the layout of each choice a moment after it is made. Answers the rows.
 */
async function untilRows(page, expected, from = 0) {
  const read = () => page.$$eval(`${EXPORT} .preview-row`, (els) => els.map((e) => `${e.querySelector("dt").textContent}: ${e.querySelector("dd").textContent}`));
  const want = JSON.stringify(expected);
  const end = Date.now() + 10_000;
  let rows = await read();
  while (JSON.stringify(from < 0 ? rows.slice(from) : rows.slice(from, from + expected.length)) !== want && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    rows = await read();
  }
  assert.deepEqual(from < 0 ? rows.slice(from) : rows.slice(from, from + expected.length), expected);
  return rows;
}

/** Checks a PDF with pdfinfo and answers its page size in points. */
function pdfPageSize(file) {
  // pdfinfo's notes on the file's structure go to standard error; the page size is what counts.
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  const m = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/);
  assert.ok(m, info);
  return [Math.round(Number(m[1])), Math.round(Number(m[2]))];
}

test("the export dialog exports the book as PDF with a preset and a chapter as DOCX", async () => {
  await withFiles(async (dir) => {
    await withApp({}, async ({ page, url, consoleLines }) => {
      await makeBook(url, { title: "Mon Livre: été" });
      const commands = recordCommands(page);
      await openEditor(page, url, "b1");
      await page.click('.editor-header button[title="Export book"]');
      await page.waitForSelector(`${EXPORT} .preset-select`);
      assert.equal(await page.textContent(`${EXPORT} .modal-title`), "Export Book");
      assert.equal(await page.inputValue(`${EXPORT} .preset-select`), "kdp-5.5x8.5");
      const options = await page.$$eval(`${EXPORT} .preset-select option`, (els) => els.map((e) => e.value));
      assert.deepEqual(options, ["kdp-5x8", "kdp-5.5x8.5", "kdp-6x9", "ingram-5.5x8.5", "ingram-6x9", "apple-epub", "generic-epub", "book-layout"]);
      await untilRows(page, ['Trim: 5.5" × 8.5"']);
      await page.selectOption(`${EXPORT} .preset-select`, "kdp-6x9");
      await page.click(`${EXPORT} .style-btn[data-style="nonfiction"]`);
      await untilRows(page, ['Trim: 6" × 9"']);
      await untilRows(page, ["Typography: 1.2 leading · 4pt spacing"], -1);
      assert.deepEqual(
        await page.$$eval(`${EXPORT} .format-btn`, (els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim())),
        (await ipc(url, "get_export_formats", {})).filter((f) => f.scopes.includes("book")).map((f) => `${f.format.toUpperCase()} .${f.extension}`),
      );
      await keepSettledScreenshot(page, "panels-export-dialog");

      const pdf = path.join(dir, "book.pdf");
      await control(url, "/test/dialog", { answers: [pdf] });
      await page.click(`${EXPORT} .format-btn[data-format="pdf"]`);
      await page.waitForSelector(EXPORT, { state: "detached", timeout: 60000 });
      await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Exported as PDF")));
      const ops = await (await fetch(`${url}/test/ops`)).json();
      const save = ops.filter((o) => o.op === "dialog.save").pop();
      assert.equal(save.args.defaultPath, "Mon_Livre___t_.pdf");
      assert.deepEqual(save.args.filters, [{ name: "PDF Document", extensions: ["pdf"] }]);
      assert.deepEqual(commands.of("export_with_preset"), [{ bookId: "b1", outputPath: pdf, format: "pdf", presetId: "kdp-6x9", typography: "nonfiction" }]);
      assert.deepEqual(pdfPageSize(pdf), [432, 648]);

      // A chapter from the tree's menu, with an e-book preset, as DOCX.
      await page.click('.node-outer[data-node-id="b1-c"] > .node-row', { button: "right" });
      await page.click('.tree-context-menu button:has-text("Export Chapter...")');
      await page.waitForSelector(`${EXPORT} .preset-select`);
      assert.equal(await page.textContent(`${EXPORT} .modal-title`), "Export: Chapter One");
      // A chapter always takes a preset: the book's own layout is offered for the whole book only.
      assert.equal(await page.$(`${EXPORT} .preset-select option[value="book-layout"]`), null);
      await page.click(`${EXPORT} .style-btn[data-style="nonfiction"]`);
      await page.selectOption(`${EXPORT} .preset-select`, "apple-epub");
      assert.equal(await page.$(`${EXPORT} .style-btn`), null);
      // What the EPUB's stylesheet sets: the book names no body font of its own.
      await untilRows(page, ["Font: Georgia 1em", "Line height: 1.6×", "Indent: 1.5em"]);
      // An e-book preset has no page to print: no PDF is offered with it.
      assert.equal(await page.$(`${EXPORT} .format-btn[data-format="pdf"]`), null);
      const docx = path.join(dir, "chapter.docx");
      await control(url, "/test/dialog", { answers: [docx] });
      await page.click(`${EXPORT} .format-btn[data-format="docx"]`);
      await page.waitForSelector(EXPORT, { state: "detached", timeout: 60000 });
      await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Exported as DOCX")));
      // The style last chosen travels with every preset.
      assert.deepEqual(commands.of("export_chapter"), [{ chapterId: "b1-c", outputPath: docx, format: "docx", presetId: "apple-epub", typography: "nonfiction" }]);
      execFileSync("unzip", ["-tq", docx]);
      const body = execFileSync("unzip", ["-p", docx, "word/document.xml"]);
      execFileSync("xmllint", ["--noout", "-"], { input: body });
      assert.ok(body.toString().includes("Nobody waved."));
      assert.equal(body.toString().includes("Part One"), false);
      assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
    });
  });
});

test("the export dialog previews the book's own values and exports with the book layout of Book Settings", async () => {
  await withFiles(async (dir) => {
    await withApp({}, async ({ page, url, consoleLines }) => {
      const settings = { trimSize: "pocket", marginTop: 25.4, marginBottom: 25.4, marginInner: 12.7, marginOuter: 25.4, headerRule: false, bodyFont: "Lora", bodySize: "11", lineSpacing: "1.4" };
      await makeBook(url, { title: "Pocket Book", settings });
      const commands = recordCommands(page);
      await openEditor(page, url, "b1");
      await page.click('.editor-header button[title="Export book"]');
      await page.waitForSelector(`${EXPORT} .preset-select`);
      // A preset keeps its page, but the book's font, size and line spacing replace the preset's.
      await untilRows(page, [
        'Trim: 5.5" × 8.5"',
        "Font: Lora 11pt",
        'Margins: 0.75 / 0.75 / 0.75 / 0.6" + 0.13" gutter',
        "Headers: italic · rule · footer center",
        "Typography: 1.4 leading · no spacing",
      ]);
      await page.selectOption(`${EXPORT} .preset-select`, "book-layout");
      assert.equal(await page.$(`${EXPORT} .style-btn`), null);
      await untilRows(page, [
        'Trim: 4.25" × 6.87"',
        "Font: Lora 11pt",
        'Margins: 1 / 1 / 0.5 / 1" + 0.13" gutter',
        "Headers: italic · footer center",
        "Typography: 1.4 leading · no spacing",
      ]);
      const pdf = path.join(dir, "pocket.pdf");
      await control(url, "/test/dialog", { answers: [pdf] });
      await page.click(`${EXPORT} .format-btn[data-format="pdf"]`);
      await page.waitForSelector(EXPORT, { state: "detached", timeout: 60000 });
      await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Exported as PDF")));
      assert.deepEqual(commands.of("export_full_book"), [{ bookId: "b1", format: "pdf", outputPath: pdf }]);
      assert.deepEqual(commands.of("export_with_preset"), []);
      assert.deepEqual(pdfPageSize(pdf), [306, 495]);
      assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
    });
  });
});

test("export failures are reported with the log, presets that fail still leave the formats, and one export runs at a time", async () => {
  await withFiles(async (dir) => {
    await withApp({}, async ({ page, url }) => {
      await makeBook(url);
      const commands = recordCommands(page);
      await openEditor(page, url, "b1");

      // Presets that cannot be read: the error line, and the formats export with the default preset.
      await failCommand(page, "get_export_presets", "presets unavailable");
      await failCommand(page, "export_with_preset", "[compile] the layout does not fit");
      await page.click('.editor-header button[title="Export book"]');
      await page.waitForSelector(`${EXPORT} .load-error`);
      assert.equal(await page.textContent(`${EXPORT} .load-error`), "Could not load presets: presets unavailable");
      await control(url, "/test/dialog", { answers: [path.join(dir, "failed.pdf")] });
      await page.click(`${EXPORT} .format-btn[data-format="pdf"]`);
      await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Export failed: [compile] the layout does not fit")));
      assert.equal(commands.of("export_with_preset")[0].presetId, "kdp-5.5x8.5");
      const toast = await page.$('.toast:has-text("Export failed")');
      assert.ok(await toast.$('button:has-text("Open log")'));
      assert.equal(existsSync(path.join(dir, "failed.pdf")), false);

      // Escape closes the dialog without an export.
      await page.click('.editor-header button[title="Export book"]');
      await page.waitForSelector(EXPORT);
      await page.keyboard.press("Escape");
      await page.waitForSelector(EXPORT, { state: "detached" });

      // Two File-menu exports of one book: the second is refused while the first runs.
      let release = () => {};
      const held = new Promise((r) => (release = r));
      await page.route("**/ipc/export_with_preset", async (route) => {
        await held;
        await route.continue();
      });
      const first = path.join(dir, "first.pdf");
      await control(url, "/test/dialog", { answers: [first] });
      await control(url, "/test/menu", { id: "file.export.kdp" });
      await page.waitForSelector(".export-overlay");
      assert.equal(await page.isDisabled('.editor-header button[title="Export book"]'), true);
      await control(url, "/test/menu", { id: "file.export.docx" });
      await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("An export of this book is already running.")));
      const saves = (await (await fetch(`${url}/test/ops`)).json()).filter((o) => o.op === "dialog.save");
      assert.equal(saves.length, 2);
      release();
      await page.waitForSelector(".export-overlay", { state: "detached", timeout: 60000 });
      await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Exported as PDF")));
      assert.deepEqual(pdfPageSize(first), [396, 612]);
      assert.equal(commands.of("export_with_preset").length, 2);
      // Once the first is done, the next one runs.
      const second = path.join(dir, "second.docx");
      await control(url, "/test/dialog", { answers: [second] });
      await control(url, "/test/menu", { id: "file.export.docx" });
      await page.waitForFunction(() => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Exported as DOCX")), null, { timeout: 60000 });
      execFileSync("unzip", ["-tq", second]);
    });
  });
});

test("the master context is saved, reloaded, kept on Escape and on a failed save", async () => {
  await withApp({}, async ({ page, url }) => {
    await makeBook(url);
    await openEditor(page, url, "b1");
    const toggle = '.right-tabs button[title^="Master context panel"]';
    assert.equal(await page.getAttribute(toggle, "title"), "Master context panel: OFF — click to open");
    await page.click(toggle);
    await page.waitForSelector(".master-context textarea");
    // A new book starts with the stored outline of a context.
    assert.equal(await page.inputValue(".master-context textarea"), (await book(url)).master_context);
    assert.match(await page.inputValue(".master-context textarea"), /^---\n# Night Train — Master Context/);
    assert.equal(await page.getAttribute(".master-context textarea", "placeholder"), "Write your master context here. This will be automatically included in all AI queries for this book.");
    await page.fill(".master-context textarea", "Keep the tone dry.\nNever explain the ending.");
    await keepSettledScreenshot(page, "panels-master-context");
    await page.focus(".master-context textarea");
    await page.keyboard.press("Control+Enter");
    await page.waitForSelector(".master-context", { state: "detached" });
    assert.equal((await book(url)).master_context, "Keep the tone dry.\nNever explain the ending.");

    // Escape leaves the stored text alone.
    await page.click(toggle);
    await page.waitForSelector(".master-context textarea");
    assert.equal(await page.inputValue(".master-context textarea"), "Keep the tone dry.\nNever explain the ending.");
    await page.fill(".master-context textarea", "thrown away");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".master-context", { state: "detached" });
    assert.equal((await book(url)).master_context, "Keep the tone dry.\nNever explain the ending.");

    // After a reload the stored text is shown again; a failed save keeps the panel open.
    await page.reload();
    await page.waitForSelector(".rich-editor .ProseMirror");
    await page.click(toggle);
    await page.waitForSelector(".master-context textarea");
    assert.equal(await page.inputValue(".master-context textarea"), "Keep the tone dry.\nNever explain the ending.");
    await failCommand(page, "update_master_context", "database is locked");
    await page.fill(".master-context textarea", "A new rule.");
    await page.click(".master-context .save");
    await page.waitForSelector(".master-context .error");
    assert.equal(await page.textContent(".master-context .error"), "Could not save the context: database is locked");
    assert.equal(await page.textContent(".master-context .save"), "Save Context");
    await page.click(".master-context .save");
    await page.waitForSelector(".master-context", { state: "detached" });
    assert.equal((await book(url)).master_context, "A new rule.");
  });
});
