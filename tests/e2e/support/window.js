// The one driver of the real desktop window (GTK + WebKitGTK) for tests: a private desktop
// session (a virtual display, a session bus and a home folder of its own, so nothing of the
// user's keyrings or caches is touched), the window started on a data folder with a driver
// script that runs in its page (OLVANE_PROBE_SCRIPT), and the "PROBE ..." lines that script
// reports on the program's standard output.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifactsDir, buildDir, repoRoot } from "./harness.js";

export const windowBin = path.join(buildDir, "olvane-ink");
export const haveWindow = existsSync(windowBin) && existsSync("/usr/bin/Xvfb") && existsSync("/usr/bin/dbus-daemon");
export const probeSource = path.join(repoRoot, "tests/shell/probes/probe.js");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Reads the first line a child writes on the given stream. */
function firstLine(stream, what, ms = 10_000) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), ms);
    stream.on("data", (d) => {
      text += d;
      const nl = text.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, nl).trim());
      }
    });
  });
}

/**
 * A private desktop session. `keyring: true` also starts an unlocked keyring for the
 * credential store. Await `close()` when done.
 */
export async function startSession({ keyring = false, screen = "1600x1000x24" } = {}) {
  const work = mkdtempSync(path.join(tmpdir(), "olvane-window-"));
  const home = path.join(work, "home");
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_RUNTIME_DIR: path.join(work, "run"),
    NO_AT_BRIDGE: "1",
    LANG: "C.UTF-8",
    LANGUAGE: "",
    LC_ALL: "",
  };
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_CONFIG_HOME]) mkdirSync(dir, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });

  const children = [];
  // The programs started in the session, each the leader of its own process group, which
  // also holds the web and network processes the window starts.
  const groups = [];
  const close = async () => {
    for (const pgid of groups) killGroup(pgid);
    // Nothing of the window may still write into the folders that are removed next.
    await Promise.all(groups.map((pgid) => groupGone(pgid)));
    for (const c of children.reverse()) if (c.exitCode === null) c.kill("SIGKILL");
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  try {
    // Xvfb picks a free display itself and writes its number on the given descriptor. Without
    // auto-repeat ("-r"): on a busy machine the release of a key xdotool presses can come later
    // than the repeat delay, and the key would then be typed twice ("hharbour").
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-r", "-screen", "0", screen, "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    children.push(xvfb);
    env.DISPLAY = `:${await firstLine(xvfb.stdio[3], "Xvfb")}`;
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env, stdio: ["ignore", "pipe", "ignore"] });
    children.push(bus);
    env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdout, "the session bus");
    if (keyring) {
      const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
      children.push(daemon);
      daemon.stdin.end("olvane-test");
      const file = path.join(env.XDG_DATA_HOME, "keyrings/login.keyring");
      for (let i = 0; i < 200 && !existsSync(file); i++) await sleep(50);
    }
  } catch (e) {
    await close();
    throw e;
  }
  return { env, work, groups, close };
}

function killGroup(pgid, signal = "SIGKILL") {
  try {
    process.kill(-pgid, signal);
  } catch {
    // the group has ended
  }
}

/** Resolves once no process of the group is left (reaped or not); fails after `ms`. */
async function groupGone(pgid, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      process.kill(-pgid, 0);
    } catch {
      return;
    }
    if (Date.now() > end) throw new Error(`the processes of group ${pgid} did not end`);
    await sleep(20);
  }
}

/**
 * Starts a program in the session, in a process group of its own, so that closing the session
 * ends it together with every process it started.
 */
export function spawnInSession(session, file, args, options = {}) {
  const child = spawn(file, args, { env: session.env, ...options, detached: true });
  session.groups.push(child.pid);
  return child;
}

/**
 * Starts the window on a fresh data folder of the session. `probe` is the driver script's
 * text; `env` adds to the session's environment. Answers a handle to watch its probe lines
 * and its end.
 */
