// A long section in the real window (GTK + WebKitGTK under Xvfb): blocks out of sight skip
// layout, so the test checks on a screenshot that what the writer typed stays painted after the
// caret has gone far away and the text is scrolled back into view, and that the blocks around
// the caret at its new place are painted too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { assertPainted, findWindow, haveWindow, pageDriver, startSession, startWindow, xdotool } from "./support/window.js";

const PARAGRAPHS = 300;
const TYPED_AT = 150;

// Runs in the page after the shared helpers of pageDriver, with the two constants above.
const driver = () => {
  const editable = () => $('.rich-editor[data-node-id="long"] .ProseMirror[contenteditable="true"]');
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  let pressed = 0;
  window.addEventListener("keydown", (e) => {
    if (e.key === "F9") pressed += 1;
  }, true);
  let asked = 0;
  // Asks the test for one key and waits until it has been sent.
  const press = async (key) => {
    asked += 1;
    log("press", key, asked);
    await until(`the key ${key}`, () => pressed >= asked, 60000);
  };
  // Reports the blocks for the test to check on a screenshot, and waits for its look.
  const show = async (name, els) => {
    await frames();
    await sleep(300);
    await frames();
    log("rects", name, window.innerHeight, textRects(els));
    await until(`the screenshot ${name}`, () => pressed >= asked + 1, 60000);
    asked += 1;
  };
  const now = () => new Date().toISOString();
  const paragraph = (i) => ({ type: "paragraph", content: [{ type: "text", text: `Paragraph ${i} of the long section, ` + "with words enough to wrap onto a second line of the page. ".repeat(4) }] });

  (async () => {
    await until("the database", () => true);
    for (let i = 0; i < 100 && (await invoke("is_db_ready").catch(() => false)) !== true; i++) await sleep(100);
    await invoke("create_book", { id: "lb", title: "Long", author: "", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    await invoke("add_node", { id: "lc", nodeType: "chapter", title: "One", parentId: null, position: 0, bookId: "lb", now: now(), subtype: null });
    await invoke("add_node", { id: "long", nodeType: "section", title: "Long", parentId: "lc", position: 0, bookId: "lb", now: now(), subtype: null });
    const content = JSON.stringify({ type: "doc", content: Array.from({ length: PARAGRAPHS }, (_, i) => paragraph(i)) });
    await invoke("save_content", { nodeId: "long", content, wordCount: PARAGRAPHS * 50, now: now(), today: now().slice(0, 10) });
    await invoke("save_setting", { key: "setup_complete", value: "true" });
    // The menu's choice of the book, again until the page takes it: one sent while the page
    // is still starting is not heard.
    for (let i = 0; i < 20 && !location.pathname.startsWith("/editor/lb"); i++) {
      channel.postMessage({ kind: "emit", event: "menu-action", payload: "file.open_recent.lb" });
      await until("the book", () => location.pathname.startsWith("/editor/lb"), 3000).catch(() => null);
    }
    const ed = await until("the long section", () => editable()?.childElementCount >= PARAGRAPHS && editable(), 60000);

    // The caret at the end of a paragraph in the middle; the writer types a word and a new
    // paragraph there.
    const target = ed.children[TYPED_AT];
    target.scrollIntoView({ block: "center" });
    ed.focus();
    const sel = window.getSelection();
    sel.selectAllChildren(target);
    sel.collapseToEnd();
    await frames();
    for (const key of ["space", "m", "a", "r", "k", "Return", "n", "e", "w"]) await press(key);
    const typed = await until("the typed words", () => {
      const t = ed.children[TYPED_AT];
      const n = ed.children[TYPED_AT + 1];
      return t?.textContent.endsWith(" mark") && n?.textContent === "new" && [t, n];
    });
    await show("typed", [ed.children[TYPED_AT - 1], ...typed, ed.children[TYPED_AT + 2]]);

    // The caret goes to the end of the section, far away; the typed blocks are scrolled back
    // into view without moving it.
    await press("ctrl+End");
    await until("the caret at the end", () => {
      const s = window.getSelection();
      return s.anchorNode && ed.lastElementChild.contains(s.anchorNode);
    });
    await show("end", [...ed.children].slice(-3));
    typed[0].scrollIntoView({ block: "center" });
    await show("back", [ed.children[TYPED_AT - 1], ...typed, ed.children[TYPED_AT + 2]]);
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("in a long section, typed blocks stay painted after the caret has gone far away", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  // Without a GPU the compositor stops repainting the X window, and screenshots go stale.
  session.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  const win = startWindow(session, { name: "long-section", probe: `const PARAGRAPHS = ${PARAGRAPHS};\nconst TYPED_AT = ${TYPED_AT};\n${pageDriver(driver)}` });
  try {
    const id = async () => {
      const found = await findWindow(session, "Olvane Ink", 60000);
      assert.ok(found, `no window\n${win.output()}`);
      return found;
    };
    const handled = new Set();
    const checked = [];
    const end = Date.now() + 600_000;
    while (!win.has("done") && !win.has("fail") && Date.now() < end) {
      const next = win.lines().find((l) => (l.startsWith("press ") || l.startsWith("rects ")) && !handled.has(l));
      if (next) {
        handled.add(next);
        const window = await id();
        if (next.startsWith("press ")) {
          xdotool(session, "windowfocus", "--sync", window, "key", "--clearmodifiers", next.split(" ")[1]);
        } else {
          // Every block the page named holds ink on the screen.
          const [, name, viewHeight, list] = next.split(" ");
          assertPainted(session, window, `window-long-section-${name}`, viewHeight, list);
          checked.push(name);
        }
        xdotool(session, "windowfocus", "--sync", window, "key", "F9");
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    const failure = win.lines().find((l) => l.startsWith("fail"));
    assert.equal(failure, undefined, `${failure}\n${win.output()}`);
    assert.ok(win.has("done"), `the driver did not finish:\n${win.output()}`);
    assert.deepEqual(checked, ["typed", "end", "back"]);
  } finally {
    win.kill();
    await session.close();
  }
});
