// The frame around the text: its labels in the writer's language, dialogs that hold still and
// close with Escape, controls that work from the keyboard, and small windows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
import { openEditor } from "./support/editor.js";
import { openSettingsTab } from "./support/settings.js";

const now = () => new Date().toISOString();
const doc = (...paragraphs) =>
  JSON.stringify({ type: "doc", content: paragraphs.map((text) => ({ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] })) });

async function makeBook(url, { id = "b1", content = doc("One short line of text.") } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title: "Night Train", author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  await ipc(url, "add_node", { id: `${id}-p`, nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: `${id}-p`, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: "s1", nodeType: "section", title: "Opening", parentId: `${id}-c`, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "save_content", { nodeId: "s1", content, wordCount: 5, now: now(), today: now().slice(0, 10) });
  return id;
}

const editable = '.rich-editor[data-node-id="s1"] .ProseMirror[contenteditable="true"]';

async function openSection(page, url, bookId) {
  await openEditor(page, url, bookId);
  await page.click('.node-outer[data-node-id="s1"] > .node-row');
  await page.waitForSelector(editable);
}

test("in German the frame's own labels are German, one page is one page, and the page says its language", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, {
      content: JSON.stringify({
        type: "doc",
        content: [{ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text: "Vor dem Umbruch." }] }, { type: "pageBreak" }, { type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text: "Danach." }] }],
      }),
    });
    await page.goto(`${url}/`);
    await page.evaluate(() => localStorage.setItem("user_language", "de"));
    await openSection(page, url, bookId);
    // The language's texts load after the page: wait for them, then read what the page says.
    await page.waitForFunction(() => document.documentElement.lang === "de", null, { timeout: 30000 }).catch(() => {});
    assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
    await page.waitForFunction(() => document.querySelector(".pages-estimate"));
    const texts = await page.evaluate(() => ({
      pages: document.querySelector(".pages-estimate").textContent.trim(),
      trash: document.querySelector(".trash-btn").textContent.trim(),
      words: document.querySelector(".status-bar .words").textContent.trim(),
      pageBreak: document.querySelector(".ProseMirror [data-page-break]").textContent.trim(),
      addChapter: document.querySelector(".sidebar-head .add-top")?.textContent.trim() ?? "",
    }));
    assert.deepEqual({ trash: texts.trash, pageBreak: texts.pageBreak }, { trash: "Papierkorb", pageBreak: "— Seitenumbruch —" });
    assert.match(texts.pages, /^(~1 Seite|~([02-9]|\d\d+) Seiten)$/);
    assert.match(texts.words, /\d+ Wörter$/);
    // The sidebar head keeps every label on one line inside the panel.
    const head = await page.evaluate(() => {
      const box = document.querySelector(".sidebar-left").getBoundingClientRect();
      return [...document.querySelectorAll(".sidebar-head > button")].map((b) => {
        const r = b.getBoundingClientRect();
        return { text: b.textContent.trim(), inside: r.right <= box.right + 0.5, oneLine: r.height < 30 };
      });
    });
    for (const b of head) assert.ok(b.inside && b.oneLine, JSON.stringify(head));

    // Switching the language in the settings changes the page's language at once.
    await openSettingsTab(page, url, "language");
    await page.selectOption("#language-select", "fr");
    await page.waitForFunction(() => document.documentElement.lang === "fr");
    await keepScreenshot(page, "editor-frame-de");
  });
});

test("an estimate of one page says page, not pages", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url);
    await openSection(page, url, bookId);
    await page.waitForFunction(() => document.querySelector(".pages-estimate")?.textContent.trim() === "~1 page");
  });
});

test("Book Settings and New Book hold their top edge on every tab, and Escape closes Book Settings", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url);
    await openSection(page, url, bookId);
    await page.click('button[title="Book settings"], .header-btn:has-text("Book Settings")');
    await page.waitForSelector('.book-settings[data-loaded="true"]');
    const tops = [];
    for (const tab of await page.$$eval(".book-settings [role=tab]", (t) => t.map((b) => b.dataset.tab))) {
      await page.click(`.book-settings [role=tab][data-tab="${tab}"]`);
      await page.waitForFunction((id) => document.querySelector(`.book-settings [role=tab][data-tab="${id}"]`)?.getAttribute("aria-selected") === "true", tab);
      tops.push(await page.evaluate(() => Math.round(document.querySelector(".book-settings [role=tablist]").getBoundingClientRect().top)));
    }
    assert.ok(tops.length >= 5, JSON.stringify(tops));
    assert.equal(new Set(tops).size, 1, `the tab row moved: ${JSON.stringify(tops)}`);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".book-settings", { state: "detached" });

    await page.goto(`${url}/`);
    await page.click("button.new-book-btn, button.new-book-large");
    await page.waitForSelector(".new-book-dialog");
    const nbTops = [];
    for (const id of ["fresh", "template", "import", "journal"]) {
      await page.click(`#nb-tab-${id}`);
      await page.waitForFunction((t) => document.querySelector(`#nb-tab-${t}`)?.getAttribute("aria-selected") === "true", id);
      nbTops.push(await page.evaluate(() => Math.round(document.querySelector(".new-book-dialog [role=tablist]").getBoundingClientRect().top)));
    }
    assert.equal(new Set(nbTops).size, 1, `the tab row moved: ${JSON.stringify(nbTops)}`);
  });
});

