// The frame's labels in the real desktop window, in each of the eight languages, at the default
// 1400 px window and at 900 px: every label of the header, the two side panels' tabs, the status
// bar and the export dialog's summary is on one line, shown whole, inside its bar and clear of its
// neighbours, measured from the boxes the engine laid out; a picture of each is kept.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir } from "./support/harness.js";
import { findWindow, haveWindow, pageDriver, screenshot, startSession, startWindow, xdotool } from "./support/window.js";

const languages = ["en", "de", "fr", "es", "it", "pl", "pt-BR", "tr"];

// Runs in the page after the shared helpers of pageDriver, once on every load: the page reloads
// for each language, and the driver's place is kept in session storage.
const driver = () => {
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const state = JSON.parse(sessionStorage.getItem("labels-driver") ?? "null");
  const slow = 150000;

  // Each label: its text, box, and what is wrong with it.
  const measure = (selector) => {
    const out = [];
    const bars = new Map();
    for (const el of document.querySelectorAll(selector)) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || el.closest("[inert]") || !el.textContent.trim()) continue;
      const bar = el.closest("header, .sidebar-head, .right-tabs, .status-bar, .preview");
      const b = bar.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
      const problems = [];
      if (el.scrollWidth > el.clientWidth + 1) problems.push("cut");
      if (tops.size > 1) problems.push("wraps");
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5 || r.bottom > innerHeight + 0.5) problems.push("outside");
      // The right panel's tabs and tools share one row.
      if (bar.matches(".right-tabs")) {
        const first = [...bar.children].find((c) => c.getBoundingClientRect().width > 0);
        if (first && Math.abs(first.getBoundingClientRect().top - r.top) > 2) problems.push("second row");
      }
      const item = { text: el.textContent.trim().replace(/\s+/g, " "), tag: el.tagName, box: [r.left, r.top, r.right, r.bottom].map(Math.round), problems };
      if (!bars.has(bar)) bars.set(bar, []);
      for (const other of bars.get(bar)) {
        const w = Math.min(r.right, other.r.right) - Math.max(r.left, other.r.left);
        const h = Math.min(r.bottom, other.r.bottom) - Math.max(r.top, other.r.top);
        if (w > 0.5 && h > 0.5) problems.push(`overlaps "${other.item.text}"`);
      }
      bars.get(bar).push({ r, item });
      out.push(item);
    }
    return out;
  };
  const frame = "header button, .sidebar-head > button, .right-tabs > button, .status-bar .mode, .status-bar .words, .status-bar .save-state, .status-bar .pomodoro > *, .status-bar .backup-btn";
  const report = async (language, width) => {
    await painted();
    const labels = measure(frame);
    // Folded side panels (a narrow window) are measured as the writer opens them.
    for (const side of ["left", "right"]) {
      const toggle = $(`.fold-toggle.${side}`);
      if (!toggle) continue;
      toggle.click();
      await until(`the ${side} panel`, () => !$(side === "left" ? ".sidebar-left" : ".sidebar-right").inert, 10000);
      await painted();
      labels.push(...measure(side === "left" ? ".sidebar-head > button" : ".right-tabs > button"));
      toggle.click();
      await painted();
    }
    log("labels", language, width, JSON.stringify(labels));
  };

  (async () => {
    if (!state) {
      await setUpWithGuide(slow);
      // A local model counts as a configured assistant: the Assist mode and the chat tab show.
      await invoke("save_setting", { key: "ai_enabled", value: "true" });
      await invoke("save_setting", { key: "ollama_model", value: "llama3" });
      (await until("the demo book", () => location.pathname === "/" && $(".book-card .open-btn"), slow)).click();
      await until("the editor", () => location.pathname.startsWith("/editor/") && editable(), slow);
      sessionStorage.setItem("labels-driver", JSON.stringify({ i: 0 }));
      localStorage.setItem("user_language", LANGUAGES[0]);
      location.reload();
      return;
    }
    const language = LANGUAGES[state.i];
    await until("the editor", () => location.pathname.startsWith("/editor/") && editable(), slow);
    await until("the language", () => document.documentElement.lang === language, slow);
    await until("the assist mode", () => $(".right-tabs > button.tab:not(:disabled)") && $(".right-tabs > button.tab").textContent.trim() !== "", slow);
    await document.fonts.ready;

    await until("the full width", () => innerWidth >= 1300, slow);
    await report(language, 1400);
    // The export dialog's summary: each name stays clear of its value.
    [...document.querySelectorAll("header .header-btn")].at(-2).click();
    await until("the export summary", () => $(".export-dialog .preview-row"), slow);
    await painted();
    log("summary", language, JSON.stringify(measure(".export-dialog .preview dt, .export-dialog .preview dd")));
    if (language === "en") {
      // The preset's list box in the dark theme, as the engine draws it: the test looks at it.
      const theme = document.documentElement.getAttribute("data-theme");
      document.documentElement.setAttribute("data-theme", "dark");
      await painted();
      const r = $(".export-dialog .preset-select").getBoundingClientRect();
      let looked = false;
      window.addEventListener("keydown", (e) => e.key === "F9" && (looked = true));
      log("select", [r.left, r.top, r.width, r.height].map(Math.round).join(" "), innerHeight);
      await until("the test's look at the list box", () => looked, slow);
      document.documentElement.setAttribute("data-theme", theme);
    }
    $(".export-dialog .modal-close").click();
    await until("the export dialog closed", () => !$(".export-dialog"), slow);
    log("shot", language, 1400);

    await until("the narrow window", () => innerWidth < 1000, slow);
    await report(language, 900);
    log("shot", language, 900);
    if (state.i + 1 < LANGUAGES.length) {
      await until("the full width again", () => innerWidth >= 1300, slow);
      sessionStorage.setItem("labels-driver", JSON.stringify({ i: state.i + 1 }));
      localStorage.setItem("user_language", LANGUAGES[state.i + 1]);
      location.reload();
      return;
    }
    // The smallest window: the status bar stays one line, whole, inside the window, and every
    // button of the header stays inside it too.
    await until("the smallest window", () => innerWidth < 700, slow);
    await painted();
    log("labels", "small", 600, JSON.stringify(measure("header button, .status-bar .mode, .status-bar .words, .status-bar .save-state, .status-bar .pomodoro > *, .status-bar .backup-btn")));
    log("shot", "small", 600);
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("the frame's labels are whole and clear of each other in every language at 1400 and 900 px", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, {
    name: "labels",
    probe: pageDriver(driver).replace("(async () => {", `const LANGUAGES = ${JSON.stringify(languages)};\n(async () => {`),
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: "1" },
  });
  try {
    mkdirSync(artifactsDir, { recursive: true });
    const problems = [];
    let english = new Set();
    // Words these languages write as English does.
    const sameInEnglish = new Set(["de Export", "de ▶ Start", "pl ▶ Start"]);
    // The dark theme's list box is dark with light text, not the engine's white box.
    assert.ok(await win.waitLine("select ", 240_000), win.output());
    {
      const [x, y, w, h, innerHeight] = win.lines().find((l) => l.startsWith("select ")).split(" ").slice(1).map(Number);
      const id = await findWindow(session, "Olvane Ink");
      const file = path.join(artifactsDir, "window-labels-select-dark.png");
      const look = () => {
        execFileSync("import", ["-window", id, file], { env: session.env });
        // The view fills the window below its menu bar.
        const top = Number(execFileSync("identify", ["-format", "%h", file], { env: session.env, encoding: "utf8" })) - innerHeight;
        const pic = execFileSync("convert", [file, "-crop", `${w - 8}x${h - 8}+${x + 4}+${top + y + 4}`, "+repage", "-colorspace", "Gray", "-format", "%[fx:mean] %[fx:maxima]", "info:"], { env: session.env, encoding: "utf8" });
        return pic.split(" ").map(Number);
      };
      // A busy machine may show the theme's frame a while after the page drew it: look again until then.
      let [mean, brightest] = look();
      for (const end = Date.now() + 30_000; !(mean < 0.35 && brightest > 0.6) && Date.now() < end; ) {
        await new Promise((r) => setTimeout(r, 250));
        [mean, brightest] = look();
      }
      assert.ok(mean < 0.35 && brightest > 0.6, `the dark list box: mean ${mean}, brightest ${brightest} (see ${file})`);
      xdotool(session, "windowfocus", "--sync", id, "key", "F9");
    }
    const steps = languages.flatMap((language) => [[language, 1400], [language, 900]]).concat([["small", 600]]);
    for (const [i, [language, width]] of steps.entries()) {
      assert.ok(await win.waitLine(`shot ${language} ${width}`, 240_000), `no labels in ${language} at ${width} px:\n${win.output()}`);
      screenshot(session, path.join(artifactsDir, `window-labels-${language}-${width}.png`));
      const id = await findWindow(session, "Olvane Ink");
      const next = steps[i + 1];
      if (next) xdotool(session, "windowsize", "--sync", id, String(next[1]), next[1] === 600 ? "500" : "900");
      const labels = JSON.parse(win.lines().find((l) => l.startsWith(`labels ${language} ${width} `)).split(" ").slice(3).join(" "));
      // In another language the frame speaks it: no label is left as its English text.
      if (width === 1400 && language === "en") english = new Set(labels.map((l) => l.text));
      else if (width === 1400 && language !== "small") {
        const untranslated = labels.filter((l) => english.has(l.text) && /\p{L}{2}/u.test(l.text) && !sameInEnglish.has(`${language} ${l.text}`));
        for (const l of untranslated) problems.push(`${language} "${l.text}" is English`);
      }
      assert.ok(labels.length >= (width === 600 ? 4 : 10), `too few labels measured in ${language} at ${width} px: ${JSON.stringify(labels)}`);
      for (const l of labels) if (l.problems.length) problems.push(`${language} ${width}px "${l.text}" ${l.problems.join(", ")} ${JSON.stringify(l.box)}`);
      if (width !== 1400) continue;
      const summary = JSON.parse(win.lines().find((l) => l.startsWith(`summary ${language} `)).split(" ").slice(2).join(" "));
      assert.ok(summary.length >= 4, `no export summary in ${language}`);
      // A value may take a second line in its own column; a name may not.
      for (const l of summary) {
        const wrong = l.problems.filter((p) => !(l.tag === "DD" && p === "wraps"));
        if (wrong.length) problems.push(`${language} export summary "${l.text}" ${wrong.join(", ")}`);
      }
    }
    assert.ok(await win.waitLine("done", 60_000), win.output());
    assert.deepEqual(problems, []);
  } finally {
    win.kill();
    await session.close();
  }
});