export function startWindow(session, { name, probe, args = [], env = {} }) {
  const dir = path.join(session.work, name);
  const data = path.join(dir, "data");
  mkdirSync(data, { recursive: true });
  const script = path.join(dir, "probe.js");
  writeFileSync(script, probe);
  const child = spawnInSession(session, windowBin, args, {
    env: { ...session.env, OLVANE_DATA_DIR: data, OLVANE_PROBE_SCRIPT: script, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  let ended = null;
  const exited = new Promise((resolve) =>
    child.once("exit", (code, signal) => {
      ended = { code, signal, at: Date.now() };
      resolve(ended);
    }),
  );
  const lines = () => out.split("\n").filter((l) => l.startsWith("PROBE ")).map((l) => l.slice(6));
  const has = (prefix) => lines().some((l) => l.startsWith(prefix));
  return {
    child,
    data,
    pid: child.pid,
    lines,
    has,
    output: () => `${lines().join("\n")}\n--- stderr ---\n${err.slice(-3000)}`,
    /** Waits until a probe line starts with `prefix`; false when it does not come in time. */
    async waitLine(prefix, ms = 30_000) {
      const end = Date.now() + ms;
      while (!has(prefix) && Date.now() < end && ended === null) await sleep(25);
      return has(prefix);
    },
    /** Waits at most `ms` for the process to end: {code, signal, at}, or null (then it is killed). */
    async waitExit(ms) {
      const outcome = await Promise.race([exited, sleep(ms).then(() => null)]);
      if (!outcome) {
        child.kill("SIGKILL");
        await exited;
      }
      return outcome;
    },
    /** Sends `signal` to the program; SIGKILL also ends every process it started. */
    kill(signal = "SIGKILL") {
      if (ended === null) child.kill(signal);
      if (signal === "SIGKILL") killGroup(child.pid);
    },
    sql(query) {
      return execFileSync("sqlite3", ["-readonly", path.join(data, "olvane-ink.db"), query], { encoding: "utf8" }).trim();
    },
  };
}

/**
 * The text of an in-page driver: `driver` (a function, run as the window's probe script) after
 * the helpers every driver uses: the page bridge (`invoke`), "PROBE" lines (`log`), `sleep`, `$`,
 * and `until`, which checks every `step` ms until its check holds or `ms` have passed.
 */
export function pageDriver(driver, { step = 50 } = {}) {
  return `{
const channel = window.webkit.messageHandlers.olvane;
const log = (...parts) => channel.postMessage({ kind: "emit", event: "probe", payload: ["PROBE", ...parts].join(" ") });
const invoke = (cmd, args = {}) => channel.postMessage({ kind: "invoke", cmd, args });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (s) => document.querySelector(s);
const until = async (what, fn, ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(\`timed out waiting for \${what}\`);
    await sleep(${step});
  }
};
// The screen rectangles of the text of the given blocks, "x,y,w,h;…", for paintedBlocks.
const textRects = (els) =>
  els
    .map((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const r = range.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map(Math.round).join(",");
    })
    .join(";");
// The screen box of the first occurrence of \`word\` in the text of \`root\`; null when it has none.
const wordBox = (root, word) => {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = n.data.indexOf(word);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(n, at);
    range.setEnd(n, at + word.length);
    return range.getBoundingClientRect();
  }
  return null;
};
// The markup of the editor's text without the spelling marks, which the editor draws over it
// on its own time: what the writer's keys changed, and nothing else.
const textMarkup = (el) => {
  const copy = el.cloneNode(true);
  for (const mark of copy.querySelectorAll(".spelling-error")) mark.replaceWith(...mark.childNodes);
  copy.normalize();
  return copy.innerHTML;
};
// The first start's setup up to the press on Start: with the guide book asked for or not
// (\`guide\` true or false), or as the setup offers it (\`guide\` left out).
const setUp = async (ms, { guide } = {}) => {
  await until("the setup page", () => location.pathname === "/setup" && $('[data-screen="1"] button'), ms);
  $('[data-screen="1"] button').click();
  (await until("screen 2", () => $('[data-screen="2"] button'), ms)).click();
  await until("screen 3", () => $('[data-screen="3"]'), ms);
  const demo = $("#demo-toggle");
  if (guide !== undefined && demo.checked !== guide) demo.click();
  $("button.start").click();
};
const setUpWithGuide = (ms) => setUp(ms, { guide: true });
(${driver.toString()})();
}
`;
}

/** The probe driver of tests/shell/probes with its mode and constants put before it. */
export function probeScript(mode, constants = {}) {
  const head = [`const PROBE_MODE = ${JSON.stringify(mode)};`];
  for (const [k, v] of Object.entries(constants)) head.push(`const ${k} = ${JSON.stringify(v)};`);
  return `${head.join("\n")}\n${readFileSync(probeSource, "utf8")}`;
}

/**
 * Answers a page driver's key requests until it logs "done" or "fail": each new "press …" line
 * is typed into the window as the keys `keysOf(line)` names, then F9 tells the page they were sent.
 */
export async function pressWhenAsked(session, win, keysOf, ms = 600_000) {
  const asked = new Set();
  const end = Date.now() + ms;
  while (!win.has("done") && !win.has("fail") && Date.now() < end) {
    const next = win.lines().find((l) => l.startsWith("press ") && !asked.has(l));
    if (next) {
      asked.add(next);
      const id = await findWindow(session, "Olvane Ink");
      xdotool(session, "windowfocus", "--sync", id, "key", "--clearmodifiers", keysOf(next));
      xdotool(session, "windowfocus", "--sync", id, "key", "F9");
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Runs xdotool in the session; answers its output. */
export function xdotool(session, ...args) {
  return execFileSync("xdotool", args, { env: session.env, encoding: "utf8" }).trim();
}

/** The id of the visible window titled exactly `title`, or "" when there is none yet. */
export async function findWindow(session, title, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const id = xdotool(session, "search", "--onlyvisible", "--name", `^${title}$`).split("\n")[0];
      if (id) return id;
    } catch {
      // xdotool exits with 1 while nothing matches
    }
    if (Date.now() > end) return "";
    await sleep(50);
  }
}

/** Saves a screenshot of the whole display; a missing screenshot tool fails nothing. */
export function screenshot(session, file) {
  try {
    execFileSync("import", ["-window", "root", file], { env: session.env });
    return true;
  } catch {
    return false;
  }
}

/** The display as an RGB image (a binary PPM read from `import`), kept as `name`.ppm among the test artifacts. */
export function grab(session, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const ppm = execFileSync("import", ["-window", "root", "-depth", "8", "ppm:-"], { env: session.env, maxBuffer: 64 << 20 });
  writeFileSync(path.join(artifactsDir, `${name}.ppm`), ppm);
  // P6\n<w> <h>\n255\n<data>
  const header = ppm.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const [, w, h, max] = header.map(Number);
  assert.equal(max, 255, "the screenshot is not 8 bits a sample");
  return { width: w, height: h, data: ppm.subarray(header[0].length) };
}

/** Pixels in the rectangle that differ from its most common colour (the background). */
export function inkIn(image, [x, y, w, h]) {
  const counts = new Map();
  const pixels = [];
  for (let j = Math.max(0, y); j < Math.min(image.height, y + h); j++) {
    for (let i = Math.max(0, x); i < Math.min(image.width, x + w); i++) {
      const o = (j * image.width + i) * 3;
      const c = (image.data[o] << 16) | (image.data[o + 1] << 8) | image.data[o + 2];
      pixels.push(c);
      counts.set(c, (counts.get(c) ?? 0) + 1);
    }
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  const far = (c) =>
    Math.abs((c >> 16) - (background >> 16)) + Math.abs(((c >> 8) & 255) - ((background >> 8) & 255)) + Math.abs((c & 255) - (background & 255)) > 96;
  return { total: pixels.length, ink: pixels.filter(far).length };
}

/**
 * Checks on a screenshot (kept as `name`) that every rectangle of `rects` (from the page's
 * textRects, in the web view's coordinates of a view `viewHeight` high) holds ink.
 */
export function assertPainted(session, windowId, name, viewHeight, rects) {
  const geometry = Object.fromEntries(xdotool(session, "getwindowgeometry", "--shell", windowId).split("\n").map((l) => l.split("=")));
  // The web view fills the window below the menu bar.
  const left = Number(geometry.X);
  const top = Number(geometry.Y) + Number(geometry.HEIGHT) - Number(viewHeight);
  const image = grab(session, name);
  rects.split(";").map((r) => r.split(",").map(Number)).forEach(([x, y, w, h], i) => {
    assert.ok(w > 0 && h > 0, `block ${i} of ${name} has no size: ${rects}`);
    const { total, ink } = inkIn(image, [left + x, top + y, w, h]);
    assert.ok(ink > total / 100, `block ${i} of ${name} is not painted (${ink} of ${total} pixels differ from the background): ${rects}`);
  });
}

/** The menus the window installed so far, oldest first (a window with a probe reports each one). */
export function installedMenus(win) {
  return win
    .lines()
    .filter((l) => l.startsWith("menu "))
    .map((l) => JSON.parse(l.slice(5)));
}

/** The first item of a menu tree (as the window reports it) labelled `label`, or null. */
export function menuItem(items, label) {
  for (const item of items) {
    if (item.label === label) return item;
    const inner = menuItem(item.children ?? [], label);
    if (inner) return inner;
  }
  return null;
}

/** Waits until `check()` holds, for at most `ms`; fails with `what` and the window's output. */
export async function waitFor(what, check, win, ms = 30_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await sleep(50);
  }
  assert.fail(`${what}\n${win.output()}`);
}
