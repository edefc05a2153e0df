import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";

const now = () => new Date().toISOString();

async function seed(url) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id: "bk", title: "Tree Book", author: "", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  const add = (id, nodeType, parentId, position, title = id) =>
    ipc(url, "add_node", { id, nodeType, title, parentId, position, bookId: "bk", now: now(), subtype: null });
  await add("p1", "part", null, 0, "Part One");
  await add("c1", "chapter", "p1", 0, "Chapter One");
  await add("c2", "chapter", "p1", 1, "Chapter Two");
  await add("s1", "section", "c1", 0, "First");
  await add("s2", "section", "c1", 1, "Second");
  await add("s3", "section", "c1", 2, "Third");
}

const byId = async (url) => Object.fromEntries((await ipc(url, "get_nodes", { bookId: "bk" })).map((n) => [n.id, n]));
const row = (id) => `.node-outer[data-node-id="${id}"] > .node-row`;

async function open(page, url) {
  await page.goto(`${url}/editor/bk`);
  await page.waitForSelector(row("s1"));
  await page.waitForSelector('.rich-editor .ProseMirror[contenteditable="true"]');
}

/**
 * Drags a row by its handle onto another row (the sorter runs in fallback mode, so real pointer
 * moves) and drops it once the sorter's placeholder has arrived: just below (or above) that row
 * when both share a list, else anywhere in the row's list. The sorter moves the placeholder on
 * its own timer and passes over rows that are still sliding, so on a loaded machine a fixed
 * pause can drop it one place short.
 */
async function drag(page, fromId, toId, { below = true } = {}) {
  // The drag starts once the pointer has moved past the sorter's tolerance; a row still being
  // redrawn from the last change may miss the press, so press again until the drag is on.
  let b;
  for (let attempt = 0; ; attempt++) {
    const a = await (await page.$(`${row(fromId)} .drag-handle`)).boundingBox();
    b = await (await page.$(row(toId))).boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 8, { steps: 4 });
    const started = await page
      .waitForFunction(() => document.body.classList.contains("drag-active"), null, { timeout: 2000 })
      .then(() => true, () => false);
    if (started) break;
    await page.mouse.up();
    if (attempt === 5) throw new Error(`the drag of ${fromId} never started`);
    await page.waitForFunction(() => !document.body.classList.contains("drag-active"));
  }
  const y = below ? b.y + b.height * 0.85 : b.y + b.height * 0.15;
  await page.mouse.move(b.x + b.width / 2, y, { steps: 12 });
  const item = (id) => `.tree-list .node-outer[data-node-id="${id}"]`;
  const sameList = await page.evaluate(([a, b]) => document.querySelector(a)?.parentElement === document.querySelector(b)?.parentElement, [item(fromId), item(toId)]);
  const placed = () =>
    page.evaluate(
      ([from, to, after, exact]) => {
        const rowEl = document.querySelector(`.tree-list .node-outer[data-node-id="${to}"]`);
        if (!exact) return [...(rowEl?.parentElement?.children ?? [])].some((c) => c instanceof HTMLElement && c.dataset.nodeId === from);
        const next = after ? rowEl?.nextElementSibling : rowEl?.previousElementSibling;
        return next instanceof HTMLElement && next.dataset.nodeId === from;
      },
      [fromId, toId, below, sameList],
    );
  for (let i = 0; !(await placed()); i++) {
    if (i === 100) {
      const where = await page.evaluate((from) => [...document.querySelectorAll(`.node-outer[data-node-id="${from}"]`)].map((e) => `${e.parentElement?.dataset.parentId}:${[...e.parentElement.children].indexOf(e)}:${e.className}`).join(" | "), fromId);
      throw new Error(`the dragged row ${fromId} never reached ${toId}: ${where}`);
    }
    // A small move, back and forth, makes the sorter look again where the pointer is.
    await page.mouse.move(b.x + b.width / 2, y + (i % 2 ? 1 : -1));
    await page.waitForTimeout(50);
  }
  await page.mouse.up();
}

