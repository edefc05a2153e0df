import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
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

    await page.clock.runFor(1000);
    assert.equal((await page.textContent(".lockout-bar"))?.trim(), `Locked for ${seconds - 1}s`);
    await page.clock.runFor((seconds - 2) * 1000);
    assert.equal((await page.textContent(".lockout-bar"))?.trim(), "Locked for 1s");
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
    await page.goto(url);
    await page.waitForSelector(field);
    // The release notes wait for the unlock.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.$(".whats-new-dialog"), null);

    // A blank entry is never sent.
    const verifies = [];
    page.on("request", (r) => r.url().endsWith("/ipc/verify_app_password") && verifies.push(r));
    await page.fill(field, "   ");
    await page.press(field, "Enter");
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(verifies.length, 0);

    await page.fill(field, "correct horse");
    await page.click(".unlock-btn");
    await page.waitForSelector(".lock-screen", { state: "detached" });
    assert.equal(await page.evaluate(() => sessionStorage.getItem("app_unlocked")), "1");
    await page.waitForSelector(".whats-new-dialog");

    await page.reload();
    await page.waitForSelector("main");
    await new Promise((r) => setTimeout(r, 300));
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
