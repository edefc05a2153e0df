// Typing a book's title and clicking Create at once, as X events without a pause between them
// in the real window: the book gets the whole title, every time.
import { test } from "node:test";
import assert from "node:assert/strict";
import { findWindow, haveWindow, pageDriver, startSession, startWindow, xdotool } from "./support/window.js";

const TRIES = 20;

const driver = () => {
  const slow = 150000;
  (async () => {
    await setUp(slow);
    for (let i = 1; i <= 20; i++) {
      (await until("the new-book button", () => location.pathname === "/" && ($(".new-book-btn") || $(".new-book-large")), slow)).click();
      const field = await until("the title field", () => $("#nb-title"), slow);
      field.focus();
      await until("the title field focused", () => document.activeElement === field, slow);
      const create = $(".new-book-dialog .buttons .primary");
      const r = create.getBoundingClientRect();
      log("press", String(i), String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + r.height / 2)), String(window.innerHeight));
      await until("the new book", () => location.pathname.startsWith("/editor/") && $(".book-title") && $(".book-title").textContent.trim(), slow);
      log("title", String(i), JSON.stringify($(".book-title").textContent.trim()));
      (await until("the way back", () => $("button.back"), slow)).click();
    }
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("a title typed and Create clicked at once gives the whole title", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, { name: "titles", probe: pageDriver(driver) });
  try {
    const asked = new Set();
    const end = Date.now() + 900_000;
    while (!win.has("done") && !win.has("fail") && Date.now() < end) {
      const next = win.lines().find((l) => l.startsWith("press ") && !asked.has(l));
      if (next) {
        asked.add(next);
        const [, i, x, y, viewHeight] = next.split(" ");
        const id = await findWindow(session, "Olvane Ink");
        const g = Object.fromEntries(xdotool(session, "getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
        // The keys and the click go out back to back, as a quick writer's would.
        xdotool(session, "windowfocus", "--sync", id, "type", "--delay", "0", `Snowfall ${i}`);
        xdotool(session, "mousemove", String(Number(g.X) + Number(x)), String(Number(g.Y) + Number(g.HEIGHT) - Number(viewHeight) + Number(y)), "click", "1");
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    const seen = win.lines();
    const failure = seen.find((l) => l.startsWith("fail"));
    assert.equal(failure, undefined, `${failure}\n${win.output()}`);
    assert.ok(seen.includes("done"), `the driver did not finish:\n${win.output()}`);
    const titles = seen.filter((l) => l.startsWith("title "));
    assert.equal(titles.length, TRIES, seen.join("\n"));
    for (let i = 1; i <= TRIES; i++) assert.ok(titles.includes(`title ${i} "Snowfall ${i}"`), `try ${i}:\n${titles.join("\n")}`);
  } finally {
    win.kill();
    await session.close();
  }
});
