// A writer in the real desktop window (GTK + WebKitGTK) under Xvfb: setup with the demo book,
// the editor, typing and autosave, a section switch, and the editor in light and dark. A driver
// script in the page (OLVANE_PROBE_SCRIPT) works the interface and reports "PROBE" lines.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifactsDir, buildDir } from "./support/harness.js";

const app = path.join(buildDir, "olvane-ink");
const haveWindow = existsSync(app) && existsSync("/usr/bin/Xvfb");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const driver = () => {
  const channel = window.webkit.messageHandlers.olvane;
  const log = (...parts) => channel.postMessage({ kind: "emit", event: "probe", payload: ["PROBE", ...parts].join(" ") });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (s) => document.querySelector(s);
  const until = async (what, fn, ms = 20000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  };
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');

  (async () => {
    await until("the setup page", () => location.pathname === "/setup" && $('[data-screen="1"] button'));
    $('[data-screen="1"] button').click();
    (await until("screen 2", () => $('[data-screen="2"] button'))).click();
    await until("screen 3", () => $('[data-screen="3"]'));
    const demo = $("#demo-toggle");
    if (!demo.checked) demo.click();
    $("button.start").click();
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

    document.documentElement.setAttribute("data-theme", "light");
    await sleep(600);
    log("light");
    await sleep(2500);
    document.documentElement.setAttribute("data-theme", "dark");
    await sleep(600);
    log("dark");
    await sleep(2500);
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

function sql(db, query) {
  return execFileSync("sqlite3", ["-readonly", db, query], { encoding: "utf8" }).trim();
}

function shot(display, name) {
  mkdirSync(artifactsDir, { recursive: true });
  try {
    execFileSync("import", ["-display", display, "-window", "root", path.join(artifactsDir, name)]);
  } catch {
    // A missing screenshot tool does not fail the walk-through.
  }
}

test("a writer types, switches sections and saves in the real window", { skip: !haveWindow && "olvane-ink or Xvfb is not built here" }, async () => {
  const display = `:${300 + Math.floor(Math.random() * 100)}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
  const work = mkdtempSync(path.join(tmpdir(), "olvane-editor-window-"));
  const data = path.join(work, "data");
  mkdirSync(data);
  const probe = path.join(work, "driver.js");
  writeFileSync(probe, `(${driver.toString()})();\n`);
  let child;
  try {
    await sleep(500);
    child = spawn(app, [], {
      env: { ...process.env, DISPLAY: display, HOME: work, OLVANE_DATA_DIR: data, OLVANE_PROBE_SCRIPT: probe, LANG: "C.UTF-8", LANGUAGE: "", LC_ALL: "", NO_AT_BRIDGE: "1",
        // Without a GPU, WebKit's accelerated compositing stops repainting the X window once
        // the editor is shown, so screenshots would show a stale frame.
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
    const lines = () => out.split("\n").filter((l) => l.startsWith("PROBE ")).map((l) => l.slice(6));

    const taken = new Set();
    const deadline = Date.now() + 90_000;
    while (!lines().some((l) => l === "done" || l.startsWith("fail")) && Date.now() < deadline && child.exitCode === null) {
      for (const theme of ["light", "dark"]) {
        if (!taken.has(theme) && lines().includes(theme)) {
          taken.add(theme);
          shot(display, `window-editor-${theme}.png`);
        }
      }
      await sleep(100);
    }
    const seen = lines();
    const failure = seen.find((l) => l.startsWith("fail"));
    assert.equal(failure, undefined, `${failure}\n${seen.join("\n")}\n${err.slice(-2000)}`);
    assert.ok(seen.includes("done"), `the driver did not finish:\n${seen.join("\n")}\n${err.slice(-2000)}`);
    assert.ok(seen.includes("other clean"), seen.join("\n"));

    const section = seen.find((l) => l.startsWith("saved ")).slice(6);
    const db = path.join(data, "olvane-ink.db");
    const stored = sql(db, `SELECT content FROM contents WHERE node_id = '${section.replace(/'/g, "''")}'`);
    assert.ok(stored.startsWith("{"), stored.slice(0, 200));
    assert.ok(stored.includes("Typed in the window."), stored.slice(-300));
    assert.equal(sql(db, `SELECT count(*) FROM contents WHERE content LIKE '%Typed in the window.%'`), "1");

    child.kill("SIGINT");
    const outcome = await Promise.race([exited, sleep(10_000).then(() => ({ code: "timeout" }))]);
    assert.equal(outcome.code, 0, `exit: ${JSON.stringify(outcome)}\n${err.slice(-2000)}`);
  } finally {
    if (child && child.exitCode === null) child.kill("SIGKILL");
    xvfb.kill();
    rmSync(work, { recursive: true, force: true });
  }
});
