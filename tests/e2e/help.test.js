import { test } from "node:test";
import assert from "node:assert/strict";
import { withApp } from "./support/harness.js";
import { keepSettledScreenshot, ready, setupDone } from "./library-support.js";

const sectionLabels = (page) => page.$$eval(".sidebar .section-btn", (b) => b.map((x) => x.textContent.trim()));

test("help shows the English document, its sections and Ctrl shortcuts", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    await setupDone(url);
    await page.goto(`${url}/help`);
    await ready(page);
    await page.waitForSelector(".prose");
    assert.equal(await page.textContent(".help-page h1"), "Help");
    assert.deepEqual(await sectionLabels(page), ["Getting Started", "Shortcuts", "Writing Modes"]);
    assert.equal(await page.getAttribute(".section-btn.active", "data-section"), "getting-started");
    assert.match(await page.textContent(".prose"), /~\/\.local\/share\/olvane-ink/);
    assert.equal(await page.$$eval(".prose ul li", (l) => l.length), 4);
    await keepSettledScreenshot(page, "help-en");

    await page.click('.section-btn[data-section="shortcuts"]');
    await page.waitForSelector(".prose table");
    assert.equal(await page.$$eval(".prose table", (t) => t.length), 4);
    const firstCells = await page.$$eval(".prose tbody tr td:first-child", (c) => c.map((x) => x.textContent));
    assert.equal(firstCells.length, 18);
    assert.equal(firstCells[0], "Ctrl+S");
    assert.ok(firstCells.includes("Ctrl+Shift+Z / Ctrl+Y"));
    assert.ok(firstCells.every((c) => !c.includes("{mod}")));
    assert.ok(!(await page.textContent(".prose")).includes("Cmd"));
    await keepSettledScreenshot(page, "help-shortcuts");

    await page.click(".back");
    await page.waitForURL((u) => u.pathname === "/");
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("help follows the language: German, Italian falls back to English, and a change resets the section", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await page.addInitScript(() => {
      if (!sessionStorage.getItem("lang_set")) {
        localStorage.setItem("user_language", "de");
        sessionStorage.setItem("lang_set", "1");
      }
    });
    await page.goto(`${url}/help`);
    await ready(page);
    await page.waitForSelector(".prose");
    assert.deepEqual(await sectionLabels(page), ["Erste Schritte", "Tastenkürzel", "Schreibmodi"]);
    assert.equal(await page.textContent(".back"), "← Zurück");
    await page.click('.section-btn[data-section="tastenk-rzel"]');
    await page.waitForSelector(".prose table");
    assert.match(await page.textContent(".prose"), /Rückgängig/);
    await keepSettledScreenshot(page, "help-de");

    // Choosing a language in the preferences and coming back starts at the first section.
    await page.goto(`${url}/settings?tab=language`);
    await page.waitForSelector("#language-select");
    await page.selectOption("#language-select", "it");
    await page.goto(`${url}/help`);
    await page.waitForSelector(".prose");
    assert.deepEqual(await sectionLabels(page), ["Getting Started", "Shortcuts", "Writing Modes"]);
    assert.equal(await page.getAttribute(".section-btn.active", "data-section"), "getting-started");

    await page.goto(`${url}/settings?tab=language`);
    await page.waitForSelector("#language-select");
    await page.selectOption("#language-select", "tr");
    await page.goto(`${url}/help`);
    await page.waitForSelector(".prose");
    assert.deepEqual(await sectionLabels(page), ["Başlarken", "Kısayollar", "Yazma Modları"]);
    assert.equal(await page.getAttribute(".section-btn.active", "data-section"), "ba-larken");
  });
});

test("Ctrl+? opens help from the library", async () => {
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    await page.goto(url);
    await ready(page);
    await page.keyboard.press("Control+?");
    await page.waitForURL((u) => u.pathname === "/help");
    await page.waitForSelector(".prose");
  });
});

test("every help document says what Ctrl+N and Ctrl+Shift+H do", async () => {
  const cases = [
    ["en", "New book", "Highlight"],
    ["de", "Neues Buch", "Hervorheben"],
    ["es", "Nuevo libro", "Resaltar"],
    ["fr", "Nouveau livre", "Surligner"],
    ["pl", "Nowa książka", "Podświetlenie tekstu"],
    ["tr", "Yeni kitap", "Vurgulama"],
  ];
  await withApp({}, async ({ page, url }) => {
    await setupDone(url);
    for (const [code, newBook, highlight] of cases) {
      await page.evaluate((c) => localStorage.setItem("user_language", c), code).catch(() => {});
      await page.goto(`${url}/help`);
      await page.evaluate((c) => localStorage.setItem("user_language", c), code);
      await page.reload();
      await ready(page);
      await page.waitForSelector(".section-btn");
      // The shortcuts are the second section in every language.
      await page.click(".sidebar .section-btn:nth-child(2)");
      await page.waitForSelector(".prose table");
      const rows = Object.fromEntries(
        await page.$$eval(".prose tbody tr", (list) => list.map((r) => [r.cells[0].textContent, r.cells[1].textContent])),
      );
      assert.equal(rows["Ctrl+N"], newBook, code);
      assert.equal(rows["Ctrl+Shift+H"], highlight, code);
      assert.equal(Object.keys(rows).length, 18, code);
    }
  });
});
