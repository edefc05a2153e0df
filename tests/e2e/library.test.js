import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { ipc, launchBrowser, startHarness, withApp } from "./support/harness.js";
import {
  addWords,
  keepSettledScreenshot,
  cardTitles,
  failCommand,
  makeBook,
  minutesAgo,
  openLibrary,
  ready,
  recordCommands,
  setCover,
  setupDone,
  waitForCounts,
  writeCoverPng,
} from "./library-support.js";

const DEMO = { id: "demo_book", title: "Getting Started with Olvane Ink", section: "demo_sec_2", sectionTitle: "Hierarchical Organization" };
const PRIMARY = ".new-book-dialog [role=tabpanel]:not([hidden]) .buttons .primary";
const card = (title) => `.book-card:has(.title:text-is("${title}"))`;

/** Creates a book through the dialog's fresh tab and answers its id once the editor route shows. */
async function createFresh(page, { title, author = "", wordGoal = "", structure = "part_chapter_section" }) {
  await page.click("button.new-book-btn, button.new-book-large");
  await page.waitForSelector(".new-book-dialog");
  await page.fill("#nb-title", title);
  await page.fill("#nb-author", author);
  await page.click(`[data-structure="${structure}"]`);
  if (wordGoal !== "") await page.fill("#nb-wg", String(wordGoal));
  await page.click(PRIMARY);
  await page.waitForURL(/\/editor\//, { timeout: 15000 });
  return decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
}

async function backToLibrary(page) {
  await page.click(".editor-frame button.back");
  await page.waitForSelector('main.library[data-phase="ready"]');
}

test("the database never becoming ready shows the error after 30 seconds of the browser clock", async () => {
  await withApp({}, async ({ page, url, context }) => {
    // The app lock was settled earlier in this session, so only the library waits.
    await context.addInitScript(() => sessionStorage.setItem("app_unlocked", "1"));
    let polls = 0;
    await page.route("**/ipc/is_db_ready", (route) => {
      polls += 1;
      return route.fulfill({ status: 200, contentType: "application/json", body: '{"ok":true,"value":false}' });
    });
    // The browser clock stands still except when the test moves it.
    const t0 = Date.parse("2026-05-04T09:00:00.000Z");
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(t0 + 1000);
    await page.goto(url);
    await page.waitForSelector("main.library");
    const phase = () => page.getAttribute("main.library", "data-phase");
    // Each poll waits for its answer before the next 200 ms step.
    const advance = async (ms) => {
      for (let t = 0; t < ms; t += 200) {
        await page.clock.runFor(200);
        await page.waitForTimeout(15);
      }
    };
    await advance(29_000);
    assert.equal(await phase(), "loading");
    assert.equal((await page.textContent(".loading")).trim(), "Loading...");
    await advance(1_600);
    await page.waitForSelector(".db-error", { timeout: 5000 });
    assert.equal((await page.textContent(".db-error")).trim(), "Database failed to initialize. Please restart the app.");
    assert.ok(polls >= 50 && polls <= 160, `polled ${polls} times`);
    // Nothing else happens: no redirect and no list.
    assert.equal(new URL(page.url()).pathname, "/");
    assert.equal(await page.$(".book-card"), null);
  });
});

test("a database that opens late is waited for; failing reads show their text with a retry", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    let falseAnswers = 5;
    await page.route("**/ipc/is_db_ready", (route) =>
      falseAnswers-- > 0 ? route.fulfill({ status: 200, contentType: "application/json", body: '{"ok":true,"value":false}' }) : route.continue(),
    );
    await openLibrary(page, url);
    assert.equal(await page.getAttribute("main.library", "data-phase"), "ready");
    assert.ok(await page.$(card(DEMO.title)));

    const restore = await failCommand(page, "get_books", "database disk image is malformed");
    await page.reload();
    await ready(page);
    await page.waitForSelector(".load-failed");
    assert.equal((await page.textContent(".failure-text")).trim(), "database disk image is malformed");
    await restore();
    await page.click(".retry-btn");
    await page.waitForSelector(card(DEMO.title));

    await failCommand(page, "get_setting", "database is locked", 100);
    await page.reload();
    await ready(page);
    await page.waitForSelector(".load-failed");
    assert.equal((await page.textContent(".failure-text")).trim(), "database is locked");
    assert.equal((await page.textContent(".retry-btn")).trim(), "Retry");
  });
});

