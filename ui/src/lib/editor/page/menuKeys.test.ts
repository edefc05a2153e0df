import { beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel } from "../../testing/fakes";
import { activeLanguage } from "../../i18n";
import { configureMenuBridge, handleMenuAction } from "../../bridge/menu";
import { toasts } from "../../bridge/toasts";
import { configureAppMenu } from "../../menuActions";
import { setExportFormats } from "../../exportFormats";
import { CORE_EXPORT_FORMATS } from "../../testing/exportFormats";
import { bindPageKeys, registerPageMenu, type KeyLike, type PageActions } from "./menuKeys";

/** Records every action the page is asked for; peek and focus as the test sets them. */
function recorder(state = { peek: false, focus: false }) {
  const calls: string[] = [];
  const actions: PageActions = {
    exportBook: (format, presetId) => calls.push(`export ${format} ${presetId ?? "default"}`),
    showManuscript: () => calls.push("manuscript"),
    showLorebook: () => calls.push("lorebook"),
    openBookSettings: () => calls.push("book settings"),
    openExportDialog: () => calls.push("export dialog"),
    toggleBookSearch: () => calls.push("book search"),
    closePeek: () => {
      if (!state.peek) return false;
      calls.push("close peek");
      return true;
    },
    leaveFocus: () => {
      if (!state.focus) return false;
      calls.push("leave focus");
      return true;
    },
    keyPressed: () => calls.push("key"),
  };
  return { calls, actions, state };
}

describe("the page's menu items", () => {
  beforeEach(() => {
    installFakeChannel({ "menu.setChecked": null });
    configureMenuBridge({ builtIn: () => null });
    toasts.set([]);
    activeLanguage.set("en");
    setExportFormats(CORE_EXPORT_FORMATS);
  });

  it.each([
    ["file.export.kdp", "export pdf kdp-5.5x8.5"],
    ["file.export.ingramspark", "export pdf ingram-5.5x8.5"],
    ["file.export.apple_books", "export epub apple-epub"],
    // Each whole-book format of the table: its File-menu item exports the book in it.
    ...CORE_EXPORT_FORMATS.filter((f) => f.scopes.includes("book")).map((f) => [`file.export.${f.format}`, `export ${f.format} default`]),
    ["book.chapters", "manuscript"],
    ["book.lorebook", "lorebook"],
    ["book.settings", "book settings"],
    ["format.paragraph_settings", "book settings"],
  ])("%s asks the page to %s", (id, action) => {
    const { calls, actions } = recorder();
    const remove = registerPageMenu(actions, () => {});
    handleMenuAction(id);
    remove();
    expect(calls).toEqual([action]);
  });

  it("answers a format item for each book format of the table, also when the table arrives late", () => {
    setExportFormats([]);
    const { calls, actions } = recorder();
    const remove = registerPageMenu(actions, () => {});
    handleMenuAction("file.export.docx");
    expect(calls).toEqual([]);
    setExportFormats([
      { ...CORE_EXPORT_FORMATS[0], format: "odt", scopes: ["book"] },
      { ...CORE_EXPORT_FORMATS[0], format: "txt", scopes: ["chapter"] },
    ]);
    handleMenuAction("file.export.odt");
    handleMenuAction("file.export.txt");
    handleMenuAction("file.export.kdp");
    remove();
    handleMenuAction("file.export.odt");
    expect(calls).toEqual(["export odt default", "export pdf kdp-5.5x8.5"]);
  });

  it("adds the Insert menu's front matter to the open book while the page is shown", async () => {
    configureAppMenu({ navigate: () => {} });
    const added: string[] = [];
    const { actions } = recorder();
    const remove = registerPageMenu(actions, (kind) => {
      added.push(kind);
    });
    handleMenuAction("insert.front_matter.dedication");
    remove();
    handleMenuAction("insert.front_matter.dedication");
    expect(added).toEqual(["dedication"]);
    expect(get(toasts).map((t) => t.message)).toEqual(["Not available right now"]);
  });

  it("answers none of its items once the page has gone", () => {
    const { calls, actions } = recorder();
    registerPageMenu(actions, () => {})();
    handleMenuAction("file.export.pdf");
    handleMenuAction("book.settings");
    expect(calls).toEqual([]);
    expect(get(toasts).map((t) => t.message)).toEqual(["Not available right now", "Not available right now"]);
  });
});

describe("the page's keys", () => {
  /** A window stand-in: keydown listeners in the capture and the bubble phase, in that order. */
  function keyTarget() {
    const capture: Array<(e: Event) => void> = [];
    const bubble: Array<(e: Event) => void> = [];
    const target = {
      addEventListener: (_: string, f: (e: Event) => void, useCapture?: boolean) => void (useCapture ? capture : bubble).push(f),
      removeEventListener: (_: string, f: (e: Event) => void, useCapture?: boolean) => {
        const list = useCapture ? capture : bubble;
        list.splice(list.indexOf(f), 1);
      },
    };
    const press = (k: Partial<KeyLike>) => {
      const e = { key: "", code: "", metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, prevented: false, stopped: false, ...k } as KeyLike & {
        prevented: boolean;
        stopped: boolean;
      };
      e.preventDefault = () => void (e.prevented = true);
      e.stopPropagation = () => void (e.stopped = true);
      for (const f of capture) f(e as unknown as Event);
      if (!e.stopped) for (const f of bubble) f(e as unknown as Event);
      return e;
    };
    return { target, press, listeners: () => capture.length + bubble.length };
  }

  it.each([
    // key, modifiers, peek open, in focus → the actions, whether the key was taken
    [{ key: " ", code: "Space", ctrlKey: true, shiftKey: true }, false, false, ["book search", "key"], true],
    [{ key: " ", code: "Space", metaKey: true, shiftKey: true }, false, false, ["book search", "key"], true],
    [{ key: " ", code: "Space", ctrlKey: true }, false, false, ["key"], false],
    [{ key: "Escape" }, true, true, ["close peek", "key"], false],
    [{ key: "Escape" }, false, true, ["leave focus", "key"], false],
    [{ key: "Escape" }, false, false, ["key"], false],
    [{ key: "e", ctrlKey: true }, false, false, ["export dialog"], true],
    [{ key: "E", metaKey: true }, false, false, ["export dialog"], true],
    [{ key: "e", ctrlKey: true, shiftKey: true }, false, false, ["key"], false],
    [{ key: "e", ctrlKey: true, altKey: true }, false, false, ["key"], false],
    [{ key: "e" }, false, false, ["key"], false],
  ] as const)("%j (peek %s, focus %s) does %j", (k, peek, focus, expected, taken) => {
    const { calls, actions } = recorder({ peek, focus });
    const { target, press } = keyTarget();
    bindPageKeys(target, actions);
    const e = press(k);
    expect(calls).toEqual(expected);
    expect(e.prevented).toBe(taken);
  });

  it("Mod-E is taken before the writing surface sees it", () => {
    const { actions } = recorder();
    const { target, press } = keyTarget();
    bindPageKeys(target, actions);
    expect(press({ key: "e", ctrlKey: true }).stopped).toBe(true);
  });

  it("listens no more once unbound", () => {
    const { calls, actions } = recorder();
    const { target, press, listeners } = keyTarget();
    const unbind = bindPageKeys(target, actions);
    expect(listeners()).toBe(2);
    unbind();
    expect(listeners()).toBe(0);
    press({ key: "Escape" });
    expect(calls).toEqual([]);
  });
});
