// Signed update packages for the browser tests: a minisign key made with Debian's minisign for
// the test, ZIP packages written here, and a loopback server for the manifest and the package
// that can hold a download half way until the test lets it go on.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";

function minisign(args) {
  const run = spawnSync("minisign", args, { encoding: "utf8" });
  if (run.error) throw new Error(`minisign could not run: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`minisign ${args[0]} failed: ${run.stderr}`);
}

/** A minisign key pair without a password, in a folder of its own; `remove()` deletes it. */
export function makeSigningKey() {
  const dir = mkdtempSync(path.join(tmpdir(), "olvane-e2e-key-"));
  const secret = path.join(dir, "update.key");
  const pub = path.join(dir, "update.pub");
  minisign(["-G", "-W", "-f", "-p", pub, "-s", secret]);
  let n = 0;
  return {
    /** The public key as a build carries it: base64 of the public-key file. */
    publicKey: Buffer.from(readFileSync(pub)).toString("base64"),
    /** The signature of `data` as a manifest carries it: base64 of the .minisig file. */
    sign(data) {
      const file = path.join(dir, `package-${n++}`);
      writeFileSync(file, data);
      minisign(["-S", "-s", secret, "-m", file, "-x", `${file}.minisig`]);
      return Buffer.from(readFileSync(`${file}.minisig`)).toString("base64");
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const LOCAL = 30;
const CENTRAL = 46;
const END = 22;

/** The size of the stored (uncompressed) ZIP archive of `entries` ({name, data}). */
export function zipSize(entries) {
  return entries.reduce((n, e) => n + LOCAL + CENTRAL + 2 * Buffer.byteLength(e.name) + e.data.length, END);
}

/** A ZIP archive of `entries` ({name, data: Buffer, mode?}) with every file stored as it is. */
export function storedZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const crc = crc32(e.data);
    const local = Buffer.alloc(LOCAL);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4); // version needed
    local.writeUInt16LE(0x0800, 6); // names in UTF-8
    local.writeUInt16LE(0, 8); // stored
    local.writeUInt16LE(0, 10); // time
    local.writeUInt16LE(0x21, 12); // 1980-01-01
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(e.data.length, 18);
    local.writeUInt32LE(e.data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, e.data);

    const central = Buffer.alloc(CENTRAL);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4); // made on Unix
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt16LE(0, 12);
    central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(e.data.length, 20);
    central.writeUInt32LE(e.data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(((e.mode ?? 0o100644) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);
    offset += LOCAL + name.length + e.data.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(END);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

/**
 * Serves "/latest.json" and the package "/pkg/olvane.zip" on 127.0.0.1. With `holdAt` the
 * package is sent in steps of 256 KiB up to that many bytes, then waits for `release()`.
 */
export async function startUpdateServer({ version, notes = "", date, package: pkg, signature, holdAt }) {
  let release;
  const held = new Promise((r) => (release = r));
  let downloads = 0;
  let reachedHold;
  const holding = new Promise((r) => (reachedHold = r));
  const server = createServer(async (req, res) => {
    if (req.url === "/latest.json") {
      const manifest = { version, notes, url: `${origin}/pkg/olvane.zip`, signature };
      if (date) manifest.pub_date = date;
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(manifest));
      return;
    }
    if (req.url !== "/pkg/olvane.zip") {
      res.writeHead(404);
      res.end();
      return;
    }
    downloads++;
    res.writeHead(200, { "Content-Type": "application/zip", "Content-Length": pkg.length });
    let sent = 0;
    if (holdAt) {
      // Steps far enough apart that each one reaches the page as its own progress event.
      const step = 256 * 1024;
      while (sent < holdAt) {
        const next = Math.min(holdAt, sent + step);
        res.write(pkg.subarray(sent, next));
        sent = next;
        await new Promise((r) => setTimeout(r, 200));
      }
      reachedHold();
      await held;
    }
    res.end(pkg.subarray(sent));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    manifestUrl: `${origin}/latest.json`,
    downloads: () => downloads,
    /** Resolves once a held download has sent everything up to `holdAt`. */
    holding,
    release,
    async close() {
      release();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}