test("creating books from every tab lands in the library with the right badges and data", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await openLibrary(page, url);

    // Fresh, parts > chapters > sections, with a goal.
    const novel = await createFresh(page, { title: "  The Long Road ", author: " Ann Vale ", wordGoal: 1000 });
    await page.waitForFunction(() => document.querySelector(".editor-frame .book-title")?.textContent === "The Long Road");
    let book = await ipc(url, "get_book", { id: novel });
    assert.equal(book.title, "The Long Road");
    assert.equal(book.author, "Ann Vale");
    assert.equal(book.word_goal, 1000);
    assert.equal(book.cover_color, "#c8a96e");
    assert.deepEqual(JSON.parse(book.settings_json), { structure: "part_chapter_section" });
    await backToLibrary(page);

    // Fresh, chapters > sections; a goal that is no number is sent as none.
    const short = await createFresh(page, { title: "Short Ones", structure: "chapter_section" });
    book = await ipc(url, "get_book", { id: short });
    assert.deepEqual(JSON.parse(book.settings_json), { structure: "chapter_section" });
    assert.equal(book.word_goal ?? 0, 0);
    await backToLibrary(page);

    // A blank title is refused and marked.
    await page.click("button.new-book-btn");
    await page.fill("#nb-title", "   ");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#nb-title.input-error");
    assert.equal((await page.textContent(".new-book-dialog .field-error")).trim(), "Book title is required");

    // From a template: the preview, a guide tooltip, then the book with the template's tree.
    await page.click("#nb-tab-template");
    await page.waitForSelector(".template-card");
    assert.equal(await page.$$eval(".template-card", (els) => els.length), 10);
    assert.equal((await page.textContent(".template-preview .hint")).trim(), "Choose a template to preview its structure.");
    await page.click('.template-card[data-template-id="novel_three_act"]');
    await page.waitForSelector(".template-tree .tree-row");
    await keepSettledScreenshot(page, "new-book-template");
    const guided = await page.$(".template-tree .tree-row.leaf:has(.guide-mark)");
    assert.ok(guided, "a section with a guide text");
    await guided.hover();
    await page.waitForSelector(".guide-tooltip");
    await page.mouse.move(5, 5);
    await page.waitForSelector(".guide-tooltip", { state: "detached" });
    await page.click(PRIMARY);
    assert.equal((await page.textContent(".new-book-dialog [role=tabpanel]:not([hidden]) .tab-error")).trim(), "Book title is required.");
    await page.fill("#tpl-title", "Three Acts");
    await page.fill("#tpl-author", "Ann");
    await page.click(PRIMARY);
    await page.waitForURL(/\/editor\//);
    const fromTemplate = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    book = await ipc(url, "get_book", { id: fromTemplate });
    assert.equal(book.title, "Three Acts");
    assert.equal(JSON.parse(book.settings_json || "{}").structure, undefined);
    const nodes = await ipc(url, "get_nodes", { bookId: fromTemplate });
    assert.deepEqual(
      ["part", "chapter", "section"].map((type) => nodes.filter((n) => n.type === type).length),
      [3, 6, 11],
    );
    await backToLibrary(page);

    // A journal with a password: the checks, then a locked journal.
    await page.click("button.new-book-btn");
    await page.click("#nb-tab-journal");
    await page.fill("#jrn-title", "Night Notes");
    await page.check("#jrn-protect");
    // The button acts once the keys typed before it have arrived: the text is waited for.
    const journalError = async (text) => {
      const selector = ".new-book-dialog [role=tabpanel]:not([hidden]) .tab-error";
      await page.waitForFunction(([sel, t]) => document.querySelector(sel)?.textContent.trim() === t, [selector, text]).catch(() => {});
      return page.textContent(selector);
    };
    await page.fill("#jrn-pw", "abc");
    await page.fill("#jrn-pw2", "abc");
    await page.click(PRIMARY);
    assert.equal((await journalError("Password must be at least 4 characters.")).trim(), "Password must be at least 4 characters.");
    await page.fill("#jrn-pw", "     ");
    await page.fill("#jrn-pw2", "     ");
    await page.click(PRIMARY);
    assert.equal((await journalError("Password cannot be blank.")).trim(), "Password cannot be blank.");
    await page.fill("#jrn-pw", "moonlight");
    await page.fill("#jrn-pw2", "moonlite");
    await page.click(PRIMARY);
    assert.equal((await journalError("Passwords do not match.")).trim(), "Passwords do not match.");
    await page.fill("#jrn-pw2", "moonlight");
    await keepSettledScreenshot(page, "new-book-journal");
    await page.click(PRIMARY);
    await page.waitForURL(/\/editor\//);
    const journal = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    book = await ipc(url, "get_book", { id: journal });
    assert.equal(book.book_type, "journal");
    assert.equal(book.is_locked, true);
    assert.equal(book.cover_color, "#6b7c6e");
    assert.equal(await ipc(url, "verify_book_password", { bookId: journal, password: "moonlight" }), true);
    await backToLibrary(page);

    // The library lists them newest first with their badges.
    const titles = await cardTitles(page);
    assert.deepEqual(titles.slice(0, 4), ["Night Notes", "Three Acts", "Short Ones", "The Long Road"]);
    assert.ok(await page.$(`${card("Night Notes")} .journal-badge`));
    assert.equal(await page.getAttribute(`${card("Night Notes")} .lock-badge`, "title"), "Password protected");
    assert.equal(await page.$(`${card("The Long Road")} .badge`), null);
    assert.equal((await page.textContent(`${card("The Long Road")} .author`)).trim(), "Ann Vale");
  });
});