test("the tree adds, renames, reorders by drag and trashes through the store", async () => {
  await withApp({}, async ({ page, url }) => {
    await seed(url);
    await open(page, url);

    // Add a section to Chapter Two with the row's add button.
    await page.hover(row("c2"));
    await page.click(`${row("c2")} .add-child`);
    await page.waitForSelector('.structure-dialog[data-mode="add"]');
    await page.fill("#structure-title", "Fresh");
    await page.click('.structure-dialog button[type="submit"]');
    await page.waitForSelector('.structure-dialog', { state: "detached" });
    let nodes = await byId(url);
    const fresh = Object.values(nodes).find((n) => n.title === "Fresh");
    assert.equal(fresh.parent_id, "c2");
    assert.equal(await page.getAttribute(".editor-frame", "data-active-node-id"), fresh.id);

    // A part needs a title.
    await page.click(".add-top");
    await page.click('.structure-dialog button[type="submit"]');
    assert.equal(await page.textContent(".structure-dialog [role=alert]"), "Title is required");
    await page.keyboard.press("Escape");

    // Rename with the dialog; a 10,000-character title is kept whole.
    const long = "R".repeat(10000);
    await page.hover(row("s2"));
    await page.click(`${row("s2")} .rename`);
    await page.fill("#structure-title", long);
    await page.click('.structure-dialog button[type="submit"]');
    await page.waitForSelector('.structure-dialog', { state: "detached" });
    assert.equal((await byId(url)).s2.title, long);

    // Drag the first section below the third: positions follow the new order.
    await drag(page, "s1", "s3");
    await page.waitForFunction(
      () => [...document.querySelectorAll('.node-outer[data-node-id="c1"] .node-outer')].map((e) => e.dataset.nodeId).join(",") === "s2,s3,s1",
    );
    nodes = await byId(url);
    assert.deepEqual([nodes.s2.position, nodes.s3.position, nodes.s1.position], [0, 1, 2]);

    // Move a section into the other chapter.
    await drag(page, "s3", fresh.id);
    await page.waitForFunction((id) => document.querySelector(`.node-outer[data-node-id="${id}"]`)?.closest('[data-parent-id="c2"]') !== null, "s3");
    assert.equal((await byId(url)).s3.parent_id, "c2");
    await keepScreenshot(page, "editor-tree");

    // Trash a chapter with the dialog: its sections go with it.
    await page.hover(row("c1"));
    await page.click(`${row("c1")} .delete`);
    await page.waitForSelector('.structure-dialog[data-mode="delete"]');
    assert.match(await page.textContent(".structure-dialog"), /Also moves 2 child items to Trash\./);
    await page.click('.structure-dialog button[type="submit"]');
    await page.waitForSelector(row("c1"), { state: "detached" });
    nodes = await byId(url);
    assert.equal(nodes.c1, undefined);
    assert.equal(nodes.s1, undefined);
    await page.waitForFunction(() => /Trash\s*\(\d+\)/.test(document.querySelector(".trash-btn")?.textContent ?? ""));
  });
});

test("dropping a section at the top level asks to convert it, and the chapter menu duplicates", async () => {
  await withApp({}, async ({ page, url }) => {
    await seed(url);
    await open(page, url);
    await drag(page, "s2", "p1", { below: false });
    await page.waitForSelector(".convert-dialog");
    assert.match(await page.textContent(".convert-dialog"), /'Second' will become a Part\./);
    // Cancelling leaves everything as it was.
    await page.click('.convert-dialog button:has-text("Cancel")');
    await page.waitForSelector(".convert-dialog", { state: "detached" });
    assert.equal((await byId(url)).s2.type, "section");
    assert.equal(await page.$eval(row("s2"), (el) => el.closest('[data-parent-id]').dataset.parentId), "c1");

    await drag(page, "s2", "p1", { below: false });
    await page.waitForSelector(".convert-dialog");
    await page.click('.convert-dialog button:has-text("Convert")');
    await page.waitForFunction(() => document.querySelector('.node-outer[data-node-id="s2"]')?.dataset.nodeType === "part");
    assert.equal((await byId(url)).s2.type, "part");

    await page.click(row("c2"), { button: "right" });
    await page.click('.tree-context-menu button:has-text("Duplicate")');
    await page.waitForFunction(() => document.querySelectorAll('.node-outer[data-node-type="chapter"]').length === 3);
    assert.equal(Object.values(await byId(url)).filter((n) => n.type === "chapter").length, 3);
  });
});

