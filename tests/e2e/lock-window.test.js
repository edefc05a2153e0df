// The app lock in the real window: the native menu the window shows while the lock screen is
// up, and after the writer types the password in. The window reports each menu it installs
// (read back from its widgets) on its probe lines.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir, ipc, startHarness } from "./support/harness.js";
import { findWindow, haveWindow, installedMenus, menuItem, waitFor, probeScript, sleep, startSession, startWindow, screenshot, xdotool } from "./support/window.js";

const skip = !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here";
let session;

before(async () => {
  if (!skip) session = await startSession();
  // The editor the unlock resumes draws with the GPU emulation, whose shader cache the web
  // process would still be writing while the session's folder is removed.
  if (session) session.env.MESA_SHADER_CACHE_DISABLE = "true";
});
after(() => session?.close());

const menus = installedMenus;
const find = menuItem;

// The data folder of the window `name`: a book, "Private Memoir", with what `more` adds to it
// through the harness, set up and locked with the password "correct horse".
async function lockedData(name, more = async () => {}) {
  const data = path.join(session.work, name, "data");
  mkdirSync(data, { recursive: true });
  const harness = await startHarness({ dataDir: data });
  try {
    await ipc(harness.url, "create_book", { id: "b1", title: "Private Memoir", author: "", now: "2026-02-01T10:00:00.000Z", coverColor: "#000" });
    await more(harness.url);
    await ipc(harness.url, "save_setting", { key: "setup_complete", value: "true" });
    await ipc(harness.url, "set_app_password", { password: "correct horse" });
  } finally {
    await harness.stop();
  }
}

const recentRows = (bar) => (find(bar, "Open Recent")?.children ?? []).map((r) => `${r.label}${r.enabled ? "" : " (disabled)"}`);

test("while locked Open Recent is empty and the book actions are off; the unlock fills the menu", { skip }, async () => {
  // A data folder that already holds the password and a recently opened book.
  const name = "locked";
  await lockedData(name, async (url) => {
    await ipc(url, "add_node", { id: "n1", nodeType: "section", title: "First Night", parentId: null, position: 0, bookId: "b1", now: "2026-02-01T10:00:00.000Z" });
    await ipc(url, "update_cursor_state", { bookId: "b1", nodeId: "n1", offset: 0 });
    await ipc(url, "persist_cursor_state");
  });

  const win = startWindow(session, { name, probe: probeScript("locked") });
  try {
    assert.ok(await win.waitLine("lock-screen"), `the lock screen never came up\n${win.output()}`);
    assert.ok(await win.waitLine("locked_get_books "), win.output());
    assert.ok(win.has('locked_get_books error string "The application is locked"'), win.output());
    // The menu the window shows under the lock screen, after the page sent its labels.
    await waitFor("no locked menu was installed", () => menus(win).length > 0, win);
    const locked = menus(win).at(-1);
    assert.deepEqual(recentRows(locked), ["No Recent Books (disabled)"]);
    for (const label of ["New Book", "Open…", "Save", "Export", "Export as Markdown", "Close", "Book", "Book Settings…",
      "Undo", "Find…", "Format", "Bold", "Insert", "Page Break", "Focus Mode", "Toggle Sidebar", "Help"])
      assert.equal(find(locked, label)?.enabled, false, `${label} is off while locked`);
    for (const label of ["Quit Olvane Ink", "Zoom In", "Open Recent"]) assert.equal(find(locked, label)?.enabled, true, `${label} stays on`);
    assert.ok(!JSON.stringify(menus(win)).includes("Private Memoir"), "no menu named the book while locked");

    const id = await findWindow(session, "Olvane Ink");
    assert.ok(id, "the window is up");
    xdotool(session, "windowfocus", "--sync", id);
    mkdirSync(artifactsDir, { recursive: true });
    screenshot(session, path.join(artifactsDir, "lock-window-locked.png"));
    // The writer types the password into the lock screen's field.
    xdotool(session, "type", "--delay", "5", "correct horse");
    xdotool(session, "key", "Return");
    assert.ok(await win.waitLine("unlocked"), `the lock screen stayed\n${win.output()}`);
    await waitFor("the menu was not rebuilt with the recent book", () => recentRows(menus(win).at(-1)).includes("Private Memoir"), win);
    const open = menus(win).at(-1);
    for (const label of ["New Book", "Open…", "Export", "Book", "Undo", "Format", "Bold", "Insert", "Focus Mode", "Help"]) assert.equal(find(open, label)?.enabled, true, `${label} is on again`);
    await waitFor("the core did not answer after the unlock", () => win.has("open_get_books ok"), win);
    assert.ok(win.lines().find((l) => l.startsWith("open_get_books ok")).includes("Private Memoir"), win.output());

    // The interrupt path ends the window and its web process before the session is removed.
    win.kill("SIGINT");
    assert.ok(await win.waitExit(10_000), `the window did not end\n${win.output()}`);
  } finally {
    win.kill();
  }
});

// Nothing of a book is open under the lock screen, so a close has no text to wait for: it does
// not wait the bound a close gives the page's last saves (10 s).
test("a close of the locked window ends it at once", { skip }, async () => {
  const name = "locked-close";
  await lockedData(name);
  const win = startWindow(session, { name, probe: probeScript("locked-close") });
  try {
    assert.ok(await win.waitLine("lock-screen"), `the lock screen never came up\n${win.output()}`);
    const asked = Date.now();
    const ended = await win.waitExit(15_000);
    assert.ok(ended, `the window did not end\n${win.output()}`);
    assert.equal(ended.code, 0);
    assert.ok(ended.at - asked < 5000, `the close waited ${ended.at - asked} ms\n${win.output()}`);
    assert.ok(!win.has("event force-save-before-close"), `the close asked the page to save\n${win.output()}`);
  } finally {
    win.kill();
  }
});
