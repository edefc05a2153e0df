// The editor's trash dialog, book search, backups list and pomodoro timer against the real core.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
import { openEditor } from "./support/editor.js";

const now = () => new Date().toISOString();
const doc = (...paragraphs) =>
  JSON.stringify({ type: "doc", content: paragraphs.map((text) => ({ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] })) });

/** A book with one part, one chapter and the given sections ({id, title, content}). */
async function makeBook(url, { id = "b1", title = "Night Train", sections = [] } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title, author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  await ipc(url, "add_node", { id: `${id}-p`, nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: `${id}-p`, position: 0, bookId: id, now: now(), subtype: null });
  let i = 0;
  for (const s of sections) {
    await ipc(url, "add_node", { id: s.id, nodeType: "section", title: s.title ?? s.id, parentId: `${id}-c`, position: i++, bookId: id, now: now(), subtype: null });
    if (s.content !== undefined) await ipc(url, "save_content", { nodeId: s.id, content: s.content, wordCount: 2, now: now(), today: now().slice(0, 10) });
  }
  return id;
}

const frontPage = (url, id, subtype, title) =>
  ipc(url, "add_front_matter_node", { id, bookId: "b1", subtype, title, position: 4, now: now() });

test("the trash restores a section, refuses a second dedication page, and empties after a confirming click", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", title: "Opening", content: doc("one") }, { id: "s2", title: "Lost Scene", content: doc("two") }] });
    await ipc(url, "delete_node", { id: "s2" });
    await frontPage(url, "d1", "dedication", "Dedication");
    await ipc(url, "delete_node", { id: "d1" });
    await frontPage(url, "d2", "dedication", "For Anna");
    await openEditor(page, url, bookId);
    await page.waitForFunction(() => document.querySelector(".trash-btn")?.textContent.includes("(2)"));
    await page.click(".trash-btn");
    await page.waitForSelector(".trash-dialog .trash-row");
    assert.equal(await page.locator(".trash-dialog .trash-row").count(), 2);
    const meta = await page.textContent('.trash-row[data-node-id="s2"] .row-meta');
    assert.match(meta, /^Section · deleted just now$/);
    await keepScreenshot(page, "panels-trash-dialog");

    // Restore: the section is back in the tree and out of the list.
    await page.click('.trash-row[data-node-id="s2"] .restore');
    await page.waitForSelector('.trash-row[data-node-id="s2"]', { state: "detached" });
    await page.waitForSelector('.node-outer[data-node-id="s2"]');
    assert.deepEqual((await ipc(url, "get_trash", { bookId })).map((n) => n.id), ["d1"]);

    // The older dedication cannot come back next to the live one: the dialog says why.
    await page.click('.trash-row[data-node-id="d1"] .restore');
    await page.waitForSelector(".trash-dialog .state.error");
    assert.match(await page.textContent(".trash-dialog .state.error"), /Cannot restore "Dedication": this book already has a front-matter page of this kind \("For Anna"\)/);
    assert.deepEqual((await ipc(url, "get_trash", { bookId })).map((n) => n.id), ["d1"]);
    const fm = (await ipc(url, "get_nodes", { bookId })).filter((n) => n.zone === "front_matter");
    assert.deepEqual(fm.map((n) => n.id), ["d2"]);

    // Escape closes; the count follows.
    await page.keyboard.press("Escape");
    await page.waitForSelector(".trash-dialog", { state: "detached" });
    await page.waitForFunction(() => document.querySelector(".trash-btn")?.textContent.includes("(1)"));

    // Empty Trash needs a second click.
    await page.click(".trash-btn");
    await page.waitForSelector(".trash-dialog .empty-all");
    await page.click(".trash-dialog .empty-all");
    assert.equal((await page.textContent(".trash-dialog .empty-all")).trim(), "Click again to confirm");
    assert.equal((await ipc(url, "get_trash", { bookId })).length, 1);
    await page.click(".trash-dialog .empty-all");
    await page.waitForSelector(".trash-dialog .state");
    assert.equal((await page.textContent(".trash-dialog .state")).trim(), "Trash is empty.");
    assert.deepEqual(await ipc(url, "get_trash", { bookId }), []);
    // A click on the backdrop closes the dialog.
    await page.mouse.click(5, 5);
    await page.waitForSelector(".trash-dialog", { state: "detached" });
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("book search finds text and titles, shows escaped snippets and opens the hit in the editor", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, {
      sections: [
        { id: "s1", title: "Opening", content: doc("Nothing to find here.") },
        {
          id: "s2",
          title: "The Lantern Room",
          content: doc("She lit the Lantern before dusk. <img src=x onerror=alert(1)> & more.", "Later the LANTERN went out, a.*( mark."),
        },
        { id: "s3", title: "Lanterns", content: "" },
      ],
    });
    await openEditor(page, url, bookId, "s1");
    await page.click('.sidebar-head button[title^="Search the whole book"]');
    await page.waitForSelector(".book-search .search-field");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("search-field")), true);

    await page.fill(".book-search .search-field", "l");
    await page.waitForTimeout(500);
    assert.equal(await page.locator(".book-search .summary").count(), 0);

    await page.fill(".book-search .search-field", "lantern");
    await page.waitForFunction(() => /results? in/.test(document.querySelector(".book-search .summary")?.textContent ?? ""));
    // Two snippets in s2, the empty s3 matches by its title only.
    assert.equal((await page.textContent(".book-search .summary")).trim(), "2 results in 2 sections");
    const marks = await page.$$eval('.result[data-node-id="s2"] mark', (els) => els.map((e) => e.textContent));
    assert.deepEqual(marks, ["Lantern", "LANTERN"]);
    // The stored text stays text: no element comes out of it.
    assert.equal(await page.locator(".book-search img").count(), 0);
    assert.match(await page.textContent('.result[data-node-id="s2"] .snippet >> nth=0'), /^She lit the Lantern before dusk\. <img src=x onerror=alert\(1\.\.\.$/);
    assert.match(await page.textContent('.result[data-node-id="s2"] .result-title'), /Chapter One ›\s*The Lantern Room/);
    await keepScreenshot(page, "panels-book-search");

    // Opening a hit moves the editor there and hands the term to the in-section search.
    await page.click('.result[data-node-id="s2"] .snippet >> nth=1');
    await page.waitForSelector('.editor-frame[data-active-node-id="s2"]');
    await page.waitForSelector('.rich-editor[data-node-id="s2"] .ProseMirror[contenteditable="true"]');
    await page.waitForFunction(() => document.querySelector(".search-bar .find-input")?.value === "lantern");

    // Pattern characters, a very long query and a search that fails all answer plainly.
    await page.fill(".book-search .search-field", ".*(");
    await page.waitForFunction(() => document.querySelector(".book-search .summary")?.textContent.trim() === "1 result in 1 section");
    assert.deepEqual(await page.$$eval(".book-search mark", (els) => els.map((e) => e.textContent)), [".*("]);
    await page.fill(".book-search .search-field", "x".repeat(1000));
    await page.waitForFunction(() => document.querySelector(".book-search .summary")?.textContent.trim() === "No results");
    await page.route("**/ipc/search_book", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: "database is locked" }) }));
    await page.fill(".book-search .search-field", "lantern");
    await page.waitForFunction(() => document.querySelector(".book-search .summary")?.textContent.trim() === "No results");
    await page.unroute("**/ipc/search_book");

    // Escape closes; the query stays for the next opening, which searches again at once.
    await page.focus(".book-search .search-field");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".book-search", { state: "detached" });
    await page.keyboard.press("Control+Shift+Space");
    await page.waitForSelector(".book-search .search-field");
    assert.equal(await page.inputValue(".book-search .search-field"), "lantern");
    await page.waitForFunction(() => document.querySelector(".book-search .summary")?.textContent.trim() === "2 results in 2 sections");
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("a backup is made, listed and restored into the open section; a missing backup file is reported", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", title: "Opening", content: doc("first version") }] });
    await openEditor(page, url, bookId, "s1");
    await page.click(".backup-btn");
    await page.click(".backup-menu .show-backups");
    await page.waitForSelector(".backups-dialog");
    await page.waitForFunction(() => document.querySelector(".backups-dialog .state")?.textContent.trim() === "No backups yet");
    await page.click(".backups-dialog .backup-now");
    await page.waitForSelector(".backups-dialog .backup-row");
    const [made] = await ipc(url, "get_backup_list", { bookId });
    assert.equal(made.trigger, "manual");
    assert.match(await page.textContent(".backups-dialog .backup-row .row-meta"), /^Manual · [\d.]+ (B|KB) · /);
    // The status bar knows the new backup.
    await page.waitForFunction(() => !/overdue/i.test(document.querySelector(".backup-btn")?.textContent ?? ""));
    await page.keyboard.press("Escape");
    await page.waitForSelector(".backups-dialog", { state: "detached" });

    // The writer replaces the text, then goes back to the backup.
    await page.click(".ProseMirror");
    await page.keyboard.press("Control+a");
    await page.keyboard.type("second version");
    const deadline = Date.now() + 5000;
    while (!(await ipc(url, "get_content", { nodeId: "s1" })).includes("second version") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    await page.click(".backup-btn");
    await page.click(".backup-menu .show-backups");
    await page.waitForSelector(`.backup-row[data-backup-id="${made.id}"]`);
    await page.click(`.backup-row[data-backup-id="${made.id}"] .restore`);
    assert.equal((await page.textContent(`.backup-row[data-backup-id="${made.id}"] .restore`)).trim(), "Click again to restore");
    await page.click(`.backup-row[data-backup-id="${made.id}"] .restore`);
    await page.waitForSelector(".backups-dialog .message.notice");
    assert.match(await page.textContent(".backups-dialog .notice-text"), /^Restored 1 section from the backup of [^.]+\.$/);
    assert.equal(await ipc(url, "get_content", { nodeId: "s1" }), doc("first version"));
    // The current texts were backed up first, and the editor shows what was restored.
    await page.waitForFunction(() => document.querySelectorAll(".backups-dialog .backup-row").length === 2);
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "first version");
    await keepScreenshot(page, "panels-backups");

    // A backup whose file is gone: the dialog shows why and nothing changes.
    rmSync(made.file_path, { recursive: true, force: true });
    await page.click(`.backup-row[data-backup-id="${made.id}"] .restore`);
    await page.click(`.backup-row[data-backup-id="${made.id}"] .restore`);
    await page.waitForSelector(".backups-dialog .message.error");
    assert.ok((await page.textContent(".backups-dialog .message.error")).trim().length > 0);
    assert.equal(await ipc(url, "get_content", { nodeId: "s1" }), doc("first version"));
    await page.keyboard.press("Escape");
    await page.waitForTimeout(700);
    assert.equal(await page.textContent(".ProseMirror"), "first version");
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("a restore after a rename gives back what was backed up, leaves the new section, and can be undone", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, {
      sections: [
        { id: "s1", title: "Scene 1", content: doc("first backed up") },
        { id: "s2", title: "Scene 2", content: doc("second backed up") },
        { id: "s3", title: "Scene 3", content: doc("third backed up") },
      ],
    });
    const made = await ipc(url, "create_backup", { bookId, triggeredBy: "manual" });
    // The writer renames a section, writes in all, adds one, and deletes one for good.
    await ipc(url, "rename_node", { id: "s2", title: "Scene Two", now: now() });
    for (const id of ["s1", "s2"]) await ipc(url, "save_content", { nodeId: id, content: doc(`${id} rewritten`), wordCount: 2, now: now(), today: now().slice(0, 10) });
    await ipc(url, "add_node", { id: "s4", nodeType: "section", title: "Scene 4", parentId: `${bookId}-c`, position: 9, bookId, now: now(), subtype: null });
    await ipc(url, "save_content", { nodeId: "s4", content: doc("new words"), wordCount: 2, now: now(), today: now().slice(0, 10) });
    await ipc(url, "delete_node", { id: "s3" });
    await ipc(url, "permanent_delete_node", { id: "s3" });

    await openEditor(page, url, bookId, "s2");
    await page.click(".backup-btn");
    await page.click(".backup-menu .show-backups");
    const row = `.backup-row[data-backup-id="${(await ipc(url, "get_backup_list", { bookId }))[0].id}"]`;
    assert.equal((await ipc(url, "get_backup_list", { bookId }))[0].file_path, made);
    await page.waitForSelector(row);
    await page.click(`${row} .restore`);
    await page.click(`${row} .restore`);
    await page.waitForSelector(".backups-dialog .message.notice");
    assert.match(
      await page.textContent(".backups-dialog .notice-text"),
      /^Restored 2 sections from the backup of [^.]+\. Not in the book any more, so not restored: “Scene 3”\.$/,
    );
    assert.equal(await ipc(url, "get_content", { nodeId: "s1" }), doc("first backed up"));
    assert.equal(await ipc(url, "get_content", { nodeId: "s2" }), doc("second backed up"));
    assert.equal(await ipc(url, "get_content", { nodeId: "s4" }), doc("new words"));
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "second backed up");

    // The state before the restore is listed as such and offered as the way back.
    const [before] = await ipc(url, "get_backup_list", { bookId });
    assert.equal(before.trigger, "before_restore");
    await page.waitForFunction((id) => document.querySelector(`.backup-row[data-backup-id="${id}"] .row-meta`)?.textContent.startsWith("Before restore · "), before.id);
    assert.match(await page.textContent(".backups-dialog .undo-line"), /The texts as they were before are in the backup marked “Before restore”\./);
    await keepScreenshot(page, "panels-backups-restored");
    await page.click(".backups-dialog .undo-restore");
    await page.waitForFunction(() => /^Restored 3 sections from the backup of /.test(document.querySelector(".backups-dialog .notice-text")?.textContent ?? ""));
    assert.equal(await ipc(url, "get_content", { nodeId: "s1" }), doc("s1 rewritten"));
    assert.equal(await ipc(url, "get_content", { nodeId: "s2" }), doc("s2 rewritten"));
    assert.equal(await ipc(url, "get_content", { nodeId: "s4" }), doc("new words"));
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "s2 rewritten");
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("a list of 500 backups opens and stays usable", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc("text") }] });
    const start = Date.parse("2026-01-01T00:00:00Z");
    const list = Array.from({ length: 500 }, (_, i) => ({
      id: `k${i}`,
      file_path: `/tmp/none/${i}.md`,
      trigger: i % 3 ? "auto" : "manual",
      created_at: new Date(start + i * 60_000).toISOString(),
      size_bytes: 1000 + i,
    }));
    await page.route("**/ipc/get_backup_list", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: list }) }));
    await openEditor(page, url, bookId, "s1");
    await page.click(".backup-btn");
    await page.click(".backup-menu .show-backups");
    await page.waitForFunction(() => document.querySelectorAll(".backups-dialog .backup-row").length === 500);
    // Newest first.
    assert.equal(await page.getAttribute(".backups-dialog .backup-row >> nth=0", "data-backup-id"), "k499");
    await page.locator(".backups-dialog .backup-row >> nth=499").scrollIntoViewIfNeeded();
    await page.click(".backups-dialog .close");
    await page.waitForSelector(".backups-dialog", { state: "detached" });
  });
});