test("a failed structure step is finished on retry without a second copy of the book", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await openLibrary(page, url);
    const commands = recordCommands(page);
    await failCommand(page, "save_book_settings", "disk I/O error");
    await page.click("button.new-book-btn");

    // Templates that fail to load say so, and are asked for again only when the tab is shown again.
    await failCommand(page, "list_templates", "database is locked");
    await page.click("#nb-tab-template");
    await page.waitForSelector(".template-state.load-error");
    assert.equal((await page.textContent(".template-state.load-error")).trim(), "Could not load templates.: database is locked");
    await page.waitForTimeout(500);
    assert.equal(commands.of("list_templates").length, 1);
    await page.click("#nb-tab-fresh");
    await page.click("#nb-tab-template");
    await page.waitForSelector(".template-card");
    await page.click("#nb-tab-fresh");
    await page.click("#nb-tab-template");
    assert.equal(commands.of("list_templates").length, 2);
    await page.click("#nb-tab-fresh");

    await page.fill("#nb-title", "Only Once");
    await page.click('[data-structure="chapter_section"]');
    await page.click(PRIMARY);
    await page.waitForSelector(".new-book-dialog .tab-error");
    assert.equal((await page.textContent(".new-book-dialog .tab-error")).trim(), "disk I/O error");
    await page.click(PRIMARY);
    await page.waitForURL(/\/editor\//);
    assert.equal(commands.of("create_book").length, 1);
    const copies = (await ipc(url, "get_books")).filter((b) => b.title === "Only Once");
    assert.equal(copies.length, 1);
    assert.deepEqual(JSON.parse(copies[0].settings_json), { structure: "chapter_section" });
  });
});

