import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { control, ipc, keepScreenshot, startHarness, withApp } from "./support/harness.js";
import { openEditor } from "./support/editor.js";
import { watchShell } from "./support/shell.js";

/** Waits until the root layout has mounted and the lock is decided. */
async function ready(page) {
  await page.waitForSelector("main");
  await page.waitForFunction(() => !document.querySelector(".lock-screen"), null, { timeout: 15000 });
}

const emitMenu = (url, id) => control(url, "/emit/menu-action", id);

/** The native menu item with `id` in the harness's installed menu. */
async function menuItem(url, id) {
  const walk = (items) => {
    for (const item of items) {
      if (item.id === id) return item;
      const found = walk(item.children ?? []);
      if (found) return found;
    }
    return null;
  };
  return walk(await (await fetch(`${url}/test/menu-model`)).json());
}

test("first start follows the system language, and a chosen language sticks", async () => {
  await withApp({ env: { LANGUAGE: "de_DE", LANG: "de_DE.UTF-8" } }, async ({ page, url }) => {
    const shell = await watchShell(page);
    await page.goto(url);
    await ready(page);
    assert.equal(await page.evaluate(() => localStorage.getItem("user_language")), "de");
    // A first start lands on the setup page, in German.
    await page.waitForFunction(() => document.querySelector("main p")?.textContent === "Ihr privater Schreibbegleiter.");
    const labels = shell.of("menu.setLabels");
    assert.equal(labels.length, 1);
    assert.equal(Object.keys(labels[0].labels).length, 65);
    assert.match(labels[0].labels.quit, /Olvane Ink/);
    assert.notEqual(labels[0].labels["file.export.pdf"], "Export as PDF");
    assert.equal((await menuItem(url, "file.export.pdf")).label, labels[0].labels["file.export.pdf"]);
    await keepScreenshot(page, "start-de");

    // The settings page stores a new choice; the next load uses it and relabels the menu.
    await page.evaluate(() => localStorage.setItem("user_language", "pt-BR"));
    await page.reload();
    await ready(page);
    const after = shell.of("menu.setLabels");
    assert.equal(after.length, 2);
    assert.notDeepEqual(after[1].labels, after[0].labels);
    assert.equal(await page.evaluate(() => localStorage.getItem("user_language")), "pt-BR");
  });
});

test("a system language of Italian starts in English", async () => {
  await withApp({ env: { LANGUAGE: "it_IT", LANG: "it_IT.UTF-8" } }, async ({ page, url }) => {
    const shell = await watchShell(page);
    await page.goto(url);
    await ready(page);
    assert.equal(await page.evaluate(() => localStorage.getItem("user_language")), "en");
    assert.equal(shell.of("menu.setLabels")[0].labels["file.export.pdf"], "Export as PDF");
  });
});

test("themes: light by default, a stored theme applies, an unknown one gives light", async () => {
  await withApp({}, async ({ page, url }) => {
    await page.goto(url);
    await ready(page);
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    assert.equal(await theme(), "light");
    assert.equal(await bg(), "rgb(245, 243, 238)");

    await page.evaluate(() => localStorage.setItem("oi_theme", "sepia"));
    await page.reload();
    await ready(page);
    assert.equal(await theme(), "sepia");
    assert.equal(await bg(), "rgb(245, 240, 232)");

    // Every theme recolours the page through its variables.
    const expected = {
      light: ["rgb(245, 243, 238)", "rgb(26, 24, 20)"],
      dark: ["rgb(14, 14, 15)", "rgb(232, 230, 224)"],
      sepia: ["rgb(245, 240, 232)", "rgb(45, 36, 30)"],
      gray: ["rgb(28, 28, 30)", "rgb(229, 229, 231)"],
      "soft-dark": ["rgb(24, 22, 26)", "rgb(237, 232, 240)"],
      forest: ["rgb(20, 26, 20)", "rgb(232, 240, 232)"],
      "high-contrast": ["rgb(255, 255, 255)", "rgb(0, 0, 0)"],
    };
    for (const [name, [background, text]] of Object.entries(expected)) {
      await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), name);
      const colours = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]);
      assert.deepEqual(colours, [background, text], name);
      await keepScreenshot(page, `theme-${name}`);
    }
    // Without the attribute the page is dark.
    await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
    assert.equal(await bg(), "rgb(14, 14, 15)");

    await page.evaluate(() => localStorage.setItem("oi_theme", "blue"));
    await page.reload();
    await ready(page);
    assert.equal(await theme(), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("oi_theme")), "blue");
  });
});

test("the interface scale sets the web view zoom, clamped, and the View menu steps it", async () => {
  await withApp({}, async ({ page, url }) => {
    const shell = await watchShell(page);
    await page.goto(url);
    await page.evaluate(() => localStorage.setItem("oi_ui_scale", "3"));
    await page.reload();
    await ready(page);
    await shell.until("window.setZoom", { factor: 2 });

    // Chosen in the native menu, routed to the page as "menu-action".
    await control(url, "/test/menu", { id: "view.zoom_out" });
    await page.waitForFunction(() => localStorage.getItem("oi_ui_scale") === "1.9");
    await shell.until("window.setZoom", { factor: 1.9 });
    await emitMenu(url, "view.actual_size");
    await page.waitForFunction(() => localStorage.getItem("oi_ui_scale") === "1");
    await shell.until("window.setZoom", { factor: 1 });
  });
});