test("a pomodoro is counted down, logged as a writing session and shown in today's figures", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", title: "Opening", content: doc("one two") }] });
    await ipc(url, "save_setting", { key: "pomodoro_work_duration", value: "1" });
    await ipc(url, "save_setting", { key: "pomodoro_sound_notification", value: "0" });
    await ipc(url, "save_setting", { key: "pomodoro_system_notification", value: "0" });
    await page.clock.install();
    await openEditor(page, url, bookId, "s1");
    await page.waitForFunction(() => document.querySelector(".pomodoro .timer")?.textContent.trim() === "⏱ 01:00 / 01:00");
    await page.click(".pomodoro .pomo-btn");
    await page.waitForSelector('.pomodoro[data-state="writing"]');
    await page.click(".ProseMirror");
    await page.keyboard.press("End");
    await page.keyboard.type(" three four five");
    await page.clock.runFor(61_000);
    await page.waitForSelector('.pomodoro[data-state="break"]');
    await page.waitForFunction(() => document.querySelector(".pomodoro .badge")?.textContent === "🍅");
    assert.match(await page.textContent(".pomodoro .today"), /Today: 1 pomodoro, 3 words/);
    const day = { bookId, localTodayStart: "2000-01-01T00:00:00.000Z", localTodayEnd: "2100-01-01T00:00:00.000Z" };
    assert.deepEqual(await ipc(url, "get_today_sessions_summary", day), { total_pomodoros: 1, total_words_written: 3 });
    await keepScreenshot(page, "panels-pomodoro");

    // Pausing the break keeps its time; leaving the page stops the timer, and pause time is no writing time.
    await page.click(".pomodoro .pomo-btn");
    await page.waitForSelector('.pomodoro[data-state="paused"]');
    const left = await page.textContent(".pomodoro .timer");
    await page.clock.runFor(5_000);
    assert.equal(await page.textContent(".pomodoro .timer"), left);
    await page.click(".editor-header .back");
    await page.waitForURL(`${url}/`);
    assert.deepEqual(await ipc(url, "get_today_sessions_summary", day), { total_pomodoros: 1, total_words_written: 3 });
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("with nothing old in the trash, its footer names no \"Empty old\" button", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", title: "Opening", content: doc("one") }, { id: "s2", title: "Cut Scene", content: doc("two") }] });
    await ipc(url, "delete_node", { id: "s2" });
    await openEditor(page, url, bookId);
    await page.waitForFunction(() => document.querySelector(".trash-btn")?.textContent.includes("(1)"));
    await page.click(".trash-btn");
    await page.waitForSelector(".trash-dialog .trash-row");
    assert.equal(await page.$(".trash-dialog .empty-old"), null);
    const note = (await page.textContent(".trash-dialog .footer-note")).trim();
    assert.equal(note, "30-day auto-purge");
    assert.doesNotMatch(await page.textContent(".trash-dialog"), /Empty old/);
  });
});
