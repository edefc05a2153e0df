// The writing surface and its status bar as a writer meets them: page breaks that stay,
// lists with their markers, keys named as the keyboard names them, and status texts that
// tell the truth about a new book.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
import { openEditor, waitForStored } from "./support/editor.js";

const now = () => new Date().toISOString();
const attrs = { lineHeight: null, textAlign: null, indent: null };
const para = (text) => ({ type: "paragraph", attrs, content: [{ type: "text", text }] });
const item = (text) => ({ type: "listItem", content: [para(text)] });
const doc = (...blocks) => JSON.stringify({ type: "doc", content: blocks });

/** A book with one part, one chapter and the given sections ({id, title, content, words}), made at `made`. */
async function makeBook(url, { id = "b1", wordGoal = null, dailyWordGoal = null, sections = [], made = now() } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title: "Low Tide", author: "A", now: made, coverColor: "#c8a96e", wordGoal, dailyWordGoal });
  await ipc(url, "add_node", { id: `${id}-p`, nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: `${id}-p`, position: 0, bookId: id, now: now(), subtype: null });
  let i = 0;
  for (const s of sections) {
    await ipc(url, "add_node", { id: s.id, nodeType: "section", title: s.title ?? s.id, parentId: `${id}-c`, position: i++, bookId: id, now: now(), subtype: null });
    if (s.content !== undefined) await ipc(url, "save_content", { nodeId: s.id, content: s.content, wordCount: s.words ?? 0, now: now(), today: now().slice(0, 10) });
  }
  return id;
}

/** The stored document's blocks as short strings: "p:text" or the block type. */
const blocksOf = (text) =>
  JSON.parse(text).content.map((b) => (b.type === "paragraph" ? `p:${(b.content ?? []).map((c) => c.text).join("")}` : b.type));

test("after a page break, by key or toolbar, typing goes on below it and the break stays", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc(para("The last line of the chapter.")) }] });
    await openEditor(page, url, bookId, "s1");
    await page.click(".ProseMirror");
    await page.keyboard.press("Control+End");

    // At the end of the text: the paragraph after the break is made.
    await page.keyboard.press("Control+Enter");
    await page.keyboard.type("A new page.");
    let stored = await waitForStored(url, "s1", (t) => t.startsWith("{") && t.includes("A new page."));
    assert.deepEqual(blocksOf(stored), ["p:The last line of the chapter.", "pageBreak", "p:A new page."]);

    // In the middle of a paragraph with the toolbar's button: the text after the cursor is the
    // paragraph below the break, and typing goes there.
    await page.keyboard.press("Home");
    for (let i = 0; i < "A new".length; i++) await page.keyboard.press("ArrowRight");
    // The page tells the editor of a moved cursor in a later task; a writer's click on the
    // button always comes after it, this test's event could come before.
    await page.waitForFunction((n) => document.querySelector(".ProseMirror").editor.state.selection.$from.parentOffset === n, "A new".length);
    await page.dispatchEvent('.toolbar [data-cmd="pageBreak"]', "mousedown");
    await page.keyboard.type("Then");
    stored = await waitForStored(url, "s1", (t) => t.includes("Then"));
    assert.deepEqual(blocksOf(stored), ["p:The last line of the chapter.", "pageBreak", "p:A new", "pageBreak", "p:Then page."]);

    // Two breaks in a row: the cursor still goes below the second one.
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("Control+Shift+Enter");
    await page.keyboard.type("End.");
    stored = await waitForStored(url, "s1", (t) => t.includes("End."));
    assert.deepEqual(blocksOf(stored).slice(-4), ["p:Then page.", "pageBreak", "pageBreak", "p:End."]);
    assert.equal(await page.$$eval(".ProseMirror [data-page-break]", (l) => l.length), 4);
    await keepScreenshot(page, "editor-page-break");
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("bullet and numbered lists show their markers and indent on the writing surface", async () => {
  await withApp({}, async ({ page, url }) => {
    const content = doc(
      para("Packing list:"),
      { type: "bulletList", content: [item("Rope"), item("Lantern")] },
      para("Steps:"),
      { type: "orderedList", attrs: { start: 1, type: null }, content: [item("Untie the boat"), item("Row")] },
    );
    const bookId = await makeBook(url, { sections: [{ id: "s1", content }] });
    await openEditor(page, url, bookId, "s1");
    // A list made by typing gets its markers as well.
    await page.click(".ProseMirror");
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("- Typed item");
    const lists = await page.$$eval(".ProseMirror ul, .ProseMirror ol", (els) =>
      els.map((el) => {
        const style = getComputedStyle(el);
        const box = el.getBoundingClientRect();
        const first = el.querySelector("li").getBoundingClientRect();
        const editor = el.closest(".ProseMirror").getBoundingClientRect();
        return { tag: el.tagName, marker: style.listStyleType, position: style.listStylePosition, indent: first.left - box.left, roomLeft: box.left - editor.left };
      }),
    );
    assert.deepEqual(lists.map((l) => `${l.tag}:${l.marker}:${l.position}`), ["UL:disc:outside", "OL:decimal:outside", "UL:disc:outside"]);
    for (const l of lists) {
      // The marker sits in the list's own indent, inside the block that draws it.
      assert.ok(l.indent >= 16, `${l.tag} indent ${l.indent}`);
      assert.ok(l.roomLeft > 0, `${l.tag} has no room left of it`);
    }
    await keepScreenshot(page, "editor-lists");
  });
});

