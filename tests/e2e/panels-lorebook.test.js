// The editor's right-hand panels: lorebook, preview and outline, against the harness and the real core.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
import { openEditor } from "./support/editor.js";

const now = () => new Date().toISOString();
const para = (text) => ({ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] });
const heading = (level, text) => ({ type: "heading", attrs: { level, lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] });
const doc = (...blocks) => JSON.stringify({ type: "doc", content: blocks });
const words = (n, stem = "word") => Array.from({ length: n }, (_, i) => `${stem}${i}`).join(" ");

/** A book with one part, one chapter and the given sections ({id, title, content, words}). */
async function makeBook(url, { id = "b1", title = "Salt Roads", sections = [], settings = null } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title, author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  if (settings !== null) {
    const settingsJson = typeof settings === "string" ? settings : JSON.stringify(settings);
    await ipc(url, "save_book_settings", { id, title: null, author: null, wordGoal: null, dailyWordGoal: null, settingsJson, language: null });
  }
  await ipc(url, "add_node", { id: `${id}-p`, nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: `${id}-p`, position: 0, bookId: id, now: now(), subtype: null });
  let i = 0;
  for (const s of sections) {
    await ipc(url, "add_node", { id: s.id, nodeType: "section", title: s.title ?? s.id, parentId: `${id}-c`, position: i++, bookId: id, now: now(), subtype: null });
    if (s.content !== undefined) await ipc(url, "save_content", { nodeId: s.id, content: s.content, wordCount: s.words ?? 1, now: now(), today: now().slice(0, 10) });
  }
  return id;
}

async function openTab(page, name, ready) {
  await page.click(`.right-tabs button.tab:has-text("${name}")`);
  await page.waitForSelector(ready);
}

const lore = (url, bookId) => ipc(url, "get_lore_items", { bookId });

