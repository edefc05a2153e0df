// A writer in the real desktop window (GTK + WebKitGTK) under Xvfb: setup with the demo book,
// the editor, typing and autosave, a section switch, and the editor in light and dark. A driver
// script in the page (OLVANE_PROBE_SCRIPT) works the interface and reports "PROBE" lines.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir } from "./support/harness.js";
import { findWindow, haveWindow, pageDriver, screenshot, startSession, startWindow, xdotool } from "./support/window.js";

// Runs in the page after the shared helpers of pageDriver.
const driver = () => {
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');

  (async () => {
    await setUpWithGuide();
    const card = await until("the demo book", () => location.pathname === "/" && $(".book-card .open-btn"));
    card.click();
    await until("the editor", () => location.pathname.startsWith("/editor/") && editable());
    log("editor", $(".rich-editor").dataset.nodeId);

    // Type at the end of the open section, as keystrokes.
    const ed = editable();
    ed.focus();
    const sel = window.getSelection();
    sel.selectAllChildren(ed);
    sel.collapseToEnd();
    for (const ch of " Typed in the window.") {
      document.execCommand("insertText", false, ch);
      await sleep(15);
    }
    await until("the save", () => $('.editor-frame[data-save-status="saved"]') && $(".status-bar .save-state")?.textContent.includes("just now"), 8000);
    log("saved", $(".rich-editor").dataset.nodeId);

    // Another section, then back: the typed text is still where it was typed.
    const rows = [...document.querySelectorAll('.node-outer[data-node-type="section"] > .node-row')];
    const current = $(".rich-editor").dataset.nodeId;
    const other = rows.find((r) => r.parentElement.dataset.nodeId !== current);
    other.click();
    await until("the other section", () => $(".rich-editor")?.dataset.nodeId === other.parentElement.dataset.nodeId && editable());
    log("other", editable().textContent.includes("Typed in the window.") ? "has-text" : "clean");
    $(`.node-outer[data-node-id="${current}"] > .node-row`).click();
    await until("the first section again", () => $(".rich-editor")?.dataset.nodeId === current && editable()?.textContent.includes("Typed in the window."));
    log("back");

    // Each theme stays on screen until the test has taken its picture and pressed F9.
    let shots = 0;
    window.addEventListener("keydown", (e) => {
      if (e.key === "F9") shots += 1;
    });
    const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    document.documentElement.setAttribute("data-theme", "light");
    await painted();
    log("light");
    await until("the picture in light", () => shots >= 1);
    document.documentElement.setAttribute("data-theme", "dark");
    await painted();
    log("dark");
    await until("the picture in dark", () => shots >= 2);
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("a writer types, switches sections and saves in the real window", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, {
    name: "editor",
    probe: pageDriver(driver),
    // Without a GPU, WebKit's accelerated compositing stops repainting the X window once
    // the editor is shown, so screenshots would show a stale frame.
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
  });
  try {
    mkdirSync(artifactsDir, { recursive: true });
    const finished = () => win.has("done") || win.has("fail");
    for (const theme of ["light", "dark"]) {
      await win.waitLine(theme, 90_000);
      if (finished() || !win.has(theme)) break;
      screenshot(session, path.join(artifactsDir, `window-editor-${theme}.png`));
      xdotool(session, "windowfocus", "--sync", await findWindow(session, "Olvane Ink"), "key", "F9");
    }
    await win.waitLine("done", 30_000);
    const seen = win.lines();
    const failure = seen.find((l) => l.startsWith("fail"));
    assert.equal(failure, undefined, `${failure}\n${win.output()}`);
    assert.ok(seen.includes("done"), `the driver did not finish:\n${win.output()}`);
    assert.ok(seen.includes("other clean"), seen.join("\n"));

    const section = seen.find((l) => l.startsWith("saved ")).slice(6);
    const stored = win.sql(`SELECT content FROM contents WHERE node_id = '${section.replace(/'/g, "''")}'`);
    assert.ok(stored.startsWith("{"), stored.slice(0, 200));
    assert.ok(stored.includes("Typed in the window."), stored.slice(-300));
    assert.equal(win.sql(`SELECT count(*) FROM contents WHERE content LIKE '%Typed in the window.%'`), "1");

    win.kill("SIGINT");
    const outcome = await win.waitExit(10_000);
    assert.equal(outcome?.code, 0, `exit: ${JSON.stringify(outcome)}\n${win.output()}`);
  } finally {
    win.kill();
    await session.close();
  }
});