test("tooltips name Ctrl on Linux, in English and in German", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc(para("Words.")), words: 1 }] });
    await openEditor(page, url, bookId, "s1");
    const titles = () =>
      page.evaluate(() => ({
        bold: document.querySelector('.toolbar [data-cmd="bold"]').title,
        pageBreak: document.querySelector('.toolbar [data-cmd="pageBreak"]').title,
        undo: document.querySelector('.toolbar [data-cmd="undo"]').title,
        save: document.querySelector(".save-btn").title,
        all: [...document.querySelectorAll("[title], [placeholder]")].map((e) => `${e.title} ${e.getAttribute("placeholder") ?? ""}`).join("\n"),
      }));
    let seen = await titles();
    assert.equal(seen.bold, "Bold (Ctrl+B)");
    assert.equal(seen.pageBreak, "Insert Page Break (Ctrl+Enter)");
    assert.equal(seen.undo, "Undo (Ctrl+Z)");
    assert.equal(seen.save, "Save · Ctrl+S");
    assert.doesNotMatch(seen.all, /Cmd|⌘/);

    await page.evaluate(() => localStorage.setItem("user_language", "de"));
    await page.reload();
    await page.waitForSelector('.rich-editor .ProseMirror[contenteditable="true"]');
    seen = await titles();
    assert.equal(seen.bold, "Fett (Ctrl+B)");
    assert.equal(seen.pageBreak, "Seitenumbruch einfügen (Ctrl+Enter)");
    assert.doesNotMatch(seen.all, /Cmd|⌘/);
    await keepScreenshot(page, "editor-german");
  });
});

test("a new book's status bar: no backup alarm before the first word, and a goal bar that shows the first words", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { wordGoal: 100000, dailyWordGoal: 50000, sections: [{ id: "s1" }] });
    await openEditor(page, url, bookId, "s1");
    const backupText = () => page.textContent(".status-bar .backup-btn").then((t) => t.trim());
    await page.waitForFunction(() => document.querySelector(".status-bar .backup-btn")?.textContent.trim() === "No backups yet");
    const fillWidths = () => page.$$eval(".progress .bar .fill", (l) => l.map((e) => e.getBoundingClientRect().width));
    assert.deepEqual(await fillWidths(), [0, 0]);

    // A few words are a fraction of a percent of both goals, but they show.
    await page.click(".ProseMirror");
    await page.keyboard.type("Salt and rope and the long grey water.");
    await waitForStored(url, "s1", (t) => t.includes("water."));
    await page.waitForFunction(() => [...document.querySelectorAll(".progress .bar .fill")].every((e) => e.getBoundingClientRect().width >= 2));
    for (const w of await fillWidths()) assert.ok(w >= 2 && w < 10, `fill ${w}px`);
    // Now there is something to back up and no backup of it, but a book a minute old is not overdue.
    assert.equal(await backupText(), "No backups yet");
  });
});

test("a book older than a day with words and no backup says its backup is overdue", async () => {
  await withApp({}, async ({ page, url }) => {
    const made = new Date(Date.now() - 25 * 3600_000).toISOString();
    const bookId = await makeBook(url, { made, sections: [{ id: "s1", content: doc(para("Salt and rope.")), words: 3 }] });
    await openEditor(page, url, bookId, "s1");
    await page.waitForFunction(() => document.querySelector(".status-bar .backup-btn")?.textContent.trim() === "Backup overdue");
  });
});