async function waitForLore(url, bookId, predicate, timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await lore(url, bookId);
    if (predicate(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`the stored lore never matched; last: ${JSON.stringify(last)}`);
}

const rowOf = (page, title) => page.locator(".lorebook .row", { hasText: title });
const shownTitles = (page) => page.$$eval(".lorebook .row .title", (els) => els.map((e) => e.textContent));

test("lore entries are added, renamed, nested, moved, edited, kept over a reload and deleted with their children", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", title: "Harbour", content: doc(para("Gulls.")) }] });
    await openEditor(page, url, bookId, "s1");
    await openTab(page, "Lorebook", ".lorebook");
    await page.waitForSelector(".lorebook .empty:has-text('Select or create a lore item')");
    assert.deepEqual(
      await page.$$eval(".lorebook .add-bar .add", (els) => els.map((e) => `${e.getAttribute("title")} ${e.textContent}`)),
      ["Add folder 📁", "Add character 👤", "Add location 📍", "Add item 📄", "Add event 📄", "Add other 📄"],
    );

    // A folder, named on blur.
    await page.click('.add[data-lore-type="folder"]');
    await page.waitForSelector('.lorebook .title-field[placeholder="Title..."]');
    assert.equal(await page.inputValue(".lorebook .title-field"), "New Folder");
    assert.equal(await page.textContent(".lorebook .badge"), "folder");
    // The new entry's title has the focus, its default selected: typing names the entry.
    await page.waitForFunction(() => document.activeElement?.classList.contains("title-field"));
    await page.keyboard.type("Places");
    assert.equal(await page.inputValue(".lorebook .title-field"), "Places");
    // The tree follows the working copy at once, before anything is stored.
    await rowOf(page, "Places").waitFor();
    await page.click(".lorebook .content-field");
    let stored = await waitForLore(url, bookId, (l) => l.length === 1 && l[0].title === "Places");
    const folderId = stored[0].id;
    assert.equal(stored[0].lore_type, "folder");
    assert.equal(stored[0].position, 999);
    assert.equal(stored[0].parent_id, null);

    // A character, moved into the folder and described.
    await page.click('.add[data-lore-type="character"]');
    await page.waitForFunction(() => document.querySelector(".lorebook .title-field")?.value === "New Character");
    await page.fill(".lorebook .title-field", "Mara Vell");
    await page.click(".lorebook .content-field");
    await page.keyboard.type("Smuggler. Owes the harbourmaster.");
    const options = await page.$$eval(".lorebook .folder option", (els) => els.map((e) => e.textContent));
    assert.deepEqual(options, ["Root", "Places"]);
    await page.selectOption(".lorebook .folder select", folderId);
    stored = await waitForLore(url, bookId, (l) => l.some((i) => i.title === "Mara Vell" && i.parent_id === folderId));
    // The folder is closed, so its child is hidden until the folder opens.
    await page.waitForFunction(() => document.querySelectorAll(".lorebook .row").length === 1);
    await page.click(".lorebook .title-field");
    await page.click(".lorebook .content-field"); // blur the title; the content is stored on its own blur
    await page.click(".lorebook .title-field");
    stored = await waitForLore(url, bookId, (l) => l.some((i) => i.content === "Smuggler. Owes the harbourmaster."));
    await rowOf(page, "Places").click();
    await page.waitForSelector('.lorebook .row[aria-expanded="true"]');
    await rowOf(page, "Mara Vell").waitFor();
    assert.equal(await rowOf(page, "Mara Vell").getAttribute("data-depth"), "1");
    assert.equal(await rowOf(page, "Mara Vell").evaluate((e) => e.style.paddingLeft), "22px");
    await keepScreenshot(page, "panels-lorebook");

    // Back to the top level, then into the folder again, with Enter to select.
    await rowOf(page, "Mara Vell").click();
    await page.selectOption(".lorebook .folder select", "");
    await waitForLore(url, bookId, (l) => l.some((i) => i.title === "Mara Vell" && i.parent_id === null));
    assert.deepEqual(await shownTitles(page), ["Places", "Mara Vell"]);
    await rowOf(page, "Mara Vell").focus();
    await page.keyboard.press("Enter");
    await page.selectOption(".lorebook .folder select", folderId);
    await waitForLore(url, bookId, (l) => l.some((i) => i.title === "Mara Vell" && i.parent_id === folderId));

    // A reload reads everything back; folders start closed.
    await page.reload();
    await page.waitForSelector(".editor-frame");
    await page.waitForSelector(".lorebook .row");
    assert.deepEqual(await shownTitles(page), ["Places"]);
    await rowOf(page, "Places").click();
    await rowOf(page, "Mara Vell").click();
    assert.equal(await page.inputValue(".lorebook .content-field"), "Smuggler. Owes the harbourmaster.");

    // Delete asks first; "No" keeps the entry, "Yes" removes the folder with what is inside it.
    await rowOf(page, "Places").click();
    await page.click(".lorebook .editor-head .delete");
    await page.waitForSelector(".lorebook .confirm:has-text('Delete?')");
    await page.click(".lorebook .editor-head .no");
    assert.equal((await lore(url, bookId)).length, 2);
    await page.click(".lorebook .editor-head .delete");
    await page.click(".lorebook .editor-head .yes");
    await waitForLore(url, bookId, (l) => l.length === 0);
    await page.waitForSelector(".lorebook .empty");
    // The list is read again after the delete: the rows go once it is back.
    await page.waitForFunction(() => document.querySelectorAll(".lorebook .row").length === 0);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror") || l.includes("Failed to")), []);
  });
});

