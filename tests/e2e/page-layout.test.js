// The ruler and the page estimate show the page the PDF sets: the core's layout of the book,
// also for a book whose settings name no margins, size or spacing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, withApp } from "./support/harness.js";
import { openEditor } from "./support/editor.js";

const now = () => new Date().toISOString();
const doc = (text) => JSON.stringify({ type: "doc", content: [{ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] }] });

test("for a book without margins the ruler and the estimate show the core's layout of it", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
    await ipc(url, "save_setting", { key: "editor_ruler_visible", value: "1" });
    await ipc(url, "create_book", { id: "b1", title: "Bare Page", author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    await ipc(url, "add_node", { id: "p", nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: "b1", now: now(), subtype: null });
    await ipc(url, "add_node", { id: "c", nodeType: "chapter", title: "Chapter One", parentId: "p", position: 0, bookId: "b1", now: now(), subtype: null });
    await ipc(url, "add_node", { id: "s1", nodeType: "section", title: "Long", parentId: "c", position: 0, bookId: "b1", now: now(), subtype: null });
    await ipc(url, "add_node", { id: "s2", nodeType: "section", title: "Short", parentId: "c", position: 1, bookId: "b1", now: now(), subtype: null });
    const words = Array.from({ length: 300 }, (_, i) => `w${i}`).join(" ");
    await ipc(url, "save_content", { nodeId: "s1", content: doc(words), wordCount: 300, now: now(), today: now().slice(0, 10) });
    await ipc(url, "save_content", { nodeId: "s2", content: doc("short"), wordCount: 1, now: now(), today: now().slice(0, 10) });
    const book = await ipc(url, "get_book", { id: "b1" });
    assert.ok(!/margin/i.test(book.settings_json ?? ""), `the book names no margins: ${book.settings_json}`);

    // What the PDF of the book's own layout sets.
    const layout = await ipc(url, "get_resolved_layout", { bookId: "b1", presetId: null });
    assert.ok(layout.margin_outside > 0 && layout.margin_inside > 0, JSON.stringify(layout));

    await openEditor(page, url, "b1", "s2");
    await page.waitForSelector(".ruler .marker.right");
    const ruler = await page.evaluate(() => {
      const box = document.querySelector(".ruler").getBoundingClientRect();
      const at = (sel) => document.querySelector(sel).getBoundingClientRect();
      const center = (r) => r.left + r.width / 2 - box.left;
      const root = getComputedStyle(document.documentElement);
      return {
        width: box.width,
        left: center(at(".ruler .marker.left")),
        right: center(at(".ruler .marker.right")),
        padLeft: parseFloat(root.getPropertyValue("--editor-pad-left")),
        padRight: parseFloat(root.getPropertyValue("--editor-pad-right")),
        outerTitle: document.querySelector(".ruler .marker.right").getAttribute("title"),
      };
    });
    // 96 pixels to the inch; the markers stand at the margins the PDF sets.
    const inner = layout.margin_inside * 96;
    const outer = layout.margin_outside * 96;
    assert.ok(Math.abs(ruler.padLeft - inner) < 0.01, `inner margin ${ruler.padLeft}px, the PDF's ${inner}px`);
    assert.ok(Math.abs(ruler.padRight - outer) < 0.01, `outer margin ${ruler.padRight}px, the PDF's ${outer}px`);
    assert.ok(Math.abs(ruler.left - inner) < 1, JSON.stringify(ruler));
    assert.ok(Math.abs(ruler.width - ruler.right - outer) < 1, JSON.stringify(ruler));
    assert.equal(ruler.outerTitle, `Right margin (outer): ${layout.margin_outside.toFixed(2)}in`);

    // The estimate counts on the PDF's page (294 words on the program's own 5.5 × 8.5 in page at
    // 12 pt and 1.3): the long section fills two pages, the short one starts the third.
    await page.waitForFunction(() => document.querySelector(".pages-estimate")?.textContent.trim() === "~3 pages", null, { timeout: 10000 });
    assert.match(await page.textContent('.node-outer[data-node-id="p"] .pages'), /\[p\. 1–3\]/);
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});
