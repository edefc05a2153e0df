// A new user in the real desktop window (GTK + WebKitGTK) under Xvfb: first-run setup, the
// library, a fresh book, a locked journal and its unlock dialog. The shell runs a small driver
// script in the page (OLVANE_PROBE_SCRIPT) that works the interface the way a user would and
// reports each step as a "PROBE" line on the program's standard output.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir } from "./support/harness.js";
import { haveWindow, pageDriver, screenshot, sleep, startSession, startWindow } from "./support/window.js";

// Runs in the page after the shared helpers of pageDriver. Every step waits for what a user
// would see before acting.
const driver = () => {
  const type = (sel, text) => {
    const el = $(sel);
    el.focus();
    el.value = text;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const enter = (sel) => $(sel).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  const card = (title) => [...document.querySelectorAll(".book-card")].find((c) => c.querySelector(".title")?.textContent === title);
  const libraryReady = () => location.pathname === "/" && $('main.library[data-phase="ready"]');
  const PRIMARY = ".new-book-dialog [role=tabpanel]:not([hidden]) .buttons .primary";

  (async () => {
    await until("the setup page", () => location.pathname === "/setup" && $('[data-screen="1"] button'));
    log("setup", $('[data-screen="1"] h1').textContent);
    $('[data-screen="1"] button').click();
    (await until("screen 2", () => $('[data-screen="2"] button'))).click();
    await until("screen 3", () => $('[data-screen="3"]'));
    type("#author", "  Window Writer ");
    $("#demo-toggle").click();
    $("button.start").click();

    await until("the library", () => libraryReady() && $(".book-card"));
    log("library", document.querySelectorAll(".book-card").length);

    $("button.new-book-btn").click();
    await until("the new-book dialog", () => $("#nb-title"));
    type("#nb-title", "Window Novel");
    $('[data-structure="chapter_section"]').click();
    $(PRIMARY).click();
    await until("the new book's editor", () => location.pathname.startsWith("/editor/") && $(".editor-frame .book-title")?.textContent === "Window Novel");
    log("editor", decodeURIComponent(location.pathname.split("/").pop()));
    $(".editor-frame button.back").click();
    await until("the new card", () => libraryReady() && card("Window Novel"));
    log("card", "Window Novel");

    $("button.new-book-btn").click();
    (await until("the journal tab", () => $("#nb-tab-journal"))).click();
    await until("the journal's title field", () => $("#jrn-title"));
    type("#jrn-title", "Window Journal");
    $("#jrn-protect").click();
    await until("the password fields", () => $("#jrn-pw"));
    type("#jrn-pw", "lantern");
    type("#jrn-pw2", "lantern");
    $(PRIMARY).click();
    await until("the journal's editor", () => location.pathname.startsWith("/editor/") && $(".editor-frame .book-title")?.textContent === "Window Journal");
    $(".editor-frame button.back").click();
    const journal = await until("the journal card", () => libraryReady() && card("Window Journal"));
    log("badges", journal.querySelector(".journal-badge")?.textContent.trim(), journal.querySelector(".lock-badge")?.getAttribute("title"));

    // Opened from a fresh page load, the journal asks for its password.
    journal.querySelector(".open-btn").click();
    await until("the unlock dialog", () => $("#book-lock-password"));
    log("unlock", $("#book-lock-title").textContent, "|", $(".book-unlock-dialog .lib-dialog-text").textContent);
    type("#book-lock-password", "candle");
    enter("#book-lock-password");
    log("wrong", await until("the failure text", () => $(".book-unlock-dialog [role=alert]")?.textContent));
    type("#book-lock-password", "lantern");
    enter("#book-lock-password");
    await until("the unlocked journal", () => location.pathname.startsWith("/editor/") && $(".editor-frame .book-title")?.textContent === "Window Journal");
    log("unlocked");
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("a new user walks through setup and creates books in the real window", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, { name: "library", probe: pageDriver(driver) });
  try {
    const deadline = Date.now() + 90_000;
    while (!win.has("done") && !win.has("fail") && Date.now() < deadline && win.child.exitCode === null) await sleep(100);
    const seen = win.lines();
    const failure = seen.find((l) => l.startsWith("fail"));
    assert.equal(failure, undefined, `${failure}\n${win.output()}`);
    assert.ok(seen.includes("done"), `the driver did not finish:\n${win.output()}`);

    assert.ok(seen.includes("setup Olvane Ink"));
    assert.ok(seen.includes("library 1"), seen.join("\n"));
    assert.ok(seen.includes("badges Journal Password protected"));
    assert.ok(seen.includes('unlock "Window Journal" | This book is password protected'));
    assert.ok(seen.includes("wrong Incorrect password."));

    mkdirSync(artifactsDir, { recursive: true });
    screenshot(session, path.join(artifactsDir, "window-library-journal.png"));

    assert.equal(win.sql("SELECT value FROM settings WHERE key = 'setup_complete'"), "true");
    assert.equal(win.sql("SELECT value FROM settings WHERE key = 'default_author'"), "Window Writer");
    const novel = seen.find((l) => l.startsWith("editor ")).slice(7);
    assert.equal(win.sql(`SELECT settings_json FROM books WHERE id = '${novel.replace(/'/g, "''")}'`), '{"structure":"chapter_section"}');
    assert.equal(win.sql("SELECT book_type || ':' || (lock_hash IS NOT NULL AND lock_hash <> '') FROM books WHERE title = 'Window Journal'"), "journal:1");
    assert.equal(win.sql("SELECT count(*) FROM books WHERE title = 'Getting Started with Olvane Ink'"), "1");

    win.kill("SIGINT");
    const outcome = await win.waitExit(10_000);
    assert.equal(outcome?.code, 0, `exit: ${JSON.stringify(outcome)}\n${win.output()}`);
  } finally {
    win.kill();
    await session.close();
  }
});