test("stored parent loops and self-parents still show every entry, and a loop can be undone from the panel", async () => {
  await withApp({}, async ({ page, url, harness, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc(para("x")) }] });
    const put = (id, parentId, title, loreType = "folder", position = 0) =>
      ipc(url, "upsert_lore_item", { id, bookId, parentId, title, loreType, content: "", position });
    await put("loop-a", null, "Loop A", "folder", 0);
    await put("loop-b", "loop-a", "Loop B", "folder", 1);
    await put("self", null, "Self Parent", "character", 2);
    await put("inside", "loop-b", "Inside B", "item", 4);
    // The commands refuse to close a loop, but an older store may hold one: written into the store directly.
    execFileSync("sqlite3", [
      path.join(harness.dataDir, "olvane-ink.db"),
      "UPDATE lore_items SET parent_id = 'loop-b' WHERE id = 'loop-a'; UPDATE lore_items SET parent_id = 'self' WHERE id = 'self';",
    ]);
    await openEditor(page, url, bookId, "s1");
    await openTab(page, "Lorebook", ".lorebook");
    await page.waitForSelector(".lorebook .row");
    assert.deepEqual(await shownTitles(page), ["Loop A", "Self Parent"]);
    await rowOf(page, "Loop A").click();
    await rowOf(page, "Loop B").click();
    assert.deepEqual(await shownTitles(page), ["Loop A", "Loop B", "Inside B", "Self Parent"]);
    assert.deepEqual(
      await page.$$eval(".lorebook .row", (els) => els.map((e) => e.querySelector(".icon").textContent)),
      ["📁", "📁", "⚔️", "👤"],
    );
    // Loop B's own subtree (Loop A included) is never offered as its folder; the stored parent shows but cannot be chosen.
    assert.deepEqual(
      await page.$$eval(".lorebook .folder option", (els) => els.map((e) => `${e.textContent}${e.disabled ? " (disabled)" : ""}`)),
      ["Root", "Loop A (disabled)"],
    );
    assert.equal(await page.inputValue(".lorebook .folder select"), "loop-a");
    await page.selectOption(".lorebook .folder select", "");
    await waitForLore(url, bookId, (l) => l.find((i) => i.id === "loop-b").parent_id === null);
    // Loop A now sits under Loop B, as stored.
    await page.waitForFunction(() => [...document.querySelectorAll(".lorebook .row .title")].map((e) => e.textContent)[0] === "Loop B");
    await keepScreenshot(page, "panels-lorebook-loop");

    // The editor area's handle: far up stops at 640 px, far down at 200 px, a double-click gives 320 px.
    const editorHeight = () => page.$eval(".lorebook .editor", (e) => e.getBoundingClientRect().height);
    const drag = async (dy) => {
      const box = await page.locator(".lorebook .resize").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 2);
      await page.mouse.down();
      assert.equal(await page.evaluate(() => document.body.style.cursor), "row-resize");
      await page.mouse.move(box.x + box.width / 2, box.y + 2 + dy, { steps: 4 });
      await page.mouse.up();
      assert.equal(await page.evaluate(() => document.body.style.cursor), "");
    };
    assert.equal(await editorHeight(), 320);
    await drag(-2000);
    assert.equal(await editorHeight(), 640);
    await drag(2000);
    assert.equal(await editorHeight(), 200);
    await page.dblclick(".lorebook .resize");
    assert.equal(await editorHeight(), 320);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("failed lore commands are logged and leave the panel as it was", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc(para("x")) }] });
    await ipc(url, "upsert_lore_item", { id: "e1", bookId, parentId: null, title: "Lighthouse", loreType: "location", content: "", position: 0 });
    await openEditor(page, url, bookId, "s1");
    await openTab(page, "Lorebook", ".lorebook .row");
    const refuse = (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "disk I/O error" }) });
    await page.route("**/ipc/upsert_lore_item", refuse);
    await page.route("**/ipc/delete_lore_item", refuse);

    await page.click('.add[data-lore-type="event"]');
    await waitFor(() => consoleLines.some((l) => l.includes("Failed to add lore item:") && l.includes("disk I/O error")));
    assert.deepEqual(await shownTitles(page), ["Lighthouse"]);
    await page.waitForSelector(".lorebook .empty");

    await rowOf(page, "Lighthouse").click();
    await page.fill(".lorebook .title-field", "Old Lighthouse");
    await page.click(".lorebook .content-field");
    await waitFor(() => consoleLines.some((l) => l.includes("Failed to update lore item:")));
    assert.equal(await page.inputValue(".lorebook .title-field"), "Old Lighthouse");
    assert.deepEqual(await shownTitles(page), ["Old Lighthouse"]);
    assert.equal((await lore(url, bookId))[0].title, "Lighthouse");

    await page.click(".lorebook .editor-head .delete");
    await page.click(".lorebook .editor-head .yes");
    await waitFor(() => consoleLines.some((l) => l.includes("Failed to delete lore item:")));
    assert.deepEqual(await shownTitles(page), ["Old Lighthouse"]);
    assert.equal((await lore(url, bookId)).length, 1);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("a lorebook of 5,000 entries shows at once and stays responsive", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc(para("x")) }] });
    await page.goto(`${url}/editor/${bookId}`);
    await page.waitForSelector(".editor-frame");
    // Ten folders holding 2,500 entries between them, and 2,490 entries at the top level. Stored
    // through the page's own origin in parallel batches, which is much quicker than one by one.
    const refused = await page.evaluate(async (book) => {
      const batch = [];
      const failures = [];
      for (let i = 0; i < 5000; i++) {
        const folder = i < 10;
        const parentId = folder || i >= 2510 ? null : `e${i % 10}`;
        const body = { id: `e${i}`, bookId: book, parentId, title: `Entry ${i}`, loreType: folder ? "folder" : "character", content: "", position: i };
        batch.push(fetch(`/ipc/upsert_lore_item`, { method: "POST", body: JSON.stringify(body) }).then((r) => r.json()));
        // The folders are stored before any entry that names one as its parent.
        if (batch.length === 100 || i === 9) failures.push(...(await Promise.all(batch.splice(0))).filter((r) => !r.ok));
      }
      failures.push(...(await Promise.all(batch)).filter((r) => !r.ok));
      return failures;
    }, bookId);
    assert.deepEqual(refused, []);
    assert.equal((await lore(url, bookId)).length, 5000);
    await openTab(page, "Lorebook", ".lorebook .row");
    const tree = () => page.$eval(".lorebook .tree", (t) => ({ rows: Number(t.dataset.rows), dom: t.querySelectorAll(".row").length }));
    let state = await tree();
    assert.equal(state.rows, 2500);
    assert.ok(state.dom < 200, `rendered ${state.dom} of ${state.rows}`);

    // A folder opens with its 250 entries; still only a window of rows is in the page.
    await rowOf(page, "Entry 0").first().click();
    await page.waitForFunction(() => document.querySelector(".lorebook .tree").dataset.rows === "2750");
    assert.equal(await rowOf(page, "Entry 10").first().getAttribute("data-depth"), "1");
    state = await tree();
    assert.ok(state.dom < 200, `rendered ${state.dom} of ${state.rows}`);

    // Scrolling to the end shows the last entry; selecting it opens the editor on it.
    await page.$eval(".lorebook .tree", (t) => (t.scrollTop = t.scrollHeight));
    await page.waitForSelector('.lorebook .row[data-lore-id="e4999"]');
    await page.click('.lorebook .row[data-lore-id="e4999"]');
    await page.waitForFunction(() => document.querySelector(".lorebook .title-field")?.value === "Entry 4999");
    assert.ok((await tree()).dom < 200);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

