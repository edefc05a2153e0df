import { test } from "node:test";
import assert from "node:assert/strict";
import { ipc, keepScreenshot, withApp } from "./support/harness.js";
import { openEditor, openSection, waitForStored } from "./support/editor.js";
import { ok, watchShell } from "./support/shell.js";

const now = () => new Date().toISOString();
const doc = (...paragraphs) =>
  JSON.stringify({ type: "doc", content: paragraphs.map((text) => ({ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] })) });

/** A book with one part, one chapter and the given sections ({id, title, content}). */
async function makeBook(url, { id = "b1", title = "Night Train", sections = [], settings = null } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title, author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  if (settings) {
    await ipc(url, "save_book_settings", { id, title: null, author: null, wordGoal: null, dailyWordGoal: null, settingsJson: JSON.stringify(settings), language: null });
  }
  await ipc(url, "add_node", { id: `${id}-p`, nodeType: "part", title: "Part One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: `${id}-p`, position: 0, bookId: id, now: now(), subtype: null });
  let i = 0;
  for (const s of sections) {
    await ipc(url, "add_node", { id: s.id, nodeType: "section", title: s.title ?? s.id, parentId: s.parent ?? `${id}-c`, position: i++, bookId: id, now: now(), subtype: null });
    if (s.content !== undefined) await ipc(url, "save_content", { nodeId: s.id, content: s.content, wordCount: 1, now: now(), today: now().slice(0, 10) });
  }
  return id;
}

const stored = (url, nodeId) => ipc(url, "get_content", { nodeId });

test("typing is stored as the editor's document half a second after a pause", async () => {
  await withApp({}, async ({ page, url, consoleLines }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", title: "Opening", content: "<p>It began</p>" }] });
    await openEditor(page, url, bookId, "s1");
    // Loading wrote nothing back.
    assert.equal(await stored(url, "s1"), "<p>It began</p>");
    await page.click(".ProseMirror");
    await page.keyboard.press("End");
    await page.keyboard.type(" at dusk.");
    const text = await waitForStored(url, "s1", (t) => t.startsWith("{") && t.includes("dusk."));
    const json = JSON.parse(text);
    assert.equal(json.type, "doc");
    assert.equal(json.content[0].content[0].text, "It began at dusk.");
    await page.waitForSelector('.editor-frame[data-save-status="saved"]');
    // Reloading shows the stored text.
    await page.reload();
    await page.waitForSelector(".ProseMirror");
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "It began at dusk.");
    const nodes = await ipc(url, "get_nodes", { bookId });
    assert.equal(nodes.find((n) => n.id === "s1").word_count, 4);
    await keepScreenshot(page, "editor-typed");
    assert.deepEqual(consoleLines.filter((l) => l.startsWith("pageerror")), []);
  });
});

test("a switch while the previous section still loads leaves both sections intact, and undo stays in its section", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, {
      sections: [
        { id: "sa", title: "Alpha", content: doc("alpha text") },
        { id: "sb", title: "Beta", content: doc("beta text") },
      ],
    });
    await openEditor(page, url, bookId, "sb");
    // The next answer for section A is held until B has been typed in.
    let delayed = false;
    let release;
    const held = new Promise((r) => (release = r));
    await page.route("**/ipc/get_content", async (route) => {
      const body = route.request().postData() ?? "";
      if (!delayed && body.includes('"sa"')) {
        delayed = true;
        await held;
      }
      await route.continue();
    });
    await page.click('.node-outer[data-node-id="sa"] > .node-row');
    // Straight back to B while A is still loading, and type there.
    await page.click('.node-outer[data-node-id="sb"] > .node-row');
    await page.waitForSelector('.rich-editor[data-node-id="sb"] .ProseMirror[contenteditable="true"]');
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "beta text");
    await page.click(".ProseMirror");
    await page.keyboard.press("End");
    await page.keyboard.type(" more");
    // A's late answer arrives now: the page has read it (its fetch is done) and had a frame to show it.
    const answers = () => page.evaluate(() => performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/ipc/get_content")).length);
    const before = await answers();
    release();
    await page.waitForFunction((n) => performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/ipc/get_content")).length > n, before);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.textContent(".ProseMirror"), "beta text more");
    await waitForStored(url, "sb", (t) => t.includes("beta text more"));
    assert.equal(await stored(url, "sa"), doc("alpha text"));

    // Undo after a switch never brings B's text into A.
    await openSection(page, "sa");
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "alpha text");
    assert.equal(await page.isDisabled('button[data-cmd="undo"]'), true);
    await page.click(".ProseMirror");
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+z");
    assert.equal(await page.textContent(".ProseMirror"), "alpha text");
    await page.waitForTimeout(800);
    assert.equal(await stored(url, "sa"), doc("alpha text"));
    assert.ok((await stored(url, "sb")).includes("beta text more"));
  });
});

