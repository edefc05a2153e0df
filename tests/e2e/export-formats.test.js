import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, withApp } from "./support/harness.js";

const now = () => new Date().toISOString();

// The export dialog shows the formats the core's writer table offers for a whole book, in the
// table's order with its name and extension.
test("the export dialog offers the core's formats, in its order", async () => {
  await withApp({}, async ({ page, url }) => {
    await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
    await ipc(url, "create_book", { id: "b", title: "Table", author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    await ipc(url, "add_node", { id: "c", nodeType: "chapter", title: "One", parentId: null, position: 0, bookId: "b", now: now(), subtype: null });
    await ipc(url, "add_node", { id: "s", nodeType: "section", title: "Scene", parentId: "c", position: 0, bookId: "b", now: now(), subtype: null });
    const rows = await ipc(url, "get_export_formats", {});
    const book = rows.filter((r) => r.scopes.includes("book"));
    assert.ok(book.length > 0);

    await page.goto(`${url}/editor/b`);
    await page.waitForSelector(".editor-frame");
    await page.click('.header-btn[title="Export book"]');
    await page.waitForSelector(".format-btn");
    const buttons = () =>
      page.$$eval(".format-btn", (list) => list.map((b) => `${b.dataset.format} ${b.querySelector(".format-label").textContent} ${b.querySelector(".format-ext").textContent}`));
    assert.deepEqual(await buttons(), book.map((r) => `${r.format} ${r.format.toUpperCase()} .${r.extension}`));

    // An e-book preset leaves out the formats that set pages.
    await page.selectOption("select.preset-select", "apple-epub");
    assert.deepEqual(await buttons(), book.filter((r) => !r.paged).map((r) => `${r.format} ${r.format.toUpperCase()} .${r.extension}`));
  });
});
