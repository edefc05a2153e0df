// The writer's desk in the real window (GTK + WebKitGTK under Xvfb): the pomodoro's break
// reminder reaches the desktop's notifications (the window reports each one it shows), and Ctrl+K asks for a link and sets it.
// A driver script in the page (OLVANE_PROBE_SCRIPT) works the interface and reports "PROBE"
// lines; keys come from xdotool, as a keyboard's would.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir } from "./support/harness.js";
import { haveWindow, pageDriver, screenshot, sleep, startSession, startWindow, xdotool } from "./support/window.js";

// Runs in the page after the shared helpers of pageDriver.
const driver = () => {
  // A busy machine may take long to start the window and its pages; nothing here is timed.
  const slow = 150000;
  const now = () => new Date().toISOString();
  const editable = () => $('.rich-editor[data-node-id="s1"] .ProseMirror[contenteditable="true"]');

  async function seed() {
    for (let i = 0; !(await invoke("is_db_ready").catch(() => false)); i++) {
      if (i > 3000) throw new Error("the database never opened");
      await sleep(50);
    }
    const books = await invoke("get_books");
    if (!books.some((b) => b.id === "bk")) {
      await invoke("save_setting", { key: "setup_complete", value: "true" });
      // One minute of work, so the reminder comes after sixty ticks.
      await invoke("save_setting", { key: "pomodoro_work_duration", value: "1" });
      await invoke("create_book", { id: "bk", title: "Harbour", author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
      await invoke("add_node", { id: "c1", nodeType: "chapter", title: "Chapter One", parentId: null, position: 0, bookId: "bk", now: now(), subtype: null });
      await invoke("add_node", { id: "s1", nodeType: "section", title: "Quay", parentId: "c1", position: 0, bookId: "bk", now: now(), subtype: null });
      const doc = { type: "doc", content: [{ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text: "Meet me at the harbour." }] }] };
      await invoke("save_content", { nodeId: "s1", content: JSON.stringify(doc), wordCount: 5, now: now(), today: now().slice(0, 10) });
    }
    location.href = "/editor/bk";
  }

  async function pomodoro() {
    // The page's notifications, seen as they are made.
    const Real = window.Notification;
    if (!Real) return log("no-notification-api");
    // The program's own page may notify from the start: no reminder waits on an ask.
    log("permission-at-start", Real.permission);
    class Seen extends Real {
      constructor(title, options) {
        super(title, options);
        log("notified", title);
      }
    }
    Object.defineProperty(Seen, "permission", { get: () => Real.permission });
    Seen.requestPermission = (...a) => Real.requestPermission(...a);
    window.Notification = Seen;
    // The timer's one-second ticks run fast while the work period runs down.
    const realInterval = window.setInterval;
    window.setInterval = (fn, ms, ...rest) => realInterval(fn, ms === 1000 ? 5 : ms, ...rest);
    try {
      // Start is clicked with the pointer: the web view asks for notifications only on a gesture.
      const box = (await until("the pomodoro", () => $(".pomodoro .pomo-btn"), slow)).getBoundingClientRect();
      log("start-at", Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2), window.innerHeight);
      await until("the work period", () => $('.pomodoro[data-state="writing"]'), slow);
      await until("the break", () => $('.pomodoro[data-state="break"]'), slow);
      await until("the reminder or its refusal", () => Real.permission !== "default", slow).catch(() => {});
      await sleep(0);
      log("permission", Real.permission);
    } finally {
      window.setInterval = realInterval;
      window.Notification = Real;
    }
    $(".pomodoro .pomo-btn")?.click();
  }

  async function link() {
    const ed = editable();
    // The text node that holds the word (a misspelt word's mark draws a paragraph in pieces).
    const walker = document.createTreeWalker(ed.querySelector("p"), NodeFilter.SHOW_TEXT);
    let text = walker.nextNode();
    while (text && !text.data.includes("harbour")) text = walker.nextNode();
    const at = text.data.indexOf("harbour");
    const range = document.createRange();
    range.setStart(text, at);
    range.setEnd(text, at + "harbour".length);
    ed.focus();
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    await until("the selection in the editor", () => window.getSelection().toString() === "harbour", slow);
    const realPrompt = window.prompt;
    let answers = 0;
    window.prompt = (...args) => {
      log("prompt", JSON.stringify(args));
      const answer = realPrompt.apply(window, args);
      answers += 1;
      log("answer", JSON.stringify(answer));
      return answer;
    };
    log("ready-link");
    const a = await until("the link", () => ed.querySelector("a[href]"), slow);
    log("link", a.getAttribute("href"), a.textContent);
    // On the link, the prompt offers its address; OK keeps it.
    const inLink = document.createRange();
    inLink.selectNodeContents(a);
    ed.focus();
    sel.removeAllRanges();
    sel.addRange(inLink);
    await until("the selection of the link", () => window.getSelection().toString() === "harbour", slow);
    log("ready-relink");
    await until("the second answer", () => answers === 2, slow);
    await until("the save", () => $('.editor-frame[data-save-status="saved"]') && !$('.editor-frame[data-save-status="unsaved"]'), slow);
    await sleep(800);
    log("done");
  }

  (async () => {
    if (!location.pathname.startsWith("/editor/")) return seed();
    await until("the editor", () => editable(), slow);
    await sleep(300);
    await pomodoro();
    await link();
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("the break reminder is allowed to notify, and Ctrl+K asks for the link and sets it, in the real window", { skip: !haveWindow && "olvane-ink or Xvfb is not built here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  // Without a GPU the compositor stops repainting the X window, and screenshots go stale.
  session.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  const win = startWindow(session, { name: "desk", probe: pageDriver(driver, { step: 20 }) });
  try {
    const step = async (line, ms = 150_000) => assert.ok(await win.waitLine(line, ms), `page never reported: ${line}\n${win.output()}`);
    await step("start-at ");
    const id = xdotool(session, "search", "--onlyvisible", "--pid", String(win.pid)).split("\n")[0];
    const [x, y, viewHeight] = win.lines().find((l) => l.startsWith("start-at ")).split(" ").slice(1).map(Number);
    // The web view fills the window below the menu bar.
    const geometry = xdotool(session, "getwindowgeometry", "--shell", id);
    const g = Object.fromEntries(geometry.split("\n").map((l) => l.split("=")));
    xdotool(session, "mousemove", "--sync", String(Number(g.X) + x), String(Number(g.Y) + Number(g.HEIGHT) - viewHeight + y));
    xdotool(session, "click", "1");
    await step("permission ");
    assert.ok(win.has("permission-at-start granted"), win.output());
    assert.ok(win.has("permission granted"), win.output());
    assert.ok(win.has("notified Take a break!"), win.output());
    // The window hands the reminder to the desktop's notifications.
    assert.ok(win.has('notification {"title":"Take a break!","body":"Pomodoro completed! (1 in this session)"}'), win.output());

    // The page's prompt is a native dialog titled like the window, beside it.
    const promptDialog = async () => {
      const end = Date.now() + 150_000;
      for (;;) {
        const ids = xdotool(session, "search", "--onlyvisible", "--name", "^Olvane Ink$").split("\n").filter((w) => w && w !== id);
        if (ids.length) return ids[0];
        assert.ok(Date.now() < end, `no native prompt titled "Olvane Ink" beside the window\n${win.output()}`);
        await sleep(100);
      }
    };
    await step("ready-link");
    xdotool(session, "windowfocus", "--sync", id);
    xdotool(session, "key", "--clearmodifiers", "ctrl+k");
    await step('prompt ["Enter URL:",""]');
    xdotool(session, "windowfocus", "--sync", await promptDialog());
    xdotool(session, "type", "--delay", "20", "example.org/harbour");
    mkdirSync(artifactsDir, { recursive: true });
    screenshot(session, path.join(artifactsDir, "window-link-prompt.png"));
    xdotool(session, "key", "Return");
    await step("link ");
    assert.ok(win.has('answer "example.org/harbour"'), win.output());
    assert.ok(win.has("link https://example.org/harbour harbour"), win.output());
    await step("ready-relink");
    xdotool(session, "windowfocus", "--sync", id);
    xdotool(session, "key", "--clearmodifiers", "ctrl+k");
    await step('prompt ["Enter URL:","https://example.org/harbour"]');
    xdotool(session, "windowfocus", "--sync", await promptDialog());
    xdotool(session, "key", "Return");
    await step('answer "https://example.org/harbour"');
    await step("done");
    const stored = win.sql("SELECT content FROM contents WHERE node_id = 's1'");
    const marks = JSON.parse(stored).content[0].content.find((c) => c.text === "harbour")?.marks ?? [];
    assert.equal(marks.find((m) => m.type === "link")?.attrs?.href, "https://example.org/harbour");
    assert.equal(win.lines().find((l) => l.startsWith("fail")), undefined, win.output());
  } finally {
    win.kill();
    await win.waitExit(5000);
    session.close();
  }
});