test("quick switches while typing keep every word in its own section", async () => {
  await withApp({}, async ({ page, url }) => {
    const ids = ["q1", "q2", "q3"];
    const bookId = await makeBook(url, { sections: ids.map((id) => ({ id, title: id, content: "" })) });
    await openEditor(page, url, bookId);
    for (let round = 0; round < 3; round++) {
      for (const id of ids) {
        await openSection(page, id);
        await page.click(".ProseMirror");
        await page.keyboard.press("Control+End");
        await page.keyboard.type(`${id}r${round} `);
      }
    }
    await page.click('.node-outer[data-node-id="q1"] > .node-row');
    for (const id of ids) {
      const text = await waitForStored(url, id, (t) => t.includes(`${id}r2`));
      for (const other of ids.filter((o) => o !== id)) assert.ok(!text.includes(other), `${id} holds text of ${other}: ${text}`);
      for (let round = 0; round < 3; round++) assert.ok(text.includes(`${id}r${round}`), `${id} lost round ${round}: ${text}`);
    }
  });
});

test("an emptied section whose save the store refuses says so and keeps the stored text", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc("a sentence long enough to protect") }] });
    await openEditor(page, url, bookId, "s1");
    await page.click(".ProseMirror");
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Backspace");
    await page.waitForSelector('.editor-frame[data-save-status="failed"]', { timeout: 5000 });
    assert.match(await page.textContent(".status-bar .save-state"), /Save failed/);
    await page.waitForSelector(".toast, [role=status], [role=alert]");
    assert.equal(await stored(url, "s1"), doc("a sentence long enough to protect"));
  });
});

test("a section with a node type the editor does not know is read-only and never overwritten", async () => {
  await withApp({}, async ({ page, url }) => {
    const foreign = '{"type":"doc","content":[{"type":"table","content":[{"type":"tableRow"}]},{"type":"paragraph","content":[{"type":"text","text":"keep"}]}]}';
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: foreign }, { id: "s2", content: "" }] });
    await page.goto(`${url}/editor/${bookId}`);
    await page.click('.node-outer[data-node-id="s1"] > .node-row');
    await page.waitForSelector(".read-only-notice");
    assert.match(await page.textContent(".read-only-notice"), /table/);
    assert.equal(await page.getAttribute(".ProseMirror", "contenteditable"), "false");
    await page.click(".ProseMirror");
    await page.keyboard.type("destroy");
    await page.keyboard.press("Control+s");
    await openSection(page, "s2");
    await page.waitForTimeout(800);
    assert.equal(await stored(url, "s1"), foreign);
  });
});

test("plain text opens escaped, and formatting from the toolbar and keys is stored in the document", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: "a <b>tag</b> typed\n\nsecond" }] });
    await openEditor(page, url, bookId, "s1");
    assert.equal(await page.$eval(".ProseMirror", (el) => el.querySelectorAll("strong, b").length), 0);
    assert.equal(await page.textContent(".ProseMirror p"), "a <b>tag</b> typed");
    // Bold the first word from the toolbar, size 18 from the dropdown.
    await page.click(".ProseMirror p");
    // The page focuses the writing surface right after a load; select once that has settled.
    await page.waitForTimeout(400);
    await page.keyboard.press("Home");
    await page.keyboard.press("Shift+ArrowRight");
    await page.waitForFunction(() => String(window.getSelection()) === "a");
    await page.click('button[data-cmd="bold"]');
    await page.click(".size-dd");
    await page.click('button[data-size="18"]');
    await page.click('button[data-align="justify"]');
    // A page break with Mod-Enter at the end of the second paragraph.
    await page.click(".ProseMirror p:nth-of-type(2)");
    await page.keyboard.press("End");
    await page.keyboard.press("Control+Enter");
    const text = await waitForStored(url, "s1", (t) => t.startsWith("{") && t.includes("pageBreak") && t.includes("justify"));
    const json = JSON.parse(text);
    const first = json.content[0];
    assert.equal(first.attrs.textAlign, "justify");
    const bolded = first.content[0];
    assert.equal(bolded.text, "a");
    assert.deepEqual(bolded.marks.map((m) => m.type).sort(), ["bold", "textStyle"]);
    assert.equal(bolded.marks.find((m) => m.type === "textStyle").attrs.fontSize, "18");
    assert.ok(json.content.some((b) => b.type === "pageBreak" && Object.keys(b).length === 1));
    assert.equal(json.content.at(-1).type, "paragraph");
    await keepScreenshot(page, "editor-formatted");
  });
});

