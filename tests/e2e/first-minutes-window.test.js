// A new writer's first minutes in the real window (GTK + WebKitGTK under Xvfb), with X keys and
// clicks from xdotool: the native menu right after the first-start setup, Ctrl+N and a title
// typed and Create clicked at once after keys the page leaves alone, and keys typed fast then a
// click on the next field in each kind of dialog field.
import { test } from "node:test";
import assert from "node:assert/strict";
import { findWindow, haveWindow, installedMenus, menuItem, waitFor, pageDriver, sleep, startSession, startWindow, xdotool } from "./support/window.js";

const skip = !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here";
const TRIES = 20;

const menus = installedMenus;
const find = menuItem;

/** The screen point of a point of the web view, which fills the window below the menu bar. */
function screenPoint(session, id, x, y, viewHeight) {
  const g = Object.fromEntries(xdotool(session, "getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
  return [String(Number(g.X) + Number(x)), String(Number(g.Y) + Number(g.HEIGHT) - Number(viewHeight) + Number(y))];
}

/** Answers each new probe line of the `asks` kinds with `act(window, fields of the line)`, until "done" or "fail". */
async function answer(session, win, asks, act, ms = 900_000) {
  const asked = new Set();
  const end = Date.now() + ms;
  while (!win.has("done") && !win.has("fail") && Date.now() < end) {
    for (const line of win.lines().filter((l) => asks.includes(l.split(" ")[0]) && !asked.has(l))) {
      asked.add(line);
      const id = await findWindow(session, "Olvane Ink");
      act(id, line.split(" ").slice(1), line.split(" ")[0]);
    }
    await sleep(20);
  }
  const failure = win.lines().find((l) => l.startsWith("fail"));
  assert.equal(failure, undefined, `${failure}\n${win.output()}`);
  assert.ok(win.has("done"), `the driver did not finish:\n${win.output()}`);
}

const afterSetup = () => {
  const slow = 150000;
  const library = () => location.pathname === "/" && ($(".new-book-btn") || $(".new-book-large"));
  (async () => {
    await setUp(slow);
    await until("the library", library, slow);
    log("library");
    let seen = 0;
    window.addEventListener("keydown", (e) => ["a", "F9", "Escape", "Enter"].includes(e.key) && seen++, true);
    for (let i = 1; i <= 20; i++) {
      await until("the library", library, slow);
      document.activeElement?.blur?.();
      // Keys the library does not act on, as X keys; then Ctrl+N, once the page has had them
      // (the menu's key would overtake them, and the Escape would close the dialog it opened).
      const before = seen;
      log("keys", String(i));
      await until("the keys on the library", () => seen === before + 4, slow);
      log("new", String(i));
      const field = await until("the title field", () => $("#nb-title"), slow);
      if (document.activeElement !== field) field.focus();
      await until("the title field focused", () => document.activeElement === field, slow);
      const r = $(".new-book-dialog .buttons .primary").getBoundingClientRect();
      log("press", String(i), String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + r.height / 2)), String(window.innerHeight));
      await until("the new book", () => location.pathname.startsWith("/editor/") && $(".book-title")?.textContent.trim(), slow);
      // Create acted once the keys typed before the click were in: not on its limit, waiting for more.
      const keys = window.__olvaneKeys;
      log("title", String(i), JSON.stringify($(".book-title").textContent.trim()), keys.seen >= keys.atClick ? "keys-in" : `keys-missing-${keys.atClick - keys.seen}`);
      (await until("the way back", () => $("button.back"), slow)).click();
    }
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("after the first-start setup the menu's book items are on, and Create acts at once with the whole title", { skip }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, { name: "first-minutes", probe: pageDriver(afterSetup) });
  try {
    assert.ok(await win.waitLine("library", 300_000), `the library never came\n${win.output()}`);
    // The menu the window shows on the library, from the first frame after setup.
    const on = (label) => find(menus(win).at(-1) ?? [], label)?.enabled === true;
    await waitFor("the menu's book items stayed off after setup", () => ["New Book", "Open…", "Save", "Export", "Close"].every(on), win);
    for (const label of ["New Book", "Open…", "Save", "Export", "Export as PDF", "Close", "Undo", "Bold", "Book Settings…"])
      assert.equal(find(menus(win).at(-1), label)?.enabled, true, `${label} is on after setup`);

    await answer(session, win, ["keys", "new", "press"], (id, [i, x, y, viewHeight], kind) => {
      if (kind === "keys") xdotool(session, "windowfocus", "--sync", id, "key", "--clearmodifiers", "a", "F9", "Escape", "Return");
      else if (kind === "new") xdotool(session, "windowfocus", "--sync", id, "key", "--clearmodifiers", "ctrl+n");
      else {
      const [sx, sy] = screenPoint(session, id, x, y, viewHeight);
      // The keys and the click go out back to back, as a quick writer's would.
      xdotool(session, "windowfocus", "--sync", id, "type", "--delay", "0", `Snowfall ${i}`);
      xdotool(session, "mousemove", sx, sy, "click", "1");
      }
    });
    const titles = win.lines().filter((l) => l.startsWith("title "));
    assert.equal(titles.length, TRIES, win.output());
    for (let i = 1; i <= TRIES; i++) assert.ok(titles.includes(`title ${i} "Snowfall ${i}" keys-in`), `try ${i}:\n${titles.join("\n")}`);
  } finally {
    win.kill();
    await session.close();
  }
});

// Each case: the dialog opened, the field the keys go to, the field clicked right after them.
const fieldsDriver = () => {
  const slow = 150000;
  const button = (selector, text) => [...document.querySelectorAll(selector)].find((b) => b.textContent.trim() === text);
  const openNewBook = async (tab) => {
    if (!$(".new-book-dialog")) (await until("the new-book button", () => $(".new-book-btn") || $(".new-book-large"), slow)).click();
    (await until("the tab", () => $(`#nb-tab-${tab}`), slow)).click();
  };
  const closeNewBook = async () => {
    $(".new-book-dialog .modal-close")?.click();
    await until("the new-book dialog closed", () => !$(".new-book-dialog"), slow);
  };
  const openBookSettings = async (tab) => {
    button("header .header-btn", "Book Settings").click();
    await until("the settings loaded", () => $('.book-settings[data-loaded="true"]'), slow);
    (await until(`the ${tab} tab`, () => $(`.book-settings .tab[data-tab="${tab}"]`), slow)).click();
  };
  const closeBookSettings = async () => {
    $(".book-settings .modal-close")?.click();
    await until("the dialog closed", () => !$(".book-settings"), slow);
  };
  const openContact = async () => (await until("the contact button", () => $('.icon-btn[aria-label="Help & Contact"]'), slow)).click();
  const closeContact = async () => {
    $(".contact-modal .modal-close").click();
    await until("the contact form closed", () => !$(".contact-modal"), slow);
  };
  const cases = [
    { kind: "text", open: () => openNewBook("fresh"), from: "#nb-title", to: "#nb-author", close: closeNewBook },
    { kind: "number", open: () => openNewBook("fresh"), from: "#nb-wg", to: "#nb-dg", close: closeNewBook },
    {
      kind: "password",
      open: async () => {
        await openNewBook("journal");
        const protect = await until("the protect switch", () => $("#jrn-protect"), slow);
        if (!protect.checked) protect.click();
      },
      from: "#jrn-pw",
      to: "#jrn-pw2",
      close: closeNewBook,
    },
    { kind: "email", open: openContact, from: "#contact-email", to: "#contact-subject", close: closeContact },
    { kind: "textarea", open: openContact, from: "#contact-message", to: "#contact-name", close: closeContact },
    {
      kind: "goals-number",
      open: async () => {
        if (!location.pathname.startsWith("/editor/")) {
          (await until("the guide book", () => $(".book-card .open-btn"), slow)).click();
          await until("the editor", () => location.pathname.startsWith("/editor/") && button("header .header-btn", "Book Settings"), slow);
        }
        await openBookSettings("goals");
      },
      from: "#bs-word-goal",
      to: "#bs-daily-goal",
      close: closeBookSettings,
    },
    { kind: "settings-textarea", open: () => openBookSettings("details"), from: "#bs-description", to: "#bs-genre", close: closeBookSettings },
  ];
  // Each key costs the page 40 ms of work, as on a loaded machine: the keys then queue up
  // behind the page while the click goes ahead of them.
  let heavy = false;
  window.addEventListener("keydown", () => {
    for (const end = performance.now() + 40; heavy && performance.now() < end; );
  }, true);
  (async () => {
    await setUpWithGuide(slow);
    await until("the library", () => location.pathname === "/" && $(".book-card .open-btn"), slow);
    for (const c of cases) {
      await c.open();
      const from = await until(`the field ${c.from}`, () => $(c.from), slow);
      const to = await until(`the field ${c.to}`, () => $(c.to), slow);
      from.value = "";
      from.dispatchEvent(new Event("input", { bubbles: true }));
      to.value = "";
      to.dispatchEvent(new Event("input", { bubbles: true }));
      // The field keeps the focus for a while before the keys come: the dialog may still be settling.
      for (let steady = 0; steady < 3; ) {
        if (document.activeElement !== from) from.focus();
        await sleep(100);
        steady = document.activeElement === from ? steady + 1 : 0;
      }
      let r = to.getBoundingClientRect();
      for (let last = ""; last !== `${r.x},${r.y}`; ) {
        last = `${r.x},${r.y}`;
        await sleep(200);
        r = to.getBoundingClientRect();
      }
      heavy = true;
      log("press", c.kind, String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + r.height / 2)), String(window.innerHeight));
      await until("the click on the next field", () => document.activeElement === to, slow);
      await until("the keys", () => window.__olvaneKeys.seen >= window.__olvaneKeys.atClick, slow);
      await sleep(300);
      heavy = false;
      log("field", c.kind, JSON.stringify(from.value), JSON.stringify(to.value));
      await c.close();
    }
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("keys typed fast and then a click on the next field all land in the first field, in every kind of dialog field", { skip }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, { name: "dialog-fields", probe: pageDriver(fieldsDriver) });
  try {
    await answer(session, win, ["press"], (id, [, x, y, viewHeight]) => {
      const [sx, sy] = screenPoint(session, id, x, y, viewHeight);
      // 12 ms a key, as a text expander or a password manager types, and the click right after.
      xdotool(session, "windowfocus", "--sync", id, "type", "--delay", "12", "1234567890");
      xdotool(session, "mousemove", sx, sy, "click", "1");
    });
    const fields = win.lines().filter((l) => l.startsWith("field "));
    const kinds = ["text", "number", "password", "email", "textarea", "goals-number", "settings-textarea"];
    assert.deepEqual(fields, kinds.map((k) => `field ${k} "1234567890" ""`), win.output());
  } finally {
    win.kill();
    await session.close();
  }
});
