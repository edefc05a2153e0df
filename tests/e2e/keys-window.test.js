// Keys in the real desktop window, pressed as X key events: each does what the help page and
// the native menu say, the toolkit's menu bindings do not take the page's keys, and a focused
// toolbar button works with Space and Enter.
import { test } from "node:test";
import assert from "node:assert/strict";
import { haveWindow, pageDriver, pressWhenAsked, startSession, startWindow } from "./support/window.js";

// Runs in the page; asks for each key with a "press" line and reports what the key did.
const driver = () => {
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');
  let pressed = 0;
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "F9") pressed += 1;
      else {
        const a = document.activeElement;
        log("keydown", JSON.stringify(e.key), a ? a.tagName + (a.dataset && a.dataset.cmd ? "." + a.dataset.cmd : a.className ? "." + String(a.className).split(" ")[0] : "") : "none");
      }
    },
    true,
  );
  // Where the focus went while a key was awaited, with the code that moved it.
  let watching = false;
  document.addEventListener(
    "focusin",
    (e) => {
      if (watching) log("focusin", e.target.tagName + "." + String(e.target.className).split(" ")[0], JSON.stringify(String(new Error().stack).split("\n").slice(1, 6)));
    },
    true,
  );
  // Asks the test for the next key once the page is ready for it, and waits until it came.
  const ask = async (keys) => {
    const before = pressed;
    watching = true;
    log("press", keys);
    await until(`the key ${keys}`, () => pressed > before, 120000);
    watching = false;
    await sleep(150);
  };
  const focusText = () => {
    const ed = editable();
    ed.focus();
    const sel = window.getSelection();
    sel.selectAllChildren(ed);
    sel.collapseToEnd();
  };

  (async () => {
    // A busy machine may take long to start the window and the pages: only the keys are timed.
    const slow = 150000;
    await setUpWithGuide(slow);
    (await until("the demo book", () => location.pathname === "/" && $(".book-card .open-btn"), slow)).click();
    await until("the editor", () => location.pathname.startsWith("/editor/") && editable(), slow);
    await sleep(300);

    // Ctrl+Shift+F: Find and Replace, as the Edit menu shows it; focus mode stays off.
    focusText();
    await ask("ctrl+shift+f");
    await until("the replace row", () => $(".search-bar .replace-input"), 60000).catch(() => null);
    log("shift-f", $(".search-bar .replace-input") ? "replace" : "no-replace", $("main.editor-frame.focus") ? "focus" : "no-focus");
    $(".search-bar .find-input")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until("the search bar closed", () => !$(".search-bar"), 60000).catch(() => null);

    // Ctrl+E: the export dialog, not inline code in the text.
    focusText();
    const before = textMarkup(editable());
    await ask("ctrl+e");
    await until("the export dialog", () => $(".export-dialog"), 60000).catch(() => null);
    log("ctrl-e", $(".export-dialog") ? "dialog" : "no-dialog", textMarkup(editable()) === before ? "text-same" : "text-changed");
    $(".export-dialog .modal-close")?.click();
    await until("the export dialog closed", () => !$(".export-dialog"), 60000).catch(() => null);

    // Space and Enter on a focused toolbar button, as X key events: the engine's own click.
    focusText();
    document.execCommand("selectAll");
    document.execCommand("insertText", false, "Alpha beta gamma.");
    await until("the new text", () => editable().textContent === "Alpha beta gamma.", 60000);
    const selectAlpha = () => {
      const text = editable().querySelector("p, h1, h2, h3").firstChild;
      const sel = window.getSelection();
      sel.setBaseAndExtent(text, 0, text, 5);
    };
    const marked = (tag) => [...editable().querySelectorAll(tag)].some((el) => el.textContent === "Alpha");
    selectAlpha();
    await sleep(100);
    $('[data-cmd="bold"]').focus();
    await ask("space");
    await until("bold text", () => marked("strong"), 60000).catch(() => null);
    log("space-bold", marked("strong") ? "bold" : "plain");
    // The action gives the text its focus back a frame later; the next button is focused after that.
    await until("the text focused again", () => editable().contains(document.activeElement), 60000).catch(() => null);
    $('[data-cmd="italic"]').focus();
    await until("the italic button focused", () => document.activeElement === $('[data-cmd="italic"]'), 60000).catch(() => null);
    await ask("Return");
    await until("italic text", () => marked("em"), 60000).catch(() => null);
    log("enter-italic", marked("em") ? "italic" : "plain", editable().textContent === "Alpha beta gamma." ? "text-kept" : "text-lost");
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("keys in the window do what the help and the menu say", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, { name: "keys", probe: pageDriver(driver) });
  try {
    await pressWhenAsked(session, win, (next) => next.slice(6));
    const seen = win.lines();
    const failure = seen.find((l) => l.startsWith("fail"));
    assert.equal(failure, undefined, `${failure}\n${win.output()}`);
    assert.ok(seen.includes("done"), `the driver did not finish:\n${win.output()}`);
    assert.ok(seen.includes("shift-f replace no-focus"), seen.join("\n"));
    assert.ok(seen.includes("ctrl-e dialog text-same"), seen.join("\n"));
    assert.ok(seen.includes("space-bold bold"), seen.join("\n"));
    assert.ok(seen.includes("enter-italic italic text-kept"), seen.join("\n"));
  } finally {
    win.kill();
    await session.close();
  }
});