test("search counts overlapping matches and replace-all lands in the stored text", async () => {
  await withApp({}, async ({ page, url }) => {
    const sections = [
      { id: "s1", content: doc("the cat saw the other cat"), title: "Cats" },
      { id: "s2", content: doc("one cat only"), title: "One" },
    ];
    const bookId = await makeBook(url, { sections });
    await openEditor(page, url, bookId, "s1");
    await page.click(".ProseMirror");
    await page.keyboard.press("Control+f");
    await page.waitForSelector(".search-bar .find-input");
    // The find field checks no spelling, while the text it searches does: the editor marks its
    // misspelt words itself, so the engine's own check is off there too.
    assert.deepEqual(
      await page.$eval(".search-bar .find-input", (e) => {
        const text = document.querySelector(".ProseMirror");
        return [e.spellcheck, text.spellcheck, text.editor.state.plugins.some((p) => p.key.startsWith("spelling-marks"))];
      }),
      [false, false, true],
    );
    await page.fill(".search-bar .find-input", "cat");
    const count = (text) => page.waitForFunction((t) => document.querySelector("[data-testid=search-count]")?.textContent === t, text);
    await count("1 / 2");
    assert.equal(await page.$$eval(".search-highlight", (els) => els.length), 2);
    // The open search goes on in every section loaded while it is open.
    await openSection(page, "s2");
    await count("1 / 1");
    await openSection(page, "s1");
    await count("1 / 2");
    await page.click(".search-bar .find-input");
    await page.keyboard.press("Enter");
    await count("2 / 2");
    await page.keyboard.press("Control+h");
    await page.fill(".search-bar .replace-input", "dog");
    // The find field, focused as the replace row opens, never takes what is typed next.
    assert.equal(await page.inputValue(".search-bar .find-input"), "cat");
    await page.click('.search-bar button:has-text("All")');
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "the dog saw the other dog");
    await waitForStored(url, "s1", (t) => t.includes("the dog saw the other dog"));
    await page.keyboard.press("Escape");
    await page.waitForSelector(".search-bar", { state: "detached" });
  });
});

test("menu items reach the toolbar and the page estimate follows the words", async () => {
  await withApp({}, async ({ page, url }) => {
    const words = Array.from({ length: 400 }, (_, i) => `w${i}`).join(" ");
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc(words) }, { id: "s2", content: doc("short") }] });
    await ipc(url, "save_content", { nodeId: "s1", content: doc(words), wordCount: 400, now: now(), today: now().slice(0, 10) });
    await openEditor(page, url, bookId, "s2");
    await page.waitForFunction(() => document.querySelector(".pages-estimate")?.textContent === "~3 pages");
    assert.match(await page.textContent(".node-outer[data-node-id=\"" + bookId + "-p\"] .pages"), /\[p\. 1–3\]/);
    await page.click(".ProseMirror");
    await fetch(`${url}/emit/menu-action`, { method: "POST", body: JSON.stringify("format.heading_1") });
    await page.waitForSelector(".ProseMirror h2");
    const text = await waitForStored(url, "s2", (t) => t.includes('"heading"'));
    assert.equal(JSON.parse(text).content[0].attrs.level, 2);
    // The section of 400 words shows an estimated page end in its text.
    await openSection(page, "s1");
    await page.waitForSelector(".page-break-widget .page-number");
    assert.equal(await page.textContent(".page-break-widget .page-number"), "2");
  });
});