test("duplicate, trash, restore, and a permanent deletion that waits for the exact title", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await makeBook(url, { id: "b-moby", title: "Moby Words", author: "Ann" });
    await openLibrary(page, url);

    // Duplicate from the context menu (right click).
    await page.click(card("Moby Words"), { button: "right" });
    await page.waitForSelector(".context-menu");
    await page.click('.context-menu button:text-is("Duplicate")');
    await page.waitForSelector(card("Moby Words (Copy)"));
    assert.equal((await cardTitles(page))[0], "Moby Words (Copy)");

    // Move the copy to the trash from the "⋮" menu.
    await page.click(`${card("Moby Words (Copy)")} .more-btn`);
    await page.click('.context-menu button:text-is("Delete")');
    await page.waitForSelector(".trash-confirm");
    assert.equal((await page.textContent("#trash-confirm-title")).trim(), 'Delete "Moby Words (Copy)"?');
    assert.equal((await page.textContent(".trash-confirm .lib-dialog-text")).trim(), "This moves the book to trash. You can restore it within 30 days.");
    await page.click('.trash-confirm button:text-is("Move to Trash")');
    await page.waitForSelector(card("Moby Words (Copy)"), { state: "detached" });

    // Restore it from the book trash.
    await page.click('button[title="Book Trash"]');
    await page.waitForSelector(".trash-row");
    assert.match(await page.textContent(".trash-row .row-meta"), /deleted\s+just now/);
    await keepSettledScreenshot(page, "library-trash");
    await page.click(".trash-row .restore");
    await page.waitForSelector(".trash-row", { state: "detached" });
    await page.waitForSelector(card("Moby Words (Copy)"));
    await page.keyboard.press("Escape");
    await page.waitForSelector(".book-trash-dialog", { state: "detached" });

    // Trash the original and delete it for good.
    await page.click(`${card("Moby Words")} .more-btn`);
    await page.click('.context-menu button:text-is("Delete")');
    await page.click('.trash-confirm button:text-is("Move to Trash")');
    await page.waitForSelector(card("Moby Words"), { state: "detached" });
    await page.click('button[title="Book Trash"]');
    await page.waitForSelector(".trash-row");
    await page.click('.trash-row .forever[title="Delete permanently"]');
    await page.waitForSelector(".delete-forever-confirm");
    assert.equal((await page.textContent("#delete-confirm-title")).trim(), "Delete Moby Words?");
    assert.equal(await page.getAttribute("#delete-confirm", "placeholder"), "Moby Words");
    const button = '.delete-forever-confirm button:text-is("Delete permanently")';
    assert.equal(await page.isDisabled(button), true);
    for (const almost of ["moby words", "Moby Words ", "Moby Word"]) {
      await page.fill("#delete-confirm", almost);
      assert.equal(await page.isDisabled(button), true, almost);
    }
    await page.fill("#delete-confirm", "Moby Words");
    assert.equal(await page.isDisabled(button), false);
    await page.click(button);
    await page.waitForSelector(".delete-forever-confirm", { state: "detached" });
    await page.waitForSelector('.book-trash-dialog .state:text-is("Trash is empty.")');
    assert.deepEqual(await ipc(url, "get_trashed_books"), []);
    assert.equal(await ipc(url, "get_book", { id: "b-moby" }), null);
  });
});

test("a locked book in the trash is restored or deleted for good once its password is given", async () => {
  // Made and trashed by an earlier run: this process has not been given their password.
  const dataDir = mkdtempSync(path.join(tmpdir(), "olvane-e2e-locked-trash-"));
  const earlier = await startHarness({ dataDir });
  try {
    await setupDone(earlier.url);
    for (const [id, title] of [["j-back", "Diary To Restore"], ["j-gone", "Diary To Delete"]]) {
      await ipc(earlier.url, "create_journal_book", { id, title, author: "", now: minutesAgo(1), coverColor: "#6b7c6e", password: "open sesame" });
      await ipc(earlier.url, "delete_book", { id });
    }
  } finally {
    await earlier.stop();
  }
  try {
    await lockedBooksInTheTrash(dataDir);
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});

async function lockedBooksInTheTrash(dataDir) {
  await withApp({ dataDir }, async ({ page, url }) => {
    // Without the password nothing changes.
    assert.equal(await ipc(url, "restore_book", { id: "j-back" }).catch((e) => e.message), "This book is locked");
    const trashed = async () => (await ipc(url, "get_trashed_books")).map((b) => b.id).sort();
    const row = (id) => `.book-trash-dialog .trash-row[data-book-id="${id}"]`;
    const unlock = '.book-unlock-dialog button:text-is("Unlock")';
    await openLibrary(page, url);
    await page.click('button[title="Book Trash"]');
    await page.waitForSelector(row("j-back"));

    // Restore asks for the password; a wrong one is refused and the book stays in the trash.
    await page.click(`${row("j-back")} .restore`);
    await page.waitForSelector(".book-unlock-dialog");
    assert.equal((await page.textContent("#book-lock-title")).trim(), '"Diary To Restore"');
    await page.fill("#book-lock-password", "wrong");
    await page.click(unlock);
    await page.waitForFunction(() => document.querySelector(".book-unlock-dialog [role=alert]")?.textContent === "Incorrect password.");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".book-unlock-dialog", { state: "detached" });
    assert.ok(await page.$(row("j-back")));
    assert.deepEqual(await trashed(), ["j-back", "j-gone"]);

    // The right one restores it.
    await page.click(`${row("j-back")} .restore`);
    await page.fill("#book-lock-password", "open sesame");
    await page.click(unlock);
    await page.waitForSelector(row("j-back"), { state: "detached" });
    await page.waitForSelector(card("Diary To Restore"));
    assert.deepEqual(await trashed(), ["j-gone"]);
    assert.equal((await ipc(url, "get_books")).find((b) => b.id === "j-back")?.is_locked, true);

    // Deleting for good: the exact title, then the password; a wrong one deletes nothing.
    await page.click(`${row("j-gone")} .forever`);
    await page.fill("#delete-confirm", "Diary To Delete");
    await page.click('.delete-forever-confirm button:text-is("Delete permanently")');
    await page.waitForSelector(".book-unlock-dialog");
    assert.equal((await page.textContent("#book-lock-title")).trim(), '"Diary To Delete"');
    await page.fill("#book-lock-password", "wrong");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".book-unlock-dialog [role=alert]")?.textContent === "Incorrect password.");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".book-unlock-dialog", { state: "detached" });
    assert.equal((await page.textContent(".delete-forever-confirm [role=alert]")).trim(), "This book is locked");
    assert.deepEqual(await trashed(), ["j-gone"]);
    assert.equal((await ipc(url, "get_book", { id: "j-gone" }))?.id, "j-gone");

    // The right one deletes it.
    await page.click('.delete-forever-confirm button:text-is("Delete permanently")');
    await page.fill("#book-lock-password", "open sesame");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".delete-forever-confirm", { state: "detached" });
    await page.waitForSelector('.book-trash-dialog .state:text-is("Trash is empty.")');
    assert.deepEqual(await trashed(), []);
    assert.equal(await ipc(url, "get_book", { id: "j-gone" }), null);
  });
}

