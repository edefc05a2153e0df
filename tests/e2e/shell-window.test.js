// The real olvane-ink window under a virtual display, driven through its page bridge by
// tests/shell/probes/probe.js: a command call, shell operations, the asset origin and the
// security policy, keys and the menu, native dialogs, printing, the close, quit, exit,
// restart and interrupt paths with their timings, and the credential store against a
// throw-away keyring. Screenshots are kept in the build's test artifacts. The upper bounds
// of the timings only catch a hang: a busy machine starts and ends processes slowly.
// run alone: the close, quit, exit and interrupt paths are timed on screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { artifactsDir } from "./support/harness.js";
import { findWindow, haveWindow, probeScript, sleep, startSession, startWindow, screenshot, xdotool } from "./support/window.js";

const skip = !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here";
let session;

before(async () => {
  if (!skip) session = await startSession({ keyring: true });
});
after(() => session?.close());

/** Asserts that the page reported each line (a prefix match), with the output on failure. */
function expectLines(win, expected) {
  const seen = win.lines();
  for (const line of expected) assert.ok(seen.some((l) => l.startsWith(line)), `page never reported: ${line}\n${win.output()}`);
}

async function armed(win) {
  assert.ok(await win.waitLine("armed"), `the page never got ready\n${win.output()}`);
}

function sqlOf(win, query) {
  return win.sql(query);
}

test("start, bridge, operations, asset origin, policy, keys; quit with no book", { skip }, async () => {
  const assets = path.join(session.work, "smoke/data/assets/b1");
  const outside = path.join(session.work, "outside");
  mkdirSync(assets, { recursive: true });
  mkdirSync(outside, { recursive: true });
  const inside = path.join(assets, "cover image.png");
  execFileSync("convert", ["-size", "8x8", "xc:red", inside]);
  copyFileSync(inside, path.join(outside, "secret.png"));

  const win = startWindow(session, {
    name: "smoke",
    probe: probeScript("smoke", { PROBE_INSIDE: inside, PROBE_OUTSIDE: path.join(outside, "secret.png") }),
  });
  try {
    await armed(win);
    expectLines(win, [
      "db-ready",
      'version ok "0.1.0"',
      "get_setting ok null",
      "save_setting ok null",
      'get_setting_again ok "probe value"',
      'unknown_command error string "Command no_such_command not found"',
      'refused_op error string "Operation not permitted: fs.readFile"',
      "refused_url error string",
      "is_fullscreen ok false",
      "zoom ok null",
      "bad_zoom error string",
      'event probe-echo {"n":1}',
      "emit ok null",
      "asset_inside loaded",
      "asset_outside failed",
      "external_image failed",
      "csp-blocked img-src",
      "page_title Olvane Ink",
      'after_page_close ok "0.1.0"',
      "set_labels ok null",
      "set_checked ok null",
      "refresh_recent ok null",
    ]);
    assert.equal(sqlOf(win, "SELECT value FROM settings WHERE key = 'probe_key'"), "probe value");

    const id = await findWindow(session, "Olvane Ink");
    assert.ok(id, "one window titled Olvane Ink");
    const geometry = xdotool(session, "getwindowgeometry", id).match(/Geometry: (\S+)/)?.[1];
    assert.equal(geometry, "1400x900");
    xdotool(session, "windowfocus", "--sync", id);

    // Ctrl+N is bound by the menu (New Book): the page gets "menu-action".
    xdotool(session, "key", "--clearmodifiers", "ctrl+n");
    assert.ok(await win.waitLine('event menu-action "new_book"', 5000), win.output());
    // Ctrl+B (Bold) is only shown in the menu: the key goes to the page.
    xdotool(session, "key", "--clearmodifiers", "ctrl+b");
    assert.ok(await win.waitLine("page-key ctrl+b", 5000), win.output());
    assert.ok(!win.has('event menu-action "format.bold"'), "Ctrl+B did not go through the menu");

    mkdirSync(artifactsDir, { recursive: true });
    assert.ok(screenshot(session, path.join(artifactsDir, "shell-window.png")), "screenshot written");

    // Ctrl+Q is the Quit item's accelerator: the close path, with no book open.
    const asked = Date.now();
    xdotool(session, "key", "--clearmodifiers", "ctrl+q");
    const ended = await win.waitExit(5000);
    assert.ok(ended, "quit with no book ends the process");
    assert.equal(ended.code, 0);
    assert.ok(ended.at - asked < 1500, `quit with no book exits at once (${ended.at - asked} ms)`);
    assert.ok(!win.has("event force-save-before-close"), "no save request without a book");
  } finally {
    win.kill();
  }
});

