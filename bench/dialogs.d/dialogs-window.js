// Drives the real window with a script in the page; prints how long each answer takes, from the
// click to the next painted frame, and how long the window takes to close after Ctrl+Q.
// DEBUG_BENCH=1 also prints each figure's parts (the click's own work, the wait for the new
// content, its first frame) and the resources and fonts it loaded.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const buildDir = path.resolve(process.env.OLVANE_BUILD_DIR ?? "build");
const app = path.join(buildDir, "olvane-ink");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const GOAL_MS = 150;

const driver = () => {
  if (window.__dialogsBench) return;
  window.__dialogsBench = true;
  const channel = window.webkit.messageHandlers.olvane;
  const invoke = (cmd, args = {}) => channel.postMessage({ kind: "invoke", cmd, args });
  const log = (...parts) => channel.postMessage({ kind: "emit", event: "probe", payload: ["PROBE", ...parts].join(" ") });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (s) => document.querySelector(s);
  const until = async (what, fn, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => requestAnimationFrame(r));
    }
  };
  // The frame after the change has been painted.
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const now = () => new Date().toISOString();
  const fontsNow = () => [...document.fonts].filter((f) => f.status !== "unloaded").map((f) => `${f.family}/${f.weight}/${f.style}/${f.unicodeRange.slice(0, 12)}`);
  const time = async (what, act, done) => {
    const before = new Set(fontsNow());
    const t0 = performance.now();
    act();
    await until(what, done);
    await painted();
    return performance.now() - t0;
  };

  (async () => {
    for (let i = 0; i < 100 && (await invoke("is_db_ready").catch(() => false)) !== true; i++) await sleep(100);
    await invoke("save_setting", { key: "setup_complete", value: "true" });
    const add = (id, nodeType, parentId, position) => invoke("add_node", { id, nodeType, title: id, parentId, position, bookId: "bench", now: now(), subtype: null });
    await invoke("create_book", { id: "bench", title: "Bench", author: "", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    await add("bp", "part", null, 0);
    await add("bc", "chapter", "bp", 0);
    await add("bs", "section", "bc", 0);
    sessionStorage.setItem("dialogs-bench-seeded", "1");
    location.assign("/");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

// The second half runs after the navigation to the library (a fresh page, so a fresh script).
const measure = () => {
  const channel = window.webkit.messageHandlers.olvane;
  const log = (...parts) => channel.postMessage({ kind: "emit", event: "probe", payload: ["PROBE", ...parts].join(" ") });
  const $ = (s) => document.querySelector(s);
  const until = async (what, fn, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => requestAnimationFrame(r));
    }
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const fontsNow = () => [...document.fonts].filter((f) => f.status !== "unloaded").map((f) => `${f.family}/${f.weight}/${f.style}/${f.unicodeRange.slice(0, 12)}`);
  const time = async (what, act, done) => {
    const before = new Set(fontsNow());
    // When the new content is first in the document (the end of the script's work on it),
    // apart from the frame that then shows it.
    let inDocument = null;
    const watch = new MutationObserver(() => {
      if (inDocument === null && done()) inDocument = performance.now();
    });
    watch.observe(document.body, { childList: true, subtree: true, attributes: true });
    const t0 = performance.now();
    act();
    const t1 = performance.now();
    await until(what, done);
    const t2 = performance.now();
    watch.disconnect();
    await painted();
    const t3 = performance.now();
    if (globalThis.DEBUG_BENCH) {
      const res = performance.getEntriesByType("resource").filter((e) => e.startTime >= t0).map((e) => `${e.name.split("/").pop()}@${(e.startTime - t0).toFixed(0)}+${e.duration.toFixed(0)}`);
      const built = inDocument === null ? "-" : (inDocument - t1).toFixed(0);
      log("debug", what, `act=${(t1 - t0).toFixed(0)} until=${(t2 - t1).toFixed(0)} (built=${built}) paint=${(t3 - t2).toFixed(0)}`, res.length, res.slice(0, 40).join(","), "fonts:", fontsNow().filter((f) => !before.has(f)).join(","));
    }
    return performance.now() - t0;
  };
  (async () => {
    await until("the library", () => location.pathname === "/" && $("button.new-book-btn, button.new-book-large") && $(".book-card"));
    await sleep(500);
    const openDialog = () => $("button.new-book-btn, button.new-book-large").click();
    log("newbook_first_open_ms", (await time("the dialog", openDialog, () => $(".new-book-dialog"))).toFixed(1));
    $("#nb-tab-template").click();
    await until("the templates", () => $(".new-book-dialog .template-card"));
    await sleep(500);
    log("template_card_first_click_ms", (await time("the outline", () => $(".new-book-dialog .template-card").click(), () => $(".new-book-dialog .template-card.selected, .new-book-dialog .template-card[aria-pressed='true'], .new-book-dialog .tree-row"))).toFixed(1));
    $(".new-book-dialog .modal-close, .new-book-dialog [aria-label='Close']")?.click();
    await until("the dialog closed", () => !$(".new-book-dialog"));
    await painted();
    log("newbook_later_open_ms", (await time("the dialog", openDialog, () => $(".new-book-dialog"))).toFixed(1));
    $(".new-book-dialog .modal-close, .new-book-dialog [aria-label='Close']")?.click();
    await until("the dialog closed", () => !$(".new-book-dialog"));

    $(".book-card .open-btn").click();
    await until("the editor", () => location.pathname === "/editor/bench" && $('.node-outer[data-node-id="bs"] > .node-row'));
    await sleep(500);
    const renameButton = () => $('.node-outer[data-node-id="bs"] > .node-row .rename');
    await until("the rename button", renameButton);
    log("rename_first_open_ms", (await time("the rename dialog", () => renameButton().click(), () => $('[role="dialog"] input'))).toFixed(1));
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until("the rename dialog closed", () => !$('[role="dialog"] input'));
    await painted();
    log("rename_later_open_ms", (await time("the rename dialog", () => renameButton().click(), () => $('[role="dialog"] input'))).toFixed(1));
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until("the rename dialog closed", () => !$('[role="dialog"] input'));
    await painted();

    // The header's dialogs: Book Settings (with the book's settings read) and Export.
    const headerButton = (text) => [...document.querySelectorAll("header .header-btn")].find((b) => b.textContent.trim() === text);
    await sleep(500);
    log("book_settings_first_open_ms", (await time("book settings", () => headerButton("Book Settings").click(), () => $('.book-settings[data-loaded="true"]'))).toFixed(1));
    $(".book-settings .modal-close").click();
    await until("book settings closed", () => !$(".book-settings"));
    await sleep(500);
    log("export_first_open_ms", (await time("the export dialog", () => headerButton("Export").click(), () => $(".export-dialog"))).toFixed(1));
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until("the export dialog closed", () => !$(".export-dialog"));
    log("ready-to-close");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

const display = `:${500 + Math.floor(Math.random() * 100)}`;
const xvfb = spawn("Xvfb", [display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
const work = mkdtempSync(path.join(tmpdir(), "olvane-dialogs-bench-"));
const data = path.join(work, "data");
mkdirSync(data);
const probe = path.join(work, "driver.js");
writeFileSync(probe, `globalThis.DEBUG_BENCH = ${process.env.DEBUG_BENCH ? "true" : "false"};\nif (sessionStorage.getItem("dialogs-bench-seeded")) (${measure.toString()})(); else (${driver.toString()})();\n`);
let child;
try {
  await sleep(500);
  const env = { ...process.env, DISPLAY: display, HOME: work, OLVANE_DATA_DIR: data, OLVANE_PROBE_SCRIPT: probe, LANG: "C.UTF-8", LANGUAGE: "", LC_ALL: "", NO_AT_BRIDGE: "1" };
  child = spawn(app, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  let exitedAt = null;
  child.on("exit", () => (exitedAt = performance.now()));
  const lines = () => out.split("\n").filter((l) => l.startsWith("PROBE ")).map((l) => l.slice(6));
  const deadline = Date.now() + 240_000;
  while (!lines().some((l) => l === "ready-to-close" || l.startsWith("fail")) && Date.now() < deadline && child.exitCode === null) await sleep(100);
  const seen = lines();
  const failure = seen.find((l) => l.startsWith("fail"));
  if (failure || !seen.includes("ready-to-close")) {
    console.log(`dialogs_window: failed: ${failure ?? "no result"}\n${seen.join("\n")}\n${err.slice(-1500)}`);
    process.exitCode = 1;
  } else {
    // Closing: Ctrl+Q, the window's close path with a book open, to the end of the process.
    const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Olvane Ink$"], { env, encoding: "utf8" }).trim().split("\n")[0];
    const t0 = performance.now();
    execFileSync("xdotool", ["windowfocus", "--sync", id, "key", "ctrl+q"], { env });
    let goneAt = null;
    while (exitedAt === null && performance.now() - t0 < 30_000) {
      if (goneAt === null) {
        try {
          execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Olvane Ink$"], { env, stdio: "ignore" });
        } catch {
          goneAt = performance.now();
        }
      }
      await sleep(20);
    }
    const close = exitedAt === null ? null : exitedAt - t0;
    const figures = seen.filter((l) => /_ms /.test(l)).map((l) => l.split(" "));
    for (const [name, value] of figures) console.log(`${name.padEnd(40)} ${value}`);
    if (process.env.DEBUG_BENCH) for (const l of seen.filter((l) => l.startsWith("debug"))) console.log(l);
    console.log(`${"close_window_with_book_open_ms".padEnd(40)} ${close === null ? "did not close" : close.toFixed(0)}`);
    console.log(`${"close_window_gone_ms".padEnd(40)} ${goneAt === null ? "-" : (goneAt - t0).toFixed(0)}   (the window off the screen; the rest is the process ending)`);
    const missed = figures.filter(([name, value]) => !name.includes("later") && Number(value) > GOAL_MS).map(([name]) => name);
    console.log(`${"dialogs_goal_150ms".padEnd(40)} ${missed.length ? `missed (${missed.join(", ")})` : "met"}`);
  }
} finally {
  if (child && child.exitCode === null) child.kill("SIGKILL");
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