test("copying a locked book asks for its password first; the copy keeps it", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await ipc(url, "create_journal_book", { id: "j-copy", title: "Locked Diary", author: "", now: minutesAgo(1), coverColor: "#6b7c6e", password: "open sesame" });
    // This page was not given the password: the copy waits for it, as opening does.
    await openLibrary(page, url);
    await page.click(card("Locked Diary"), { button: "right" });
    await page.waitForSelector(".context-menu");
    await page.click('.context-menu button:text-is("Duplicate")');
    await page.waitForSelector(".book-unlock-dialog");
    await page.fill("#book-lock-password", "open sesame");
    await page.keyboard.press("Enter");
    await page.waitForSelector(card("Locked Diary (Copy)"));
    assert.equal(new URL(page.url()).pathname, "/");
    const copy = (await ipc(url, "get_books")).find((b) => b.title === "Locked Diary (Copy)");
    assert.equal(copy.is_locked, true);
  });
});

test("the book-unlock dialog: its texts, the attempts count, and opening once the password is right", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await ipc(url, "create_journal_book", { id: "j-secret", title: "Secret Diary", author: "", now: minutesAgo(1), coverColor: "#6b7c6e", password: "open sesame" });
    await openLibrary(page, url);
    await page.click(`${card("Secret Diary")} .open-btn`);
    await page.waitForSelector(".book-unlock-dialog");
    assert.equal((await page.textContent("#book-lock-title")).trim(), '"Secret Diary"');
    assert.equal((await page.textContent(".book-unlock-dialog .lib-dialog-text")).trim(), "This book is password protected");
    assert.equal(await page.getAttribute("#book-lock-password", "placeholder"), "Enter password");
    const unlock = '.book-unlock-dialog button:text-is("Unlock")';
    assert.equal(await page.isDisabled(unlock), true);
    await page.waitForFunction(() => document.activeElement?.id === "book-lock-password");
    await keepSettledScreenshot(page, "library-unlock");

    // Four wrong ones: a fifth would lock the checks for 30 s.
    const expected = [
      "Incorrect password.",
      "Incorrect password.",
      "Incorrect password. 2 attempts left.",
      "Incorrect password. 1 attempt left.",
    ];
    for (const text of expected) {
      await page.fill("#book-lock-password", "wrong");
      await page.keyboard.press("Enter");
      await page.waitForFunction((t) => document.querySelector(".book-unlock-dialog [role=alert]")?.textContent === t, text);
      assert.equal(await page.inputValue("#book-lock-password"), "");
    }
    // Blanks are not sent at all.
    await page.fill("#book-lock-password", "   ");
    await page.keyboard.press("Enter");
    assert.ok(await page.$(".book-unlock-dialog"));

    // Escape cancels; the next try with the right password opens the editor.
    await page.keyboard.press("Escape");
    await page.waitForSelector(".book-unlock-dialog", { state: "detached" });
    await page.dblclick(card("Secret Diary"));
    await page.fill("#book-lock-password", "open sesame");
    await page.click(unlock);
    await page.waitForURL(/\/editor\/j-secret$/);
    // Unlocked for this page load: no second question.
    await backToLibrary(page);
    await page.focus(card("Secret Diary"));
    await page.keyboard.press("Enter");
    await page.waitForURL(/\/editor\/j-secret$/);
  });
});

