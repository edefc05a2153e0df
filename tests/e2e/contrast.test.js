// Every text of the frame, its panels and its dialogs can be read in each of the seven themes,
// the frame in both the Writing and the Assist mode:
// its colour against what is painted behind it reaches 4.5:1 (3:1 for large text), as the
// engine computed both. Disabled controls and symbols without letters are left out, as the
// contrast rule leaves them out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
import { openEditor, openSection } from "./support/editor.js";
import { openSettingsTab } from "./support/settings.js";

const themes = ["light", "dark", "sepia", "gray", "soft-dark", "forest", "high-contrast"];
const now = () => new Date().toISOString();
const para = (...content) => ({ type: "paragraph", content });
const text = (t, marks) => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });

async function makeBook(url) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  // A local model counts as a configured assistant: the AI panels show.
  await ipc(url, "save_setting", { key: "ai_enabled", value: "true" });
  await ipc(url, "save_setting", { key: "ollama_model", value: "llama3" });
  await ipc(url, "create_book", { id: "b1", title: "Night Train", author: "A. Writer", now: now(), coverColor: "#c8a96e", wordGoal: 50000, dailyWordGoal: 500 });
  await ipc(url, "add_node", { id: "p1", nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: "b1", now: now(), subtype: null });
  await ipc(url, "add_node", { id: "c1", nodeType: "chapter", title: "Chapter One", parentId: "p1", position: 0, bookId: "b1", now: now(), subtype: null });
  await ipc(url, "add_node", { id: "s1", nodeType: "section", title: "Opening", parentId: "c1", position: 0, bookId: "b1", now: now(), subtype: null });
  const content = {
    type: "doc",
    content: [
      { type: "heading", attrs: { level: 2 }, content: [text("The station")] },
      para(text("The train left at six; "), text("the timetable", [{ type: "link", attrs: { href: "https://example.com/timetable" } }]), text(" said so.")),
      { type: "blockquote", content: [para(text("Nobody waved."))] },
    ],
  };
  await ipc(url, "save_content", { nodeId: "s1", content: JSON.stringify(content), wordCount: 14, now: now(), today: now().slice(0, 10) });
  await ipc(url, "create_backup", { bookId: "b1", triggeredBy: "manual" }).catch(() => {});
}

