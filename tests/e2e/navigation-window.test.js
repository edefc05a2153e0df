// The window never leaves the writer's page (GTK + WebKitGTK under Xvfb): a right click where
// the page has no menu of its own shows none (a text field keeps its editing items, and no
// menu anywhere offers Back, Forward, Stop or Reload), and the keys and mouse buttons that
// reload a browser's page or walk its history do nothing. The window reports each menu it
// would show ("context-menu" lines); the display is asked which windows the program has open.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { mkdirSync } from "node:fs";
import { artifactsDir } from "./support/harness.js";
import { haveWindow, pageDriver, screenshot, sleep, startSession, startWindow, xdotool } from "./support/window.js";

// Runs in the page after the shared helpers of pageDriver.
const driver = () => {
  // A busy machine may take long to start the window and its pages; nothing here is timed.
  const slow = 150000;
  const now = () => new Date().toISOString();
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');
  const centre = (el) => {
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };

  async function seed() {
    for (let i = 0; !(await invoke("is_db_ready").catch(() => false)); i++) {
      if (i > 3000) throw new Error("the database never opened");
      await sleep(50);
    }
    await invoke("save_setting", { key: "setup_complete", value: "true" });
    await invoke("create_book", { id: "bk", title: "Harbour", author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    await invoke("add_node", { id: "c1", nodeType: "chapter", title: "Chapter One", parentId: null, position: 0, bookId: "bk", now: now(), subtype: null });
    for (const [i, id] of ["s1", "s2"].entries()) {
      await invoke("add_node", { id, nodeType: "section", title: `Quay ${i + 1}`, parentId: "c1", position: i, bookId: "bk", now: now(), subtype: null });
    }
    // A page of its own in the history before the editor: a step back would have somewhere to go.
    location.href = "/editor/bk";
  }

  (async () => {
    log("loaded", location.pathname);
    if (sessionStorage.getItem("seeded")) return;
    if (!location.pathname.startsWith("/editor/")) return seed();
    sessionStorage.setItem("seeded", "1");
    await until("the editor", () => editable(), slow);
    await sleep(300);
    const row = $('.node-outer[data-node-id="s2"] > .node-row');
    const sidebar = $(".sidebar-left .sidebar-body").getBoundingClientRect();
    const title = $(".bars .section-title");
    // Below the tree's last row: the sidebar's bare background.
    const bare = [Math.round(sidebar.left + sidebar.width / 2), Math.round(sidebar.bottom - 30)];
    log("at", innerHeight, "row", ...centre(row), "bare", ...bare, "field", ...centre(title), "history", history.length);
    let moved = location.href;
    for (;;) {
      if (location.href !== moved) {
        log("moved", location.pathname);
        moved = location.href;
      }
      await sleep(50);
    }
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("no right click shows the web view's own Back, Forward, Stop or Reload, and no key or button reloads the page or walks its history", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, { name: "navigation", probe: pageDriver(driver) });
  // The window's report without the menu bar's, which says nothing here.
  const output = () => win.output().split("\n").filter((l) => !l.startsWith("menu ")).join("\n");
  try {
    assert.ok(await win.waitLine("at ", 150_000), `the page never got ready\n${output()}`);
    const id = xdotool(session, "search", "--onlyvisible", "--pid", String(win.pid)).split("\n")[0];
    const words = win.lines().find((l) => l.startsWith("at ")).split(" ");
    const spot = (name) => words.slice(words.indexOf(name) + 1, words.indexOf(name) + 3).map(Number);
    const viewHeight = Number(words[1]);
    // The web view fills the window below the menu bar.
    const g = Object.fromEntries(xdotool(session, "getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
    const screenAt = ([x, y]) => [String(Number(g.X) + x), String(Number(g.Y) + Number(g.HEIGHT) - viewHeight + y)];
    const windows = () => xdotool(session, "search", "--onlyvisible", "--pid", String(win.pid)).split("\n").filter(Boolean);
    const menus = () => win.lines().filter((l) => l.startsWith("context-menu "));
    mkdirSync(artifactsDir, { recursive: true });

    const rightClick = async (name) => {
      const before = menus().length;
      xdotool(session, "mousemove", "--sync", ...screenAt(spot(name)));
      xdotool(session, "click", "3");
      // The window reports each right click the page left to the engine, with what it shows.
      for (let i = 0; i < 600 && menus().length === before; i++) await sleep(50);
      await sleep(300);
      const open = windows().length;
      screenshot(session, path.join(artifactsDir, `window-right-click-${name}.png`));
      xdotool(session, "key", "Escape");
      await sleep(300);
      return { shown: menus().slice(before).map((l) => JSON.parse(l.slice("context-menu ".length))), open };
    };

    const alone = windows().length;
    for (const name of ["row", "bare"]) {
      const { shown, open } = await rightClick(name);
      assert.deepEqual(shown, [[]], `a right click on the ${name} offered the web view's menu\n${output()}`);
      assert.equal(open, alone, `a right click on the ${name} opened a window of its own`);
    }
    // A text field keeps the editing items only.
    const { shown } = await rightClick("field");
    assert.equal(shown.length, 1, output());
    assert.ok(shown[0].includes("paste"), `the field's menu has no Paste: ${JSON.stringify(shown[0])}`);
    for (const item of shown[0]) assert.ok(["cut", "copy", "paste", "paste-as-plain-text", "delete", "select-all", "separator"].includes(item), `the field's menu offers ${item}`);

    // The keys and buttons of a browser's reload and history: nothing loads, nothing moves.
    xdotool(session, "mousemove", "--sync", ...screenAt(spot("bare")));
    xdotool(session, "click", "1");
    for (const key of ["F5", "ctrl+r", "ctrl+shift+r", "shift+F5", "ctrl+F5", "alt+Left", "alt+Right", "XF86Back", "XF86Forward", "XF86Reload", "BackSpace"]) {
      xdotool(session, "windowfocus", "--sync", id, "key", "--clearmodifiers", key);
      await sleep(300);
    }
    for (const button of ["8", "9"]) {
      xdotool(session, "click", button);
      await sleep(300);
    }
    await sleep(2000);
    const loads = win.lines().filter((l) => l.startsWith("loaded ") || l.startsWith("moved "));
    assert.deepEqual(loads, ["loaded /", "loaded /editor/bk"], output());
    assert.equal(win.lines().find((l) => l.startsWith("fail")), undefined, output());
  } finally {
    win.kill();
    await win.waitExit(5000);
    await session.close();
  }
});
