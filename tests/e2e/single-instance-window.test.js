// One window per data folder, in the real program under Xvfb: a second start on a folder
// whose window is open (a second click on the launcher) brings that window to the front and
// ends with 0, opening nothing; a start on another folder opens its own window beside it;
// and a start the session bus cannot hand over (no bus) finds the folder locked, says so and
// writes nothing to it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import path from "node:path";
import { haveWindow, pageDriver, sleep, startSession, startWindow, waitFor, xdotool } from "./support/window.js";

const skip = !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here";
const HELD = "Olvane Ink is already open on this data folder";
let session;

before(async () => {
  if (!skip) session = await startSession();
});
after(() => session?.close());

// Reports once the store is open, then every time the window gets the keyboard focus.
const driver = () => {
  (async () => {
    while (!(await invoke("is_db_ready"))) await sleep(50);
    window.addEventListener("focus", () => log("focus"));
    log("ready");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

/** The visible windows titled "Olvane Ink", each with the process that shows it. */
function windows() {
  let ids = [];
  try {
    ids = xdotool(session, "search", "--onlyvisible", "--name", "^Olvane Ink$").split("\n").filter(Boolean);
  } catch {
    // none yet
  }
  return ids.map((id) => ({ id, pid: Number(xdotool(session, "getwindowpid", id)) }));
}

/** Of the given windows, the one highest in the stacking order (xwininfo lists the root's children top first). */
function topmost(ids) {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { env: session.env, encoding: "utf8" });
  const order = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => Number.parseInt(m[1], 16));
  const wanted = ids.map(Number);
  return String(order.find((id) => wanted.includes(id)));
}

test("a second start on a folder raises its window and opens nothing; another folder opens its own", { skip }, async () => {
  const first = startWindow(session, { name: "first", probe: pageDriver(driver) });
  const other = startWindow(session, { name: "other", probe: pageDriver(driver) });
  let second;
  try {
    assert.ok(await first.waitLine("ready"), `the first window did not open\n${first.output()}`);
    assert.ok(await other.waitLine("ready"), `the window on another folder did not open\n${other.output()}`);
    await waitFor("a window for each folder", () => windows().length === 2, first);
    const shown = windows();
    const firstId = shown.find((w) => w.pid === first.pid)?.id;
    const otherId = shown.find((w) => w.pid === other.pid)?.id;
    assert.ok(firstId && otherId, `each folder's window is its own program's: ${JSON.stringify(shown)}`);

    // The window of the other folder is in front and has the keys.
    xdotool(session, "windowraise", otherId);
    xdotool(session, "windowfocus", "--sync", otherId);
    assert.equal(topmost([firstId, otherId]), otherId);
    const focusedBefore = first.lines().filter((l) => l === "focus").length;

    second = startWindow(session, { name: "first", probe: pageDriver(driver) });
    const ended = await second.waitExit(20_000);
    assert.ok(ended, `the second start did not end\n${second.output()}`);
    assert.equal(ended.code, 0, second.output());
    assert.deepEqual(second.lines(), [], "the second start loaded a page");

    // Still one window per folder, and the folder's own is in front with the keys.
    await waitFor("the first window in front", () => topmost([firstId, otherId]) === firstId, first, 10_000);
    await waitFor("the first window focused", () => first.lines().filter((l) => l === "focus").length > focusedBefore, first, 10_000);
    assert.equal(xdotool(session, "getwindowfocus"), firstId);
    assert.deepEqual(windows().map((w) => w.pid).sort(), [first.pid, other.pid].sort());
  } finally {
    second?.kill();
    other.kill();
    first.kill();
  }
});

/** Names, sizes and change times of the store's files in a data folder. */
function storeFiles(dir) {
  return readdirSync(dir)
    .filter((name) => name.startsWith("olvane-ink."))
    .sort()
    .map((name) => {
      const s = statSync(path.join(dir, name));
      return `${name} ${s.size} ${s.mtimeMs}`;
    });
}

test("a start the bus cannot hand over finds the folder locked, says so and writes nothing", { skip }, async () => {
  const first = startWindow(session, { name: "locked", probe: pageDriver(driver) });
  let second;
  try {
    assert.ok(await first.waitLine("ready"), `the first window did not open\n${first.output()}`);
    // The first window's own start-up writes settle first.
    let before = storeFiles(first.data);
    for (let still = 0, i = 0; still < 10 && i < 300; i++) {
      await sleep(100);
      const now = storeFiles(first.data);
      still = JSON.stringify(now) === JSON.stringify(before) ? still + 1 : 0;
      before = now;
    }
    const listing = readdirSync(first.data).sort();
    // No session bus: nothing can tell this start that the folder's window is open.
    second = startWindow(session, { name: "locked", probe: pageDriver(driver), env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" } });
    let box;
    await waitFor("the message box of the second start", () => (box = windows().find((w) => w.pid === second.pid)), second, 20_000);
    await sleep(300);
    assert.deepEqual(second.lines(), [], "the second start loaded a page");
    assert.deepEqual(storeFiles(first.data), before, "the second start changed the store");
    assert.deepEqual(readdirSync(first.data).sort(), listing, "the second start made files in the data folder");
    xdotool(session, "windowfocus", "--sync", box.id, "key", "Escape");
    const ended = await second.waitExit(10_000);
    assert.ok(ended, "closing the message box did not end the second start");
    assert.equal(ended.code, 1);
    assert.match(second.output(), new RegExp(HELD));
    assert.ok(first.child.exitCode === null, "the first window is still open");
  } finally {
    second?.kill();
    first.kill();
  }
});
