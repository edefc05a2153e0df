// library_500_books_all_cards_ms: from navigation start to the frame in which all 500 book cards
// of the library are on screen, median over RUNS page loads in headless chromium against the
// harness. 100 of the books have a front cover (read in the background, not waited for).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { control, ipc, launchBrowser, startHarness } from "../../tests/e2e/support/harness.js";

const BOOKS = 500;
const COVERS = 100;
const runs = Number(process.env.RUNS ?? 15);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// A 300 × 450 PNG cover of about 30 KB, written once and picked for every covered book.
function coverPng(file) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const w = 300;
  const h = 450;
  const rows = [];
  let seed = 7;
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const noise = seed % 24;
      row[1 + x * 3] = 40 + ((y * 180) / h + noise) | 0;
      row[2 + x * 3] = 60 + noise;
      row[3 + x * 3] = 110 + ((x * 100) / w) | 0;
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  writeFileSync(
    file,
    Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]),
  );
  return file;
}

// Marks the frame after the last of the cards appeared.
const allCardsProbe = (count) => {
  const done = () => document.querySelectorAll(".book-card").length >= count;
  const observer = new MutationObserver(() => {
    if (!done()) return;
    observer.disconnect();
    requestAnimationFrame(() => (window.__allCardsMs = performance.now()));
  });
  document.addEventListener("DOMContentLoaded", () => observer.observe(document.body, { childList: true, subtree: true }));
};

const scratch = mkdtempSync(path.join(tmpdir(), "olvane-bench-library-"));
const harness = await startHarness();
try {
  const { url } = harness;
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  const cover = coverPng(path.join(scratch, "cover.png"));
  await control(url, "/test/pick", { path: cover });
  const start = Date.now() - BOOKS * 60_000;
  for (let i = 0; i < BOOKS; i++) {
    const id = `bench-${String(i).padStart(3, "0")}`;
    await ipc(url, "create_book", {
      id,
      title: `Benchmark Book ${i + 1}`,
      author: i % 3 ? "A. Writer" : "",
      now: new Date(start + i * 60_000).toISOString(),
      coverColor: "#c8a96e",
      wordGoal: i % 2 ? 50_000 : null,
      dailyWordGoal: null,
    });
    if (i % (BOOKS / COVERS) === 0) await ipc(url, "save_cover_image", { bookId: id, side: "front", path: cover });
  }
  // The guide book of a new database makes one more card.
  const expected = (await ipc(url, "get_books")).length;

  const browser = await launchBrowser();
  try {
    const times = [];
    for (let i = 0; i < runs; i++) {
      // A new page is a new session, so the library starts from its first step each time.
      const page = await browser.context.newPage();
      await page.addInitScript(allCardsProbe, expected);
      await page.goto(`${url}/`, { waitUntil: "commit" });
      await page.waitForFunction(() => typeof window.__allCardsMs === "number", null, { timeout: 60_000 });
      times.push(await page.evaluate(() => window.__allCardsMs));
      await page.close();
    }
    if (process.env.VERBOSE) console.log(times.map((t) => t.toFixed(0)).join(" "));
    console.log(
      `library_500_books_all_cards_ms  ${median(times).toFixed(1)}   (median of ${runs}, min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)}; ${expected} cards, ${COVERS} covers)`,
    );
    console.log(`library_500_books_goal_1000ms   ${median(times) <= 1000 ? "met" : "missed"}`);
  } finally {
    await browser.close();
  }
} finally {
  await harness.stop();
  rmSync(scratch, { recursive: true, force: true });
}
