import { beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage } from "../testing/fakes";
import * as prefs from "./preferences";

describe("preference parsing", () => {
  it.each([
    [null, 1],
    ["", 1],
    ["abc", 1],
    ["3", 2],
    ["0.5", 0.75],
    ["1.25", 1.25],
    ["2", 2],
    ["0.75", 0.75],
    ["Infinity", 1],
  ])("ui scale %j loads as %s", (stored, expected) => {
    expect(prefs.parseUiScale(stored)).toBe(expected);
  });

  it.each([
    [null, "light"],
    ["blue", "light"],
    ["dark", "dark"],
    ["soft-dark", "soft-dark"],
    ["high-contrast", "high-contrast"],
  ])("theme %j loads as %s", (stored, expected) => {
    expect(prefs.parseTheme(stored)).toBe(expected);
  });

  it.each([
    [null, false],
    ["0", false],
    ["1", true],
    ["true", true],
    ["", true],
  ])("flag %j is %s", (stored, expected) => {
    expect(prefs.parseFlag(stored)).toBe(expected);
  });

  it.each([
    ["cm", "cm"],
    ["mm", "in"],
    [null, "in"],
  ])("ruler unit %j loads as %s", (stored, expected) => {
    expect(prefs.parseRulerUnit(stored)).toBe(expected);
  });

  it.each([
    ["lined", "lined"],
    ["stripes", "blank"],
    [null, "blank"],
  ])("editor background %j loads as %s", (stored, expected) => {
    expect(prefs.parseEditorBackground(stored)).toBe(expected);
  });

  it.each([
    [null, 1.5],
    ["", 1.5],
    ["1.8", 1.8],
    ["2", 2],
  ])("line height %j loads as %s", (stored, expected) => {
    expect(prefs.parseLineHeight(stored)).toBe(expected);
  });

  it("clamps the scale", () => {
    expect(prefs.clampUiScale(2.1)).toBe(2);
    expect(prefs.clampUiScale(0.7)).toBe(0.75);
    expect(prefs.clampUiScale(NaN)).toBe(1);
  });
});

describe("web-storage preferences", () => {
  let storage: ReturnType<typeof installMemoryStorage>;
  beforeEach(() => {
    storage = installMemoryStorage();
  });

  it("leaves an invalid stored theme in place until the user picks one", () => {
    installFakeChannel({ "window.setZoom": null });
    storage.local.setItem("oi_theme", "blue");
    prefs.loadTheme();
    expect(get(prefs.theme)).toBe("light");
    expect(storage.local.getItem("oi_theme")).toBe("blue");
    prefs.setTheme("forest");
    expect(storage.local.getItem("oi_theme")).toBe("forest");
  });

  it("loads the scale clamped, zooms the web view and does not rewrite the stored value", async () => {
    const fake = installFakeChannel({ "window.setZoom": null });
    storage.local.setItem("oi_ui_scale", "3");
    prefs.loadUiScale();
    expect(get(prefs.uiScale)).toBe(2);
    expect(storage.local.getItem("oi_ui_scale")).toBe("3");
    await Promise.resolve();
    expect(fake.calls).toEqual([{ kind: "op", name: "window.setZoom", args: { factor: 2 } }]);
  });

  it("keeps a new scale when the zoom is refused", async () => {
    installFakeChannel({ "window.setZoom": new Error("refused") });
    prefs.setUiScale(1.5);
    await new Promise((r) => setTimeout(r, 0));
    expect(get(prefs.uiScale)).toBe(1.5);
    expect(storage.local.getItem("oi_ui_scale")).toBe("1.5");
  });

  it("zooming in from 1.9 twice gives 2", () => {
    installFakeChannel({ "window.setZoom": null });
    prefs.setUiScale(1.9);
    prefs.setUiScale(get(prefs.uiScale) + 0.1);
    prefs.setUiScale(get(prefs.uiScale) + 0.1);
    expect(get(prefs.uiScale)).toBe(2);
  });

  it("loads the editor spacing with defaults", () => {
    prefs.loadEditorSpacing();
    expect(get(prefs.lineHeight)).toBe(1.5);
    expect(get(prefs.paraSpacing)).toBe("1em");
    prefs.setEditorLineHeight(1.8);
    prefs.setEditorParaSpacing("0.5em");
    prefs.loadEditorSpacing();
    expect(get(prefs.lineHeight)).toBe(1.8);
    expect(get(prefs.paraSpacing)).toBe("0.5em");
  });
});

describe("settings-table preferences", () => {
  beforeEach(() => {
    installMemoryStorage();
  });

  it("reads the stored values", async () => {
    const settings: Record<string, string | null> = {
      editor_ruler_visible: "true",
      editor_ruler_unit: "mm",
      typewriter_mode: "1",
      editor_background: "grid",
      ai_enabled: "0",
    };
    installFakeChannel({ get_setting: (a) => settings[(a as { key: string }).key] ?? null });
    await Promise.all([prefs.loadRulerSettings(), prefs.loadTypewriterMode(), prefs.loadEditorBackground(), prefs.loadAiEnabled()]);
    expect(get(prefs.rulerVisible)).toBe(true);
    expect(get(prefs.rulerUnit)).toBe("in");
    expect(get(prefs.typewriterMode)).toBe(true);
    expect(get(prefs.editorBackground)).toBe("grid");
    expect(get(prefs.aiEnabled)).toBe(false);
  });

  it("gives defaults when the database is not ready", async () => {
    prefs.typewriterMode.set(true);
    prefs.rulerVisible.set(true);
    prefs.editorBackground.set("dots");
    installFakeChannel({ get_setting: new Error("database not initialized") });
    await Promise.all([prefs.loadRulerSettings(), prefs.loadTypewriterMode(), prefs.loadEditorBackground(), prefs.loadAiEnabled()]);
    expect(get(prefs.rulerVisible)).toBe(false);
    expect(get(prefs.rulerUnit)).toBe("in");
    expect(get(prefs.typewriterMode)).toBe(false);
    expect(get(prefs.editorBackground)).toBe("blank");
    expect(get(prefs.aiEnabled)).toBe(false);
  });

  it("keeps the chosen value when the save fails", async () => {
    const fake = installFakeChannel({ save_setting: new Error("disk full") });
    await prefs.setTypewriterMode(true);
    await prefs.setRulerUnit("cm");
    expect(get(prefs.typewriterMode)).toBe(true);
    expect(get(prefs.rulerUnit)).toBe("cm");
    expect(fake.calls.map((c) => c.args)).toEqual([
      { key: "typewriter_mode", value: "1" },
      { key: "editor_ruler_unit", value: "cm" },
    ]);
  });
});

describe("provider keys", () => {
  it("loads present keys from the credential store", async () => {
    prefs.apiKeys.set({ claude: "", gemini: "", openai: "" });
    installFakeChannel({ "secret.get": (a) => ({ oi_key_claude: "sk-1", oi_key_gemini: "" })[(a as { key: string }).key] ?? null });
    await prefs.loadApiKeys();
    expect(get(prefs.apiKeys)).toEqual({ claude: "sk-1", gemini: "", openai: "" });
  });

  it("deletes the item for an empty key and stores a non-empty one", async () => {
    const fake = installFakeChannel({ "secret.delete": null, "secret.set": null });
    await prefs.saveApiKey("openai", "");
    await prefs.saveApiKey("claude", "sk-2");
    expect(fake.calls).toEqual([
      { kind: "op", name: "secret.delete", args: { key: "oi_key_openai" } },
      { kind: "op", name: "secret.set", args: { key: "oi_key_claude", value: "sk-2" } },
    ]);
  });
});