test("deleting the open section stores its last keystrokes first, and collapse flags are kept", async () => {
  await withApp({}, async ({ page, url }) => {
    await seed(url);
    await open(page, url);
    await page.click(row("s2"));
    await page.waitForSelector('.rich-editor[data-node-id="s2"] .ProseMirror[contenteditable="true"]');
    await page.click(".ProseMirror");
    await page.keyboard.type("last words");
    // Straight to the delete dialog, well within the autosave delay.
    await page.hover(row("s2"));
    await page.click(`${row("s2")} .delete`);
    await page.click('.structure-dialog button[type="submit"]');
    await page.waitForSelector(row("s2"), { state: "detached" });
    assert.equal(await page.getAttribute(".editor-frame", "data-active-node-id"), "");
    const trash = await ipc(url, "get_trash", { bookId: "bk" });
    assert.equal(trash.length, 1);
    assert.ok((await ipc(url, "get_content", { nodeId: "s2" })).includes("last words"));

    await page.click(`${row("c1")} .toggle`);
    const end = Date.now() + 3000;
    while (!(await byId(url)).c1.collapsed && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    assert.equal((await byId(url)).c1.collapsed, true);
    assert.equal(await page.isVisible(row("s1")), false);
  });
});

test("a section dragged above its sibling shows the stored order at once, every time", async () => {
  await withApp({}, async ({ page, url }) => {
    await seed(url);
    await open(page, url);
    const shown = () => page.$$eval('.node-outer[data-node-id="c1"] .node-outer', (l) => l.map((e) => e.dataset.nodeId).join(","));
    const storedOrder = async () =>
      Object.values(await byId(url))
        .filter((n) => n.parent_id === "c1")
        .sort((a, b) => a.position - b.position)
        .map((n) => n.id)
        .join(",");
    // Each drag puts a section just above its neighbour; the tree must follow each store at
    // once, or the next drag starts from an order that is not the stored one.
    const moves = [
      ["s2", "s1", "s2,s1,s3"],
      ["s3", "s1", "s2,s3,s1"],
      ["s3", "s2", "s3,s2,s1"],
      ["s1", "s3", "s1,s3,s2"],
    ];
    for (const [from, onto, order] of moves) {
      await drag(page, from, onto, { below: false });
      const end = Date.now() + 5000;
      while ((await storedOrder()) !== order && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      assert.equal(await storedOrder(), order);
      // Shown at once: the tree is redrawn from the store within a frame or two.
      const until = Date.now() + 1000;
      while ((await shown()) !== order && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      assert.equal(await shown(), order, `after dragging ${from} above ${onto}`);
    }
  });
});

test("a long book opens on its first section and its tree then shows every row in reading order", async () => {
  await withApp({}, async ({ page, url }) => {
    await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
    await ipc(url, "create_book", { id: "long", title: "Long Book", author: "", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    // 4 parts of 6 chapters of 20 sections: 508 rows, several slices past the first screen.
    const add = (id, nodeType, parentId, position) => ipc(url, "add_node", { id, nodeType, title: id, parentId, position, bookId: "long", now: now(), subtype: null });
    const expected = [];
    for (let p = 0; p < 4; p++) {
      await add(`p${p}`, "part", null, p);
      expected.push(`p${p}`);
      for (let c = 0; c < 6; c++) {
        await add(`p${p}c${c}`, "chapter", `p${p}`, c);
        expected.push(`p${p}c${c}`);
        const sections = [];
        for (let s = 0; s < 20; s++) sections.push(add(`p${p}c${c}s${s}`, "section", `p${p}c${c}`, s));
        await Promise.all(sections);
        for (let s = 0; s < 20; s++) expected.push(`p${p}c${c}s${s}`);
      }
    }
    const text = JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "The first words of the book." }] }] });
    await ipc(url, "save_content", { nodeId: "p0c0s0", content: text, wordCount: 6, now: now(), today: now().slice(0, 10) });

    await page.goto(`${url}/editor/long`);
    await page.waitForFunction(() => document.querySelector('.rich-editor[data-node-id="p0c0s0"] .ProseMirror')?.textContent === "The first words of the book.");
    await page.waitForSelector('.manuscript-tree[data-drawn="all"]');
    const rows = await page.$$eval(".manuscript-tree .node-outer", (l) => l.map((e) => e.dataset.nodeId));
    assert.deepEqual(rows, expected);
    // The last row is a row like any other: it opens its section.
    await page.click('.node-outer[data-node-id="p3c5s19"] > .node-row');
    await page.waitForSelector('.rich-editor[data-node-id="p3c5s19"] .ProseMirror[contenteditable="true"]');
    assert.equal(await page.getAttribute(".editor-frame", "data-active-node-id"), "p3c5s19");
  });
});

/** The first part's own list of chapters. */
const PART_LIST = '.node-outer[data-node-id="p1"] > .children > .tree-list';

/** A point in the strip at the bottom of a list, where a drop ends that list. */
async function stripOf(page, sel) {
  const box = await (await page.$(sel)).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height - 3 };
}

/** The seeded book with a section in its last chapter, open, and its first chapter picked up. */
async function dragFirstChapter(page, url) {
  await seed(url);
  await ipc(url, "add_node", { id: "s4", nodeType: "section", title: "Fourth", parentId: "c2", position: 0, bookId: "bk", now: now(), subtype: null });
  await open(page, url);
  await page.waitForSelector(row("s4"));
  await startDrag(page, "c1");
}

