import { test } from "node:test";
import assert from "node:assert/strict";
import { control, keepScreenshot, withApp } from "./support/harness.js";
import { ok, watchShell } from "./support/shell.js";

test("the update banner offers, downloads with progress and restarts", async () => {
  await withApp({}, async ({ page, url }) => {
    let release;
    const held = new Promise((r) => (release = r));
    const shell = await watchShell(page, {
      answers: {
        "updater.check": ok({ version: "9.9.9", date: "2026-01-01", body: "notes" }),
        "updater.downloadAndInstall": async () => {
          await held;
          return ok(null);
        },
      },
    });
    await page.goto(url);
    await page.waitForSelector(".update-banner", { timeout: 10000 });
    assert.match(await page.textContent(".update-banner .text"), /^🎉 Olvane Ink 9\.9\.9 available$/);
    await keepScreenshot(page, "update-available");

    await page.click(".update-banner .primary");
    await page.waitForSelector(".update-banner.downloading");
    for (let i = 0; i < 50 && shell.of("updater.downloadAndInstall").length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    await control(url, "/emit/updater-progress", { downloaded: 1572864, total: 3145728 });
    await page.waitForFunction(() => document.querySelector(".update-banner .numbers")?.textContent === "50% 1.5MB");
    assert.equal(await page.getAttribute(".update-banner .fill", "style"), "width: 50%;");
    await keepScreenshot(page, "update-downloading");
    await control(url, "/emit/updater-finished", null);
    release();
    await page.waitForSelector(".update-banner:not(.downloading) .primary");
    assert.match(await page.textContent(".update-banner .text"), /Download complete/);

    await page.click(".update-banner .primary");
    await page.waitForSelector(".update-splash");
    assert.equal(await page.$(".update-banner"), null);
    await page.waitForSelector(".closing-overlay");
    for (let i = 0; i < 40 && shell.of("app.restart").length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(shell.of("app.restart").length, 1);
  });
});

test("a failed download returns to the offer; Dismiss hides the banner", async () => {
  await withApp({}, async ({ page, url }) => {
    await watchShell(page, {
      answers: {
        "updater.check": ok({ version: "9.9.9" }),
        "updater.downloadAndInstall": { ok: false, error: "signature does not verify" },
      },
    });
    await page.goto(url);
    await page.waitForSelector(".update-banner", { timeout: 10000 });
    await page.click(".update-banner .primary");
    await page.waitForSelector(".update-banner:not(.downloading) .dismiss");
    await page.click(".update-banner .dismiss");
    await page.waitForSelector(".update-banner", { state: "detached" });
  });
});

test("no banner when the updater finds nothing", async () => {
  await withApp({}, async ({ page, url }) => {
    const shell = await watchShell(page);
    await page.goto(url);
    for (let i = 0; i < 100 && shell.of("updater.check").length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(shell.of("updater.check").length, 1);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await page.$(".update-banner"), null);
  });
});
