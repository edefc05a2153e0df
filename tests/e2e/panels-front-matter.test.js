import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { control, ipc, keepScreenshot, withApp } from "./support/harness.js";
import { waitForStored } from "./support/editor.js";

const now = () => new Date().toISOString();
const doc = (...paragraphs) =>
  JSON.stringify({ type: "doc", content: paragraphs.map((text) => ({ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] })) });

/** A book with one part, one chapter and one section holding `bodyText`. */
async function makeBook(url, { id = "b1", title = "Night Train", author = "A. Writer", bodyText = "The body of the book." } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title, author, now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  await ipc(url, "add_node", { id: `${id}-p`, nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: `${id}-p`, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-s`, nodeType: "section", title: "Section One", parentId: `${id}-c`, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "save_content", { nodeId: `${id}-s`, content: doc(bodyText), wordCount: 5, now: now(), today: now().slice(0, 10) });
  return id;
}

/** Opens the editor on the front-matter tab. */
async function openFrontMatter(page, url, bookId) {
  await page.goto(`${url}/editor/${bookId}`);
  await page.waitForSelector(".editor-frame");
  await page.click('.sidebar-head button.tab:has-text("Front Matter")');
  await page.waitForSelector('[data-panel="FrontMatterPanel"] .front-matter-panel');
}

const frontPages = async (url, bookId) => (await ipc(url, "get_nodes", { bookId })).filter((n) => n.zone === "front_matter");

/** Adds a kind through the picker and waits until its page is open in the editor. */
async function addThroughPicker(page, url, bookId, kind) {
  await page.click(".front-matter-panel .add-page");
  await page.click(`.front-matter-panel .picker button.kind[data-kind="${kind}"]`);
  await page.waitForSelector(`.front-matter-panel .page-row[data-kind="${kind}"]`);
  await page.waitForSelector(".front-matter-panel .picker", { state: "detached" });
  const node = (await frontPages(url, bookId)).find((n) => n.subtype === kind);
  assert.ok(node, `no ${kind} page stored`);
  // The pages every export makes from the book are shown as they print, not opened for typing.
  if (["half_title", "title_page", "toc"].includes(kind)) await page.waitForSelector(`.printed-page[data-kind="${kind}"]`);
  else await page.waitForSelector(`.rich-editor[data-node-id="${node.id}"] .ProseMirror[contenteditable="true"]`);
  return node;
}

async function exportText(url, bookId, format) {
  const dir = mkdtempSync(path.join(tmpdir(), "olvane-fm-export-"));
  try {
    const outputPath = path.join(dir, `book.${format}`);
    const answer = await ipc(url, "export_book", { bookId, format, outputPath });
    return readFileSync(answer?.path ?? outputPath, "utf8");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("front-matter pages are added once each, edited, excluded from export and trashed", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const title = "Night <Train> & Co";
    const bookId = await makeBook(url, { title, bodyText: "BODY-TEXT stays." });
    await openFrontMatter(page, url, bookId);
    assert.equal(await page.textContent(".front-matter-panel .empty-title"), "No front matter pages yet.");
    assert.equal(await page.textContent(".front-matter-panel .empty-hint"), "Use + Add Page to add a title page, copyright notice, and more.");

    // The picker lists the twelve kinds, none added yet.
    await page.click(".front-matter-panel .add-page");
    assert.equal(await page.textContent(".front-matter-panel .picker-title"), "Add Front Matter Page");
    assert.equal(await page.locator(".front-matter-panel .picker button.kind").count(), 12);
    assert.equal(await page.locator(".front-matter-panel .picker button.kind:disabled").count(), 0);
    await page.click(".front-matter-panel .picker-cancel");
    await page.waitForSelector(".front-matter-panel .picker", { state: "detached" });

    // Title page: shown as it prints, from the book's title and author (its "<" and "&" as
    // text), with nothing to type into; the text it was given when added is no text of the
    // writer's, so nothing is pointed out as kept.
    const titlePage = await addThroughPicker(page, url, bookId, "title_page");
    assert.equal(await page.textContent(".printed-page .sheet .line.title"), title);
    assert.equal(await page.textContent(".printed-page .sheet .line.author"), "A. Writer");
    assert.equal(await page.locator('.ProseMirror[contenteditable="true"]').count(), 0);
    await page.waitForSelector('.printed-page[data-stored="none"]');
    assert.equal(await page.locator(".printed-page .stored").count(), 0);
    await page.click(".printed-page .to-settings");
    await page.waitForSelector(".book-settings #bs-title");
    await page.click(".book-settings .modal-close");
    await page.waitForSelector(".book-settings", { state: "detached" });
    const storedTitle = await ipc(url, "get_content", { nodeId: titlePage.id });
    assert.equal(storedTitle, "<h1>Night &lt;Train&gt; &amp; Co</h1><p>A. Writer</p>");
    assert.equal(titlePage.title, "Title Page");
    assert.equal(titlePage.position, 1);

    // Copyright: the sign itself, this year and the author.
    const copyright = await addThroughPicker(page, url, bookId, "copyright");
    const year = new Date().getFullYear();
    assert.equal(await page.textContent(".ProseMirror p"), `Copyright © ${year} A. Writer. All rights reserved.`);
    const storedCopyright = await ipc(url, "get_content", { nodeId: copyright.id });
    assert.ok(storedCopyright.includes("©") && !storedCopyright.includes("&copy;"), storedCopyright);

    // Back on the title page: words typed on the page before it showed as printed are kept and shown beneath.
    const typed = "<h1>Night Train</h1><p>For my mother, who read every draft.</p>";
    await ipc(url, "save_content", { nodeId: titlePage.id, content: typed, wordCount: 8, now: new Date().toISOString(), today: new Date().toISOString().slice(0, 10) });
    await page.click('.front-matter-panel .page-row[data-kind="title_page"] .label');
    await page.waitForSelector('.printed-page[data-stored="kept"]');
    assert.equal(await page.textContent(".printed-page .stored-text p"), "For my mother, who read every draft.");
    await page.click('.front-matter-panel .page-row[data-kind="copyright"] .label');
    await page.waitForSelector(`.rich-editor[data-node-id="${copyright.id}"] .ProseMirror[contenteditable="true"]`);

    // Dedication: starts empty, then written in the editor.
    const dedication = await addThroughPicker(page, url, bookId, "dedication");
    assert.equal(await ipc(url, "get_content", { nodeId: dedication.id }), "");
    await page.click(".ProseMirror");
    await page.keyboard.type("DEDICATION-TEXT for Mara");
    await waitForStored(url, dedication.id, (t) => t.startsWith("{") && t.includes("DEDICATION-TEXT"));

    // Rows in kind order; the open page is marked; a present kind is greyed in the picker.
    const kinds = await page.$$eval(".front-matter-panel .page-row", (rows) => rows.map((r) => r.dataset.kind));
    assert.deepEqual(kinds, ["title_page", "copyright", "dedication"]);
    assert.equal(await page.getAttribute(".front-matter-panel .page-row.active", "data-kind"), "dedication");
    await page.click(".front-matter-panel .add-page");
    for (const kind of ["title_page", "copyright", "dedication"]) {
      const button = page.locator(`.front-matter-panel .picker button.kind[data-kind="${kind}"]`);
      assert.equal(await button.isDisabled(), true, kind);
      assert.equal(await button.locator(".added-note").textContent(), "added");
    }
    assert.equal(await page.locator(".front-matter-panel .picker button.kind:disabled").count(), 3);
    await page.click(".front-matter-panel .picker-cancel");
    // The Insert menu cannot add a second copyright page either.
    await control(url, "/emit/menu-action", "insert.front_matter.copyright");
    await page.waitForTimeout(400);
    assert.equal((await frontPages(url, bookId)).filter((n) => n.subtype === "copyright").length, 1);

    // Both texts are exported while every page is included.
    const before = await exportText(url, bookId, "html");
    assert.ok(before.includes("DEDICATION-TEXT"), "the dedication is exported while included");

    // Excluding the dedication: the switch shows it, the flag is stored, the exports leave it out.
    const row = page.locator('.front-matter-panel .page-row[data-kind="dedication"]');
    const toggle = row.locator("button.include");
    assert.equal(await toggle.getAttribute("title"), "Included in export — click to exclude");
    await page.click('.front-matter-panel .page-row[data-kind="copyright"] .label');
    await page.waitForSelector(`.rich-editor[data-node-id="${copyright.id}"] .ProseMirror[contenteditable="true"]`);
    await toggle.click();
    await page.waitForSelector('.front-matter-panel .page-row[data-kind="dedication"][data-included="false"]');
    assert.equal(await toggle.getAttribute("title"), "Excluded from export — click to include");
    assert.equal((await toggle.textContent()).trim(), "—");
    // The switch does not open the page.
    assert.equal(await page.getAttribute(".front-matter-panel .page-row.active", "data-kind"), "copyright");
    assert.equal((await frontPages(url, bookId)).find((n) => n.id === dedication.id).collapsed, true);
    // The panel with an excluded page and the picker open on the kinds still missing.
    await page.click(".front-matter-panel .add-page");
    await page.waitForSelector(".front-matter-panel .picker");
    await keepScreenshot(page, "panels-front-matter");
    await page.click(".front-matter-panel .picker-cancel");

    for (const format of ["html", "md"]) {
      const text = await exportText(url, bookId, format);
      assert.ok(!text.includes("DEDICATION-TEXT"), `${format}: the excluded dedication is left out`);
      assert.ok(text.includes("All rights reserved."), `${format}: the copyright page is exported`);
      assert.ok(text.includes("©"), `${format}: the copyright sign is exported as itself`);
      assert.ok(!text.includes("&amp;copy;") && !text.includes("&copy;"), `${format}: no entity name in the export`);
      assert.ok(text.includes("BODY-TEXT stays."), `${format}: the body is exported`);
    }

    // Including it again brings it back.
    await toggle.click();
    await page.waitForSelector('.front-matter-panel .page-row[data-kind="dedication"][data-included="true"]');
    assert.ok((await exportText(url, bookId, "html")).includes("DEDICATION-TEXT"));

    // Deleting: the confirmation pair, Cancel keeps the page, Delete trashes it.
    await row.hover();
    await row.locator("button.delete").click();
    assert.equal(await row.locator(".confirm-delete").textContent(), "Delete");
    await row.locator(".confirm-cancel").click();
    assert.equal(await row.locator(".confirm").count(), 0);
    await row.hover();
    await row.locator("button.delete").click();
    await row.locator(".confirm-delete").click();
    await page.waitForSelector('.front-matter-panel .page-row[data-kind="dedication"]', { state: "detached" });
    assert.deepEqual((await frontPages(url, bookId)).map((n) => n.subtype).sort(), ["copyright", "title_page"]);
    const trash = await ipc(url, "get_trash", { bookId });
    assert.ok(JSON.stringify(trash).includes(dedication.id), "the deleted page is in the trash");
    await page.waitForFunction(() => /Trash\s*\(1\)/.test(document.querySelector(".sidebar-foot .trash-btn")?.textContent ?? ""));
    // Its kind can be added again.
    await page.click(".front-matter-panel .add-page");
    assert.equal(await page.locator('.front-matter-panel .picker button.kind[data-kind="dedication"]').isDisabled(), false);

    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("deleting the open page right after typing keeps the last words in the trash", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { id: "b4" });
    await openFrontMatter(page, url, bookId);
    const preface = await addThroughPicker(page, url, bookId, "preface");
    // Saves wait until the page is trashed, as on a slow disk.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/ipc/save_content", async (route) => {
      await held;
      await route.continue();
    });
    await page.click(".ProseMirror");
    await page.keyboard.type("LAST-WORDS");
    const row = page.locator('.front-matter-panel .page-row[data-kind="preface"]');
    await row.hover();
    await row.locator("button.delete").click();
    await row.locator(".confirm-delete").click();
    await page.waitForSelector('.front-matter-panel .page-row[data-kind="preface"]', { state: "detached" });
    release();
    assert.ok(JSON.stringify(await ipc(url, "get_trash", { bookId })).includes(preface.id));
    await waitForStored(url, preface.id, (t) => typeof t === "string" && t.includes("LAST-WORDS"));
  });
});

test("the Insert menu adds its kinds, the contents note follows the book, unknown pages come last", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { id: "b2", author: "" });
    await ipc(url, "save_book_settings", {
      id: bookId,
      title: null,
      author: null,
      wordGoal: null,
      dailyWordGoal: null,
      settingsJson: JSON.stringify({ toc_depth: "chapters_sections" }),
      language: null,
    });
    // A page of a kind this version does not know, stored by someone else
    // (the command takes known kinds only; the subtype is changed after).
    await ipc(url, "add_front_matter_node", { id: "odd", bookId, subtype: "reviews", title: "Odd Page", position: 0, now: now() });
    await ipc(url, "update_node_subtype", { id: "odd", subtype: "afterword" });
    await openFrontMatter(page, url, bookId);

    await control(url, "/emit/menu-action", "insert.toc");
    await page.waitForSelector('.front-matter-panel .page-row[data-kind="toc"]');
    await control(url, "/emit/menu-action", "insert.front_matter.title_page");
    await page.waitForSelector('.front-matter-panel .page-row[data-kind="title_page"]');
    // "reviews" is no Insert menu kind.
    await control(url, "/emit/menu-action", "insert.front_matter.reviews");
    await page.waitForTimeout(400);

    const stored = await frontPages(url, bookId);
    assert.deepEqual(stored.map((n) => n.subtype).sort(), ["afterword", "title_page", "toc"]);
    const toc = stored.find((n) => n.subtype === "toc");
    assert.equal(
      await ipc(url, "get_content", { nodeId: toc.id }),
      "<p><em>Table of contents is auto-generated at export (Chapters + Sections). Change this in Book Settings → Print.</em></p>",
    );
    // Without an author the title page holds only the heading.
    assert.equal(await ipc(url, "get_content", { nodeId: stored.find((n) => n.subtype === "title_page").id }), "<h1>Night Train</h1>");

    const labels = await page.$$eval(".front-matter-panel .page-row .label", (rows) => rows.map((r) => r.textContent.replace(/\s+/g, " ").trim()));
    assert.deepEqual(labels, ["Title Page", "Table of Contents (Chapters + Sections)", "Odd Page"]);
  });
});

test("a page that cannot be added or switched is reported and nothing changes", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { id: "b3" });
    await openFrontMatter(page, url, bookId);
    await page.route("**/ipc/add_front_matter_node", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "database is locked" }) }),
    );
    await page.click(".front-matter-panel .add-page");
    await page.click('.front-matter-panel .picker button.kind[data-kind="epigraph"]');
    await page.waitForSelector('.toast-error:has-text("database is locked")');
    // The picker stays open for another try; nothing was stored, nothing listed.
    assert.equal(await page.locator(".front-matter-panel .picker").count(), 1);
    assert.equal(await page.locator('.front-matter-panel .picker button.kind[data-kind="epigraph"]').isDisabled(), false);
    assert.deepEqual(await frontPages(url, bookId), []);
    assert.equal(await page.locator(".front-matter-panel .page-row").count(), 0);

    await page.unroute("**/ipc/add_front_matter_node");
    await page.click('.front-matter-panel .picker button.kind[data-kind="epigraph"]');
    await page.waitForSelector('.front-matter-panel .page-row[data-kind="epigraph"]');

    await page.route("**/ipc/set_collapsed", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "disk I/O error" }) }),
    );
    await page.click('.front-matter-panel .page-row[data-kind="epigraph"] button.include');
    await page.waitForSelector('.toast-error:has-text("disk I/O error")');
    assert.equal(await page.getAttribute('.front-matter-panel .page-row[data-kind="epigraph"]', "data-included"), "true");
    assert.equal((await frontPages(url, bookId))[0].collapsed, false);
  });
});

test("the preview beside a page made from the book shows what that page prints, never an empty section", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url);
    await openFrontMatter(page, url, bookId);
    await page.click('.right-tabs > button.tab:has-text("Preview")');
    await addThroughPicker(page, url, bookId, "title_page");
    const preview = '[data-panel="PreviewPanel"] .preview';
    for (const mode of ["Web", "Print"]) {
      await page.click(`${preview} .toggle button:has-text("${mode}")`);
      await page.waitForSelector(`${preview} .printed .line.title`);
      assert.deepEqual(await page.$$eval(`${preview} .printed .line`, (els) => els.map((e) => [e.className.split(" ")[1], e.textContent])), [
        ["title", "Night Train"],
        ["author", "A. Writer"],
      ]);
      assert.equal(await page.locator(`${preview} .empty`).count(), 0, `the ${mode} preview calls the title page empty`);
    }
    // A section of the book is shown from its text again.
    await page.click('.sidebar-head button.tab:has-text("Manuscript")');
    await page.click('.node-outer[data-node-id="b1-s"] > .node-row');
    await page.click(`${preview} .toggle button:has-text("Web")`);
    await page.waitForFunction((sel) => document.querySelector(`${sel} .content`)?.textContent.includes("The body of the book."), preview);
    assert.equal(await page.locator(`${preview} .printed`).count(), 0);
  });
});
