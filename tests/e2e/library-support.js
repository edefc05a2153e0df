// Helpers shared by the library and setup browser tests.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { ipc, control, keepScreenshot } from "./support/harness.js";

/** Keeps a screenshot once the fonts are in and dialogs have finished fading in. */
export async function keepSettledScreenshot(page, name) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    // A spinner runs for ever: only the animations that end are waited for.
    const ending = document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime));
    await Promise.all(ending.map((a) => a.finished.catch(() => null)));
  });
  await keepScreenshot(page, name);
}

/** Waits until the root layout is up and no lock screen covers the page. */
export async function ready(page) {
  await page.waitForSelector("main");
  await page.waitForFunction(() => !document.querySelector(".lock-screen"), null, { timeout: 15000 });
}

/** Marks first-run setup as done, so "/" shows the library. */
export async function setupDone(url) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
}

/** Opens the library and waits until it has left its loading state. */
export async function openLibrary(page, url) {
  await page.goto(url);
  await ready(page);
  await page.waitForSelector('main.library:not([data-phase="loading"])', { timeout: 15000 });
}

export const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();

/** Creates a book through the core; `updatedMinutesAgo` backdates its last edit. */
export async function makeBook(url, { id, title, author = "", wordGoal = null, updatedMinutesAgo = 0, coverColor = "#c8a96e" }) {
  await ipc(url, "create_book", {
    id,
    title,
    author,
    now: minutesAgo(updatedMinutesAgo),
    coverColor,
    wordGoal,
    dailyWordGoal: null,
  });
  return id;
}

/** Gives a book one section holding `count` words, as the editor would save it. */
export async function addWords(url, bookId, count) {
  const now = new Date().toISOString();
  const nodeId = `${bookId}-words`;
  await ipc(url, "add_node", { id: nodeId, nodeType: "section", title: "Draft", parentId: null, position: 0, bookId, now, subtype: null });
  await ipc(url, "save_content", { nodeId, content: `<p>${"word ".repeat(Math.min(count, 50)).trim()}</p>`, wordCount: count, now, today: now.slice(0, 10) });
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

/** Writes a small PNG: a vertical gradient between two colours, with a light band (a cover). */
export function writeCoverPng(path, [r1, g1, b1], [r2, g2, b2], width = 88, height = 128) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const f = y / (height - 1);
    const band = y > height * 0.3 && y < height * 0.42;
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const mix = (a, b) => Math.round(a + (b - a) * f);
      const px = band ? [240, 232, 214] : [mix(r1, r2), mix(g1, g2), mix(b1, b2)];
      px.forEach((v, i) => (row[1 + x * 3 + i] = v));
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  writeFileSync(path, png);
  return path;
}

/** Gives a book a front cover, as if the user had picked the file. */
export async function setCover(url, bookId, file) {
  await control(url, "/test/pick", { path: file });
  return ipc(url, "save_cover_image", { bookId, side: "front", path: file });
}

/** Records every command the page calls, in order. */
export function recordCommands(page) {
  const calls = [];
  page.on("request", (request) => {
    const u = new URL(request.url());
    if (!u.pathname.startsWith("/ipc/")) return;
    let args = null;
    try {
      args = JSON.parse(request.postData() || "null");
    } catch {
      args = request.postData();
    }
    calls.push({ name: decodeURIComponent(u.pathname.slice(5)), args });
  });
  return { calls, of: (name) => calls.filter((c) => c.name === name).map((c) => c.args) };
}

/** Answers a command from the test, `times` times (then the core answers again). */
export async function failCommand(page, name, error, times = 1) {
  let left = times;
  const handler = async (route) => {
    if (left <= 0) return route.continue();
    left -= 1;
    await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error }) });
  };
  await page.route(`**/ipc/${name}`, handler);
  return () => page.unroute(`**/ipc/${name}`, handler);
}

/** Waits until every card shows its word count (counts arrive after the cards). */
export async function waitForCounts(page) {
  await page.waitForFunction(() => {
    const cards = document.querySelectorAll(".book-card");
    return cards.length > 0 && [...cards].every((c) => c.querySelector(".words"));
  });
}

export const cardTitles = (page) => page.$$eval(".book-card .title", (els) => els.map((e) => e.textContent.trim()));