/** Focuses the dialog titled `title` and sends it the given xdotool arguments. */
async function answerDialog(title, ...keys) {
  const id = await findWindow(session, title);
  assert.ok(id, `no dialog titled ${title}`);
  xdotool(session, "windowfocus", "--sync", id);
  await sleep(200);
  xdotool(session, ...keys);
}

test("native dialogs answered with keys; a file picked in the open dialog becomes readable; printing", { skip }, async () => {
  const picked = path.join(session.work, "picked.txt");
  writeFileSync(picked, "picked by the user\n");
  const win = startWindow(session, { name: "dialogs", probe: probeScript("dialogs", { PROBE_PICK: picked }) });
  try {
    const step = async (line) => assert.ok(await win.waitLine(line, 15_000), `page never reported: ${line}\n${win.output()}`);
    await step("dialog-up message");
    await answerDialog("Probe message", "key", "Return");
    await step("message ok null");
    await step("dialog-up confirm");
    await answerDialog("Probe confirm", "key", "Return");
    await step("confirm ok true");
    await step("dialog-up ask");
    await answerDialog("Probe ask", "key", "Escape");
    await step("ask ok false");
    // The first dialog starts in the home folder (the session has no documents folder), not on
    // the recent files: a name typed alone is found there.
    const home = session.env.HOME;
    writeFileSync(path.join(home, "first.txt"), "in the home folder\n");
    // Types a location into the open dialog titled `title` and answers it.
    const typeInto = async (title, location) => {
      await answerDialog(title, "key", "ctrl+l");
      await sleep(300);
      xdotool(session, "type", "--delay", "5", location);
      await sleep(500);
      xdotool(session, "key", "Return");
    };
    await step("dialog-up open-home");
    await typeInto("Probe open home", "first.txt");
    await step(`open-home ok ${JSON.stringify(path.join(home, "first.txt"))}`);
    await step("dialog-up open");
    await typeInto("Probe open", picked);
    await step(`open ok ${JSON.stringify(picked)}`);
    // The next dialogs start in the folder of that pick.
    writeFileSync(path.join(path.dirname(picked), "second.txt"), "beside the picked file\n");
    await step("dialog-up open-again");
    await typeInto("Probe open again", "second.txt");
    await step(`open-again ok ${JSON.stringify(path.join(path.dirname(picked), "second.txt"))}`);
    await step("dialog-up save-again");
    await answerDialog("Probe save again", "key", "Return");
    await step(`save-again ok ${JSON.stringify(path.join(path.dirname(picked), "Night_Train.pdf"))}`);
    // print_section opens the print dialog of the web view; cancelled, the window stays.
    await step("print ok null");
    await step("dialog-up print");
    await answerDialog("Print", "key", "Escape");
    await sleep(300);
    xdotool(session, "windowfocus", "--sync", await findWindow(session, "Olvane Ink"), "key", "F8");
    await armed(win);
    expectLines(win, [
      'before_pick error string "Cannot read file:',
      `after_pick ok ${JSON.stringify(Buffer.from("picked by the user\n").toString("base64"))}`,
      'after_print ok "0.1.0"',
    ]);
    win.kill("SIGINT");
    assert.ok(await win.waitExit(10_000));
  } finally {
    win.kill();
  }
});

test("with a book open, the close request waits for the page's saves, then stores the cursor and a backup, then exits 0", { skip }, async () => {
  const win = startWindow(session, { name: "book-close", probe: probeScript("book-close") });
  try {
    await armed(win);
    const asked = Date.now();
    const ended = await win.waitExit(10_000);
    assert.ok(ended, `still running after 10 s\n${win.output()}`);
    assert.equal(ended.code, 0);
    const elapsed = ended.at - asked;
    // The page's last save took 2.5 s; the close went on when the page said it was done.
    assert.ok(elapsed >= 2500, `the close waited for the page's save (${elapsed} ms)`);
    expectLines(win, ["get_nodes ok", "add_node ok", "close ok null", "event force-save-before-close null", "last_save ok null"]);
    assert.equal(sqlOf(win, "SELECT value FROM settings WHERE key = 'probe_last_save'"), "saved");
    assert.equal(sqlOf(win, "SELECT value FROM settings WHERE key = 'last_opened_book'"), "b-probe");
    assert.equal(sqlOf(win, "SELECT last_cursor_offset FROM books WHERE id = 'b-probe'"), "7");
    assert.equal(sqlOf(win, "SELECT count(*) FROM backup_log WHERE book_id = 'b-probe' AND trigger = 'shutdown'"), "1");
    const backup = sqlOf(win, "SELECT file_path FROM backup_log WHERE book_id = 'b-probe' AND trigger = 'shutdown'");
    assert.ok(statSync(backup).size > 0, `the shutdown backup file exists (${backup})`);
  } finally {
    win.kill();
  }
});