test("menu items nobody handles end in a toast", async () => {
  await withApp({}, async ({ page, url }) => {
    await page.goto(url);
    await ready(page);
    await emitMenu(url, "format.drop_caps");
    await page.waitForSelector(".toast.toast-info");
    assert.equal(await page.textContent(".toast .toast-message"), "This feature is coming soon");
    await emitMenu(url, "format.bold");
    await page.waitForFunction(() => document.querySelectorAll(".toast").length === 2);
    assert.equal(await page.locator(".toast .toast-message").nth(1).textContent(), "Not available right now");
    await keepScreenshot(page, "toasts");
    await page.locator(".toast .toast-close").first().click();
    await page.waitForFunction(() => document.querySelectorAll(".toast").length === 1);
  });
});

test("the typewriter check mark follows the stored preference after a restart", async () => {
  await withApp({}, async ({ page, url }) => {
    await ipc(url, "save_setting", { key: "typewriter_mode", value: "1" });
    const shell = await watchShell(page);
    await page.goto(url);
    await ready(page);
    for (let i = 0; i < 50 && shell.of("menu.setChecked").length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(shell.of("menu.setChecked"), [{ id: "view.typewriter_mode", checked: true }]);
    for (let i = 0; i < 20 && !(await menuItem(url, "view.typewriter_mode")).checked; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal((await menuItem(url, "view.typewriter_mode")).checked, true);
  });
});

test("force-save-before-close shows the closing overlay", async () => {
  await withApp({}, async ({ page, url }) => {
    await page.goto(url);
    await ready(page);
    await control(url, "/emit/force-save-before-close", null);
    await page.waitForSelector(".closing-overlay");
    assert.equal(await page.textContent(".closing-overlay p"), "Saving data before closing...");
    await keepScreenshot(page, "closing");
  });
});

test("a close waits for the editor's last save however long the store takes, then backs the book up with it", async () => {
  const dataDir = mkdtempSync(path.join(tmpdir(), "olvane-e2e-close-"));
  try {
    await withApp({ dataDir }, async ({ page, url }) => {
      const at = new Date().toISOString();
      await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
      await ipc(url, "create_book", { id: "b1", title: "Night Train", author: "A", now: at, coverColor: "#c8a96e" });
      await ipc(url, "add_node", { id: "s1", nodeType: "section", title: "Opening", parentId: null, position: 0, bookId: "b1", now: at, subtype: null });
      await ipc(url, "save_content", { nodeId: "s1", content: "<p>It began</p>", wordCount: 2, now: at, today: at.slice(0, 10) });
      await openEditor(page, url, "b1", "s1");
      // A slow store: the section's saves are held until the test lets them through.
      let release;
      const released = new Promise((r) => (release = r));
      let held = 0;
      await page.route("**/ipc/save_content", async (route) => {
        held += 1;
        await released;
        await route.continue().catch(() => {});
      });
      await page.click(".ProseMirror");
      await page.keyboard.press("End");
      await page.keyboard.type(" at dusk.");
      await control(url, "/test/close");
      await page.waitForSelector(".closing-overlay");
      // Longer than a close once waited for the page, whatever it was doing.
      await new Promise((r) => setTimeout(r, 2500));
      assert.ok(held > 0, "the close's save reached the store's door");
      release();
      // The close goes on once the page says its saves are done: the harness ends.
      for (;;) {
        const up = await fetch(`${url}/ipc/is_db_ready`, { method: "POST", body: "" }).then(() => true, () => false);
        if (!up) break;
        await new Promise((r) => setTimeout(r, 100));
      }
    });
    const after = await startHarness({ dataDir });
    try {
      assert.match(await ipc(after.url, "get_content", { nodeId: "s1" }), /It began at dusk\./);
      const backups = (await ipc(after.url, "get_backup_list", { bookId: "b1" })).filter((b) => b.trigger === "shutdown");
      assert.equal(backups.length, 1, JSON.stringify(backups));
      assert.match(readFileSync(backups[0].file_path, "utf8"), /It began at dusk\./);
    } finally {
      await after.stop();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test("Ctrl+? opens help, and an unknown route shows the error page", async () => {
  await withApp({}, async ({ page, url }) => {
    await page.goto(`${url}/no/such/page`);
    await page.waitForSelector(".error-page h1");
    assert.equal(await page.textContent(".error-page h1"), "404");
    await keepScreenshot(page, "error-404");
    await page.goto(url);
    await ready(page);
    await page.keyboard.press("Control+?");
    await page.waitForURL(/\/help$/);
    await page.waitForSelector(".help-page h1");
    assert.equal(await page.textContent(".help-page h1"), "Help");
  });
});