test("the book-unlock dialog after five wrong passwords says how long the checks wait", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await ipc(url, "create_journal_book", { id: "j-shut", title: "Shut Diary", author: "", now: minutesAgo(1), coverColor: "#6b7c6e", password: "open sesame" });
    await openLibrary(page, url);
    await page.click(`${card("Shut Diary")} .open-btn`);
    await page.waitForSelector(".book-unlock-dialog");
    const alert = ".book-unlock-dialog [role=alert]";
    const texts = ["Incorrect password.", "Incorrect password.", "Incorrect password. 2 attempts left.", "Incorrect password. 1 attempt left.", "Incorrect password. 0 attempts left."];
    for (const text of texts) {
      await page.fill("#book-lock-password", "wrong");
      await page.keyboard.press("Enter");
      // The field empties once the answer is in.
      await page.waitForFunction(([sel, t]) => document.querySelector(sel)?.textContent === t && document.querySelector("#book-lock-password")?.value === "", [alert, text]);
    }
    // Even the right one now waits.
    await page.fill("#book-lock-password", "open sesame");
    await page.keyboard.press("Enter");
    await page.waitForFunction((sel) => /^Too many wrong passwords for this book: try again in \d+ seconds$/.test(document.querySelector(sel)?.textContent ?? ""), alert);
    assert.ok(await page.$(".book-unlock-dialog"));
  });
});

/** Waits until the editor shows `section` with the cursor after `offset` characters of its text. */
async function resumedAt(page, section, offset) {
  await page.waitForSelector(`.editor-frame[data-active-node-id="${section}"]`);
  await page.waitForFunction((n) => {
    const editor = document.querySelector(".ProseMirror");
    const sel = getSelection();
    if (!editor || !sel?.anchorNode || !editor.contains(sel.anchorNode)) return false;
    const before = document.createRange();
    before.setStart(editor, 0);
    before.setEnd(sel.anchorNode, sel.anchorOffset);
    return before.toString().length === n;
  }, offset);
}

