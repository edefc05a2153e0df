// lorebook_5000_entries_shown_ms: from the click on the editor's "Lorebook" tab to the frame in
// which the panel shows its tree of a 5,000-entry lorebook (100 folders holding 4,000 entries,
// 900 entries at the top level), median over RUNS tab switches in headless chromium against the
// harness. Each switch mounts the panel afresh, so the entries are read from the core every time.
import { ipc, launchBrowser, startHarness } from "../../tests/e2e/support/harness.js";

const ENTRIES = 5000;
const FOLDERS = 100;
const NESTED = 4000;
const runs = Number(process.env.RUNS ?? 15);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const now = () => new Date().toISOString();

const harness = await startHarness();
try {
  const { url } = harness;
  const bookId = "bench-lore";
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "save_setting", { key: "right_panel_tab", value: "preview" });
  await ipc(url, "create_book", { id: bookId, title: "Lore Bench", author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  await ipc(url, "add_node", { id: "p", nodeType: "part", title: "Part", parentId: null, position: 0, bookId, now: now(), subtype: null });
  await ipc(url, "add_node", { id: "c", nodeType: "chapter", title: "Chapter", parentId: "p", position: 0, bookId, now: now(), subtype: null });
  await ipc(url, "add_node", { id: "s", nodeType: "section", title: "Section", parentId: "c", position: 0, bookId, now: now(), subtype: null });

  const browser = await launchBrowser({ extraHTTPHeaders: { "Accept-Encoding": "identity" } });
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(`${url}/editor/${bookId}`);
    await page.waitForSelector(".editor-frame");
    await page.evaluate(
      async ({ book, entries, folders, nested }) => {
        const batch = [];
        for (let i = 0; i < entries; i++) {
          const folder = i < folders;
          const parentId = !folder && i < folders + nested ? `e${i % folders}` : null;
          const body = { id: `e${i}`, bookId: book, parentId, title: `Entry ${i}`, loreType: folder ? "folder" : "character", content: `Notes on entry ${i}.`, position: i };
          batch.push(fetch("/ipc/upsert_lore_item", { method: "POST", body: JSON.stringify(body) }));
          if (batch.length === 100) await Promise.all(batch.splice(0));
        }
        await Promise.all(batch);
      },
      { book: bookId, entries: ENTRIES, folders: FOLDERS, nested: NESTED },
    );
    const stored = (await ipc(url, "get_lore_items", { bookId })).length;
    if (stored !== ENTRIES) throw new Error(`stored ${stored} lore entries, wanted ${ENTRIES}`);
    const topLevel = ENTRIES - NESTED;

    const times = [];
    for (let i = 0; i < runs; i++) {
      await page.click('.right-tabs button.tab:has-text("Preview")');
      await page.waitForSelector(".preview");
      const ms = await page.evaluate(
        (rows) =>
          new Promise((resolve) => {
            const shown = () => document.querySelector(`.lorebook .tree[data-rows="${rows}"] .row`);
            const button = [...document.querySelectorAll(".right-tabs button.tab")].find((b) => b.textContent.trim() === "Lorebook");
            const start = performance.now();
            const observer = new MutationObserver(() => {
              if (!shown()) return;
              observer.disconnect();
              requestAnimationFrame(() => resolve(performance.now() - start));
            });
            observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-rows"] });
            button.click();
          }),
        topLevel,
      );
      times.push(ms);
    }
    if (process.env.VERBOSE) console.log(times.map((t) => t.toFixed(0)).join(" "));
    console.log(
      `lorebook_5000_entries_shown_ms  ${median(times).toFixed(1)}   (median of ${runs}, min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)}; ${ENTRIES} entries, ${topLevel} rows at the top level)`,
    );
  } finally {
    await browser.close();
  }
} finally {
  await harness.stop();
}
