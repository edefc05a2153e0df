import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
import { answerCommand, watchShell } from "./support/shell.js";

const notes = [
  "# Big release",
  "- **Faster** export with `pdf` presets",
  "- <img src=x onerror=alert(1)> stays text",
  "",
  "Read [the guide](https://example.com/guide) or [this](javascript:alert(1)).",
].join("\n");

async function unlockedPage(page) {
  await page.waitForSelector("main");
  await page.waitForSelector(".lock-screen", { state: "detached", timeout: 15000 });
}

test("a fresh installation records its version and shows no release notes", async () => {
  await withApp({}, async ({ page, url }) => {
    const shell = await watchShell(page);
    await page.goto(url);
    await unlockedPage(page);
    await page.waitForFunction(async () => true);
    const version = await (await fetch(`${url}/op/app.version`, { method: "POST", body: "{}" })).json();
    for (let i = 0; i < 50 && (await ipc(url, "get_setting", { key: "last_seen_version" })) === null; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await ipc(url, "get_setting", { key: "last_seen_version" }), version.value);
    assert.equal(await page.$(".whats-new-dialog"), null);
    assert.ok(shell.of("app.version").length >= 1);
  });
});

test("after a version change the release notes show until Got it! is pressed", async () => {
  await withApp({}, async ({ page, url }) => {
    const shell = await watchShell(page);
    await ipc(url, "save_setting", { key: "last_seen_version", value: "0.0.1" });
    await answerCommand(page, "fetch_changelog", { ok: true, value: notes });
    await page.goto(url);
    await unlockedPage(page);
    await page.waitForSelector(".whats-new-dialog .changelog");
    const version = (await (await fetch(`${url}/op/app.version`, { method: "POST", body: "{}" })).json()).value;
    assert.equal(await page.textContent("#whats-new-title"), `🎉 What's New in v${version}`);
    assert.equal(await page.textContent(".changelog h1"), "Big release");
    assert.equal(await page.textContent(".changelog-list li strong"), "Faster");
    assert.equal(await page.textContent(".changelog-list li code"), "pdf");
    assert.equal(await page.$(".changelog img"), null);
    assert.match(await page.textContent(".changelog-list li:nth-child(2)"), /<img src=x onerror=alert\(1\)>/);
    const links = await page.$$eval(".changelog a", (as) => as.map((a) => a.getAttribute("href")));
    assert.deepEqual(links, ["https://example.com/guide"]);
    assert.match(await page.textContent(".changelog p"), /\[this\]\(javascript:alert\(1\)\)/);
    await keepScreenshot(page, "whats-new");

    // Links open in the system browser, not in the app.
    await page.click(".changelog a");
    await page.waitForFunction(() => true);
    for (let i = 0; i < 20 && shell.of("opener.openUrl").length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(shell.of("opener.openUrl"), [{ url: "https://example.com/guide" }]);
    assert.equal(page.url().startsWith(url), true);

    // Escape closes without confirming: the notes come back on the next start.
    await page.keyboard.press("Escape");
    await page.waitForSelector(".whats-new-dialog", { state: "detached" });
    assert.equal(await ipc(url, "get_setting", { key: "last_seen_version" }), "0.0.1");
    await page.evaluate(() => sessionStorage.clear());
    await page.reload();
    await page.waitForSelector(".whats-new-dialog .changelog");
    await page.click(".whats-new-dialog footer button");
    await page.waitForSelector(".whats-new-dialog", { state: "detached" });
    assert.equal(await ipc(url, "get_setting", { key: "last_seen_version" }), version);
    await page.reload();
    await unlockedPage(page);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.$(".whats-new-dialog"), null);
  });
});

test("release notes that cannot be fetched show the failure text", async () => {
  await withApp({}, async ({ page, url }) => {
    await ipc(url, "save_setting", { key: "last_seen_version", value: "0.0.1" });
    await answerCommand(page, "fetch_changelog", { ok: false, error: "Could not resolve host" });
    await page.goto(url);
    await page.waitForSelector(".whats-new-dialog .error");
    assert.equal(await page.textContent(".whats-new-dialog .error"), "Failed to load release notes. Please check your internet connection.");
  });
});
