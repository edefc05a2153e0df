// book_settings_open_2000_nodes_ms and export_dialog_open_2000_nodes_ms: from the click on the
// header button to the frame in which the dialog shows the book's data (the book settings read
// from the core; the export presets listed), median over RUNS openings in headless chromium
// against the harness, on a book of 2,000 nodes (10 parts, 90 chapters, 1,900 sections).
import { ipc, launchBrowser, startHarness } from "../../tests/e2e/support/harness.js";

const PARTS = 10;
const CHAPTERS_PER_PART = 9;
const SECTIONS = 1900;
const runs = Number(process.env.RUNS ?? 15);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Clicks `button` in the page and answers the ms until the frame after `ready` matched. */
function timeOpening(page, button, ready) {
  return page.evaluate(
    ({ button, ready }) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${ready} never appeared`)), 30_000);
        const t0 = performance.now();
        const check = () => {
          if (!document.querySelector(ready)) return false;
          observer.disconnect();
          clearTimeout(timer);
          requestAnimationFrame(() => resolve(performance.now() - t0));
          return true;
        };
        const observer = new MutationObserver(check);
        observer.observe(document.body, { childList: true, subtree: true, attributes: true });
        document.querySelector(button).click();
      }),
    { button, ready },
  );
}

const harness = await startHarness();
try {
  const { url } = harness;
  const now = new Date().toISOString();
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id: "big", title: "A Long Book", author: "A. Writer", now, coverColor: "#c8a96e", wordGoal: 120000, dailyWordGoal: 1000 });
  const add = (id, nodeType, parentId, position, title) => ipc(url, "add_node", { id, nodeType, title, parentId, position, bookId: "big", now, subtype: null });
  let nodes = 0;
  const chapters = [];
  for (let p = 0; p < PARTS; p++) {
    await add(`p${p}`, "part", null, p, `Part ${p + 1}`);
    nodes++;
    for (let c = 0; c < CHAPTERS_PER_PART; c++) {
      const id = `p${p}c${c}`;
      await add(id, "chapter", `p${p}`, c, `Chapter ${chapters.length + 1}`);
      chapters.push(id);
      nodes++;
    }
  }
  for (let s = 0; s < SECTIONS; s++) {
    const chapter = chapters[s % chapters.length];
    await add(`s${s}`, "section", chapter, Math.floor(s / chapters.length), `Section ${s + 1}`);
    nodes++;
  }

  const browser = await launchBrowser();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(`${url}/editor/big`);
    await page.waitForSelector('.node-outer[data-node-id="s0"]', { timeout: 60_000 });
    const settings = [];
    const exports = [];
    for (let i = 0; i < runs; i++) {
      settings.push(await timeOpening(page, '.editor-header button[title="Book settings"]', '.book-settings[data-loaded="true"]'));
      await page.click(".book-settings .modal-close");
      await page.waitForSelector(".book-settings", { state: "detached" });
      exports.push(await timeOpening(page, '.editor-header button[title="Export book"]', ".export-dialog .preview-row"));
      await page.click(".export-dialog .modal-close");
      await page.waitForSelector(".export-dialog", { state: "detached" });
    }
    const line = (name, xs) =>
      `${name}  ${median(xs).toFixed(1)}   (median of ${runs}, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}; ${nodes} nodes)`;
    console.log(line("book_settings_open_2000_nodes_ms", settings));
    console.log(line("export_dialog_open_2000_nodes_ms", exports));
  } finally {
    await browser.close();
  }
} finally {
  await harness.stop();
}