test("toolbar buttons work from the keyboard and show where the focus is", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url);
    await openSection(page, url, bookId);
    // Select a word, then walk to Bold with Tab from the section title.
    await page.evaluate(() => {
      const p = document.querySelector(".ProseMirror p");
      const range = document.createRange();
      range.setStart(p.firstChild, 0);
      range.setEnd(p.firstChild, 3);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    });
    await page.focus(".section-title");
    for (let i = 0; i < 10; i++) {
      if (await page.evaluate(() => document.activeElement?.dataset?.cmd === "bold")) break;
      await page.keyboard.press("Tab");
    }
    assert.equal(await page.evaluate(() => document.activeElement?.dataset?.cmd), "bold");
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return { style: s.outlineStyle, width: parseFloat(s.outlineWidth) };
    });
    assert.ok(ring.style !== "none" && ring.width >= 1, JSON.stringify(ring));
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelector(".ProseMirror p strong")?.textContent === "One");
    // Enter on Italic, reached the same way.
    await page.focus('[data-cmd="italic"]');
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".ProseMirror p em")?.textContent === "One");
  });
});

test("in small windows the side panels fold away and the text keeps a readable measure", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { content: doc("A sentence of ordinary length, the kind a novel is made of, that goes on for a while.") });
    await openSection(page, url, bookId);
    for (const [width, height] of [
      [600, 500],
      [900, 600],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const m = await page.evaluate(() => {
        const main = document.querySelector("section.main").getBoundingClientRect();
        const text = document.querySelector(".ProseMirror p").getBoundingClientRect();
        const outside = [...document.querySelectorAll(".editor-column button, .editor-column input")]
          .filter((el) => el.offsetParent !== null)
          .map((el) => ({ el: el.dataset.cmd ?? el.className, r: el.getBoundingClientRect() }))
          .filter(({ r }) => r.width > 0 && (r.left < main.left - 0.5 || r.right > main.right + 0.5))
          .map(({ el }) => el);
        // The header's controls stay inside the window, each on one line.
        for (const el of document.querySelectorAll(".editor-header button")) {
          const r = el.getBoundingClientRect();
          if (r.width > 0 && (r.right > window.innerWidth + 0.5 || r.height > 34)) outside.push(`header: ${el.textContent.trim()}`);
        }
        const left = document.querySelector(".sidebar-left").getBoundingClientRect().width;
        return { main: main.width, text: text.width, outside, left, fontSize: parseFloat(getComputedStyle(document.querySelector(".ProseMirror p")).fontSize) };
      });
      // A line holds a reader's measure, not three or four words: at least 20 ems of text.
      assert.ok(m.text >= 20 * m.fontSize, `${width}×${height}: ${JSON.stringify(m)}`);
      assert.deepEqual(m.outside, [], `${width}×${height}: controls outside the text column`);
      await keepScreenshot(page, `editor-frame-${width}x${height}`);
    }
    // A folded sidebar opens over the text from its edge button, and Escape folds it again.
    await page.setViewportSize({ width: 600, height: 500 });
    await page.click(".fold-toggle.left");
    await page.waitForFunction(() => document.querySelector(".sidebar-left").getBoundingClientRect().width > 100);
    await page.click('.node-outer[data-node-id="s1"] > .node-row');
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".sidebar-left").getBoundingClientRect().width === 0);
  });
});

test("in focus mode the header, when it comes back, stands above the toolbar and covers none of it", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await openSection(page, url, bookId);
    await page.click(".bars .focus-btn");
    await page.waitForSelector(".editor-frame.focus");
    // The pointer at the top edge, then over the toolbar: the header shows.
    await page.mouse.move(700, 1);
    await page.mouse.move(700, 70);
    await page.waitForSelector(".editor-frame.focus .editor-header:not(.hidden)");
    await page.waitForTimeout(400);
    // What the writer reaches at the top edge and at the middle of each control of the toolbar is that control.
    const covered = await page.evaluate(() =>
      [...document.querySelectorAll(".bars .section-title, .bars .import-btn, .bars .toolbar button")]
        .filter((el) => el.getClientRects().length)
        .flatMap((el) => {
          const r = el.getBoundingClientRect();
          return [r.top + 1, r.top + r.height / 2].map((y) => {
            const hit = document.elementFromPoint(r.left + r.width / 2, y);
            return el === hit || el.contains(hit) ? null : `${el.className.split(" ")[0] || el.tagName} ${el.title || ""} under ${hit?.closest("header") ? "the header" : hit?.className}`;
          });
        })
        .filter(Boolean),
    );
    await keepScreenshot(page, "focus-mode-header");
    assert.deepEqual(covered, []);
    // The header hides again once the pointer has left it; the toolbar takes its place.
    await page.mouse.move(700, 500);
    await page.waitForSelector(".editor-frame.focus .editor-header.hidden", { timeout: 10000 });
  });
});
