// Starts the loopback harness on a fresh data folder and a free port, and a fresh
// headless chromium profile, for one test.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");
export const buildDir = path.resolve(repoRoot, process.env.OLVANE_BUILD_DIR ?? "build");
export const uiDir = path.resolve(repoRoot, "ui/build");
export const artifactsDir = path.join(buildDir, "test-artifacts", "e2e");

export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The harness's environment: the system language is English unless a test sets it. */
function harnessEnv(extra) {
  const env = { ...process.env };
  for (const name of ["LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"]) delete env[name];
  env.LANG = "C.UTF-8";
  return { ...env, ...extra };
}

/** Starts olvane-harness; resolves to {url, dataDir, stop()} once it prints its address. */
export async function startHarness({ dataDir, env = {} } = {}) {
  const dir = dataDir ?? mkdtempSync(path.join(tmpdir(), "olvane-e2e-data-"));
  const binary = process.env.OLVANE_HARNESS ?? path.join(buildDir, "olvane-harness");
  const child = spawn(binary, ["--data-dir", dir, "--port", "0", "--ui-dir", uiDir], {
    stdio: ["ignore", "pipe", "pipe"],
    env: harnessEnv(env),
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`harness did not start: ${stderr}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("http://"));
      if (line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`harness exited with ${code}: ${stderr}`));
    });
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (child.exitCode === null) child.kill("SIGKILL");
    }
    if (!dataDir) rmSync(dir, { recursive: true, force: true });
  };
  await waitForDatabase(url);
  return { url, dataDir: dir, stop, stderr: () => stderr };
}

/** A fresh persistent chromium profile; `locale` sets the browser's language. */
export async function launchBrowser({ locale, extraHTTPHeaders } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), "olvane-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.OLVANE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1400, height: 900 },
    locale,
    extraHTTPHeaders,
  });
  // The tests run in parallel workers beside the native suites, on machines shared with other
  // work: a step may take longer than playwright's 30 s default without anything being wrong.
  // The limit is there to end a hang, not to time the page.
  context.setDefaultTimeout(90_000);
  context.setDefaultNavigationTimeout(90_000);
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

/** Waits until the core has opened its database. */
async function waitForDatabase(url) {
  for (let i = 0; i < 150; i++) {
    try {
      if ((await ipc(url, "is_db_ready")) === true) return;
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the harness did not open its database");
}

/** Calls a command through the harness, as the page would. */
export async function ipc(url, command, args) {
  const res = await fetch(`${url}/ipc/${command}`, { method: "POST", body: args === undefined ? "" : JSON.stringify(args) });
  const reply = await res.json();
  if (!reply.ok) throw new Error(reply.error);
  return reply.value;
}

/** Posts to a harness test control. */
export async function control(url, pathName, body) {
  const res = await fetch(`${url}${pathName}`, { method: "POST", body: body === undefined ? "" : JSON.stringify(body) });
  return res;
}

/** Keeps a screenshot of the page among the test artifacts. */
export async function keepScreenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`) });
}

/** One harness and one browser for a test; always cleaned up. */
export async function withApp(options, body) {
  const harness = await startHarness(options);
  // Plain bodies: the harness would otherwise compress every file on the fly.
  const browser = await launchBrowser({ extraHTTPHeaders: { "Accept-Encoding": "identity" }, ...options });
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const consoleLines = [];
    page.on("console", (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on("pageerror", (e) => consoleLines.push(`pageerror: ${e.message}`));
    return await body({ page, harness, url: harness.url, context: browser.context, consoleLines });
  } finally {
    await browser.close();
    await harness.stop();
  }
}