/** Starts dragging a row by its handle. */
async function startDrag(page, id) {
  for (let attempt = 0; ; attempt++) {
    const a = await (await page.$(`${row(id)} .drag-handle`)).boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 8, { steps: 4 });
    if (await page.waitForFunction(() => document.body.classList.contains("drag-active"), null, { timeout: 2000 }).then(() => true, () => false)) return;
    await page.mouse.up();
    if (attempt === 5) throw new Error("the drag never started");
  }
}

test("a chapter dragged below the last row lands at the end of the book's last part, not in its last chapter", async () => {
  await withApp({}, async ({ page, url }) => {
    await dragFirstChapter(page, url);
    // Below the last section of the last chapter: the end of the part's own list.
    const end = () => stripOf(page, PART_LIST);
    let at = await end();
    await page.mouse.move(at.x, at.y, { steps: 12 });
    const last = () => page.evaluate((sel) => document.querySelector(sel)?.lastElementChild?.dataset.nodeId, PART_LIST);
    // With the pointer held still, the sorter looks again every 50 ms, and rows slide for 150 ms
    // after each move: the place holds once it is still the end after both, timed in the page,
    // whose timers run in order however busy the machine is.
    const holds = () =>
      page.evaluate((sel) => new Promise((r) => setTimeout(() => r(document.querySelector(sel)?.lastElementChild?.dataset.nodeId), 400)), PART_LIST);
    for (let i = 0; (await last()) !== "c1" || (await holds()) !== "c1"; i++) {
      if (i === 100) throw new Error(`the chapter never reached the end of the part: ${await last()}`);
      at = await end();
      await page.mouse.move(at.x, at.y + (i % 2 ? 1 : -1));
      await page.waitForTimeout(50);
    }
    await page.mouse.up();
    const waitStored = async () => {
      for (let i = 0; i < 100; i++) {
        const n = await byId(url);
        if (n.c1.position > n.c2.position) return n;
        await page.waitForTimeout(50);
      }
      return byId(url);
    };
    const nodes = await waitStored();
    assert.equal(await page.$(".convert-dialog"), null, "no level change is offered");
    assert.deepEqual([nodes.c1.type, nodes.c1.parent_id], ["chapter", "p1"]);
    assert.ok(nodes.c1.position > nodes.c2.position, JSON.stringify(nodes));
    // The page draws the new order once its own write has answered, which can be a moment
    // after the store already holds it.
    const rows = `${PART_LIST} > .node-outer`;
    await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].map((e) => e.dataset.nodeId).join() === "c2,c1", rows, { timeout: 5000 }).catch(() => {});
    assert.deepEqual(await page.$$eval(rows, (els) => els.map((e) => e.dataset.nodeId)), ["c2", "c1"]);
  });
});

test("a chapter held below the last part can still be brought to the end of that part", async () => {
  await withApp({}, async ({ page, url }) => {
    await dragFirstChapter(page, url);
    const parentOfDragged = () => page.evaluate(() => document.querySelector(".sortable-ghost")?.parentElement.closest(".node-outer")?.dataset.nodeId ?? "root");
    // First below everything: the book's own strip, where the held chapter sits after the part.
    for (let i = 0; (await parentOfDragged()) !== "root"; i++) {
      if (i === 100) throw new Error(`never at the book's end: ${await parentOfDragged()}`);
      const at = await stripOf(page, ".tree-list.root");
      await page.mouse.move(at.x, at.y + (i % 2 ? 1 : -1));
      await page.waitForTimeout(50);
    }
    // Then up into the part's strip, which a held row does not take away, and still there: the
    // sorter looks again every 50 ms and rows slide for 150 ms, timed in the page.
    const at = await stripOf(page, PART_LIST);
    await page.mouse.move(at.x, at.y);
    const settled = () =>
      page.evaluate(
        (sel) => new Promise((r) => setTimeout(() => r([document.querySelector(".sortable-ghost")?.parentElement.closest(".node-outer")?.dataset.nodeId, document.querySelector(sel)?.lastElementChild?.dataset.nodeId]), 400)),
        PART_LIST,
      );
    assert.deepEqual(await settled(), ["p1", "c1"], "held at the end of the part");
    await page.mouse.up();
    await page.waitForFunction(() => !document.body.classList.contains("drag-active"));
    assert.equal(await page.$(".convert-dialog"), null, "no level change is offered");
  });
});
