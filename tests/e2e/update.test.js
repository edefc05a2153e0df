// The update banner against the real updater of the harness: a manifest and a signed package
// served on loopback, the package installed into a folder made for the test.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { control, keepScreenshot, withApp } from "./support/harness.js";
import { makeSigningKey, startUpdateServer, storedZip, zipSize } from "./support/updates.js";

const MiB = 1024 * 1024;

/** A package of exactly 3 MiB: the program file and filler data. */
function makePackage() {
  const program = Buffer.from("#!/bin/sh\necho olvane 9.9.9\n");
  const entries = [
    { name: "olvane-ink", data: program, mode: 0o100755 },
    { name: "share/data.bin", data: Buffer.alloc(0) },
  ];
  entries[1].data = randomBytes(3 * MiB - zipSize(entries));
  const pkg = storedZip(entries);
  assert.equal(pkg.length, 3 * MiB);
  return { pkg, program, data: entries[1].data };
}

/** An install folder holding the running version's program file. */
function makeInstallDir() {
  const dir = mkdtempSync(path.join(tmpdir(), "olvane-e2e-install-"));
  writeFileSync(path.join(dir, "olvane-ink"), "#!/bin/sh\necho olvane 1.0.0\n", { mode: 0o755 });
  return dir;
}

async function recordedOps(url) {
  return (await fetch(`${url}/test/ops`)).json();
}

async function useUpdater(url, server, publicKey, installDir, currentVersion = "1.0.0") {
  const res = await control(url, "/test/updater", { endpoint: server.manifestUrl, publicKey, installDir, currentVersion });
  assert.deepEqual(await res.json(), { ok: true, value: null });
}

test("the update banner offers, downloads with progress, installs and restarts", async () => {
  const key = makeSigningKey();
  const installDir = makeInstallDir();
  const { pkg, program, data } = makePackage();
  const server = await startUpdateServer({
    version: "9.9.9",
    notes: "notes",
    date: "2026-01-01T00:00:00Z",
    package: pkg,
    signature: key.sign(pkg),
    holdAt: 1.5 * MiB,
  });
  try {
    await withApp({}, async ({ page, url }) => {
      await useUpdater(url, server, key.publicKey, installDir);
      await page.goto(url);
      await page.waitForSelector(".update-banner", { timeout: 10000 });
      assert.match(await page.textContent(".update-banner .text"), /^🎉 Olvane Ink 9\.9\.9 available$/);
      await keepScreenshot(page, "update-available");

      await page.click(".update-banner .primary");
      await page.waitForSelector(".update-banner.downloading");
      await server.holding;
      // Half of the package has arrived: the banner shows the share and the size so far
      // ("50% 1.5MB" once the last step's event is in; progress is sent at most every 50 ms).
      const shown = await page.waitForFunction(
        () => {
          const m = /^(\d+)% (\d+\.\d)MB$/.exec(document.querySelector(".update-banner .numbers")?.textContent ?? "");
          return m && Number(m[1]) > 0 ? [Number(m[1]), Number(m[2])] : null;
        },
        null,
        { timeout: 10000 },
      );
      const [percent, mb] = await shown.jsonValue();
      assert.ok(percent <= 50 && mb <= 1.5, `${percent}% ${mb}MB before the second half was sent`);
      assert.ok(Math.abs((percent / 100) * 3 - mb) <= 0.1, `${percent}% of 3 MiB is not ${mb}MB`);
      assert.equal(await page.getAttribute(".update-banner .fill", "style"), `width: ${percent}%;`);
      assert.match(readFileSync(path.join(installDir, "olvane-ink"), "utf8"), /1\.0\.0/);
      await keepScreenshot(page, "update-downloading");

      server.release();
      await page.waitForSelector(".update-banner:not(.downloading) .primary", { timeout: 15000 });
      assert.match(await page.textContent(".update-banner .text"), /Download complete/);
      assert.equal(server.downloads(), 1);
      // The verified package is in place, and nothing of the unpacking is left behind.
      assert.deepEqual(readFileSync(path.join(installDir, "olvane-ink")), program);
      assert.deepEqual(readFileSync(path.join(installDir, "share/data.bin")), data);
      assert.deepEqual(readdirSync(installDir).sort(), ["olvane-ink", "share"]);

      await page.click(".update-banner .primary");
      await page.waitForSelector(".update-splash");
      assert.equal(await page.$(".update-banner"), null);
      await page.waitForSelector(".closing-overlay");
      let ops = [];
      for (let i = 0; i < 60 && !ops.some((o) => o.op === "app.restart"); i++) {
        await new Promise((r) => setTimeout(r, 50));
        ops = await recordedOps(url);
      }
      assert.deepEqual(
        ops.map((o) => o.op).filter((op) => op.startsWith("updater.") || op === "app.restart"),
        ["updater.check", "updater.downloadAndInstall", "app.restart"],
      );
    });
  } finally {
    await server.close();
    key.remove();
    rmSync(installDir, { recursive: true, force: true });
  }
});

