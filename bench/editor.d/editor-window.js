// Drives the real window with a script in the page and prints the editor's figures.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const buildDir = path.resolve(process.env.OLVANE_BUILD_DIR ?? "build");
const app = path.join(buildDir, "olvane-ink");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const driver = () => {
  if (window.__editorBench) return;
  window.__editorBench = true;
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
      await sleep(5);
    }
  };
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const now = () => new Date().toISOString();
  const doc = (paragraphs) => JSON.stringify({ type: "doc", content: paragraphs.map((text) => ({ type: "paragraph", content: [{ type: "text", text }] })) });
  // A manuscript's words: prose the book's dictionary knows, as a writer's section is. Text of
  // unknown words costs the engine's spell checking several times as much as text of known ones.
  const words = (n) => Array.from({ length: n }, (_, i) => PROSE[i % PROSE.length]).join(" ");
  // Cheap to ask: a check that read the text of a 2 MiB section every few milliseconds would
  // itself hold up the page it measures.
  const shown = (id) => $(`.rich-editor[data-node-id="${id}"] .ProseMirror[contenteditable="true"]`) && ($(".ProseMirror")?.firstElementChild?.textContent.length ?? 0) > 0;
  const blocks = () => $(".ProseMirror")?.childElementCount ?? 0;
  const pct = (list, p) => {
    const s = [...list].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
  };

  (async () => {
    await until("the database", () => true);
    for (let i = 0; i < 100 && (await invoke("is_db_ready").catch(() => false)) !== true; i++) await sleep(100);
    const add = (id, nodeType, parentId, position, bookId) => invoke("add_node", { id, nodeType, title: id, parentId, position, bookId, now: now(), subtype: null });
    await invoke("create_book", { id: "bench", title: "Bench", author: "", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    await add("bp", "part", null, 0, "bench");
    await add("bc", "chapter", "bp", 0, "bench");
    await add("small", "section", "bc", 0, "bench");
    await add("big", "section", "bc", 1, "bench");
    await add("huge", "section", "bc", 2, "bench");
    const save = (nodeId, content, wordCount) => invoke("save_content", { nodeId, content, wordCount, now: now(), today: now().slice(0, 10) });
    await save("small", doc(["a short start"]), 3);
    await add("words500", "section", "bc", 3, "bench");
    await save("words500", doc(Array.from({ length: 5 }, () => words(100))), 500);
    await save("big", doc(Array.from({ length: 500 }, () => words(100))), 50000);
    // Just under the editor's limit of 2,097,152 characters.
    const para = words(334);
    await save("huge", doc(Array.from({ length: 1000 }, () => para)), 1000);
    await invoke("create_book", { id: "b2000", title: "Two thousand", author: "", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
    let n = 0;
    for (let p = 0; p < 10 && n < 2000; p++) {
      await add(`p${p}`, "part", null, p, "b2000");
      n++;
      for (let c = 0; c < 10 && n < 2000; c++) {
        await add(`p${p}c${c}`, "chapter", `p${p}`, c, "b2000");
        n++;
        for (let s = 0; s < 19 && n < 2000; s++) {
          await add(`p${p}c${c}s${s}`, "section", `p${p}c${c}`, s, "b2000");
          n++;
        }
      }
    }
    await save("p0c0s0", doc([words(300)]), 300);
    await invoke("save_setting", { key: "setup_complete", value: "true" });
    log("seeded", n);

    channel.postMessage({ kind: "emit", event: "menu-action", payload: "file.open_recent.bench" });
    await until("the bench book", () => location.pathname === "/editor/bench" && shown("small"));

    // Switching from a short section to a 500-word, a 50,000-word and the 2 MiB section: from
    // the click to the frame that shows its text, every block of it in the page.
    const switchTo = async (id, count) => {
      const times = [];
      for (let i = 0; i < 5; i++) {
        $('.node-outer[data-node-id="small"] > .node-row').click();
        await until("small", () => shown("small") && blocks() === 1 && $(".ProseMirror").firstElementChild.textContent === "a short start");
        await painted();
        await sleep(200);
        const t0 = performance.now();
        $(`.node-outer[data-node-id="${id}"] > .node-row`).click();
        await until(id, () => shown(id) && blocks() >= count);
        await painted();
        times.push(performance.now() - t0);
      }
      return times;
    };
    for (const [id, count, name] of [["words500", 5, "open_500_words_section_ms"], ["big", 500, "open_50k_words_section_ms"], ["huge", 1000, "open_2mib_section_ms"]]) {
      const times = await switchTo(id, count);
      log(name, pct(times, 50).toFixed(1));
      log(`${name.replace(/_ms$/, "")}_runs`, times.length, times.map((t) => t.toFixed(0)).join(","));
    }

    // Keystrokes as a writer types them: real key events (the benchmark types them with
    // xdotool), each timed from its keydown to the frame after it, which shows the character;
    // in the middle and at the end of the 50,000-word section, then at the end of the section
    // at the editor's 2 MiB limit.
    const typed = (where, count) =>
      new Promise((resolve) => {
        const times = [];
        const onKey = (e) => {
          if (e.key.length !== 1) return;
          // The event's own time, when the engine gives one on the page's clock.
          const now = performance.now();
          const t0 = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 5000 ? e.timeStamp : now;
          requestAnimationFrame(() =>
            setTimeout(() => {
              times.push(performance.now() - t0);
              if (times.length === count) {
                window.removeEventListener("keydown", onKey, true);
                resolve(times);
              }
            }, 0),
          );
        };
        window.addEventListener("keydown", onKey, true);
        log("type", where, count);
      });
    const caretAt = (paragraph) => {
      const ed = $(".ProseMirror");
      ed.focus();
      const sel = window.getSelection();
      sel.selectAllChildren(paragraph);
      sel.collapseToEnd();
    };
    $('.node-outer[data-node-id="big"] > .node-row').click();
    await until("big", () => shown("big") && blocks() >= 500);
    // A first run of keys, not counted, as in the floor: the first keys of a session are the
    // slowest even long after the caret is placed, most likely the engine still compiling the
    // page's typing code.
    caretAt($(".ProseMirror").children[100]);
    await painted();
    await sleep(300);
    await typed("warm-up", WARM_UP_KEYS);
    await sleep(1000);
    for (const where of ["middle", "end"]) {
      const ed = $(".ProseMirror");
      caretAt(where === "middle" ? ed.children[Math.floor(ed.children.length / 2)] : ed.lastElementChild);
      await painted();
      await sleep(300);
      const keys = await typed(where, KEYS);
      log(`keystroke_50k_words_${where === "end" ? "" : "middle_"}p50_ms`, pct(keys, 50).toFixed(2));
      log(`keystroke_50k_words_${where === "end" ? "" : "middle_"}p95_ms`, pct(keys, 95).toFixed(2));
    }
    $('.node-outer[data-node-id="huge"] > .node-row').click();
    await until("huge", () => shown("huge") && blocks() >= 1000);
    caretAt($(".ProseMirror").lastElementChild);
    await painted();
    await sleep(300);
    const huge = await typed("huge", KEYS);
    log("keystroke_2mib_section_p50_ms", pct(huge, 50).toFixed(2));
    log("keystroke_2mib_section_p95_ms", pct(huge, 95).toFixed(2));

    // The first section of a book of 2,000 nodes, opened OPENS times from the small book.
    const openings = [];
    for (let i = 0; i < OPENS; i++) {
      if (i > 0) {
        channel.postMessage({ kind: "emit", event: "menu-action", payload: "file.open_recent.bench" });
        await until("the bench book again", () => location.pathname === "/editor/bench" && shown("small"));
        await painted();
      }
      const t0 = performance.now();
      channel.postMessage({ kind: "emit", event: "menu-action", payload: "file.open_recent.b2000" });
      await until("the first section of the large book", () => location.pathname === "/editor/b2000" && shown("p0c0s0"));
      await painted();
      openings.push(performance.now() - t0);
    }
    log("open_first_section_2000_nodes_ms", pct(openings, 50).toFixed(1));
    log("open_2000_nodes_runs", openings.length, openings.map((t) => t.toFixed(0)).join(","));
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

const display = `:${400 + Math.floor(Math.random() * 100)}`;
// Without auto-repeat: a key's release that comes late on a busy machine must not type it twice.
const xvfb = spawn("Xvfb", [display, "-r", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
// Keys typed at each place (enough for a steady p95), and the pace: a writer's 60 to 120 ms a key,
// in runs of ten. Before them, in the editor as in the floor, a warm-up of keys not counted.
const KEYS = 240;
const WARM_UP_KEYS = 30;
const PACES = [60, 90, 120, 75, 105];
// The words of the seeded sections (the floor's page has the same).
const PROSE = (
  "the quiet river moved slow beneath an old stone bridge while children watched from the bank and their mother called them home for supper " +
  "before the light turned behind a hill where sheep stood near a small farm house with green shutter open window warm bread on table letter " +
  "waiting by door brother had written about winter coming early city street full of snow train late every morning people hurried past shop " +
  "lamp glowing soft through fog she saw each page twice then paper went back inside drawer beside ring"
).split(" ");
const text = (count) => Array.from({ length: count }, (_, i) => (i % 6 === 5 ? " " : "k")).join("");

/**
 * Types what the page asks for with "type <where> <count>" lines, as real X key events into the
 * window found by `target` (xdotool search arguments); each request once.
 */
function typist(target) {
  const done = new Set();
  let busy = Promise.resolve();
  const run = (args) =>
    new Promise((resolve) => {
      const x = spawn("xdotool", args, { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
      x.on("exit", resolve);
    });
  return (lines) => {
    for (const l of lines.filter((l) => l.startsWith("type "))) {
      if (done.has(l)) continue;
      done.add(l);
      const count = Number(l.split(" ")[2]);
      busy = busy.then(async () => {
        await run(["search", "--sync", "--onlyvisible", ...target, "windowfocus", "--sync"]);
        const keys = text(count);
        for (let i = 0; i < keys.length; i += 10) await run(["type", "--delay", String(PACES[(i / 10) % PACES.length]), keys.slice(i, i + 10)]);
      });
    }
  };
}
const work = mkdtempSync(path.join(tmpdir(), "olvane-editor-bench-"));
const data = path.join(work, "data");
mkdirSync(data);
const probe = path.join(work, "driver.js");
// Openings of the large book: RUNS, at most 7 (each also goes back to the small book).
const opens = Math.max(1, Math.min(7, Number(process.env.RUNS ?? 7)));
writeFileSync(probe, `const OPENS = ${opens};\nconst KEYS = ${KEYS};\nconst WARM_UP_KEYS = ${WARM_UP_KEYS};\nconst PROSE = ${JSON.stringify(PROSE)};\n(${driver.toString()})();\n`);
let child;
// The editor's keystroke p95 figures, for their ratio to the floor's.
let keystrokes = null;
// The floor: the same words in a bare contenteditable of a bare WebKitGTK window on the same display.
const floorBin = process.env.OLVANE_BARE_EDITOR;
// With `spelling`, the engine checks the typed words as the program's editor has it (its names
// end in "_spelling"): a reference beside the floor, which checks nothing.
const floor = async (spelling = null) => {
  const env = { ...process.env, DISPLAY: display, HOME: work, NO_AT_BRIDGE: "1", ...(spelling ? { BARE_SPELLING: spelling } : {}) };
  const bare = spawn(floorBin, [], { env, stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  const type = typist(["--pid", String(bare.pid)]);
  bare.stdout.on("data", (d) => {
    out += d;
    type(out.split("\n"));
  });
  const deadline = Date.now() + 300_000;
  const ended = new Promise((r) => bare.on("exit", r));
  await Promise.race([ended, sleep(Math.max(0, deadline - Date.now()))]);
  if (bare.exitCode === null) bare.kill("SIGKILL");
  const lines = out.split("\n").filter(Boolean);
  if (!lines.includes("done")) {
    console.log(`editor_window_floor: failed: ${lines.join(" ") || "no result"}`);
    process.exitCode = 1;
    return;
  }
  const floors = {};
  for (const l of lines.filter((l) => /_ms /.test(l))) {
    const [bareName, value] = l.split(" ");
    const name = spelling ? bareName.replace("_bare_", "_bare_spelling_") : bareName;
    console.log(`${name.padEnd(40)} ${value}`);
    floors[bareName] = Number(value);
  }
  // Beside the floor typed the same way: at most 1.3 times its p95.
  if (keystrokes) {
    for (const [where, p95] of Object.entries(keystrokes)) {
      const bare = floors[where === "end" ? "keystroke_50k_words_bare_p95_ms" : "keystroke_50k_words_middle_bare_p95_ms"];
      if (!bare) continue;
      const ratio = p95 / bare;
      if (spelling) console.log(`${`keystroke_${where}_p95_over_spelling_floor`.padEnd(40)} ${ratio.toFixed(2)} (reference)`);
      else console.log(`${`keystroke_${where}_p95_over_floor`.padEnd(40)} ${ratio.toFixed(2)} ${ratio <= 1.3 ? "met" : "missed"} (goal at most 1.3)`);
    }
  }
};
try {
  await sleep(500);
  child = spawn(app, [], {
    env: { ...process.env, DISPLAY: display, HOME: work, OLVANE_DATA_DIR: data, OLVANE_PROBE_SCRIPT: probe, LANG: "C.UTF-8", LANGUAGE: "", LC_ALL: "", NO_AT_BRIDGE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  const lines = () => out.split("\n").filter((l) => l.startsWith("PROBE ")).map((l) => l.slice(6));
  const type = typist(["--name", "^Olvane Ink$"]);
  child.stdout.on("data", (d) => {
    out += d;
    type(lines());
  });
  child.stderr.on("data", (d) => (err += d));
  const deadline = Date.now() + 420_000;
  while (!lines().some((l) => l === "done" || l.startsWith("fail")) && Date.now() < deadline && child.exitCode === null) await sleep(200);
  const seen = lines();
  const failure = seen.find((l) => l.startsWith("fail"));
  if (failure || !seen.includes("done")) {
    console.log(`editor_window: failed: ${failure ?? "no result"}\n${seen.join("\n")}\n${err.slice(-1500)}`);
    process.exitCode = 1;
  } else {
    for (const l of seen.filter((l) => /_ms /.test(l))) {
      const [name, value] = l.split(" ");
      console.log(`${name.padEnd(40)} ${value}`);
    }
    const figure = (name) => Number(seen.find((l) => l.startsWith(`${name} `)).split(" ")[1]);
    keystrokes = { end: figure("keystroke_50k_words_p95_ms"), middle: figure("keystroke_50k_words_middle_p95_ms") };
    for (const [where, p95] of Object.entries(keystrokes)) console.log(`${`keystroke_${where}_p95_goal_25ms`.padEnd(40)} ${p95 <= 25 ? "met" : "missed"}`);
    const huge = figure("keystroke_2mib_section_p95_ms");
    console.log(`${"keystroke_2mib_p95_goal_50ms".padEnd(40)} ${huge <= 50 ? "met" : "missed"}`);
    for (const [name, goal] of [["open_500_words_section", 150], ["open_50k_words_section", 400], ["open_2mib_section", 1000]]) {
      const [, count, each] = seen.find((l) => l.startsWith(`${name}_runs `)).split(" ");
      console.log(`${`${name}_goal_${goal}ms`.padEnd(40)} ${figure(`${name}_ms`) <= goal ? "met" : "missed"}   (median of ${count}: ${each} ms)`);
    }
    const open2000 = Number(seen.find((l) => l.startsWith("open_first_section_2000_nodes_ms")).split(" ")[1]);
    const [, count, each] = seen.find((l) => l.startsWith("open_2000_nodes_runs")).split(" ");
    console.log(`${"open_2000_nodes_goal_300ms".padEnd(40)} ${open2000 <= 300 ? "met" : "missed"}   (median of ${count} openings: ${each} ms)`);
  }
  child.kill("SIGINT");
  await sleep(1000);
  if (floorBin) {
    await floor();
    await floor("en_US");
  }
} finally {
  if (child && child.exitCode === null) child.kill("SIGKILL");
  xvfb.kill();
  rmSync(work, { recursive: true, force: true });
}
