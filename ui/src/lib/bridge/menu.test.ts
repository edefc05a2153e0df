import { beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage, type FakeChannel } from "../testing/fakes";
import { activeLanguage, translate } from "../i18n";
import {
  changeLanguage,
  configureMenuBridge,
  handleMenuAction,
  MENU_LABEL_KEYS,
  menuLabelKeys,
  menuLabels,
  registerMenuHandler,
  sendMenuLabels,
  unregisterMenuHandler,
} from "./menu";
import { toasts } from "./toasts";
import { CORE_EXPORT_FORMATS } from "../testing/exportFormats";

let fake: FakeChannel;
let ran: string[];
let locked: boolean;

beforeEach(() => {
  installMemoryStorage();
  fake = installFakeChannel({ "menu.setLabels": null });
  ran = [];
  locked = false;
  // A stand-in for the app's table: the bridge only decides the order and the lock.
  configureMenuBridge({
    builtIn: (id) => (id === "about" || id === "settings" || id === "new_book" ? () => ran.push(id) : null),
    isLocked: () => locked,
  });
  toasts.set([]);
  activeLanguage.set("en");
});

const toastTexts = () => get(toasts).map((t) => t.message);

describe("menu dispatch", () => {
  it("runs the built-in action before a page handler, the handler before the toasts", () => {
    const handler = vi.fn();
    registerMenuHandler("settings", handler);
    registerMenuHandler("file.save", handler);
    handleMenuAction("settings");
    expect(ran).toEqual(["settings"]);
    expect(handler).not.toHaveBeenCalled();
    handleMenuAction("file.save");
    expect(handler).toHaveBeenCalledTimes(1);
    expect(toastTexts()).toEqual([]);
    unregisterMenuHandler("settings");
    unregisterMenuHandler("file.save");
  });

  it.each([
    [false, ["about", "settings", "new_book"], ["This feature is coming soon", "Not available right now"]],
    [true, ["about"], []],
  ])("locked %s: runs %j and shows %j", (isLocked, expected, shown) => {
    locked = isLocked;
    const handler = vi.fn();
    registerMenuHandler("file.export.md", handler);
    for (const id of ["about", "settings", "new_book", "file.save_as", "nope"]) handleMenuAction(id);
    expect(ran).toEqual(expected);
    expect(toastTexts()).toEqual(shown);
    handleMenuAction("file.export.md");
    expect(handler).toHaveBeenCalledTimes(isLocked ? 0 : 1);
    unregisterMenuHandler("file.export.md");
  });

  it("knows no action before the app installs its table", () => {
    configureMenuBridge({ builtIn: () => null });
    handleMenuAction("about");
    expect(ran).toEqual([]);
    expect(toastTexts()).toEqual(["Not available right now"]);
  });
});

describe("menu labels", () => {
  it("has 59 fixed entries and one per book format of the table, each with a catalogue text", () => {
    expect(MENU_LABEL_KEYS).toHaveLength(59);
    const keys = menuLabelKeys(CORE_EXPORT_FORMATS);
    expect(keys).toHaveLength(65);
    expect(new Set(keys.map(([id]) => id)).size).toBe(65);
    expect(keys.slice(59)).toEqual(CORE_EXPORT_FORMATS.map((f) => [`file.export.${f.format}`, f.label_key]));
    for (const code of ["en", "de", "tr", "pt-BR"]) {
      const labels = menuLabels(code, CORE_EXPORT_FORMATS);
      for (const [id, key] of keys) expect(labels[id], `${code} ${id}`).not.toBe(key);
    }
  });

  it("labels the format items of the table the app hands over", () => {
    const odt = { ...CORE_EXPORT_FORMATS[0], format: "odt", label_key: "menu.file.export.odt", label: "Export as ODT" };
    configureMenuBridge({ builtIn: () => null, exportFormats: () => [...CORE_EXPORT_FORMATS, odt] });
    expect(menuLabels("en")["file.export.md"]).toBe("Export as Markdown");
    expect(menuLabels("de")["file.export.md"]).toBe(translate("de", "menu.file.export.md"));
    // A row the catalogues hold no text for keeps the table's own label.
    expect(menuLabels("de")["file.export.odt"]).toBe("Export as ODT");
    configureMenuBridge({ builtIn: () => null });
    expect(menuLabels("en")["file.export.md"]).toBeUndefined();
  });

  it("uses the kind labels and the two special keys", () => {
    const labels = menuLabels("en");
    expect(labels["insert.front_matter.copyright"]).toBe(translate("en", "front_matter.labels.copyright"));
    expect(labels["view.typewriter_mode"]).toBe(translate("en", "settings.typewriter_mode"));
    expect(labels["book.lorebook"]).toBe(translate("en", "editor.lorebook_tab"));
    expect(labels.quit).toBe("Quit Olvane Ink");
  });

  it("relabels the menu when the user picks a language", async () => {
    await changeLanguage("it");
    expect(get(activeLanguage)).toBe("it");
    expect(localStorage.getItem("user_language")).toBe("it");
    expect(fake.calls).toEqual([{ kind: "op", name: "menu.setLabels", args: { labels: menuLabels("it") } }]);
  });

  it("sends the labels of the active language and ignores a failure", async () => {
    activeLanguage.set("fr");
    await sendMenuLabels();
    expect(fake.calls).toEqual([{ kind: "op", name: "menu.setLabels", args: { labels: menuLabels("fr") } }]);
    fake.answers.set("menu.setLabels", new Error("no menu"));
    await expect(sendMenuLabels()).resolves.toBeUndefined();
  });
});