test("auto-resume runs once per session; the continue band opens the last book at its section", async () => {
  const harness = await startHarness();
  try {
    const { url } = harness;
    await setupDone(url);
    await ipc(url, "update_cursor_state", { bookId: DEMO.id, nodeId: DEMO.section, offset: 17 });
    await ipc(url, "persist_cursor_state");

    const first = await launchBrowser();
    try {
      // A section text that takes a while to arrive still gets its cursor back.
      await first.context.route("**/ipc/get_content", async (route) => {
        await new Promise((r) => setTimeout(r, 300));
        await route.fallback();
      });
      const page = first.context.pages()[0] ?? (await first.context.newPage());
      await page.goto(url);
      await page.waitForURL(new RegExp(`/editor/${DEMO.id}$`), { timeout: 15000 });
      await resumedAt(page, DEMO.section, 17);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("has_auto_resumed")), "true");

      // Back in the library in the same session: the list, with the continue band.
      await backToLibrary(page);
      const band = (await page.textContent(".continue-band")).replace(/\s+/g, " ").trim();
      assert.equal(band, `▶ Continue: "${DEMO.title}" — ${DEMO.sectionTitle} →`);
      await page.reload();
      await page.waitForSelector('main.library[data-phase="ready"]');
      assert.equal(new URL(page.url()).pathname, "/");
      await page.click(".continue-band");
      await page.waitForURL(new RegExp(`/editor/${DEMO.id}$`));
      await page.waitForSelector(`.editor-frame[data-active-node-id="${DEMO.section}"]`);
    } finally {
      await first.close();
    }

    // With auto-resume off, a new session shows the list.
    await ipc(url, "save_setting", { key: "auto_resume", value: "0" });
    const second = await launchBrowser();
    try {
      const page = second.context.pages()[0] ?? (await second.context.newPage());
      await openLibrary(page, url);
      assert.equal(await page.getAttribute("main.library", "data-phase"), "ready");
      assert.ok(await page.$(".continue-band"));
    } finally {
      await second.close();
    }

    // A locked book is not resumed, and the band asks for its password first.
    await ipc(url, "save_setting", { key: "auto_resume", value: "1" });
    await ipc(url, "set_book_password", { bookId: DEMO.id, password: "guide" });
    const third = await launchBrowser();
    try {
      const page = third.context.pages()[0] ?? (await third.context.newPage());
      await openLibrary(page, url);
      assert.equal(new URL(page.url()).pathname, "/");
      await page.click(".continue-band");
      await page.waitForSelector(".book-unlock-dialog");
      await page.fill("#book-lock-password", "guide");
      await page.keyboard.press("Enter");
      await page.waitForURL(new RegExp(`/editor/${DEMO.id}$`));
      await resumedAt(page, DEMO.section, 17);
    } finally {
      await third.close();
    }
  } finally {
    await harness.stop();
  }
});

test("progress bars and relative times", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await makeBook(url, { id: "p-full", title: "Full Goal", wordGoal: 1000, updatedMinutesAgo: 5 });
    await makeBook(url, { id: "p-third", title: "A Third", wordGoal: 900, updatedMinutesAgo: 3 * 60 + 10 });
    await makeBook(url, { id: "p-none", title: "No Goal", wordGoal: 0, updatedMinutesAgo: 2 * 24 * 60 + 5 });
    const oldIso = minutesAgo(10 * 24 * 60);
    await ipc(url, "create_book", { id: "p-old", title: "Old One", author: "", now: oldIso, coverColor: "#5c8fb8", wordGoal: 500, dailyWordGoal: null });
    const counts = { "p-full": 1500, "p-third": 300, "p-none": 12345 };
    for (const [id, n] of Object.entries(counts)) await addWords(url, id, n);
    await openLibrary(page, url);
    await waitForCounts(page);
    const meta = async (title) => (await page.textContent(`${card(title)} .meta`)).replace(/\s+/g, " ").trim();
    const fill = (title) => page.$eval(`${card(title)} .progress-fill`, (el) => el.style.width);

    assert.equal(await meta("Full Goal"), "Last edited 5m ago · 1,500 words");
    assert.equal(await fill("Full Goal"), "100%");
    assert.equal(await meta("A Third"), "Last edited 3h ago · 300 words");
    assert.equal(await fill("A Third"), "33%");
    assert.equal(await meta("No Goal"), "Last edited 2d ago · 12,345 words");
    assert.equal(await page.$(`${card("No Goal")} .progress`), null);
    const shortDate = await page.evaluate((iso) => new Date(iso).toLocaleDateString("en", { dateStyle: "short" }), oldIso);
    assert.equal(await meta("Old One"), `Last edited ${shortDate} · 0 words`);
    assert.equal(await fill("Old One"), "0%");

    // German numbers and units.
    await page.evaluate(() => localStorage.setItem("user_language", "de"));
    await page.reload();
    await page.waitForSelector('main.library[data-phase="ready"]');
    await waitForCounts(page);
    const deMeta = await meta("No Goal");
    assert.match(deMeta, /12\.345/);
    assert.doesNotMatch(deMeta, /Last edited/);
  });
});

