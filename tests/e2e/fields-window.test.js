// Keys typed outside the writing surface, as X key events in the real window: Ctrl+Enter in the
// AI chat, in a lorebook entry and in a dialog leaves the manuscript as it was (the chat sends),
// while in the text it still inserts a page break; Ctrl+Shift+S does what the File menu says
// (Save As), not strikethrough.
import { test } from "node:test";
import assert from "node:assert/strict";
import { haveWindow, pageDriver, pressWhenAsked, startSession, startWindow } from "./support/window.js";

const driver = () => {
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');
  let pressed = 0;
  let asked = 0;
  window.addEventListener("keydown", (e) => e.key === "F9" && (pressed += 1), true);
  // Each request is numbered: the same keys are asked for more than once.
  const ask = async (keys) => {
    const before = pressed;
    log("press", String(++asked), keys);
    await until(`the key ${keys}`, () => pressed > before, 120000);
    await sleep(300);
  };
  const button = (selector, text) => [...document.querySelectorAll(selector)].find((b) => b.textContent.trim() === text);
  // The manuscript as stored in the page: its text and its page breaks.
  const manuscript = () => textMarkup(editable());
  const breaks = () => editable().querySelectorAll("[data-page-break]").length;
  const slow = 150000;
  // A field holds the focus once it has kept it for a while: on a busy machine the editor may
  // still be settling and take it back.
  const hold = async (field) => {
    for (let steady = 0; steady < 3; ) {
      if (document.activeElement !== field) field.focus();
      await sleep(100);
      steady = document.activeElement === field ? steady + 1 : 0;
    }
  };

  (async () => {
    // The page loads twice: once to set up with a local AI model named, once with it read.
    if (sessionStorage.getItem("fields-stage") !== "ready") {
      await setUpWithGuide(slow);
      await until("the library", () => location.pathname === "/" && $(".book-card .open-btn"), slow);
      await invoke("save_setting", { key: "ai_enabled", value: "1" });
      await invoke("save_setting", { key: "ollama_model", value: "a-local-model" });
      sessionStorage.setItem("fields-stage", "ready");
      location.reload();
      return;
    }
    (await until("the demo book", () => location.pathname === "/" && $(".book-card .open-btn"), slow)).click();
    await until("the editor", () => location.pathname.startsWith("/editor/") && editable(), slow);
    await sleep(500);

    // The AI chat: its own Ctrl+Enter sends what was typed, and nothing reaches the manuscript.
    (await until("the Assist mode", () => button(".mode-switch button", "Assist") && !button(".mode-switch button", "Assist").disabled && button(".mode-switch button", "Assist"), slow)).click();
    (await until("the chat tab", () => button(".right-tabs .tab", "AI Chat"), slow)).click();
    const chat = await until("the chat field", () => $("section.chat textarea"), slow);
    await hold(chat);
    chat.value = "hello from the chat";
    chat.dispatchEvent(new Event("input", { bubbles: true }));
    let before = manuscript();
    await ask("ctrl+Return");
    await until("the chat message", () => $("section.chat .messages") && $("section.chat .messages").textContent.includes("hello from the chat"), 30000).catch(() => null);
    log("chat", $("section.chat .messages")?.textContent.includes("hello from the chat") ? "sent" : "not-sent", manuscript() === before ? "text-same" : "text-changed");

    // A lorebook entry's details.
    (await until("the lorebook tab", () => button(".right-tabs .tab", "Lorebook"), slow)).click();
    (await until("the add button", () => $(".lorebook .add-bar .add"), slow)).click();
    const details = await until("the details field", () => $(".lorebook .content-field"), slow);
    await hold(details);
    before = manuscript();
    await ask("ctrl+Return");
    log("lorebook", document.activeElement === details ? "field" : "moved", manuscript() === before ? "text-same" : "text-changed");

    // A field of the Book Settings dialog.
    (await until("the book settings button", () => button("header .header-btn", "Book Settings"), slow)).click();
    const subtitle = await until("the subtitle field", () => $(".book-settings #bs-subtitle"), slow);
    await hold(subtitle);
    before = manuscript();
    await ask("ctrl+Return");
    log("dialog", manuscript() === before ? "text-same" : "text-changed");
    $(".book-settings .modal-close")?.click();
    await until("the dialog closed", () => !$(".book-settings"), 60000).catch(() => null);

    // In the text itself the key still inserts a page break.
    const ed = editable();
    ed.focus();
    const sel = window.getSelection();
    sel.selectAllChildren(ed);
    sel.collapseToEnd();
    const breaksBefore = breaks();
    await ask("ctrl+Return");
    await until("a page break", () => breaks() > breaksBefore, 30000).catch(() => null);
    log("editor", breaks() > breaksBefore ? "page-break" : "no-page-break");

    // Ctrl+Shift+S on selected text: Save As, as the File menu says; the text keeps no strike.
    // The paragraph's first text node (a misspelt word's mark draws a paragraph in pieces).
    const word = document.createTreeWalker(ed.querySelector("p"), NodeFilter.SHOW_TEXT).nextNode();
    sel.setBaseAndExtent(word, 0, word, Math.min(4, word.textContent.length));
    const struck = () => ed.querySelectorAll("s").length;
    const struckBefore = struck();
    await ask("ctrl+shift+s");
    await until("the Save As answer", () => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent.includes("coming soon")), 30000).catch(() => null);
    const answered = [...document.querySelectorAll(".toast-message")].some((t) => t.textContent.includes("coming soon"));
    log("save-as", answered ? "save-as" : "no-save-as", struck() === struckBefore ? "no-strike" : "strike");
    log("done");
  })().catch((e) => log("fail", String(e && e.message ? e.message : e)));
};

test("keys typed in fields stay in their fields", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  const win = startWindow(session, { name: "fields", probe: pageDriver(driver) });
  try {
    await pressWhenAsked(session, win, (next) => next.split(" ")[2]);
    const seen = win.lines();
    const failure = seen.find((l) => l.startsWith("fail"));
    assert.equal(failure, undefined, `${failure}\n${win.output()}`);
    assert.ok(seen.includes("done"), `the driver did not finish:\n${win.output()}`);
    assert.ok(seen.includes("chat sent text-same"), seen.join("\n"));
    assert.ok(seen.includes("lorebook field text-same"), seen.join("\n"));
    assert.ok(seen.includes("dialog text-same"), seen.join("\n"));
    assert.ok(seen.includes("editor page-break"), seen.join("\n"));
    assert.ok(seen.includes("save-as save-as no-strike"), seen.join("\n"));
  } finally {
    win.kill();
    await session.close();
  }
});