async function waitFor(predicate, timeout = 5000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail("condition never held");
}

test("the preview shows the section as a web page and as numbered printed pages of the book's trim", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const long = doc(heading(2, "Low Tide"), ...Array.from({ length: 6 }, (_, i) => para(words(200, `p${i}w`))));
    const bookId = await makeBook(url, {
      settings: { trimSize: "pocket" },
      sections: [
        { id: "s0", title: "Before", content: doc(para(words(1500))), words: 1500 },
        { id: "s1", title: "The Crossing", content: long, words: 1200 },
      ],
    });
    await openEditor(page, url, bookId, "s1");
    await page.waitForSelector(".preview[data-mode='web'] .web-page");
    assert.equal(await page.textContent(".preview .tag"), "Responsive");
    assert.equal(await page.textContent(".preview .web-page .section-title"), "The Crossing");
    assert.equal(await page.textContent(".preview .web-page .content h2"), "Low Tide");
    assert.equal(await page.locator(".preview .web-page .content p").count(), 6);

    await page.click(".preview .toggle button:has-text('Print')");
    await page.waitForSelector(".preview[data-mode='print'] .print-page");
    const pages = await page.locator(".preview .print-page").count();
    assert.ok(pages > 1, `pages: ${pages}`);
    assert.equal((await page.textContent(".preview .tag")).trim(), `Pocket · ${pages} pages`);
    // Full page size of the trim, scaled to the panel.
    const box = await page.$eval(".preview .print-page", (e) => ({ w: e.style.width, h: e.style.height, t: e.style.transform }));
    assert.deepEqual([box.w, box.h], ["408px", "660px"]);
    assert.match(box.t, /^scale\(0\.\d+\)$/);
    assert.equal(await page.locator(".preview .print-page").first().locator(".section-title").textContent(), "The Crossing");
    assert.equal(await page.locator(".preview .print-page").nth(1).locator(".section-title").count(), 0);
    // Numbers follow the section's start page in the book.
    const numbers = (await page.$$eval(".preview .page-number", (els) => els.map((e) => Number(e.textContent))));
    assert.ok(numbers[0] > 1, `first page number ${numbers[0]}`);
    assert.deepEqual(numbers, numbers.map((_, i) => numbers[0] + i));
    await keepScreenshot(page, "panels-preview");

    // Typing reaches the preview.
    await page.click(".ProseMirror h2");
    await page.keyboard.press("End");
    await page.keyboard.type(" at Dawn");
    await page.waitForFunction(() => document.querySelector(".preview .print-page .content h2")?.textContent === "Low Tide at Dawn");
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("a long section's preview draws only the parts near its view, and every part once scrolled to", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    // 300 paragraphs: past the length drawn whole, as a web page and as printed pages.
    const long = doc(...Array.from({ length: 300 }, (_, i) => para(`Paragraph ${i} ${words(60, `p${i}w`)}`)));
    const bookId = await makeBook(url, { settings: { trimSize: "pocket" }, sections: [{ id: "s1", title: "Long", content: long, words: 18300 }] });
    await openEditor(page, url, bookId, "s1");
    await page.waitForSelector(".preview[data-mode='web'] .content .chunk p");
    const drawn = (sel) => page.$$eval(sel, (els) => els.filter((e) => e.childElementCount > 0).length);
    const textOf = () => page.textContent(".preview .content");
    assert.equal(await page.locator(".preview .content .chunk").count(), 25);
    assert.ok((await drawn(".preview .content .chunk")) < 25, "far parts are not drawn");
    assert.match(await textOf(), /Paragraph 0 /);
    assert.doesNotMatch(await textOf(), /Paragraph 299 /);
    // Not drawn, a part still holds its place: the page is about as long as the text.
    const scrollHeight = await page.$eval(".preview .body", (e) => e.scrollHeight);
    assert.ok(scrollHeight > 20 * (await page.$eval(".preview .body", (e) => e.clientHeight)), `scroll height ${scrollHeight}`);
    // Scrolled to the end, step by step as a reader would: the last paragraph is drawn.
    await page.waitForFunction(async () => {
      const body = document.querySelector(".preview .body");
      body.scrollTop = body.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
      return /Paragraph 299 /.test(body.textContent);
    }, null, { polling: 100, timeout: 10000 });
    assert.doesNotMatch(await textOf(), /Paragraph 0 /);

    await page.click(".preview .toggle button:has-text('Print')");
    await page.waitForSelector(".preview[data-mode='print'] .print-page .content p");
    const pages = await page.locator(".preview .print-page").count();
    assert.ok(pages > 10, `pages: ${pages}`);
    // Every page keeps its frame; only those near the view hold their text.
    assert.ok((await drawn(".preview .print-page .content")) < pages);
    await page.$eval(".preview .body", (e) => (e.scrollTop = 0));
    await page.waitForFunction(() => /Paragraph 0 /.test(document.querySelector(".preview .print-page").textContent));
    await page.waitForFunction(async () => {
      const body = document.querySelector(".preview .body");
      body.scrollTop = body.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
      return /Paragraph 299 /.test([...document.querySelectorAll(".preview .print-page")].at(-1).textContent);
    }, null, { polling: 100, timeout: 10000 });
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("the preview shows stored markup only as the document model reads it, and empty or unreadable input calmly", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const hostile = '<p>Safe words</p><img src="x" onerror="window.__pwned=1"><p onclick="window.__pwned=2">Click</p><iframe src="javascript:window.__pwned=3"></iframe><script>window.__pwned=4</script><p><a href="javascript:window.__pwned=5">a link</a></p>';
    const bookId = await makeBook(url, {
      // Stored settings are always a JSON object; values of the wrong type are read as absent.
      settings: { trimSize: 42, marginTop: "wide" },
      sections: [
        { id: "s1", title: "Hostile", content: hostile },
        { id: "s2", title: "Blank", content: "" },
      ],
    });
    await openEditor(page, url, bookId, "s1");
    await page.waitForSelector(".preview .web-page .content p");
    assert.equal(await page.locator(".preview [onerror], .preview [onclick], .preview script, .preview iframe, .preview a[href^='javascript']").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.click(".preview .toggle button:has-text('Print')");
    await page.waitForSelector(".preview .print-page");
    assert.equal((await page.textContent(".preview .tag")).trim(), "US Trade · 1 page");
    assert.deepEqual(await page.$eval(".preview .print-page", (e) => [e.style.width, e.style.height]), ["576px", "864px"]);
    assert.equal(await page.locator(".preview [onerror], .preview [onclick], .preview script, .preview iframe, .preview a[href^='javascript']").count(), 0);

    await page.click('.node-outer[data-node-id="s2"] > .node-row');
    await page.waitForSelector('.rich-editor[data-node-id="s2"] .ProseMirror');
    await page.waitForSelector(".preview .empty:has-text('Empty section...')");
    assert.equal(await page.locator(".preview .print-page").count(), 1);
    await page.click(".preview .toggle button:has-text('Web')");
    await page.waitForSelector(".preview .web-page .empty:has-text('Empty section...')");
    assert.equal(await page.textContent(".preview .web-page .section-title"), "Blank");
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("the outline lists the section's headings and a click scrolls the editor to one", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const filler = Array.from({ length: 40 }, (_, i) => para(`${words(40, `f${i}w`)}.`));
    const bookId = await makeBook(url, {
      sections: [
        { id: "s1", title: "Charted", content: doc(heading(2, "Departure"), ...filler, heading(3, "The Shoals"), ...filler, heading(2, "Landfall"), ...filler) },
        { id: "s2", title: "Plain", content: doc(para("No headings here.")) },
      ],
    });
    await openEditor(page, url, bookId, "s1");
    await openTab(page, "Outline", ".outline");
    await page.waitForSelector(".outline .entry");
    assert.equal(await page.textContent(".outline .head"), "OUTLINE");
    const entries = await page.$$eval(".outline .entry", (els) => els.map((e) => [e.textContent, e.style.paddingLeft, e.dataset.level]));
    assert.deepEqual(entries, [
      ["Departure", "28px", "2"],
      ["The Shoals", "44px", "3"],
      ["Landfall", "28px", "2"],
    ]);
    await page.waitForSelector(".outline .entry.active:has-text('Departure')");

    const headingTop = (text) =>
      page.evaluate((t) => {
        const h = [...document.querySelectorAll(".ProseMirror h2, .ProseMirror h3")].find((e) => e.textContent === t);
        const area = h.closest(".page-scroll") ?? document.scrollingElement;
        return { top: h.getBoundingClientRect().top, areaTop: area.getBoundingClientRect().top, areaHeight: area.clientHeight };
      }, text);
    const before = await headingTop("Landfall");
    assert.ok(before.top > before.areaTop + before.areaHeight, "the last heading starts out of view");
    await page.click(".outline .entry:has-text('Landfall')");
    await page.waitForFunction(() => {
      const h = [...document.querySelectorAll(".ProseMirror h2")].find((e) => e.textContent === "Landfall");
      const area = h.closest(".page-scroll");
      const r = h.getBoundingClientRect();
      const a = area.getBoundingClientRect();
      return r.top >= a.top && r.bottom <= a.bottom;
    });
    await page.waitForSelector(".outline .entry.active:has-text('Landfall')");
    await keepScreenshot(page, "panels-outline");

    // The cursor went there too, with the focus: typing goes on at the heading.
    await page.click(".ProseMirror p >> nth=0");
    await page.click(".outline .entry:has-text('The Shoals')");
    await page.waitForSelector(".outline .entry.active:has-text('The Shoals')");
    await page.keyboard.type("X");
    await page.waitForFunction(() => [...document.querySelectorAll(".ProseMirror h3")].some((e) => e.textContent.includes("X")));

    await page.click('.node-outer[data-node-id="s2"] > .node-row');
    await page.waitForSelector(".outline .empty:has-text('Add headings to see an outline here')");
    assert.equal(await page.locator(".outline .entry").count(), 0);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("lore details are stored after a pause and when the writer leaves the entry, the panel or the page", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", title: "Harbour", content: doc(para("Gulls.")) }] });
    await openEditor(page, url, bookId, "s1");
    await openTab(page, "Lorebook", ".lorebook");
    const add = async (type) => {
      const before = (await lore(url, bookId)).length;
      await page.click(`.add[data-lore-type="${type}"]`);
      const list = await waitForLore(url, bookId, (l) => l.length === before + 1);
      const id = list.find((i) => i.lore_type === type && !i.content).id;
      // The panel opens the new entry once the core has answered; keys typed
      // before that go to the entry still shown.
      await page.waitForSelector(`.lorebook .editor[data-lore-id="${id}"]`);
      return id;
    };
    const contentOf = async (id) => (await lore(url, bookId)).find((i) => i.id === id)?.content;

    // Typed and left alone, with the field still focused: stored after the pause, kept over a reload.
    const mara = await add("character");
    await page.click(".lorebook .content-field");
    await page.keyboard.type("Smuggler.");
    await waitForLore(url, bookId, (l) => l.some((i) => i.id === mara && i.content === "Smuggler."));
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("content-field")), true);
    await page.reload();
    await page.waitForSelector(".editor-frame");
    await page.locator(`.lorebook .row[data-lore-id="${mara}"]`).click();
    assert.equal(await page.inputValue(".lorebook .content-field"), "Smuggler.");

    // Typing, then straight to another entry: stored at the switch, well inside the pause.
    const port = await add("location");
    await page.click(".lorebook .content-field");
    await page.keyboard.type("Salt docks.");
    // The stored rows are read at once, before any pause could have ended.
    await page.locator(`.lorebook .row[data-lore-id="${mara}"]`).click();
    await waitForLore(url, bookId, (l) => l.some((i) => i.id === port && i.content === "Salt docks."), 400);

    // Typing, then the panel closes (another tab): stored.
    await page.locator(`.lorebook .row[data-lore-id="${port}"]`).click();
    await page.click(".lorebook .content-field");
    await page.keyboard.press("End");
    await page.keyboard.type(" Rotten piers.");
    await openTab(page, "Outline", ".outline");
    await waitForLore(url, bookId, (l) => l.some((i) => i.id === port && i.content === "Salt docks. Rotten piers."), 400);

    // Typing, then back to the library: stored.
    await openTab(page, "Lorebook", ".lorebook");
    await page.locator(`.lorebook .row[data-lore-id="${mara}"]`).click();
    await page.click(".lorebook .content-field");
    await page.keyboard.press("End");
    await page.keyboard.type(" Owes the harbourmaster.");
    await page.click(".editor-frame button.back");
    await page.waitForSelector("main.library");
    await waitForLore(url, bookId, (l) => l.some((i) => i.id === mara && i.content === "Smuggler. Owes the harbourmaster."), 1500);
    assert.equal(await contentOf(port), "Salt docks. Rotten piers.");
  });
});