test("screenshots of the library in two themes and two languages, with covers", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    const dir = mkdtempSync(path.join(tmpdir(), "olvane-covers-"));
    try {
      const books = [
        { id: "s-sea", title: "The Salt Between Us", author: "Mara Quint", wordGoal: 90000, count: 61250, minutes: 12, cover: [[30, 60, 110], [120, 170, 200]] },
        { id: "s-iron", title: "Iron Orchard", author: "T. Okafor", wordGoal: 70000, count: 18040, minutes: 300, cover: [[90, 40, 30], [200, 120, 60]] },
        { id: "s-field", title: "Field Notes on Quiet", author: "Ann Vale", wordGoal: 40000, count: 40000, minutes: 60 * 30, cover: null },
        { id: "s-essay", title: "Essays for Winter", author: "", wordGoal: 0, count: 5230, minutes: 60 * 24 * 12, cover: null },
      ];
      for (const b of books) {
        await makeBook(url, { id: b.id, title: b.title, author: b.author, wordGoal: b.wordGoal, updatedMinutesAgo: b.minutes, coverColor: "#8b6f3e" });
        if (b.cover) await setCover(url, b.id, writeCoverPng(path.join(dir, `${b.id}.png`), b.cover[0], b.cover[1]));
      }
      await ipc(url, "create_journal_book", { id: "s-journal", title: "Morning Pages", author: "Ann Vale", now: minutesAgo(2), coverColor: "#6b7c6e", password: "pages" });
      await ipc(url, "save_setting", { key: "auto_resume", value: "0" });
      for (const b of books) await addWords(url, b.id, b.count);
      // The store keeps only a cursor on a node of its book.
      await ipc(url, "update_cursor_state", { bookId: "s-sea", nodeId: "s-sea-words", offset: 0 });
      await ipc(url, "persist_cursor_state");
      for (const [theme, language] of [
        ["light", "en"],
        ["dark", "en"],
        ["light", "de"],
        ["dark", "de"],
      ]) {
        await page.goto(url);
        await page.evaluate(
          ([t, l]) => {
            localStorage.setItem("oi_theme", t);
            localStorage.setItem("user_language", l);
          },
          [theme, language],
        );
        await openLibrary(page, url);
        await page.waitForFunction(() => document.querySelectorAll(".book-card .cover img").length === 2);
        await waitForCounts(page);
        await page.evaluate(() => document.fonts.ready);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        await keepSettledScreenshot(page, `library-${theme}-${language}`);
      }
      const src = await page.getAttribute(`${card("The Salt Between Us")} .cover img`, "src");
      assert.match(src, /^data:image\/png;base64,iVBOR/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

test("a locked book reached by its address, as Open Recent does, goes back to the library unopened", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await ipc(url, "create_journal_book", {
      id: "j-locked",
      title: "Hidden Pages",
      author: "Ann",
      now: new Date().toISOString(),
      coverColor: "#6b7c6e",
      password: "moonlight",
    });
    await page.goto(`${url}/editor/j-locked`);
    await page.waitForURL((u) => new URL(u).pathname === "/", { timeout: 15_000 });
    await ready(page);
    // The card still asks for the password before the book opens.
    await page.click(`${card("Hidden Pages")} .open-btn`);
    await page.waitForSelector("#book-lock-password");
  });
});

test("the author named at setup fills the author of every new-book tab, and a fresh book keeps it", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await ipc(url, "save_setting", { key: "default_author", value: "Jane Doe" });
    await openLibrary(page, url);
    await page.click("button.new-book-btn, button.new-book-large");
    await page.waitForSelector(".new-book-dialog");
    await page.waitForFunction(() => document.querySelector("#nb-author")?.value === "Jane Doe");
    await page.click("#nb-tab-journal");
    assert.equal(await page.inputValue("#jrn-author"), "Jane Doe");
    await page.click("#nb-tab-template");
    await page.click('.template-card[data-template-id="novel_three_act"]');
    assert.equal(await page.inputValue("#tpl-author"), "Jane Doe");
    // A name the writer types wins over the prefill.
    await page.click("#nb-tab-fresh");
    await page.fill("#nb-title", "Harbour Lights");
    await page.click(PRIMARY);
    await page.waitForURL(/\/editor\//, { timeout: 15000 });
    const id = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    const book = (await ipc(url, "get_books")).find((b) => b.id === id);
    assert.equal(book.author, "Jane Doe");
  });
});

test("without an author from setup the new-book dialog leaves the author empty", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await openLibrary(page, url);
    const asked = page.waitForResponse((r) => r.url().endsWith("/ipc/get_setting") && (r.request().postData() ?? "").includes("default_author"));
    await page.click("button.new-book-btn, button.new-book-large");
    await page.waitForSelector(".new-book-dialog #nb-author");
    await asked;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.inputValue("#nb-author"), "");
  });
});
