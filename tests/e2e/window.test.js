// The same interface build in the real desktop window (GTK + WebKitGTK) under Xvfb.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { artifactsDir, buildDir } from "./support/harness.js";

const app = path.join(buildDir, "olvane-ink");
const haveWindow = existsSync(app) && existsSync("/usr/bin/Xvfb");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function setting(db, key) {
  try {
    const out = execFileSync("sqlite3", ["-readonly", db, `SELECT value FROM settings WHERE key = '${key}'`], { encoding: "utf8" });
    return out.trim() || null;
  } catch {
    return null;
  }
}

test("the interface starts in the real window", { skip: !haveWindow && "olvane-ink or Xvfb is not built here" }, async () => {
  const display = `:${90 + Math.floor(Math.random() * 100)}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
  const data = mkdtempSync(path.join(tmpdir(), "olvane-window-"));
  let appProcess;
  try {
    await sleep(500);
    appProcess = spawn(app, [], {
      env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: data, LANG: "C.UTF-8", LANGUAGE: "", LC_ALL: "" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    appProcess.stderr.on("data", (d) => (stderr += d));
    const exited = new Promise((r) => appProcess.once("exit", (code, signal) => r({ code, signal })));

    // A fresh database gets the running version from the interface's start-up (shell version
    // operation, then get_setting and save_setting through the page bridge).
    const db = path.join(data, "olvane-ink", "olvane-ink.db");
    let seen = null;
    for (let i = 0; i < 150 && !seen; i++) {
      await sleep(200);
      if (appProcess.exitCode !== null) break;
      if (existsSync(db)) seen = setting(db, "last_seen_version");
    }
    assert.ok(seen, `the interface did not finish its start-up in the window:\n${stderr}`);

    await sleep(1000);
    mkdirSync(artifactsDir, { recursive: true });
    try {
      execFileSync("import", ["-display", display, "-window", "root", path.join(artifactsDir, "window-library.png")]);
    } catch {
      // A missing screenshot tool does not fail the start-up check.
    }

    appProcess.kill("SIGINT");
    const outcome = await Promise.race([exited, sleep(10000).then(() => ({ code: "timeout" }))]);
    assert.equal(outcome.code, 0, `exit: ${JSON.stringify(outcome)}\n${stderr}`);
  } finally {
    if (appProcess && appProcess.exitCode === null) appProcess.kill("SIGKILL");
    xvfb.kill("SIGTERM");
    rmSync(data, { recursive: true, force: true });
  }
});