// In the page: every text inside `root` that falls below its contrast, with what it was measured on.
function lowContrast(root) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  // Any CSS colour as [r, g, b, alpha] in 0..255 and 0..1.
  const rgba = (c) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "rgba(0, 0, 0, 0)";
    ctx.fillStyle = c;
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2], d[3] / 255];
  };
  const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const opacity = (el) => {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  // What is painted at a point below `el` and its own background: the page, then each box up to it.
  const behind = (el, x, y) => {
    const stack = document.elementsFromPoint(x, y);
    const at = stack.indexOf(el);
    if (at < 0) return null;
    let bg = rgba(getComputedStyle(document.documentElement).backgroundColor);
    if (bg[3] < 1) bg = over(bg, [255, 255, 255, 1]);
    for (const e of stack.slice(at).reverse()) {
      const s = getComputedStyle(e);
      if (s.backgroundImage !== "none" && !s.backgroundImage.includes("gradient")) return null; // a picture: not measured
      const c = rgba(s.backgroundColor);
      if (c[3] > 0) bg = over([c[0], c[1], c[2], c[3] * Number(s.opacity)], bg);
    }
    return bg;
  };
  const found = [];
  const seen = new Set();
  const all = [...document.querySelectorAll(`${root} *`)];
  for (const el of all) {
    const field = el.matches("input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=color]), textarea, select");
    const own = field ? (el.tagName === "SELECT" ? el.selectedOptions[0]?.textContent ?? "" : el.value) : [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join("");
    if (!/[\p{L}\p{N}]/u.test(own)) continue;
    if (el.closest(":disabled, [aria-hidden='true'], [inert], .ProseMirror [style*='color'], mark, .swatch")) continue;
    const s = getComputedStyle(el);
    if (s.visibility !== "visible" || s.display === "none") continue;
    let r;
    if (field) r = el.getBoundingClientRect();
    else {
      const range = document.createRange();
      const node = [...el.childNodes].find((n) => n.nodeType === 3 && /[\p{L}\p{N}]/u.test(n.data));
      range.selectNodeContents(node);
      r = range.getBoundingClientRect();
    }
    if (r.width < 1 || r.height < 1 || r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) continue;
    const x = Math.min(innerWidth - 1, Math.max(0, r.left + r.width / 2));
    const y = Math.min(innerHeight - 1, Math.max(0, r.top + r.height / 2));
    const bg = behind(el, x, y);
    if (!bg) continue;
    const fg = rgba(s.color);
    const shown = over([fg[0], fg[1], fg[2], fg[3] * opacity(el)], bg);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    const got = ratio(shown, bg);
    if (got + 0.005 >= need) continue;
    const what = `${el.tagName.toLowerCase()}.${String(el.className).split(" ")[0]} "${own.trim().slice(0, 40)}"`;
    if (seen.has(what)) continue;
    seen.add(what);
    found.push(`${what} ${got.toFixed(2)}:1 (${s.color} on rgb(${bg.slice(0, 3).map(Math.round).join(", ")}))`);
  }
  return found;
}

test("every text of the frame, its panels and its dialogs meets its contrast in all seven themes", { timeout: 600_000 }, async () => {
  await withApp({}, async ({ page, url }) => {
    await makeBook(url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await openEditor(page, url, "b1", "s1");
    const problems = [];
    // Measures `root` in each theme; the view stays open while the theme changes under it.
    const check = async (view, root) => {
      await page.waitForSelector(root);
      // The colours each theme ends at: no fade or colour change is caught half-way.
      await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
      for (const theme of themes) {
        await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        for (const p of await page.evaluate(lowContrast, root)) problems.push(`${theme} ${view}: ${p}`);
        if (theme === "dark") await keepScreenshot(page, `contrast-${view}-dark`);
      }
    };
    const tab = (label) => page.click(`.right-tabs > button.tab:has-text("${label}")`);

    // The whole frame in both modes the writer works in, the tree's selected row included: also
    // at the height of the flash that points out the section a book opens at (its keyframe
    // put on the row, as the animation would draw it half-way).
    const flash = (on) =>
      page.evaluate((on) => {
        const row = document.querySelector(".sidebar-left .node-row.active");
        if (!on) return row.removeAttribute("style");
        const rules = (sheet) => {
          try {
            return [...sheet.cssRules];
          } catch {
            return [];
          }
        };
        const all = [...document.styleSheets].flatMap(rules);
        const pulsing = all.find((r) => r.selectorText?.includes(".node-row.pulsing"));
        const frames = all.find((r) => r instanceof CSSKeyframesRule && r.name === pulsing.style.animationName);
        // As text: a shorthand holding a variable lists its longhands without their values.
        row.style.cssText = [...frames.cssRules].map((frame) => frame.style.cssText).join(" ");
      }, on);
    for (const mode of ["Assist", "Writing"]) {
      await page.click(`.mode-switch button:has-text("${mode}")`);
      await tab("Preview");
      await check(`editor with preview (${mode})`, ".editor-frame");
      await flash(true);
      await check(`selected row at its flash (${mode})`, ".sidebar-left .node-row.active");
      await flash(false);
    }
    await page.click('.mode-switch button:has-text("Assist")');
    await tab("Lorebook");
    await check("lorebook", ".editor-frame");
    await tab("Outline");
    await check("outline", ".editor-frame");
    await tab("AI Chat");
    await check("AI chat", ".editor-frame");
    await page.click('.mode-switch button:has-text("Challenge")');
    await check("challenge", ".editor-frame");
    await page.click('.mode-switch button:has-text("Writing")');
    await page.click('.sidebar-head button.tab:has-text("Front Matter")');
    await check("front matter", ".editor-frame");
    await page.click('.sidebar-head button.tab:has-text("Manuscript")');
    await page.click('.sidebar-head button[title^="Search the whole book"]');
    await page.fill(".book-search input", "train").catch(() => {});
    await check("book search", ".editor-frame");
    await page.click('.sidebar-head button[title^="Search the whole book"]');

    await page.click('header .header-btn:has-text("Book Settings")');
    await page.waitForSelector(".book-settings .btn.primary.save:not([disabled])");
    const tabs = await page.$$eval(".book-settings [role=tab], .book-settings .tabs button", (els) => els.map((e) => e.textContent.trim()));
    for (const name of tabs) {
      await page.click(`.book-settings :is([role=tab], .tabs button):has-text("${name}")`);
      await check(`book settings ${name}`, ".book-settings");
    }
    await page.click(".book-settings .btn.secondary");

    await page.click('header .header-btn:has-text("Export")');
    await page.waitForSelector(".export-dialog .preview-select, .export-dialog .preset-select");
    await check("export", ".export-dialog");
    await page.click(".export-dialog .modal-close");

    await page.click(".trash-btn");
    await check("trash", ".trash-dialog, [role=dialog]");
    await page.keyboard.press("Escape");

    await page.click(".status-bar .backup-btn");
    await check("backup menu", ".backup-menu");
    await page.click(".backup-menu .show-backups");
    await check("backups", "[role=dialog]");
    await page.keyboard.press("Escape");

    await page.goto(`${url}/`);
    await page.waitForSelector(".book-card");
    await check("library", "body");
    await page.click(".new-book-btn, button:has-text('New Book')");
    await check("new book", "[role=dialog]");
    await page.keyboard.press("Escape");

    // The settings page, each tab; on Security also the confirmation line a new password shows
    // and the primary button that then offers to change it.
    for (const name of ["version", "language", "appearance", "editor", "api_keys", "usage_analytics", "behavior", "writing", "security", "about"]) {
      await openSettingsTab(page, url, name);
      await check(`settings ${name}`, ".settings-page");
    }
    await openSettingsTab(page, url, "security");
    await page.fill("#sec-new", "salt road");
    await page.fill("#sec-confirm", "salt road");
    await page.click(".settings-page .save-password");
    await page.waitForSelector(".settings-page .success-line");
    await check("settings security with a password set", ".settings-page");

    assert.deepEqual([...new Set(problems.map((p) => p.replace(/^(\S+) [^:]+: /, "$1 ")))], []);
  });
});