test("in a long section the last keystrokes before going back to the library are stored, and the count follows a pause", async () => {
  await withApp({}, async ({ page, url }) => {
    const paragraphs = Array.from({ length: 300 }, (_, i) => `paragraph ${i} ${"word ".repeat(40).trim()}`);
    const bookId = await makeBook(url, { sections: [{ id: "long", title: "Long", content: doc(...paragraphs) }] });
    await openEditor(page, url, bookId, "long");
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.childElementCount === 300);
    await page.click(".ProseMirror p");
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" closing words");
    // The count in the status bar follows once the writer pauses.
    await page.waitForFunction(() => /\b12,602 words/.test(document.querySelector(".words")?.textContent ?? ""));
    await page.keyboard.type(" and more");
    // Straight back, well within the autosave delay.
    await page.click("button.back");
    await page.waitForURL((u) => u.pathname === "/");
    const text = await waitForStored(url, "long", (t) => t.includes("and more"));
    const json = JSON.parse(text);
    assert.equal(json.content.length, 300);
    assert.equal(json.content[299].content[0].text, `${paragraphs[299]} closing words and more`);
    assert.equal(json.content[0].content[0].text, paragraphs[0]);
  });
});

test("typed letters go into the text node they join without its other words being written again, and the page always shows the document", async () => {
  const text = (t, marks) => ({ type: "text", text: t, ...(marks ? { marks } : {}) });
  const content = JSON.stringify({
    type: "doc",
    content: [
      { type: "paragraph", content: [text("plain words "), text("bold", [{ type: "bold" }]), text(" and "), text("a link", [{ type: "link", attrs: { href: "https://example.org" } }]), text(" end")] },
      { type: "paragraph", content: [text("find the needle here")] },
    ],
  });
  // [what, where the caret goes (its paragraph's text before it), keys, the paragraph's text after,
  //  whether the letters must land in the caret's own text node unwritten]
  const cases = [
    ["inside plain text", "plain", ["x", "y"], "plainxy words bold and a link end", true],
    ["at the end of bold text, in bold", "plainxy words bold", ["e", "r"], "plainxy words bolder and a link end", true],
    ["with bold switched on in plain text", "plainxy words bolder and", [["Control+b"], "Q"], "plainxy words bolder andQ a link end", false],
    ["at the end of a link", "plainxy words bolder andQ a link", ["s"], "plainxy words bolder andQ a links end", false],
    // A paragraph with a marked word (a search hit, a misspelt word) is drawn in pieces around it.
    ["before a word the open search marks", "find", ["y"], "findy the needle here", true],
    ["after a word the open search marks", "findy the needle he", ["w"], "findy the needle hewre", true],
    ["inside a word the open search marks", "findy the nee", ["z"], "findy the neezdle hewre", false],
    ["a word's end and the next word at the end of a paragraph", "plainxy words bolder andQ a links end", [" ", "o", "f", ",", " ", "i"], "plainxy words bolder andQ a links end of, i", true],
  ];
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "s1", content }] });
    await openEditor(page, url, bookId, "s1");
    await page.click(".ProseMirror");
    await page.keyboard.press("Control+f");
    await page.fill(".search-bar .find-input", "needle");
    await page.waitForFunction(() => document.querySelectorAll(".search-highlight").length === 1);
    // Every write of a text node's whole text inside the editor is counted.
    await page.evaluate(() => {
      window.__wholeWrites = 0;
      for (const [proto, name] of [[Node.prototype, "nodeValue"], [CharacterData.prototype, "data"], [Node.prototype, "textContent"]]) {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        Object.defineProperty(proto, name, { ...d, set(v) { if (this.nodeType === 3 && this.parentElement?.closest(".ProseMirror")) window.__wholeWrites++; d.set.call(this, v); } });
      }
    });
    for (const [what, before, keys, after, inPlace] of cases) {
      const block = before.startsWith("find") ? 1 : 0;
      await page.evaluate(([block, before]) => {
        const ed = document.querySelector(".ProseMirror").editor;
        // The first position inside the block: past the blocks before it and its own opening.
        let start = 1;
        for (let i = 0; i < block; i++) start += ed.state.doc.child(i).nodeSize;
        ed.commands.focus();
        ed.commands.setTextSelection(start + before.length);
        window.__wholeWrites = 0;
      }, [block, before]);
      await page.waitForTimeout(50);
      const caretNode = await page.evaluateHandle(() => window.getSelection().focusNode);
      for (const k of keys) {
        if (Array.isArray(k)) await page.keyboard.press(k[0]);
        else await page.keyboard.type(k);
      }
      const [dom, model, writes, same] = await page.evaluate(
        ([block, node]) => {
          const ed = document.querySelector(".ProseMirror").editor;
          return [document.querySelectorAll(".ProseMirror > p")[block].textContent, ed.state.doc.child(block).textContent, window.__wholeWrites, node.isConnected && window.getSelection().focusNode === node];
        },
        [block, caretNode],
      );
      assert.equal(model, after, what);
      assert.equal(dom, model, `${what}: the page shows the document`);
      if (inPlace) assert.deepEqual([writes, same], [0, true], `${what}: typed into its own text node`);
    }
    // Letters typed at the end of bold text or of a link take its mark, as with bold switched on.
    const stored = JSON.parse(await waitForStored(url, "s1", (t) => t.includes("end of, i") && t.includes("neezdle")));
    const pieces = stored.content[0].content.map((n) => [n.text, (n.marks ?? []).map((m) => m.type).join(",")]);
    assert.deepEqual(pieces, [["plainxy words ", ""], ["bolder", "bold"], [" and", ""], ["Q", "bold"], [" ", ""], ["a links", "link"], [" end of, i", ""]]);
  });
});

