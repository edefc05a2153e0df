import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { control, ipc, repoRoot, withApp } from "./support/harness.js";
import { failCommand, keepSettledScreenshot, openLibrary, recordCommands, setupDone } from "./library-support.js";
import { openEditor, waitForStored } from "./support/editor.js";
import { storedZip } from "./support/updates.js";

const MANUSCRIPT = path.join(repoRoot, "tests/fixtures/import/manuscript.md");
const TAB = ".new-book-dialog [role=tabpanel]:not([hidden])";
const CREATE = `${TAB} .buttons .primary`;

/** A folder of files for one test, removed at the end. */
function withFiles(body) {
  const dir = mkdtempSync(path.join(tmpdir(), "olvane-e2e-import-"));
  return body(dir).finally(() => rmSync(dir, { recursive: true, force: true }));
}

async function openImportTab(page, url) {
  await setupDone(url);
  await openLibrary(page, url);
  await page.click("button.new-book-btn, button.new-book-large");
  await page.waitForSelector(".new-book-dialog");
  await page.click("#nb-tab-import");
  await page.waitForSelector(`${TAB} .dropzone`);
}

/** Lets the picker answer `file`, then opens it from the drop zone. */
async function pick(page, url, file) {
  await control(url, "/test/dialog", { answers: [file] });
  await page.click(`${TAB} .dropzone`);
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim()));

