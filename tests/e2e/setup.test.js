import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, withApp } from "./support/harness.js";
import { failCommand, keepSettledScreenshot, ready, recordCommands } from "./library-support.js";

const DEMO_TITLE = "Getting Started with Olvane Ink";

async function toScreenThree(page) {
  await page.waitForSelector('[data-screen="1"]');
  assert.equal((await page.textContent('[data-screen="1"] button')).trim(), "Get Started →");
  await page.click('[data-screen="1"] button');
  await page.waitForSelector('[data-screen="2"]');
  assert.match(await page.textContent('[data-screen="2"]'), /Olvane Ink is local-first\./);
  await page.click('[data-screen="2"] button');
  await page.waitForSelector('[data-screen="3"]');
}

test("first start goes to /setup; finishing stores the author and setup_complete and seeds the guide when asked", async () => {
  await withApp({}, async ({ page, url }) => {
    const commands = recordCommands(page);
    await page.goto(url);
    await ready(page);
    await page.waitForURL(/\/setup$/, { timeout: 15000 });
    // The library sends first-time users away before any purge or auto-resume.
    assert.deepEqual(commands.of("empty_all_old_trash"), []);
    assert.deepEqual(commands.of("get_last_opened_book"), []);
    await keepSettledScreenshot(page, "setup-welcome");

    await toScreenThree(page);
    await page.fill("#author", "  Jane Doe  ");
    // The theme applies at once, before "Start Writing".
    await page.click('[data-theme-choice="dark"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    assert.equal(await page.evaluate(() => localStorage.getItem("oi_theme")), "dark");
    await page.check("#demo-toggle");
    await keepSettledScreenshot(page, "setup-quick");
    await page.click("button.start");

    await page.waitForURL((u) => u.pathname === "/", { timeout: 15000 });
    await page.waitForSelector(".book-card");
    assert.equal(await ipc(url, "get_setting", { key: "default_author" }), "Jane Doe");
    assert.equal(await ipc(url, "get_setting", { key: "setup_complete" }), "true");
    assert.equal(commands.of("seed_demo_book").length, 1);
    assert.deepEqual(commands.of("set_analytics_enabled"), []);
    const books = await ipc(url, "get_books");
    assert.equal(books.filter((b) => b.title === DEMO_TITLE).length, 1);

    // Coming back to "/" no longer goes to setup.
    await page.goto(url);
    await page.waitForSelector(".book-card");
    assert.equal(new URL(page.url()).pathname, "/");
  });
});

test("finishing with nothing filled in writes only setup_complete; analytics opt in when ticked", async () => {
  await withApp({}, async ({ page, url }) => {
    const commands = recordCommands(page);
    await page.goto(`${url}/setup`);
    await ready(page);
    await toScreenThree(page);
    await page.check("#analytics-toggle");
    await page.click("button.start");
    await page.waitForURL((u) => u.pathname === "/", { timeout: 15000 });
    assert.equal(await ipc(url, "get_setting", { key: "default_author" }), null);
    assert.equal(await ipc(url, "get_setting", { key: "setup_complete" }), "true");
    assert.deepEqual(commands.of("set_analytics_enabled"), [{ enabled: true }]);
    assert.deepEqual(commands.of("seed_demo_book"), []);
    assert.equal(await ipc(url, "get_analytics_enabled"), true);
  });
});

test("a failing step keeps the page on the form, and pressing again repeats the sequence", async () => {
  await withApp({}, async ({ page, url }) => {
    const commands = recordCommands(page);
    await page.goto(`${url}/setup`);
    await ready(page);
    await toScreenThree(page);
    await page.fill("#author", "Ann");
    await page.check("#demo-toggle");
    await failCommand(page, "seed_demo_book", "database is locked");
    await page.click("button.start");
    await page.waitForFunction(() => !document.querySelector("button.start")?.disabled);
    assert.equal(new URL(page.url()).pathname, "/setup");
    assert.ok(await page.$('[data-screen="3"]'));
    assert.equal(await ipc(url, "get_setting", { key: "default_author" }), "Ann");
    assert.equal(await ipc(url, "get_setting", { key: "setup_complete" }), null);

    await page.click("button.start");
    await page.waitForURL((u) => u.pathname === "/", { timeout: 15000 });
    assert.equal(commands.of("seed_demo_book").length, 2);
    const books = await ipc(url, "get_books");
    assert.equal(books.filter((b) => b.title === DEMO_TITLE).length, 1);
  });
});
