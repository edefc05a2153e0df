import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { control, ipc, keepScreenshot, startHarness, withApp } from "./support/harness.js";
import { answerCommand, failed, watchShell } from "./support/shell.js";

const field = "#app-lock-password";
const errorText = (page) => page.textContent(".lock-screen [role=alert]");

async function submitWrong(page, expected) {
  await page.fill(field, "wrong password");
  await page.press(field, "Enter");
  await page.waitForFunction((text) => document.querySelector(".lock-screen [role=alert]")?.textContent === text, expected);
}

test("five wrong passwords lock the app for 30 seconds, counted down by the page", async () => {
  await withApp({}, async ({ page, url }) => {
    await ipc(url, "set_app_password", { password: "correct horse" });
    await page.clock.install();
    await page.goto(url);
    await page.waitForSelector(field);
    await keepScreenshot(page, "lock-screen");

    await submitWrong(page, "Incorrect password. ");
    await submitWrong(page, "Incorrect password. ");
    await submitWrong(page, "Incorrect password. 2 attempts remaining.");
    await submitWrong(page, "Incorrect password. 1 attempt remaining.");
    // Hold the page's clock before the lockout starts: the countdown then moves only with the
    // clock steps below, never with how long a loaded machine takes between two reads.
    const pageNow = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(pageNow + 1000);
    await page.fill(field, "wrong password");
    await page.press(field, "Enter");
    await page.waitForSelector(".lockout-bar");
    // The core answers the whole seconds left of its 30-second lockout.
    const message = await errorText(page);
    const seconds = Number(/^Too many attempts\. Locked for (\d+)s\.$/.exec(message ?? "")?.[1]);
    assert.ok(seconds === 30 || seconds === 29, message ?? "");
    assert.equal((await page.textContent(".lockout-bar"))?.trim(), `Locked for ${seconds}s`);
    assert.equal(await page.isDisabled(field), true);
    assert.equal(await page.$(".unlock-btn"), null);
    await keepScreenshot(page, "lock-lockout");

    // One countdown: the message and the bar name the same seconds at every step.
    await page.clock.runFor(1000);
    assert.equal((await page.textContent(".lockout-bar"))?.trim(), `Locked for ${seconds - 1}s`);
    assert.equal(await errorText(page), `Too many attempts. Locked for ${seconds - 1}s.`);
    await page.clock.runFor((seconds - 2) * 1000);
    assert.equal((await page.textContent(".lockout-bar"))?.trim(), "Locked for 1s");
    assert.equal(await errorText(page), "Too many attempts. Locked for 1s.");
    await page.clock.runFor(1000);
    await page.waitForSelector(".unlock-btn");
    assert.equal(await page.$(".lockout-bar"), null);
    assert.equal(await page.$(".lock-screen [role=alert]"), null);
    assert.equal(await page.isDisabled(field), false);
  });
});

test("the right password unlocks for the session, then the release notes may show", async () => {
  await withApp({}, async ({ page, url }) => {
    await ipc(url, "set_app_password", { password: "correct horse" });
    await ipc(url, "save_setting", { key: "last_seen_version", value: "0.0.1" });
    await answerCommand(page, "fetch_changelog", { ok: true, value: "## Notes" });
    const versionReads = [];
    page.on("request", (r) => new URL(r.url()).pathname === "/op/app.version" && versionReads.push(r));
    await page.goto(url);
    await page.waitForSelector(field);
    // The lock is decided: the release notes, and the version check behind them, wait for the unlock.
    assert.equal(versionReads.length, 0);
    assert.equal(await page.$(".whats-new-dialog"), null);

    // A blank entry is never sent.
    const verifies = [];
    page.on("request", (r) => r.url().endsWith("/ipc/verify_app_password") && verifies.push(r));
    await page.fill(field, "   ");
    await page.press(field, "Enter");

    await page.fill(field, "correct horse");
    await page.click(".unlock-btn");
    await page.waitForSelector(".lock-screen", { state: "detached" });
    // Requests leave in order: a blank entry sent would come before the real one.
    assert.deepEqual(verifies.map((r) => JSON.parse(r.postData()).password), ["correct horse"]);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("app_unlocked")), "1");
    await page.waitForSelector(".whats-new-dialog");

    // The page asks the core again, and goes on to the version check only while it stays open.
    const lockAnswered = page.waitForResponse((r) => r.url().endsWith("/ipc/get_app_lock_status"));
    const versionRead = page.waitForRequest((r) => new URL(r.url()).pathname === "/op/app.version").catch(() => null);
    await page.reload();
    await page.waitForSelector("main");
    await lockAnswered;
    await Promise.race([versionRead, page.waitForSelector(".lock-screen").catch(() => null)]);
    assert.equal(await page.$(".lock-screen"), null);
  });
});