test("importing a manuscript: pick, preview counts and tree, fold, create and open the book", async () => {
  await withFiles(async (dir) => {
    const file = path.join(dir, "lighthouse.md");
    copyFileSync(MANUSCRIPT, file);
    await withApp({}, async ({ page, url, consoleLines }) => {
      const commands = recordCommands(page);
      await openImportTab(page, url);
      assert.deepEqual(await texts(page, `${TAB} .dropzone span:not(.dropzone-icon)`), ["Click to select file", ".md, .txt, .docx"]);
      // Enter does nothing while there is no preview.
      await page.focus(`${TAB} .dropzone`);
      await control(url, "/test/dialog", { answers: [null] });
      await page.keyboard.press("Enter");
      await page.waitForTimeout(200);
      assert.equal(commands.of("confirm_import").length, 0);

      await pick(page, url, file);
      await page.waitForSelector(`${TAB} .import-found`);
      assert.equal(await page.textContent(`${TAB} .import-file`), "lighthouse.md");
      assert.deepEqual(await texts(page, `${TAB} .import-count`), ["2 Parts", "3 Chapters", "5 Sections"]);
      assert.equal((await page.textContent(`${TAB} .import-words`)).trim(), "~68 words");
      assert.equal(await page.inputValue("#import-title"), "The Lighthouse Keeper");
      assert.deepEqual(commands.of("preview_import"), [{ filePath: file }]);
      const ops = await (await fetch(`${url}/test/ops`)).json();
      const open = ops.filter((o) => o.op === "dialog.open").pop();
      assert.equal(open.args.multiple, false);
      assert.deepEqual(open.args.filters, [
        { name: "All Supported", extensions: ["md", "markdown", "txt", "docx"] },
        { name: "Markdown", extensions: ["md", "markdown", "txt"] },
        { name: "Word Document", extensions: ["docx"] },
      ]);

      const rows = async () => texts(page, `${TAB} .import-tree .tree-row`);
      // The text under the title heading is the book's opening section, first in the tree; the
      // manuscript gave it no heading, so it has no title.
      assert.deepEqual(await rows(), [
        "S Untitled section",
        "▾ P Part One: Arrival",
        "▾ C Chapter 1: The Boat",
        "S The Crossing",
        "S Landfall",
        "▾ C Chapter 2: The Lamp",
        "S First Night",
        "▾ P Part Two: Winter",
        "▾ C Chapter 3: Storm",
        "S The Wreck",
      ]);
      await keepSettledScreenshot(page, "import-preview");
      await page.click(`${TAB} .tree-row[data-key="part1"]`);
      assert.deepEqual(await rows(), [
        "S Untitled section",
        "▸ P Part One: Arrival",
        "▾ P Part Two: Winter",
        "▾ C Chapter 3: Storm",
        "S The Wreck",
      ]);
      await page.click(`${TAB} .tree-row[data-key="part2chapter0"]`);
      assert.deepEqual(await rows(), ["S Untitled section", "▸ P Part One: Arrival", "▾ P Part Two: Winter", "▸ C Chapter 3: Storm"]);
      await page.click(`${TAB} .tree-row[data-key="part1"]`);
      assert.equal((await rows()).length, 9);

      await page.fill("#import-title", "  The Keeper  ");
      await page.fill("#import-author", " Mara Lind ");
      await page.focus("#import-title");
      await page.keyboard.press("Enter");
      await page.waitForURL(/\/editor\//, { timeout: 15000 });
      const id = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
      await page.waitForFunction(() => document.querySelector(".editor-frame .book-title")?.textContent === "The Keeper");

      const [sent] = commands.of("confirm_import");
      assert.equal(sent.title, "The Keeper");
      assert.equal(sent.author, "Mara Lind");
      assert.equal(sent.preview.file_path, file);
      const book = await ipc(url, "get_book", { id });
      assert.equal(book.title, "The Keeper");
      assert.equal(book.author, "Mara Lind");
      assert.equal(book.cover_color, "#c8a96e");
      const nodes = await ipc(url, "get_nodes", { bookId: id });
      assert.equal(nodes.length, 11);
      assert.deepEqual(
        nodes.filter((n) => n.parent_id === null).map((n) => [n.zone, n.type, n.title, n.position]),
        [
          // Every imported book gets its title page: it prints the title and author confirmed here.
          ["front_matter", "section", "Title Page", 0],
          ["body", "section", "", 0],
          ["body", "part", "Part One: Arrival", 1],
          ["body", "part", "Part Two: Winter", 2],
        ],
      );
      assert.equal(nodes.find((n) => n.zone === "front_matter").subtype, "title_page");
      const opening = nodes.find((n) => n.zone === "body" && n.title === "");
      assert.equal(await ipc(url, "get_content", { nodeId: opening.id }), "<p>A note under the title, kept as the opening.</p>");
      const wreck = nodes.find((n) => n.title === "The Wreck");
      assert.equal(await ipc(url, "get_content", { nodeId: wreck.id }), "<p>Nothing survived but a &lt;box&gt; of letters.</p>");

      // The library lists the new book first.
      await page.click(".editor-frame button.back");
      await page.waitForSelector('main.library[data-phase="ready"]');
      assert.equal((await page.textContent(".book-card .title")).trim(), "The Keeper");
      assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
    });
  });
});

test("a PDF is refused without asking the core; a failed preview shows its text and another pick works", async () => {
  await withFiles(async (dir) => {
    const binary = path.join(dir, "scan.md");
    writeFileSync(binary, Buffer.from([0x61, 0, 0, 0, 0, 0, 0, 0x62]));
    const text = path.join(dir, "Field Notes.TXT");
    writeFileSync(text, "Just some notes\n\nwith two paragraphs.\n");
    await withApp({}, async ({ page, url }) => {
      const commands = recordCommands(page);
      await openImportTab(page, url);

      await pick(page, url, path.join(dir, "Paper.PDF"));
      await page.waitForSelector(`${TAB} .tab-error`);
      assert.equal(
        (await page.textContent(`${TAB} .tab-error`)).trim(),
        "PDF is a distribution format. Export your document as Markdown or DOCX and import that.",
      );
      assert.equal(commands.of("preview_import").length, 0);
      assert.ok(await page.isVisible(`${TAB} .dropzone`));
      assert.ok(await page.isDisabled(CREATE));

      await pick(page, url, binary);
      await page.waitForFunction(
        (sel) => document.querySelector(sel)?.textContent.includes("appears to be binary"),
        `${TAB} .tab-error`,
      );
      assert.equal(
        (await page.textContent(`${TAB} .tab-error`)).trim(),
        "This file appears to be binary, not text. Please select a valid .md or .txt file.",
      );
      assert.ok(await page.isVisible(`${TAB} .dropzone`));

      await pick(page, url, text);
      await page.waitForSelector(`${TAB} .import-found`);
      assert.equal(await page.$(`${TAB} .tab-error`), null);
      assert.deepEqual(await texts(page, `${TAB} .import-count`), ["1 Section"]);
      assert.equal(await page.inputValue("#import-title"), "Field Notes");

      // Back returns to the drop zone with everything cleared.
      await page.click(`${TAB} .buttons button:text-is("Back")`);
      await page.waitForSelector(`${TAB} .dropzone`);
      assert.ok(await page.isDisabled(CREATE));
    });
  });
});

test("a failed creation shows the core's text, keeps the preview and succeeds when tried again", async () => {
  await withFiles(async (dir) => {
    const file = path.join(dir, "short.md");
    writeFileSync(file, "# Short Book\n\n## One\n\nFirst.\n\n## Two\n\nSecond.\n");
    await withApp({}, async ({ page, url }) => {
      await openImportTab(page, url);
      await pick(page, url, file);
      await page.waitForSelector(`${TAB} .import-found`);
      assert.deepEqual(await texts(page, `${TAB} .import-count`), ["2 Chapters"]);

      await page.fill("#import-title", "   ");
      await page.click(CREATE);
      assert.equal((await page.textContent(`${TAB} .tab-error`)).trim(), "Book title is required.");

      await page.fill("#import-title", "Short Book");
      const restore = await failCommand(page, "confirm_import", "database is locked");
      await page.click(CREATE);
      await page.waitForFunction((sel) => document.querySelector(sel)?.textContent.includes("database is locked"), `${TAB} .tab-error`);
      assert.ok(await page.isVisible("#import-title"));
      assert.ok(!(await ipc(url, "get_books")).some((b) => b.title === "Short Book"));
      await restore();

      await page.click(CREATE);
      await page.waitForURL(/\/editor\//, { timeout: 15000 });
      const books = await ipc(url, "get_books");
      assert.equal(books.filter((b) => b.title === "Short Book").length, 1);
    });
  });
});

/** A DOCX package whose footnotes part is cut off before its end. */
function damagedNotesDocx() {
  const w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const rels =
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>';
  const body = `<w:document xmlns:w="${w}"><w:body><w:p><w:r><w:t>Text</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p></w:body></w:document>`;
  const notes = `<w:footnotes xmlns:w="${w}"><w:footnote w:id="1"><w:p><w:r><w:t>Lost</w:t></w:r></w:p></w:footnote`;
  return storedZip([
    { name: "_rels/.rels", data: Buffer.from(rels) },
    { name: "word/document.xml", data: Buffer.from(body) },
    { name: "word/footnotes.xml", data: Buffer.from(notes) },
  ]);
}

test("the import tab says how many pictures the book will not hold, and when its notes cannot be read", async () => {
  await withFiles(async (dir) => {
    const file = path.join(dir, "picture.docx");
    copyFileSync(path.join(repoRoot, "tests/fixtures/import/picture.docx"), file);
    const text = path.join(dir, "plain.md");
    writeFileSync(text, "# Plain\n\nNo pictures.\n");
    const damaged = path.join(dir, "damaged.docx");
    writeFileSync(damaged, damagedNotesDocx());
    await withApp({}, async ({ page, url }) => {
      await openImportTab(page, url);
      await pick(page, url, file);
      await page.waitForSelector(`${TAB} .import-found`);
      assert.deepEqual(await texts(page, `${TAB} .import-left-out`), ["1 picture is left out"]);

      await page.click(`${TAB} .buttons button:text-is("Back")`);
      await page.waitForSelector(`${TAB} .dropzone`);
      await pick(page, url, damaged);
      await page.waitForSelector(`${TAB} .import-found`);
      assert.deepEqual(await texts(page, `${TAB} .import-left-out`), [
        "The file's footnotes or endnotes are damaged and could not be read: they are left out",
      ]);

      await page.click(`${TAB} .buttons button:text-is("Back")`);
      await page.waitForSelector(`${TAB} .dropzone`);
      await pick(page, url, text);
      await page.waitForSelector(`${TAB} .import-found`);
      assert.deepEqual(await texts(page, `${TAB} .import-left-out`), []);
    });
  });
});

test("a Markdown file inserted into a section is read as its book would be, a comment at its top and all", async () => {
  await withFiles(async (dir) => {
    const file = path.join(dir, "notes.md");
    writeFileSync(file, '<!-- draft 3 -->\n\n# Salt\n\nThe **sea** was [grey](https://example.org "a title").\nIt rose.\n');
    await withApp({}, async ({ page, url, consoleLines }) => {
      await setupDone(url);
      const at = new Date().toISOString();
      await ipc(url, "create_book", { id: "b1", title: "Notes", author: "A", now: at, coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
      await ipc(url, "add_node", { id: "s1", nodeType: "section", title: "One", parentId: null, position: 0, bookId: "b1", now: at, subtype: null });
      await ipc(url, "save_content", { nodeId: "s1", content: "<p>Before.</p>", wordCount: 1, now: at, today: at.slice(0, 10) });
      await openEditor(page, url, "b1", "s1");
      await control(url, "/test/dialog", { answers: [file] });
      await page.click(".import-btn");
      await page.waitForSelector(".ProseMirror h1");
      const shown = await page.$$eval(".ProseMirror > *", (els) => els.map((e) => [e.tagName, e.textContent]));
      // Its Markdown is read: no syntax, no comment, and a line end inside a paragraph is a space.
      assert.deepEqual(shown, [
        ["P", "Before."],
        ["H1", "Salt"],
        ["P", "The sea was grey. It rose."],
      ]);
      assert.equal(await page.textContent(".ProseMirror p strong"), "sea");
      const text = await waitForStored(url, "s1", (t) => t.startsWith("{") && t.includes("rose"));
      assert.ok(!text.includes("hardBreak"), text);
      assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
    });
  });
});
