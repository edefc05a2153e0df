// Spelling in the real desktop window: a misspelt word typed with X key events is marked by the
// engine in the book's language and stays marked while the next word is typed, and the editor's
// right-click menu offers the correction, first in an English book and then, after Book Settings
// set the book to German, in German.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir } from "./support/harness.js";
import { findWindow, haveWindow, pageDriver, sleep, startSession, startWindow, xdotool } from "./support/window.js";

const cases = [
  { language: "en", wrong: "recieve", right: "receive" },
  { language: "de", wrong: "Fahrad", right: "Fahrrad" },
];

// Runs in the page after the shared helpers of pageDriver.
const driver = () => {
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // The box of the first occurrence of `word` in the editor, in the page's coordinates.
  const boxOf = (word) => wordBox(editable(), word);

  (async () => {
    const slow = 150000;
    await setUpWithGuide(slow);
    (await until("the demo book", () => location.pathname === "/" && $(".book-card .open-btn"), slow)).click();
    await until("the editor", () => location.pathname.startsWith("/editor/") && editable(), slow);
    document.documentElement.setAttribute("data-theme", "light");

    for (const c of CASES) {
      if (c.language !== "en") {
        // The writer sets the book's language in Book Settings.
        [...document.querySelectorAll("header .header-btn")].at(-1).click();
        const select = await until("the language field", () => $("#bs-language"), slow);
        await until("the settings loaded", () => $(".btn.primary.save") && !$(".btn.primary.save").disabled, slow);
        select.value = c.language;
        select.dispatchEvent(new Event("change", { bubbles: true }));
        $(".btn.primary.save").click();
        await until("the settings saved", () => $('.footer .saved[role="status"]'), slow);
        $(".footer .btn.secondary").click();
        await until("the dialog closed", () => !$("#bs-language"), slow);
      }
      // The caret at the end of the section, on a line of its own.
      const ed = editable();
      ed.focus();
      const sel = window.getSelection();
      sel.selectAllChildren(ed);
      sel.collapseToEnd();
      await painted();
      log("type", c.language);
      await until(`the typed ${c.wrong}`, () => editable().textContent.includes(`${c.wrong} `), slow);
      await painted();
      const r = boxOf(c.wrong);
      // The view fills the window below its menu bar: the test finds it from the window's bottom.
      log("box", c.language, Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height), innerWidth, innerHeight);
      // The test right-clicks the word.
      const suggestions = () => [...document.querySelectorAll(".context-menu .spelling-suggestion")];
      const shown = await until("the suggestions", () => (suggestions().length ? suggestions() : null), slow).catch(() => []);
      log("suggestions", c.language, JSON.stringify(shown.map((b) => b.textContent.trim())));
      const pick = shown.find((b) => b.textContent.trim() === c.right);
      if (pick) {
        pick.click();
        await until("the corrected word", () => editable().textContent.includes(c.right), 10000).catch(() => null);
      }
      log("fixed", c.language, editable().textContent.includes(c.right) && !editable().textContent.includes(c.wrong) ? "yes" : "no");
    }
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

/** The window's picture as raw RGB rows: {width, height, pixel(x, y) → [r, g, b]}. */
function windowPicture(session, id, file) {
  execFileSync("import", ["-window", id, file], { env: session.env });
  const raw = execFileSync("convert", [file, "-depth", "8", "rgb:-"], { env: session.env, maxBuffer: 64 << 20 });
  const [width, height] = execFileSync("identify", ["-format", "%w %h", file], { env: session.env, encoding: "utf8" }).split(" ").map(Number);
  return { width, height, pixel: (x, y) => [...raw.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

/** Red marker pixels in the band just under a word's box (where the engine draws its mark). */
function redUnder(pic, box, viewTop) {
  let red = 0;
  for (let y = viewTop + box.top + Math.floor(box.height * 0.6); y < viewTop + box.top + box.height + 4 && y < pic.height; y++)
    for (let x = box.left; x < box.left + box.width && x < pic.width; x++) {
      const [r, g, b] = pic.pixel(x, y);
      if (r > 180 && g < 110 && b < 110) red += 1;
    }
  return red;
}

test("a misspelt word is marked and its correction offered, in English and in German", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, {
    name: "spelling",
    probe: pageDriver(driver).replace("(async () => {", `const CASES = ${JSON.stringify(cases)};\n(async () => {`),
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
  });
  try {
    mkdirSync(artifactsDir, { recursive: true });
    const failed = () => win.lines().find((l) => l.startsWith("fail"));
    for (const c of cases) {
      assert.ok(await win.waitLine(`type ${c.language}`, 240_000), `no typing in ${c.language}:\n${win.output()}`);
      const id = await findWindow(session, "Olvane Ink");
      xdotool(session, "windowfocus", "--sync", id);
      xdotool(session, "key", "--delay", "80", "Return");
      xdotool(session, "type", "--delay", "90", `${c.wrong} `);
      assert.ok(await win.waitLine(`box ${c.language}`, 60_000), `no box in ${c.language}:\n${win.output()}`);
      const [left, top, width, height, , innerHeight] = win.lines().find((l) => l.startsWith(`box ${c.language} `)).split(" ").slice(2).map(Number);
      const box = { left, top, width, height };

      // The engine marks the word once it has checked it: look until the mark is painted.
      const file = path.join(artifactsDir, `window-spelling-${c.language}.png`);
      let red = 0;
      let viewTop = 0;
      for (const end = Date.now() + 60_000; red === 0 && !failed() && Date.now() < end; ) {
        const pic = windowPicture(session, id, file);
        viewTop = pic.height - innerHeight;
        red = redUnder(pic, box, viewTop);
        if (red === 0) await sleep(100);
      }
      assert.ok(red > 0, `"${c.wrong}" is not marked as misspelt in ${c.language} (see ${file})\n${win.output()}`);

      // The next word's letters, typed into the same text, leave the mark where it is.
      xdotool(session, "type", "--delay", "90", "abc");
      await sleep(500);
      const kept = redUnder(windowPicture(session, id, file), box, viewTop);
      assert.ok(kept > 0, `the mark under "${c.wrong}" went while the next word was typed (see ${file})`);

      // A right click on the word, as the writer does it.
      xdotool(session, "mousemove", "--window", id, String(box.left + Math.round(box.width / 2)), String(viewTop + box.top + Math.round(box.height / 2)));
      xdotool(session, "click", "3");
      assert.ok(await win.waitLine(`fixed ${c.language}`, 60_000), `no menu in ${c.language}:\n${win.output()}`);
      const offered = JSON.parse(win.lines().find((l) => l.startsWith(`suggestions ${c.language} `)).split(" ").slice(2).join(" "));
      assert.ok(offered.includes(c.right), `offered for "${c.wrong}": ${JSON.stringify(offered)}`);
      assert.ok(win.has(`fixed ${c.language} yes`), win.output());
    }
    assert.ok(await win.waitLine("done", 60_000), win.output());
    assert.equal(failed(), undefined, win.output());
  } finally {
    win.kill();
    await session.close();
  }
});

// A section written before and opened from the store: its misspellings are marked without the
// caret passing them, and a correction picked for one keeps the marks of the others.
const reopenDriver = () => {
  const slow = 150000;
  const now = () => new Date().toISOString();
  const editable = () => $('.rich-editor[data-node-id="s1"] .ProseMirror[contenteditable="true"]');
  const boxOf = (word) => {
    const r = wordBox(editable(), word);
    return r ? [r.left, r.top, r.width, r.height].map(Math.round).join(",") : "";
  };
  (async () => {
    if (!location.pathname.startsWith("/editor/")) {
      for (let i = 0; !(await invoke("is_db_ready").catch(() => false)); i++) {
        if (i > 3000) throw new Error("the database never opened");
        await sleep(50);
      }
      await invoke("save_setting", { key: "setup_complete", value: "true" });
      await invoke("create_book", { id: "bk", title: "Harbour", author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
      await invoke("add_node", { id: "c1", nodeType: "chapter", title: "Chapter One", parentId: null, position: 0, bookId: "bk", now: now(), subtype: null });
      await invoke("add_node", { id: "s1", nodeType: "section", title: "Quay", parentId: "c1", position: 0, bookId: "bk", now: now(), subtype: null });
      const p = (text) => ({ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] });
      const doc = { type: "doc", content: [p("The boats came in late."), p(WORDS_LINE), p("Nobody on the quay said a word.")] };
      await invoke("save_content", { nodeId: "s1", content: JSON.stringify(doc), wordCount: 20, now: now(), today: now().slice(0, 10) });
      location.href = "/editor/bk";
      return;
    }
    await until("the section", () => editable() && editable().textContent.includes(WORDS[2]), slow);
    document.documentElement.setAttribute("data-theme", "light");
    log("boxes", WORDS.map(boxOf).join(";"), String(innerHeight));
    // The test right-clicks the second word once the marks are painted.
    const suggestions = () => [...document.querySelectorAll(".context-menu .spelling-suggestion")];
    const shown = await until("the suggestions", () => (suggestions().length ? suggestions() : null), slow);
    log("suggestions", JSON.stringify(shown.map((b) => b.textContent.trim())));
    shown.find((b) => b.textContent.trim() === FIXED)?.click();
    await until("the corrected word", () => editable().textContent.includes(FIXED), slow);
    await sleep(300);
    log("fixed", WORDS.filter((w) => w !== WORDS[1]).map(boxOf).join(";"), boxOf(FIXED));
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("a section opened from the store shows the marks of its three misspellings, and a correction keeps the other two", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const words = ["Teh", "recieve", "wierd"];
  const constants = { WORDS: words, WORDS_LINE: `${words[0]} letters to ${words[1]} were ${words[2]} and old.`, FIXED: "receive" };
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, {
    name: "spelling-reopen",
    probe: pageDriver(reopenDriver).replace("(async () => {", `${Object.entries(constants).map(([k, v]) => `const ${k} = ${JSON.stringify(v)};`).join("\n")}\n(async () => {`),
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
  });
  try {
    mkdirSync(artifactsDir, { recursive: true });
    const failed = () => win.lines().find((l) => l.startsWith("fail"));
    assert.ok(await win.waitLine("boxes ", 240_000), `the section never opened:\n${win.output()}`);
    const [rects, innerHeight] = win.lines().find((l) => l.startsWith("boxes ")).split(" ").slice(1);
    const boxes = (list) => list.split(";").map((r) => { const [left, top, width, height] = r.split(",").map(Number); return { left, top, width, height }; });
    const id = await findWindow(session, "Olvane Ink");
    const file = path.join(artifactsDir, "window-spelling-reopened.png");
    // Look until every mark is painted; nothing is typed and the caret passes no word.
    let reds = [];
    let viewTop = 0;
    for (const end = Date.now() + 60_000; !failed() && Date.now() < end; ) {
      const pic = windowPicture(session, id, file);
      viewTop = pic.height - Number(innerHeight);
      reds = boxes(rects).map((b) => redUnder(pic, b, viewTop));
      if (reds.every((r) => r > 0)) break;
      await sleep(200);
    }
    assert.ok(reds.length === 3 && reds.every((r) => r > 0), `marks under ${words.join(", ")}: ${reds.join(", ")} red pixels (see ${file})\n${win.output()}`);

    const second = boxes(rects)[1];
    xdotool(session, "mousemove", "--window", id, String(second.left + Math.round(second.width / 2)), String(viewTop + second.top + Math.round(second.height / 2)));
    xdotool(session, "click", "3");
    assert.ok(await win.waitLine("fixed ", 60_000), `no correction:\n${win.output()}`);
    assert.ok(JSON.parse(win.lines().find((l) => l.startsWith("suggestions ")).slice(12)).includes("receive"), win.output());
    const [others, fixed] = win.lines().find((l) => l.startsWith("fixed ")).split(" ").slice(1);
    const after = path.join(artifactsDir, "window-spelling-corrected.png");
    let kept = [];
    let gone = -1;
    // The corrected word's mark goes once the marks are looked at again; the others stay.
    for (const end = Date.now() + 30_000; Date.now() < end; ) {
      const pic = windowPicture(session, id, after);
      kept = boxes(others).map((b) => redUnder(pic, b, viewTop));
      gone = redUnder(pic, boxes(fixed)[0], viewTop);
      if (gone === 0) break;
      await sleep(200);
    }
    assert.ok(kept.every((r) => r > 0), `the other marks after the correction: ${kept.join(", ")} (see ${after})`);
    assert.equal(gone, 0, `the corrected word is still marked (see ${after})`);
    assert.equal(failed(), undefined, win.output());
  } finally {
    win.kill();
    await session.close();
  }
});