test("a failing lock check keeps the screen up with a retry, and never unlocks", async () => {
  await withApp({}, async ({ page, url }) => {
    await ipc(url, "set_app_password", { password: "correct horse" });
    await answerCommand(page, "get_app_lock_status", failed("disk I/O error"));
    await page.goto(url);
    await page.waitForSelector(".lock-screen[data-mode=error]");
    assert.equal(await errorText(page), "disk I/O error");
    assert.equal(await page.evaluate(() => sessionStorage.getItem("app_unlocked")), null);
    await keepScreenshot(page, "lock-check-failed");

    await page.unroute("**/ipc/get_app_lock_status");
    await page.click(".lock-screen button");
    await page.waitForSelector(field);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("app_unlocked")), null);
  });
});

test("without a password the app opens and marks the session unlocked", async () => {
  await withApp({}, async ({ page, url }) => {
    await watchShell(page);
    await page.goto(url);
    await page.waitForSelector("main");
    await page.waitForSelector(".lock-screen", { state: "detached", timeout: 15000 });
    assert.equal(await page.evaluate(() => sessionStorage.getItem("app_unlocked")), "1");
  });
});

/**
 * A data folder that holds the password and one written book the writer had open last; a
 * harness started on it later is a process locked from its start.
 */
async function lockedDataDir() {
  const dataDir = mkdtempSync(path.join(tmpdir(), "olvane-e2e-locked-"));
  const setup = await startHarness({ dataDir });
  try {
    const now = "2026-02-01T10:00:00.000Z";
    await ipc(setup.url, "save_setting", { key: "setup_complete", value: "true" });
    await ipc(setup.url, "create_book", { id: "b1", title: "Private Memoir", author: "Ann", now, coverColor: "#000" });
    await ipc(setup.url, "add_node", { id: "n1", nodeType: "section", title: "First Night", parentId: null, position: 0, bookId: "b1", now });
    await ipc(setup.url, "save_content", { nodeId: "n1", content: "<p>the hidden text</p>", wordCount: 3, now, today: "2026-02-01" });
    await ipc(setup.url, "touch_book", { id: "b1", now });
    await ipc(setup.url, "update_cursor_state", { bookId: "b1", nodeId: "n1", offset: 0 });
    await ipc(setup.url, "persist_cursor_state");
    await ipc(setup.url, "set_app_password", { password: "correct horse" });
  } finally {
    await setup.stop();
  }
  return dataDir;
}

test("while locked the menu's Open Recent and Export do nothing; the unlock resumes the last book", async () => {
  const dataDir = await lockedDataDir();
  try {
    await withApp({ dataDir }, async ({ page, url }) => {
      const shell = await watchShell(page);
      const commands = [];
      page.on("request", (r) => {
        const at = r.url().indexOf("/ipc/");
        if (at >= 0) commands.push(r.url().slice(at + 5));
      });
      // The core itself refuses the book while locked.
      await assert.rejects(ipc(url, "get_books"), /The application is locked/);
      await page.goto(url);
      await page.waitForSelector(field);

      const model = await (await fetch(`${url}/test/menu-model`)).json();
      const file = model.find((m) => m.id === "file_menu_title");
      const recent = file.children.find((m) => m.id === "file.open_recent");
      assert.deepEqual(recent.children.map((r) => r.id), ["file.open_recent_empty"]);
      assert.equal(file.children.find((m) => m.id === "file.export").enabled, false);
      assert.equal(file.children.find((m) => m.id === "new_book").enabled, false);

      const scale = () => page.evaluate(() => localStorage.getItem("oi_ui_scale"));
      const before = await scale();
      for (const id of ["file.open_recent.b1", "file.export.md", "file.export.pdf", "new_book", "settings", "help.shortcuts"])
        assert.equal((await control(url, "/test/menu", { id })).status, 200);
      // Zoom still works under the lock screen; once it is applied, the actions sent before it
      // have been handled too (they arrive in order).
      await control(url, "/test/menu", { id: "view.zoom_in" });
      await page.waitForFunction((old) => localStorage.getItem("oi_ui_scale") !== old, before);

      assert.equal(new URL(page.url()).pathname, "/");
      assert.deepEqual(shell.calls.filter((c) => c.op.startsWith("dialog.")), []);
      assert.equal(await page.$(".modal-backdrop, [role=dialog], .toast"), null);
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(!text.includes("the hidden text") && !text.includes("Private Memoir"), text);
      const readers = commands.filter((c) => /^(get_books|get_book|get_nodes|get_content|search_book|get_last_opened_book|export_)/.test(c));
      assert.deepEqual(readers, []);
      await keepScreenshot(page, "lock-menu-ignored");

      // After the unlock the page goes on where the writer was heading: the last book.
      await page.fill(field, "correct horse");
      await page.press(field, "Enter");
      await page.waitForSelector(".lock-screen", { state: "detached" });
      await page.waitForURL(/\/editor\/b1$/);
      await page.waitForFunction(() => document.body.innerText.includes("the hidden text"));
      const unlockedModel = await (await fetch(`${url}/test/menu-model`)).json();
      const unlockedRecent = unlockedModel.find((m) => m.id === "file_menu_title").children.find((m) => m.id === "file.open_recent");
      assert.deepEqual(unlockedRecent.children.map((r) => r.label), ["Private Memoir"]);
    });
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});