test("with a book open, the application's exit request keeps the loop running and exits 0 after about 3 s", { skip }, async () => {
  const win = startWindow(session, { name: "book-exit", probe: probeScript("book-exit") });
  try {
    await armed(win);
    const asked = Date.now();
    const ended = await win.waitExit(10_000);
    assert.ok(ended, `still running after 10 s\n${win.output()}`);
    assert.equal(ended.code, 0);
    const elapsed = ended.at - asked;
    assert.ok(elapsed >= 2800 && elapsed <= 9000, `exit with a book takes about 3 s (${elapsed} ms)`);
    expectLines(win, ["event force-save-before-close null"]);
    assert.equal(sqlOf(win, "SELECT value FROM settings WHERE key = 'probe_last_save'"), "saved");
    assert.equal(sqlOf(win, "SELECT value FROM settings WHERE key = 'last_opened_book'"), "b-probe");
  } finally {
    win.kill();
  }
});

test("restart ends the process with 0 and starts the program again", { skip }, async () => {
  const win = startWindow(session, { name: "restart", probe: probeScript("restart") });
  try {
    await armed(win);
    const ended = await win.waitExit(10_000);
    assert.ok(ended, "the first run ended");
    assert.equal(ended.code, 0);
    // The second run is a process of its own, found by its window.
    const id = await findWindow(session, "Olvane Ink", 20_000);
    assert.ok(id, "the second run shows its window");
    const second = Number(xdotool(session, "getwindowpid", id));
    assert.ok(second && second !== win.pid, `the second run is another process (${second})`);
    process.kill(second, "SIGINT");
    let alive = true;
    for (let i = 0; i < 200 && alive; i++) {
      await sleep(50);
      try {
        process.kill(second, 0);
      } catch {
        alive = false;
      }
    }
    assert.ok(!alive, "the second run ended");
  } finally {
    win.kill();
  }
});

test("SIGINT tells the page to save and ends the process with 0 after about 2 s", { skip }, async () => {
  const win = startWindow(session, { name: "interrupt", probe: probeScript("interrupt") });
  try {
    await armed(win);
    const asked = Date.now();
    win.kill("SIGINT");
    const ended = await win.waitExit(10_000);
    assert.ok(ended, "the interrupt ended the process");
    assert.equal(ended.code, 0);
    const elapsed = ended.at - asked;
    assert.ok(elapsed >= 1800 && elapsed <= 8000, `interrupt takes about 2 s (${elapsed} ms)`);
    expectLines(win, ["event force-save-before-close null"]);
  } finally {
    win.kill();
  }
});

test("the credential store keeps keys in the keyring, never in the data folder", { skip }, async () => {
  const win = startWindow(session, { name: "secrets", probe: probeScript("secrets") });
  try {
    await armed(win);
    expectLines(win, [
      "secret_set ok null",
      'secret_get ok "sk-probe-1"',
      "secret_delete ok null",
      "secret_get_again ok null",
      'secret_bad_key error string "Invalid credential key"',
    ]);
    assert.ok(await win.waitExit(5000), "the window closed");
    const walk = (dir) =>
      readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
    // The web view's helper processes may still be closing their storage (its -shm and -wal files
    // go away on close), so a file that vanishes between the listing and the read is skipped.
    const readIfPresent = (file) => {
      try {
        return readFileSync(file);
      } catch (e) {
        if (e.code === "ENOENT") return Buffer.alloc(0);
        throw e;
      }
    };
    for (const file of walk(win.data)) assert.ok(!readIfPresent(file).includes("sk-probe-1"), `key found in ${file}`);
  } finally {
    win.kill();
  }
});
