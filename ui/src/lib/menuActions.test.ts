import { beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage, type FakeChannel } from "./testing/fakes";
import { activeLanguage, translate } from "./i18n";
import { dispatchEvent } from "./bridge/channel";
import { handleMenuAction, registerMenuHandler, startMenuActionListener, unregisterMenuHandler } from "./bridge/menu";
import { toasts } from "./bridge/toasts";
import { configureAppMenu, setFrontMatterAdder } from "./menuActions";
import { contactModalOpen, sidebarHidden, triggerNewBook } from "./stores/layout";
import { focusMode, typewriterMode, uiScale } from "./stores/preferences";

let fake: FakeChannel;
let visited: string[];

beforeEach(() => {
  installMemoryStorage();
  fake = installFakeChannel({ "menu.setChecked": null, "menu.setLabels": null, save_setting: null, "window.setZoom": null, "opener.openUrl": null });
  visited = [];
  configureAppMenu({ navigate: (p) => visited.push(p) });
  toasts.set([]);
  activeLanguage.set("en");
  setFrontMatterAdder(null);
});

const toastTexts = () => get(toasts).map((t) => t.message);

describe("menu actions", () => {
  it.each([
    ["file.open_recent.book-42", "/editor/book-42"],
    ["about", "/settings?tab=about"],
    ["settings", "/settings"],
    ["file.open", "/"],
    ["file.close", "/"],
    ["help.shortcuts", "/help"],
  ])("%s navigates to %s", (id, path) => {
    handleMenuAction(id);
    expect(visited).toEqual([path]);
  });

  it("while locked runs only About and zoom, and ignores the rest without a toast", () => {
    let locked = true;
    configureAppMenu({ navigate: (p) => visited.push(p), isLocked: () => locked });
    triggerNewBook.set(false);
    contactModalOpen.set(false);
    uiScale.set(1);
    const handler = vi.fn();
    registerMenuHandler("file.export.md", handler);
    for (const id of ["file.open_recent.book-42", "file.export.md", "new_book", "file.open", "settings", "help.report_issue", "book.settings", "nope"])
      handleMenuAction(id);
    expect(visited).toEqual([]);
    expect(handler).not.toHaveBeenCalled();
    expect(get(triggerNewBook)).toBe(false);
    expect(get(contactModalOpen)).toBe(false);
    expect(toastTexts()).toEqual([]);

    handleMenuAction("view.zoom_in");
    expect(get(uiScale)).toBeCloseTo(1.1);
    handleMenuAction("about");
    expect(visited).toEqual(["/settings?tab=about"]);

    locked = false;
    handleMenuAction("file.export.md");
    expect(handler).toHaveBeenCalledTimes(1);
    unregisterMenuHandler("file.export.md");
  });

  it("opens the new-book dialog and the contact form", () => {
    triggerNewBook.set(false);
    contactModalOpen.set(false);
    handleMenuAction("new_book");
    handleMenuAction("help.report_issue");
    expect(get(triggerNewBook)).toBe(true);
    expect(get(contactModalOpen)).toBe(true);
  });

  it("flips typewriter mode, saves it and sets the check mark", async () => {
    typewriterMode.set(false);
    handleMenuAction("view.typewriter_mode");
    await Promise.resolve();
    expect(get(typewriterMode)).toBe(true);
    expect(fake.calls).toContainEqual({ kind: "invoke", name: "save_setting", args: { key: "typewriter_mode", value: "1" } });
    expect(fake.calls).toContainEqual({ kind: "op", name: "menu.setChecked", args: { id: "view.typewriter_mode", checked: true } });
  });

  it("flips focus mode with its check mark", () => {
    focusMode.set(false);
    handleMenuAction("view.focus_mode");
    expect(get(focusMode)).toBe(true);
    expect(fake.calls).toContainEqual({ kind: "op", name: "menu.setChecked", args: { id: "view.focus_mode", checked: true } });
  });

  it("hiding the sidebar clears its check mark", () => {
    sidebarHidden.set(false);
    handleMenuAction("view.toggle_sidebar");
    expect(get(sidebarHidden)).toBe(true);
    expect(fake.calls).toContainEqual({ kind: "op", name: "menu.setChecked", args: { id: "view.toggle_sidebar", checked: false } });
  });

  it("zooms in steps of 0.1 within the clamp", () => {
    uiScale.set(2);
    handleMenuAction("view.zoom_in");
    expect(get(uiScale)).toBe(2);
    uiScale.set(1);
    handleMenuAction("view.zoom_out");
    expect(get(uiScale)).toBeCloseTo(0.9);
    handleMenuAction("view.actual_size");
    expect(get(uiScale)).toBe(1);
  });

  it("opens the documentation with the system browser", () => {
    handleMenuAction("help.documentation");
    expect(fake.namesCalled("op")).toEqual(["opener.openUrl"]);
  });

  it("prefers the built-in table over a page handler", () => {
    const handler = vi.fn();
    registerMenuHandler("settings", handler);
    handleMenuAction("settings");
    expect(handler).not.toHaveBeenCalled();
    unregisterMenuHandler("settings");
  });

  it("runs the latest page handler for an id, and none after it is removed", () => {
    const first = vi.fn();
    const second = vi.fn();
    registerMenuHandler("file.save", first);
    registerMenuHandler("file.save", second);
    handleMenuAction("file.save");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    unregisterMenuHandler("file.save");
    handleMenuAction("file.save");
    expect(second).toHaveBeenCalledTimes(1);
    expect(toastTexts()).toEqual(["Not available right now"]);
  });

  it.each(["format.drop_caps", "book.story_timeline", "file.save_as", "edit.paste_match_style"])("%s is coming soon", (id) => {
    handleMenuAction(id);
    expect(toastTexts()).toEqual(["This feature is coming soon"]);
  });

  it.each(["format.bold", "file.export.pdf", "insert.front_matter.reviews", "insert.image", "unknown.id"])(
    "%s without a handler is not available",
    (id) => {
      handleMenuAction(id);
      expect(toastTexts()).toEqual(["Not available right now"]);
      expect(get(toasts)[0].type).toBe("info");
    },
  );

  it("adds the front-matter kinds of the Insert menu through the open book", () => {
    const added: string[] = [];
    setFrontMatterAdder((kind) => {
      added.push(kind);
    });
    handleMenuAction("insert.front_matter.copyright");
    handleMenuAction("insert.toc");
    handleMenuAction("insert.front_matter.reviews");
    expect(added).toEqual(["copyright", "toc"]);
  });

  it("shows the toast in the active language", () => {
    activeLanguage.set("de");
    handleMenuAction("unknown.id");
    expect(toastTexts()).toEqual([translate("de", "menu.not_available")]);
  });
});

describe("menu listener", () => {
  it("runs each action once even when started twice", async () => {
    await startMenuActionListener();
    await startMenuActionListener();
    contactModalOpen.set(false);
    dispatchEvent("menu-action", "about");
    expect(visited).toEqual(["/settings?tab=about"]);
    dispatchEvent("menu-action", 42);
    expect(visited).toHaveLength(1);
  });
});
