// Interface benchmarks against the harness:
//  - ui_start_route_brotli_kb: JavaScript and CSS the start route loads, each file compressed
//    with brotli (quality 11), fonts excluded. Goal: under 250 KB.
//  - ui_first_frame_ms: navigation start to the first painted frame of the root layout in
//    headless chromium, median over RUNS fresh page loads.
import { brotliCompressSync, constants } from "node:zlib";
import { launchBrowser, startHarness } from "../support/harness.js";

const runs = Number(process.env.RUNS ?? 15);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Records when the root layout's first element shows and the frame after it is painted.
const firstFrameProbe = () => {
  const seen = () => document.querySelector("main, .lock-screen");
  const mark = () =>
    requestAnimationFrame(() => {
      window.__firstFrameMs = performance.now();
    });
  const observer = new MutationObserver(() => {
    if (seen()) {
      observer.disconnect();
      mark();
    }
  });
  document.addEventListener("DOMContentLoaded", () => (seen() ? mark() : observer.observe(document.body, { childList: true, subtree: true })));
};

// The shell serves its embedded files decompressed; ask the harness for plain bodies too, so
// that its on-the-fly compression does not count. Each run gets a fresh harness and profile.
const plain = { extraHTTPHeaders: { "Accept-Encoding": "identity" } };
const times = [];
const bodies = new Map();
for (let i = 0; i < runs; i++) {
  const harness = await startHarness();
  const browser = await launchBrowser(plain);
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    if (i === 0) {
      page.on("response", async (res) => {
        const url = new URL(res.url());
        if (!/\.(js|css)$/.test(url.pathname)) return;
        try {
          bodies.set(url.pathname, await res.body());
        } catch {
          // A response without a body (redirect) carries nothing to count.
        }
      });
    }
    await page.addInitScript(firstFrameProbe);
    await page.goto(`${harness.url}/`, { waitUntil: "load" });
    await page.waitForFunction(() => typeof window.__firstFrameMs === "number", null, { timeout: 15000 });
    times.push(await page.evaluate(() => window.__firstFrameMs));
    if (i === 0) await page.waitForLoadState("networkidle").catch(() => {});
  } finally {
    await browser.close();
    await harness.stop();
  }
}

let raw = 0;
let compressed = 0;
for (const body of bodies.values()) {
  raw += body.length;
  compressed += brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}
console.log(`ui_start_route_files            ${bodies.size}`);
console.log(`ui_start_route_raw_kb           ${(raw / 1024).toFixed(1)}`);
console.log(`ui_start_route_brotli_kb        ${(compressed / 1024).toFixed(1)}   (goal: under 250)`);
if (process.env.VERBOSE) console.log(times.map((t) => t.toFixed(0)).join(" "));
console.log(`ui_first_frame_ms               ${median(times).toFixed(1)}   (median of ${runs}, min ${Math.min(...times).toFixed(1)}, max ${Math.max(...times).toFixed(1)})`);
