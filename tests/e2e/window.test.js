// The same interface build in the real desktop window (GTK + WebKitGTK) under Xvfb.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir } from "./support/harness.js";
import { findWindow, haveWindow, screenshot, sleep, spawnInSession, startSession, windowBin } from "./support/window.js";

function setting(db, key) {
  try {
    // Before its first migration the file has no settings table yet: not an error to show.
    const out = execFileSync("sqlite3", ["-readonly", db, `SELECT value FROM settings WHERE key = '${key}'`], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    return out.trim() || null;
  } catch {
    return null;
  }
}

test("the interface starts in the real window", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  // The program finds its data folder itself, under the session's XDG_DATA_HOME.
  const session = await startSession({ screen: "1400x900x24" });
  let appProcess;
  try {
    appProcess = spawnInSession(session, windowBin, [], { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    appProcess.stderr.on("data", (d) => (stderr += d));
    const exited = new Promise((r) => appProcess.once("exit", (code, signal) => r({ code, signal })));

    // A fresh database gets the running version from the interface's start-up (shell version
    // operation, then get_setting and save_setting through the page bridge).
    const db = path.join(session.env.XDG_DATA_HOME, "olvane-ink", "olvane-ink.db");
    let seen = null;
    for (const end = Date.now() + 30_000; !seen && Date.now() < end && appProcess.exitCode === null; ) {
      await sleep(100);
      if (existsSync(db)) seen = setting(db, "last_seen_version");
    }
    assert.ok(seen, `the interface did not finish its start-up in the window:\n${stderr}`);

    assert.ok(await findWindow(session, "Olvane Ink"), "the window is on screen");
    mkdirSync(artifactsDir, { recursive: true });
    // A missing screenshot tool does not fail the start-up check.
    screenshot(session, path.join(artifactsDir, "window-library.png"));

    appProcess.kill("SIGINT");
    const outcome = await Promise.race([exited, sleep(10000).then(() => ({ code: "timeout" }))]);
    assert.equal(outcome.code, 0, `exit: ${JSON.stringify(outcome)}\n${stderr}`);
  } finally {
    if (appProcess && appProcess.exitCode === null) appProcess.kill("SIGKILL");
    await session.close();
  }
});
