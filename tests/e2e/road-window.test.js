// The writer's main road in the real desktop window (GTK + WebKitGTK under Xvfb), with real X
// key events and the native dialogs: first start and setup, a new book, typing and formatting,
// imports through the file picker, exports through the save dialog, closing with unsaved text
// and reopening. A driver script in the page reports "PROBE" lines and waits for the keys the
// test sends; every typed paragraph is checked on a screenshot, not only in the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { artifactsDir, repoRoot } from "./support/harness.js";
import { assertPainted, findWindow, grab, haveWindow, pageDriver, sleep, startSession, startWindow, xdotool } from "./support/window.js";

const PARAGRAPHS = ["Alpha paragraph one.", "Beta paragraph two.", "Gamma paragraph three."];

// Runs in the page after the shared helpers of pageDriver. Each stage reports what the test
// needs and then waits for what the test's keys must have done.
const driver = () => {
  // Generous limits: the window may be slow on a loaded machine.
  const wait = (what, fn, ms = 120000) => until(what, fn, ms);
  const editable = () => $('.rich-editor .ProseMirror[contenteditable="true"]');
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const blocks = () => [...(editable()?.children ?? [])];
  const textOf = (el) => el.textContent.replace(/\s+/g, " ").trim();
  // Waits until the blocks with these texts are in the editor, lets them paint, reports them.
  const painted = async (name, texts, ms = 120000) => {
    const found = await wait(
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
    log("rects", name, window.innerHeight, textRects(found));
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

  // The message handler answers every message: a Proxy crosses as its text, what JSON cannot
  // carry and what the shell cannot read are refused with a reason, never left unanswered.
  const bridge = async () => {
    const settle = (p) => Promise.race([p.then((v) => `ok ${JSON.stringify(v)}`, (e) => `error ${e}`), sleep(15000).then(() => "silence")]);
    const cyclic = { kind: "invoke", cmd: "get_books", args: {} };
    cyclic.args.self = cyclic;
    const outcomes = {
      proxy: await settle(channel.postMessage({ kind: "invoke", cmd: "get_setting", args: new Proxy({ key: "no_such_setting" }, {}) })),
      cyclic: await settle(channel.postMessage(cyclic)),
      text: await settle(channel.postMessage("not json")),
      nothing: await settle(channel.postMessage(undefined)),
    };
    for (const [name, outcome] of Object.entries(outcomes)) log("bridge", name, outcome.slice(0, 80));
  };

  const openNewBook = async () => {
    const library = () => location.pathname === "/" && $("button.new-book-btn, button.new-book-large");
    const back = await wait("the library or the editor's back button", () => library() || (location.pathname.startsWith("/editor/") && $("button.back")));
    if (!library()) back.click();
    (await wait("the library", library)).click();
    await wait("the New Book dialog", () => $(".new-book-dialog"));
  };
  const TAB = ".new-book-dialog [role=tabpanel]:not([hidden])";

  // A manuscript picked in the native open dialog, previewed, made into a book: its editor
  // shows the first blocks of its text.
  const importFile = async (name, first) => {
    await openNewBook();
    $("#nb-tab-import").click();
    (await wait("the drop zone", () => $(`${TAB} .dropzone`))).click();
    log("picker", name);
    await wait(`the preview of ${name}`, () => $(`${TAB} .import-found`));
    $(`${TAB} .buttons .primary`).click();
    await wait(`the editor of ${name}`, () => location.pathname.startsWith("/editor/") && editable()?.textContent.includes(first), 60000);
    const texts = blocks().map(textOf).filter(Boolean).slice(0, 3);
    await painted(`import-${name}`, texts);
    await shot(`import-${name}`);
  };

  const exportAs = async (format) => {
    (await wait("the Export button", () => [...document.querySelectorAll(".header-btn")].find((b) => b.textContent.trim() === "Export" && !b.disabled))).click();
    (await wait("the export dialog", () => $(`.format-btn[data-format="${format}"]:not(:disabled)`))).click();
    // The test answers the save dialog and presses F9 once the file is written.
    await shot(`save-dialog ${format}`);
  };

  const road = async () => {
    await wait("the setup page", () => location.pathname === "/setup" && $('[data-screen="1"] button'));
    await bridge();
    $('[data-screen="1"] button').click();
    (await wait("screen 2", () => $('[data-screen="2"] button'))).click();
    await wait("screen 3", () => $('[data-screen="3"]'));
    const demo = $("#demo-toggle");
    if (demo.checked) demo.click();
    $("button.start").click();
    await openNewBook();
    const title = await wait("the new book's title field", () => $("#nb-title"));
    title.focus();
    log("title-field");
    await wait("the typed title", () => title.value === "Harbour Lights");
    $(`${TAB} .buttons .primary`).click();
    // A new book starts empty: its first section comes from the editor's own button.
    (await wait("the new book's editor", () => location.pathname.startsWith("/editor/") && $(".empty-state .add-section"))).click();
    await wait("the first section's editor", () => editable());
    await wait("the editor's focus", () => {
      editable().focus();
      return document.activeElement === editable();
    });
    const book = decodeURIComponent(location.pathname.split("/").pop());
    // The end of the text, each time it changes: the test waits for what it typed to arrive
    // before it sends a shortcut (the engine may take typed characters and shortcuts apart).
    let echoed = "";
    const echo = setInterval(() => {
      const shape = blocks().map((el) => el.tagName.toLowerCase() + (textOf(el) ? "" : ".empty")).slice(-8).join(" ");
      const tail = `${shape}|${(editable()?.textContent ?? "").replace(/\s+/g, " ").slice(-60)}`;
      if (tail !== echoed) log("text", (echoed = tail));
    }, 50);
    log("editor", book);
    await painted("typed", ["Alpha paragraph one.", "Beta paragraph two.", "Gamma paragraph three."]);
    await shot("typed");

    log("format");
    const ed = () => editable();
    const after = await wait("the formatted text", () => ed()?.querySelector("div[data-page-break] ~ p")?.textContent === "After the break." && ed(), 600000);
    const has = (sel, text) => [...after.querySelectorAll(sel)].some((el) => textOf(el) === text);
    const checks = {
      bold: has("strong", "bold words"),
      italic: has("em", "italic words"),
      heading: has("h2", "A Heading Here"),
      list: has("ul > li", "first item") && has("ul > li", "second item"),
      quote: has("blockquote", "A quoted line."),
      "page-break": !!after.querySelector("div[data-page-break]"),
    };
    log("formatted", Object.entries(checks).filter(([, ok]) => !ok).map(([name]) => name).join(",") || "all");
    await painted("formatted", ["Plain then bold words and italic words.", "A Heading Here", "A quoted line.", "After the break."]);
    await shot("formatted");

    await exportAs("pdf");
    log("exported pdf");
    await exportAs("epub");
    log("exported epub");

    await importFile("docx", "The Lighthouse Keeper");
    await importFile("md", "A note under the title");

    // Back to the first book, a sentence typed and the window closed at once.
    (await wait("the editor's back button", () => $("button.back"))).click();
    (await wait("the first book's card", () => [...document.querySelectorAll(".book-card")].find((c) => c.textContent.includes("Harbour Lights"))?.querySelector(".open-btn"))).click();
    await wait("the first book's editor", () => location.pathname === `/editor/${encodeURIComponent(book)}` && editable()?.textContent.includes("After the break."));
    await wait("the editor's focus", () => {
      editable().focus();
      return document.activeElement === editable();
    });
    log("last-words");
    await wait("the window's close", () => false, 600000).finally(() => clearInterval(echo));
  };

  // After the restart: the first book opened from the library holds every word, painted.
  const reopen = async () => {
    // The window may open on the last book, or on the library.
    const mine = () => location.pathname === `/editor/${encodeURIComponent(BOOK)}`;
    const card = () => location.pathname === "/" && [...document.querySelectorAll(".book-card")].find((c) => c.textContent.includes("Harbour Lights"))?.querySelector(".open-btn");
    const first = await wait("the library or an editor", () => mine() || card() || (location.pathname.startsWith("/editor/") && $("button.back")));
    if (!mine()) {
      if (!card()) first.click();
      (await wait("the first book's card", card)).click();
    }
    await wait("the reopened editor", () => editable()?.textContent.includes("Closed before the save."));
    log("reopened", blocks().map(textOf).filter(Boolean).join(" | "));
    await painted("reopened", ["Alpha paragraph one.", "Beta paragraph two.", "Gamma paragraph three.", "A Heading Here", "After the break. Closed before the save."]);
    await shot("reopened");
  };

  (async () => {
    await (STAGE === "road" ? road() : reopen());
    log("done");
  })().catch((e) => {
    const dialog = $("[role=dialog]");
    const where = `at ${location.pathname}${dialog ? `, dialog: ${dialog.innerText.replace(/\s+/g, " ").slice(0, 300)}` : ""}`;
    log("fail", String(e && e.message ? e.message : e), where);
  });
};

test("the writer's main road in the real window: setup, a new book, typing, formatting, imports, exports, close and reopen", { skip: !haveWindow && "olvane-ink, Xvfb or dbus-daemon is not here" }, async () => {
  const session = await startSession({ screen: "1400x900x24" });
  // Without a GPU the compositor stops repainting the X window, and screenshots go stale.
  session.env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  // Both starts share the data folder; STAGE tells the driver which of them it is in.
  const start = (stage, book = "") =>
    startWindow(session, { name: "road", probe: `const STAGE = "${stage}";\nconst BOOK = ${JSON.stringify(book)};\n${pageDriver(driver, { step: 20 })}` });
  let win = start("road");
  try {
    const step = async (line, ms = 150_000) => {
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
    const type = async (text) => keys("type", "--delay", "25", "--", text);
    // The editor's last blocks ("p h2 ul blockquote p.empty") and the end of its text.
    const echoed = () => {
      const line = win.lines().filter((l) => l.startsWith("text ")).pop() ?? "text |";
      const bar = line.indexOf("|");
      return { shape: line.slice("text ".length, bar), tail: line.slice(bar + 1).trimEnd() };
    };
    // Types into the editor and waits until the page shows the text at its end.
    const typed = async (text) => {
      await type(text);
      const tail = text.replace(/\s+/g, " ").trimEnd();
      await until(`"${text}" in the editor`, () => echoed().tail.endsWith(tail), 120_000);
    };
    // Sends keys to the editor and waits until its last blocks have the given shape.
    const shaped = async (shape, ...names) => {
      await keys("key", ...names);
      await until(`the blocks "${shape}" after ${names.join(" ")}`, () => echoed().shape.endsWith(shape), 120_000);
    };
    // Types into whatever holds the keyboard (a native dialog).
    const typeHere = (text) => xdotool(session, "type", "--delay", "25", "--", text);
    const until = async (what, check, ms) => {
      const end = Date.now() + ms;
      while (!check()) {
        assert.ok(Date.now() < end, `timed out waiting for ${what}\n${win.output()}`);
        await sleep(100);
      }
    };
    // Focuses the native dialog titled `title` (the main window is titled "Olvane Ink") and sends it keys.
    const answerDialog = async (title, ...args) => {
      let id = "";
      const end = Date.now() + 30_000;
      while (!id && Date.now() < end) id = await findWindow(session, title, 1000);
      assert.ok(id, `no dialog titled ${title}\n${win.output()}`);
      xdotool(session, "windowfocus", "--sync", id);
      xdotool(session, ...args);
    };
    // Presses Return in the dialog until it has gone: the first press may only close the
    // location field's completions. With `path`, every fifth press types the path into the
    // location field again: on a busy machine the toolkit's file chooser can leave a path typed
    // while it was still filling its list of recent files without taking it.
    const acceptDialog = async (title, path = null) => {
      const end = Date.now() + 90_000;
      let presses = 0;
      for (let id = await findWindow(session, title, 2000); id; id = await findWindow(session, title, 200)) {
        assert.ok(Date.now() < end, `the dialog titled ${title} stays open\n${win.output()}`);
        try {
          if (path && presses > 0 && presses % 5 === 0) {
            xdotool(session, "windowfocus", "--sync", id, "key", "ctrl+l", "ctrl+a");
            typeHere(path);
          }
          xdotool(session, "windowfocus", "--sync", id, "key", "Return");
        } catch {
          // the dialog closed between the search and the key
        }
        presses += 1;
        await sleep(1000);
      }
    };
    // Every rectangle the page reported under `name` holds ink on the screen.
    const checkPainted = async (name) => {
      const line = await step(`rects ${name} `);
      const [, , viewHeight, list] = line.split(" ");
      await step(`shoot ${name}`);
      assertPainted(session, await windowId(), `window-road-${name}`, viewHeight, list);
      await keys("key", "F9");
    };

    for (const [name, outcome] of [
      ["proxy", "ok null"],
      ["cyclic", "error The message cannot be sent: "],
      ["text", "error The message is not JSON"],
      ["nothing", "error The message must be JSON text"],
    ]) {
      const line = await step(`bridge ${name} `);
      assert.ok(line.startsWith(`bridge ${name} ${outcome}`), line);
    }

    await step("title-field");
    await type("Harbour Lights");
    const book = (await step("editor ")).slice("editor ".length);
    await typed(PARAGRAPHS[0]);
    await keys("key", "Return");
    await typed(PARAGRAPHS[1]);
    await keys("key", "Return");
    await typed(PARAGRAPHS[2]);
    await checkPainted("typed");

    await step("format");
    await keys("key", "End", "Return");
    await typed("Plain then ");
    await keys("key", "ctrl+b");
    await typed("bold words");
    await keys("key", "ctrl+b");
    await typed(" and ");
    await keys("key", "ctrl+i");
    await typed("italic words");
    await keys("key", "ctrl+i");
    await typed(".");
    await keys("key", "Return");
    // Markdown-like starts of a line make a heading, a list and a quotation.
    await type("## ");
    await typed("A Heading Here");
    await keys("key", "Return");
    await type("- ");
    await typed("first item");
    await keys("key", "Return");
    await typed("second item");
    await shaped("ul p.empty", "Return", "Return");
    await type("> ");
    await typed("A quoted line.");
    await shaped("blockquote p.empty", "Return", "Return");
    // The break stands, with the caret in the paragraph after it, before the next words are
    // typed: on a busy machine the engine may take them before the shortcut.
    await shaped("blockquote div p.empty", "ctrl+Return");
    await typed("After the break.");
    assert.equal((await step("formatted ")).slice("formatted ".length), "all");
    await checkPainted("formatted");

    // Exports through the export dialog and the native save dialog.
    const out = path.join(session.work, "out");
    mkdirSync(out, { recursive: true });
    for (const format of ["pdf", "epub"]) {
      await step(`shoot save-dialog ${format}`);
      const file = path.join(out, `harbour.${format}`);
      await answerDialog("Save", "key", "ctrl+a");
      typeHere(file);
      await acceptDialog("Save");
      await until(`the ${format} file`, () => existsSync(file), 120_000);
      await keys("key", "F9");
    }
    const pdfText = execFileSync("pdftotext", [path.join(out, "harbour.pdf"), "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
    for (const words of [...PARAGRAPHS, "bold words", "italic words", "A Heading Here", "first item", "A quoted line.", "After the break."])
      assert.ok(pdfText.includes(words), `the PDF lacks "${words}": ${pdfText.slice(0, 600)}`);
    const epubText = execFileSync("unzip", ["-p", path.join(out, "harbour.epub")], { encoding: "utf8", maxBuffer: 32 << 20 });
    assert.ok(epubText.startsWith("application/epub+zip"), epubText.slice(0, 80));
    for (const words of [...PARAGRAPHS, "<strong>bold words</strong>", "<em>italic words</em>", "A Heading Here", "A quoted line.", "After the break."])
      assert.ok(epubText.includes(words), `the EPUB lacks "${words}"`);

    // Imports of a DOCX and a Markdown file through the New Book dialog's file picker.
    for (const [name, fixture] of [["docx", "lighthouse.docx"], ["md", "manuscript.md"]]) {
      const file = path.join(session.work, `picked-${fixture}`);
      copyFileSync(path.join(repoRoot, "tests/fixtures/import", fixture), file);
      await step(`picker ${name}`);
      await answerDialog("Open", "key", "ctrl+l");
      typeHere(file);
      await acceptDialog("Open", file);
      await checkPainted(`import-${name}`);
    }
    // The new book and the two imported ones.
    const made = win.sql(`SELECT count(*) FROM books WHERE deleted_at IS NULL AND created_at >= (SELECT created_at FROM books WHERE id = '${book.replace(/'/g, "''")}')`);
    assert.equal(made, "3", win.sql("SELECT id, title, created_at FROM books"));

    // A sentence typed and the window closed before the pause that saves it.
    await step("last-words");
    await keys("key", "ctrl+End");
    await typed(" Closed before the save.");
    await keys("key", "ctrl+q");
    const outcome = await win.waitExit(30_000);
    assert.equal(outcome?.code, 0, `exit: ${JSON.stringify(outcome)}\n${win.output()}`);
    const stored = win.sql(`SELECT group_concat(c.content, ' ') FROM contents c JOIN nodes n ON n.id = c.node_id WHERE n.book_id = '${book.replace(/'/g, "''")}'`);
    assert.ok(stored.includes("After the break. Closed before the save."), stored.slice(-400));

    win = start("reopen", book);
    const reopened = (await step("reopened ")).slice("reopened ".length);
    for (const words of [...PARAGRAPHS, "Plain then bold words and italic words.", "A Heading Here", "first item", "second item", "A quoted line.", "After the break. Closed before the save."])
      assert.ok(reopened.includes(words), `"${words}" is not in the reopened section: ${reopened}`);
    await checkPainted("reopened");
    await step("done");
  } catch (e) {
    grab(session, "window-road-failed");
    throw e;
  } finally {
    win.kill();
    await win.waitExit(5000);
    await session.close();
  }
});