test("the undo and redo buttons follow the section's history", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "u1", title: "Undo", content: doc("first") }] });
    await openEditor(page, url, bookId, "u1");
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "first");
    const buttons = () => page.evaluate(() => ["undo", "redo"].map((c) => document.querySelector(`button[data-cmd="${c}"]`).disabled));
    assert.deepEqual(await buttons(), [true, true]);
    await page.click(".ProseMirror");
    await page.keyboard.press("End");
    // One input, so one step of the history: keys typed further apart than the history's
    // grouping delay, as on a busy machine, would each be a step of their own.
    await page.keyboard.insertText(" words");
    await page.waitForFunction(() => !document.querySelector('button[data-cmd="undo"]').disabled);
    assert.deepEqual(await buttons(), [false, true]);
    await page.click('button[data-cmd="undo"]');
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "first");
    await page.waitForFunction(() => !document.querySelector('button[data-cmd="redo"]').disabled);
    assert.deepEqual(await buttons(), [true, false]);
    await page.click('button[data-cmd="redo"]');
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent === "first words");
    await page.waitForFunction(() => document.querySelector('button[data-cmd="redo"]').disabled);
    assert.deepEqual(await buttons(), [false, true]);
  });
});

test("the bar over a selection and the right-click menu stand where the writer points, over the page's scroll box", async () => {
  await withApp({}, async ({ page, url }) => {
    const bookId = await makeBook(url, { sections: [{ id: "f1", title: "Float", content: doc("The lantern swung above the quay.", "Gulls cried over the harbour wall.") }] });
    await openEditor(page, url, bookId, "f1");
    await page.waitForFunction(() => document.querySelector(".ProseMirror")?.textContent.includes("harbour"));
    // The box shown at a point is the one drawn there: not placed from the scroll box's corner,
    // not clipped by it, and not under the frame around it.
    const shown = (selector) =>
      page.evaluate((s) => {
        const el = document.querySelector(s);
        const box = el.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return { left: box.left, top: box.top, bottom: box.bottom, centre: box.left + box.width / 2, drawn: el.contains(hit) };
      }, selector);

    await page.dblclick(".ProseMirror p:first-child", { position: { x: 60, y: 8 } });
    await page.waitForSelector(".floating-toolbar");
    const word = await page.evaluate(() => {
      const box = getSelection().getRangeAt(0).getBoundingClientRect();
      return { top: box.top, centre: box.left + box.width / 2 };
    });
    const bar = await shown(".floating-toolbar");
    assert.ok(Math.abs(bar.centre - word.centre) <= 2, `bar centred at ${bar.centre}, the word at ${word.centre}`);
    assert.ok(bar.bottom <= word.top && bar.bottom >= word.top - 12, `bar ends at ${bar.bottom}, the word starts at ${word.top}`);
    assert.ok(bar.drawn, "the bar is drawn where it stands");

    const at = await page.evaluate(() => {
      const box = document.querySelector(".ProseMirror p:last-child").getBoundingClientRect();
      return { x: Math.round(box.left + 40), y: Math.round(box.top + 6) };
    });
    await page.mouse.click(at.x, at.y, { button: "right" });
    await page.waitForSelector(".context-menu");
    const menu = await shown(".context-menu");
    assert.deepEqual([Math.round(menu.left), Math.round(menu.top)], [at.x, at.y]);
    assert.ok(menu.drawn, "the menu is drawn where it stands");

    // Closed, each takes only itself away: the page around it stays, and each opens again.
    const page0 = await page.evaluate(() => [...document.body.children].filter((e) => !e.matches(".context-menu, .floating-toolbar")).length);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".context-menu", { state: "detached" });
    await page.click(".ProseMirror p:last-child");
    await page.waitForSelector(".floating-toolbar", { state: "detached" });
    assert.equal(await page.evaluate(() => document.body.children.length), page0);
    assert.ok(await page.evaluate(() => document.querySelector(".ProseMirror")?.textContent.includes("lantern")));
    await page.dblclick(".ProseMirror p:first-child", { position: { x: 60, y: 8 } });
    await page.waitForSelector(".floating-toolbar");
    await page.mouse.click(at.x, at.y, { button: "right" });
    await page.waitForSelector(".context-menu");
    assert.equal(await page.evaluate(() => document.querySelectorAll(".context-menu").length), 1);
  });
});

