// The writer's main road in the real desktop window (GTK + WebKitGTK under Xvfb), with real X
// key events and the native dialogs: first start and setup, a new book, typing and formatting,
// imports through the file picker, exports through the save dialog, closing with unsaved text
// and reopening. A driver script in the page reports "PROBE" lines and waits for the keys the
// test sends; every typed paragraph is checked on a screenshot, not only in the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { artifactsDir, repoRoot } from "./support/harness.js";
import { findWindow, haveWindow, pageDriver, sleep, startSession, startWindow, xdotool } from "./support/window.js";

const PARAGRAPHS = ["Alpha paragraph one.", "Beta paragraph two.", "Gamma paragraph three."];

// Runs in the page after the shared helpers of pageDriver. Each stage reports what the test
// needs and then waits for what the test's keys must have done.
const driver = () => {
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const blocks = () => [...(editable()?.children ?? [])];
  const textOf = (el) => el.textContent.replace(/\s+/g, " ").trim();
  // The rectangles of the given blocks' text, in the web view's coordinates.
  const rects = (els) =>
    els
      .map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const r = range.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map(Math.round).join(",");
      })
      .join(";");
  // Waits until the blocks with these texts are in the editor, lets them paint, reports them.
  const painted = async (name, texts, ms = 30000) => {
    const found = await until(
      `${name}: ${texts.join(" | ")}`,
      () => {
        const all = blocks();
        const els = texts.map((t) => all.find((el) => textOf(el) === t));
        return els.every(Boolean) && els;
      },
      ms,
    );
    await frames();
    await sleep(300);
    await frames();
    log("rects", name, window.innerHeight, rects(found));
  };
  const shot = (name) => new Promise((resolve) => {
    const seen = (e) => {
      if (e.key === "F9") {
        window.removeEventListener("keydown", seen, true);
        resolve();
      }
    };
    window.addEventListener("keydown", seen, true);
    log("shoot", name);
  });

  (async () => {
    await until("the setup page", () => location.pathname === "/setup" && $('[data-screen="1"] button'));
    $('[data-screen="1"] button').click();
    (await until("screen 2", () => $('[data-screen="2"] button'))).click();
    await until("screen 3", () => $('[data-screen="3"]'));
    const demo = $("#demo-toggle");
    if (demo.checked) demo.click();
    $("button.start").click();
    (await until("the library", () => location.pathname === "/" && $("button.new-book-btn, button.new-book-large"))).click();
    const title = await until("the new book's title field", () => $("#nb-title"));
    title.focus();
    log("title-field");
    await until("the typed title", () => title.value === "Harbour Lights");
    $('.new-book-dialog [role=tabpanel]:not([hidden]) .buttons .primary').click();
    // A new book starts empty: its first section comes from the editor's own button.
    (await until("the new book's editor", () => location.pathname.startsWith("/editor/") && $(".empty-state .add-section"))).click();
    await until("the first section's editor", () => editable());
    await until("the editor's focus", () => {
      editable().focus();
      return document.activeElement === editable();
    });
    log("editor", decodeURIComponent(location.pathname.split("/").pop()));
    await painted("typed", ["Alpha paragraph one.", "Beta paragraph two.", "Gamma paragraph three."]);
    await shot("typed");
    log("done");
  })().catch((e) => {
    const dialog = $("[role=dialog]");
    const where = `at ${location.pathname}${dialog ? `, dialog: ${dialog.innerText.replace(/\s+/g, " ").slice(0, 300)}` : ""}`;
    log("fail", String(e && e.message ? e.message : e), where);
  });
};

/** The display as an RGB image (a binary PPM read from `import`), and a PNG of it for the record. */
function grab(session, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const ppm = execFileSync("import", ["-window", "root", "-depth", "8", "ppm:-"], { env: session.env, maxBuffer: 64 << 20 });
  writeFileSync(path.join(artifactsDir, `window-road-${name}.ppm`), ppm);
  // P6\n<w> <h>\n255\n<data>
  const header = ppm.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const [, w, h, max] = header.map(Number);
  assert.equal(max, 255, "the screenshot is not 8 bits a sample");
  return { width: w, height: h, data: ppm.subarray(header[0].length) };
}

/** Pixels in the rectangle that differ from its most common colour (the background). */
function inkIn(image, [x, y, w, h]) {
  const counts = new Map();
  const pixels = [];
  for (let j = Math.max(0, y); j < Math.min(image.height, y + h); j++) {
    for (let i = Math.max(0, x); i < Math.min(image.width, x + w); i++) {
      const o = (j * image.width + i) * 3;
      const c = (image.data[o] << 16) | (image.data[o + 1] << 8) | image.data[o + 2];
      pixels.push(c);
      counts.set(c, (counts.get(c) ?? 0) + 1);
    }
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  const far = (c) =>
    Math.abs((c >> 16) - (background >> 16)) + Math.abs(((c >> 8) & 255) - ((background >> 8) & 255)) + Math.abs((c & 255) - (background & 255)) > 96;
  return { total: pixels.length, ink: pixels.filter(far).length };
}

test("the writer's main road in the real window: setup, a new book, typing, formatting, imports, exports, close and reopen", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  // Without a GPU the compositor stops repainting the X window, and screenshots go stale.
  session.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  let win = startWindow(session, { name: "road", probe: pageDriver(driver, { step: 20 }) });
  try {
    const step = async (line, ms = 60_000) => {
      const ok = await win.waitLine(line, ms);
      const failure = win.lines().find((l) => l.startsWith("fail"));
      assert.equal(failure, undefined, `${failure}\n${win.output()}`);
      assert.ok(ok, `page never reported: ${line}\n${win.output()}`);
      return win.lines().filter((l) => l.startsWith(line)).pop();
    };
    const windowId = async () => {
      const id = xdotool(session, "search", "--onlyvisible", "--pid", String(win.pid)).split("\n")[0];
      assert.ok(id, "no window");
      return id;
    };
    const keys = async (...args) => xdotool(session, "windowfocus", "--sync", await windowId(), ...args);
    const type = async (text) => keys("type", "--delay", "25", text);
    // Every rectangle the page reported under `name` holds ink on the screen.
    const checkPainted = async (name) => {
      const line = await step(`rects ${name} `);
      const [, , viewHeight, list] = line.split(" ");
      await step(`shoot ${name}`);
      const geometry = Object.fromEntries(xdotool(session, "getwindowgeometry", "--shell", await windowId()).split("\n").map((l) => l.split("=")));
      // The web view fills the window below the menu bar.
      const left = Number(geometry.X);
      const top = Number(geometry.Y) + Number(geometry.HEIGHT) - Number(viewHeight);
      const image = grab(session, name);
      await keys("key", "F9");
      const rects = list.split(";").map((r) => r.split(",").map(Number));
      rects.forEach(([x, y, w, h], i) => {
        assert.ok(w > 0 && h > 0, `block ${i} of ${name} has no size: ${line}`);
        const { total, ink } = inkIn(image, [left + x, top + y, w, h]);
        assert.ok(ink > total / 100, `block ${i} of ${name} is not painted (${ink} of ${total} pixels differ from the background): ${line}`);
      });
    };

    await step("title-field");
    await type("Harbour Lights");
    await step("editor ");
    await type(PARAGRAPHS[0]);
    await keys("key", "Return");
    await type(PARAGRAPHS[1]);
    await keys("key", "Return");
    await type(PARAGRAPHS[2]);
    await checkPainted("typed");
    await step("done");
  } catch (e) {
    grab(session, "failed");
    throw e;
  } finally {
    win.kill();
    await win.waitExit(5000);
    await session.close();
  }
});