const badSignatures = [
  {
    what: "a package changed after signing",
    sign: (key, pkg) => key.sign(Buffer.concat([pkg.subarray(0, 100), Buffer.from("x"), pkg.subarray(101)])),
    error: "The update's signature does not match the downloaded package",
  },
  {
    what: "a package signed with another key",
    sign: (_key, pkg, other) => other.sign(pkg),
    error: "The update was signed with a different key than this build trusts",
  },
];

for (const bad of badSignatures) {
  test(`${bad.what} is refused: the banner returns to the offer and nothing is installed`, async () => {
    const key = makeSigningKey();
    const other = makeSigningKey();
    const installDir = makeInstallDir();
    const before = readFileSync(path.join(installDir, "olvane-ink"));
    const { pkg } = makePackage();
    const server = await startUpdateServer({ version: "9.9.9", package: pkg, signature: bad.sign(key, pkg, other) });
    try {
      await withApp({}, async ({ page, url }) => {
        await useUpdater(url, server, key.publicKey, installDir);
        await page.goto(url);
        await page.waitForSelector(".update-banner", { timeout: 10000 });
        const answer = page.waitForResponse((r) => r.url().endsWith("/op/updater.downloadAndInstall"), { timeout: 15000 });
        await page.click(".update-banner .primary");
        assert.deepEqual(await (await answer).json(), { ok: false, error: bad.error });
        assert.equal(server.downloads(), 1);

        await page.waitForSelector(".update-banner:not(.downloading) .dismiss");
        assert.match(await page.textContent(".update-banner .text"), /^🎉 Olvane Ink 9\.9\.9 available$/);
        assert.deepEqual(readFileSync(path.join(installDir, "olvane-ink")), before);
        assert.deepEqual(readdirSync(installDir), ["olvane-ink"]);
        assert.ok(!(await recordedOps(url)).some((o) => o.op === "app.restart"));

        await page.click(".update-banner .dismiss");
        await page.waitForSelector(".update-banner", { state: "detached" });
      });
    } finally {
      await server.close();
      key.remove();
      other.remove();
      rmSync(installDir, { recursive: true, force: true });
    }
  });
}

test("no banner when the manifest offers nothing newer than the running version", async () => {
  const key = makeSigningKey();
  const installDir = makeInstallDir();
  const { pkg } = makePackage();
  const server = await startUpdateServer({ version: "1.0.0", package: pkg, signature: key.sign(pkg) });
  try {
    await withApp({}, async ({ page, url }) => {
      await useUpdater(url, server, key.publicKey, installDir, "1.0.0");
      const answer = page.waitForResponse((r) => r.url().endsWith("/op/updater.check"), { timeout: 15000 });
      await page.goto(url);
      assert.deepEqual(await (await answer).json(), { ok: true, value: null });
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(await page.$(".update-banner"), null);
      assert.equal(server.downloads(), 0);
    });
  } finally {
    await server.close();
    key.remove();
    rmSync(installDir, { recursive: true, force: true });
  }
});