test("in a long section the misspelt words in sight are marked when it opens, and those further on as the writer scrolls to them", async () => {
  // Each paragraph holds a misspelt word of its own ("zq" and letters); the dictionary here is the test's.
  const letters = (n) => (n < 26 ? "" : letters(Math.floor(n / 26) - 1)) + String.fromCharCode(97 + (n % 26));
  const misspelt = (i) => `zq${letters(i)}`;
  const paragraphs = Array.from({ length: 800 }, (_, i) => `The tide came in over the ${misspelt(i)} stones of the harbour wall tonight again`);
  await withApp({}, async ({ page, url }) => {
    const asked = [];
    await watchShell(page, {
      answers: {
        "spelling.check": ({ words }) => {
          asked.push(...words);
          return ok(words.filter((w) => w.startsWith("zq")));
        },
      },
    });
    const bookId = await makeBook(url, { sections: [{ id: "s1", content: doc(...paragraphs) }] });
    await openEditor(page, url, bookId, "s1");
    const markedIn = (index) =>
      page.evaluate((i) => [...document.querySelectorAll(".ProseMirror > p")[i].querySelectorAll(".spelling-error")].map((e) => e.textContent), index);
    await page.waitForFunction(() => document.querySelector(".ProseMirror > p .spelling-error"));
    assert.deepEqual(await markedIn(0), [misspelt(0)]);
    // Only the text in sight and around it was looked at.
    assert.ok(!asked.includes(misspelt(799)), "the end of the section was checked before it was in sight");
    assert.deepEqual(await markedIn(799), []);
    await page.evaluate(() => {
      const box = document.querySelector(".page-scroll");
      box.scrollTop = box.scrollHeight;
    });
    await page.waitForFunction(() => [...document.querySelectorAll(".ProseMirror > p")].at(-1).querySelector(".spelling-error"));
    assert.deepEqual(await markedIn(799), [misspelt(799)]);
    assert.deepEqual(await markedIn(0), [misspelt(0)]);
  });
});

test("a misspelt first word is marked like every other, whether the section was opened from the library or from the tree", async () => {
  await withApp({}, async ({ page, url }) => {
    const wrong = new Set(["Teh", "Wierd", "harbor"]);
    await watchShell(page, { answers: { "spelling.check": ({ words }) => ok(words.filter((w) => wrong.has(w))) } });
    const bookId = await makeBook(url, {
      sections: [
        { id: "s1", content: doc("Teh tide came in over the harbor wall") },
        { id: "s2", content: doc("Wierd lights on the water", "and the harbor asleep") },
      ],
    });
    // The marks of the section once its later misspelling is marked: every word was answered then.
    const marked = async (id) => {
      const sel = `.rich-editor[data-node-id="${id}"] .ProseMirror .spelling-error`;
      await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].some((e) => e.textContent === "harbor"), sel);
      return page.$$eval(sel, (els) => els.map((e) => e.textContent));
    };
    await page.goto(`${url}/`);
    await page.evaluate(() => sessionStorage.setItem("has_auto_resumed", "true"));
    await page.click(".book-card .open-btn");
    assert.deepEqual(await marked("s1"), ["Teh", "harbor"]);
    // The caret sits at the start of the first word, as the section opened it.
    await openSection(page, "s2");
    assert.deepEqual(await marked("s2"), ["Wierd", "harbor"]);
    // A word being typed is still left alone until the caret leaves it.
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" Teh");
    await page.waitForTimeout(800);
    assert.deepEqual(await marked("s2"), ["Wierd", "harbor"]);
    await page.keyboard.press("Control+Home");
    await page.waitForFunction(() => [...document.querySelectorAll(".ProseMirror .spelling-error")].some((e) => e.textContent === "Teh"));
  });
});
