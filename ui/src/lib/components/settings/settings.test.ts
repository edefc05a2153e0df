import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { setChannelForTests } from "$lib/bridge/channel";
import { toasts } from "$lib/bridge/toasts";
import { activeLanguage } from "$lib/i18n";
import { installFakeChannel } from "$lib/testing/fakes";
import { appLockStatus } from "$lib/stores/appLock";
import {
  apiKeyProblem, backupFolderProblem, formatModelSize, initialSettingsData, isPresetMarked, keepEdits, languageChoiceLabel,
  loadSettingsData, modelChoice,
  newPasswordProblem, ollamaOptionLabel, parseDuration, PROVIDER_BY_ID, readOllamaModels, SavedValue, scalePercent,
  scaleStep, switchOn, tabFromQuery, TABS,
} from "./settings";
import { saveFailedText } from "./texts";
import { clampUiScale } from "$lib/stores/preferences";

afterEach(() => {
  setChannelForTests(null);
  toasts.set([]);
  vi.useRealTimers();
});

describe("settings tabs", () => {
  it.each([
    ["security", "security"],
    ["about", "about"],
    ["api_keys", "api_keys"],
    ["general", "version"],
    ["", "version"],
    [null, "version"],
    ["SECURITY", "version"],
    ["__proto__", "version"],
  ])("opens %j as the %s tab", (query, tab) => {
    expect(tabFromQuery(query)).toBe(tab);
  });

  it("has the ten tabs in order", () => {
    expect(TABS).toEqual(["version", "language", "appearance", "editor", "api_keys", "usage_analytics", "behavior", "writing", "security", "about"]);
  });

  it("labels Turkish in its own name", () => {
    const t = (key: string) => `<${key}>`;
    expect(languageChoiceLabel("tr", t)).toBe("Türkçe");
    expect(languageChoiceLabel("pt-BR", t)).toBe("<settings.languages.pt-BR>");
  });
});

describe("interface scale", () => {
  it.each([
    [1, 1, 1.1],
    [1.95, 1, 2.05],
    [1, -1, 0.9],
    [0.85, -1, 0.75],
    [1.25, -1, 1.15],
  ])("steps %d by %d to %d", (scale, direction, expected) => {
    expect(scaleStep(scale, direction as -1 | 1)).toBe(expected);
  });

  it("reaches the top from 1.95 through the setter's clamp", () => {
    expect(clampUiScale(scaleStep(1.95, 1))).toBe(2);
    expect(clampUiScale(scaleStep(0.8, -1))).toBe(0.75);
  });

  it.each([
    [1.25, 1.25, true],
    [1.255, 1.25, true],
    [1.26, 1.25, false],
    [1, 0.85, false],
  ])("marks the preset %d at the scale %d: %s", (scale, preset, marked) => {
    expect(isPresetMarked(scale, preset)).toBe(marked);
  });

  it("shows the scale as a whole percentage", () => {
    expect(scalePercent(1)).toBe("100%");
    expect(scalePercent(1.15)).toBe("115%");
    expect(scalePercent(0.75)).toBe("75%");
  });
});

describe("AI providers", () => {
  it.each([
    ["claude-opus-4-8", { selected: "claude-opus-4-8", customText: "", showCustom: false }],
    ["claude-3-ancient", { selected: "custom", customText: "claude-3-ancient", showCustom: true }],
    ["custom", { selected: "custom", customText: "custom", showCustom: true }],
  ])("shows the stored model %j", (stored, choice) => {
    expect(modelChoice(PROVIDER_BY_ID.claude, stored)).toEqual(choice);
  });

  it.each([
    [4109853696, "3.8 GB"],
    [1073741824, "1.0 GB"],
    [536870912, "512 MB"],
    [0, ""],
    [null, ""],
    [undefined, ""],
    [-5, ""],
  ])("shows a model of %j bytes as %j", (size, text) => {
    expect(formatModelSize(size)).toBe(text);
  });

  it("labels local models with their size when known", () => {
    expect(ollamaOptionLabel({ name: "llama3:8b", size: 4109853696 })).toBe("llama3:8b (3.8 GB)");
    expect(ollamaOptionLabel({ name: "tiny", size: 0 })).toBe("tiny");
  });

  it("keeps only named models of a server's answer", () => {
    expect(readOllamaModels([{ name: "a", size: 3 }, { name: "" }, { size: 4 }, null, "x", { name: "b" }])).toEqual([
      { name: "a", size: 3 },
      { name: "b", size: null },
    ]);
    expect(readOllamaModels({ models: [] })).toEqual([]);
  });

  it.each([
    ["sk-ant-abc", null],
    ["sk-ant-abc\n", "An API key cannot contain line breaks."],
    ["a\r\nb", "An API key cannot contain line breaks."],
    ["", null],
  ])("checks the key %j", (key, problem) => {
    expect(apiKeyProblem(key)).toBe(problem);
  });
});

describe("pomodoro readings", () => {
  it.each([
    ["30", 25, 30],
    ["0", 25, 25],
    ["", 25, 25],
    ["abc", 5, 5],
    ["12.7", 15, 12],
    [" 45 ", 25, 45],
    ["500", 25, 500],
    ["-3", 25, 25],
    [null, 25, 25],
  ])("reads %j (default %d) as %d", (value, def, expected) => {
    expect(parseDuration(value, def)).toBe(expected);
  });

  it.each([
    ["0", false],
    ["1", true],
    [null, true],
    ["", true],
  ])("reads the switch %j as %s", (value, on) => {
    expect(switchOn(value)).toBe(on);
  });
});

describe("the password form", () => {
  it.each([
    ["abc", "abc", "Password must be at least 4 characters."],
    ["    ", "    ", "Password cannot be blank."],
    ["secret", "secreT", "Passwords do not match."],
    ["secret", "secret", null],
    [" pad ", " pad ", null],
  ])("checks %j / %j", (next, confirmation, problem) => {
    expect(newPasswordProblem(next, confirmation)).toBe(problem);
  });
});

describe("the backup folder", () => {
  const base = "/home/u/.local/share/olvane-ink/backups";
  it.each([
    ["/home/u/Dropbox/Backups", null],
    [base, null],
    [`${base}/`, null],
    [`${base}/book-1`, "This folder is inside the default backup folder. Choose another folder, or reset to the default."],
    [`${base}-elsewhere`, null],
    ["   ", "No folder was chosen."],
  ])("checks %j", (path, problem) => {
    expect(backupFolderProblem(path, base)).toBe(problem);
  });
});

describe("reading the page", () => {
  beforeEach(() => appLockStatus.set({ locked: false, has_password: false, lockout_remaining_secs: 0 }));

  it("fills every field from its row", async () => {
    const settings: Record<string, string> = {
      auto_resume: "0",
      backup_folder: "  /home/u/Backups  ",
      claude_model: "claude-opus-4-8",
      gemini_model: "my-gemini",
      openai_model: "  ",
      ollama_url: "http://127.0.0.1:9999",
      ollama_model: "llama3",
      pomodoro_work_duration: "50",
      pomodoro_break_duration: "0",
      pomodoro_sound_notification: "0",
    };
    const fake = installFakeChannel({
      "app.version": "1.2.3",
      get_app_lock_status: { locked: false, has_password: true, lockout_remaining_secs: 0 },
      get_analytics_enabled: true,
      get_setting: (args) => settings[String(args?.key)] ?? null,
      get_default_backup_path: "/home/u/.local/share/olvane-ink/backups",
      get_readable_path: (args) => String(args?.path).replace("/home/u", "~"),
    });
    const data = await loadSettingsData();
    expect(data.version).toBe("1.2.3");
    expect(get(appLockStatus).has_password).toBe(true);
    expect(data.analytics).toBe(true);
    expect(data.autoResume).toBe(false);
    expect(data.backupFolder).toBe("/home/u/Backups");
    expect(data.shownBackupPath).toBe("~/Backups");
    expect(data.models.claude).toEqual({ selected: "claude-opus-4-8", customText: "", showCustom: false });
    expect(data.models.gemini).toEqual({ selected: "custom", customText: "my-gemini", showCustom: true });
    expect(data.models.openai.selected).toBe("gpt-5.5");
    expect(data.ollamaUrl).toBe("http://127.0.0.1:9999");
    expect(data.ollamaModel).toBe("llama3");
    expect(data.pomodoro).toEqual({ pomodoro_work_duration: 50, pomodoro_break_duration: 5, pomodoro_long_break: 15 });
    expect(data.pomodoroSwitches).toEqual({ pomodoro_auto_start_break: true, pomodoro_sound_notification: false, pomodoro_system_notification: true });
    // The steps run one after another in their order.
    const names = fake.namesCalled();
    expect(names.indexOf("app.version")).toBeLessThan(names.indexOf("get_app_lock_status"));
    expect(names.indexOf("get_app_lock_status")).toBeLessThan(names.indexOf("get_analytics_enabled"));
    expect(names.indexOf("get_default_backup_path")).toBeLessThan(names.indexOf("get_readable_path"));
  });

  it("keeps the defaults when every read fails", async () => {
    installFakeChannel({});
    const data = await loadSettingsData();
    expect(data.version).toBe("0.1.0");
    expect(data.analytics).toBe(false);
    expect(data.autoResume).toBe(true);
    expect(data.shownBackupPath).toBe("");
    expect(data.models.claude.selected).toBe("claude-sonnet-5");
    expect(data.models.gemini.selected).toBe("gemini-3.5-flash");
    expect(data.ollamaUrl).toBe("http://localhost:11434");
    expect(data.pomodoro.pomodoro_long_break).toBe(15);
  });

  it("shows the default folder, or the path itself when it cannot be shortened", async () => {
    installFakeChannel({
      get_setting: null,
      get_default_backup_path: "/data/olvane-ink/backups",
      get_readable_path: new Error("no home"),
    });
    const data = await loadSettingsData();
    expect(data.backupFolder).toBe("");
    expect(data.shownBackupPath).toBe("/data/olvane-ink/backups");
  });
});

describe("a load in steps keeps what the writer changed meanwhile", () => {
  it("takes stored values only where the page still shows what it last took", () => {
    const taken = initialSettingsData();
    const shown = structuredClone(taken);
    shown.ollamaUrl = "http://10.0.0.5:11434"; // typed before the address was read
    shown.models.gemini = { ...shown.models.gemini, customText: "my-model" };
    shown.pomodoro.pomodoro_work_duration = 45;
    const next = structuredClone(taken);
    next.ollamaUrl = "http://127.0.0.1:9999";
    next.ollamaModel = "llama3";
    next.autoResume = false;
    next.pomodoro.pomodoro_work_duration = 50;
    next.pomodoro.pomodoro_break_duration = 7;

    const merged = keepEdits(shown, taken, next);
    expect(merged.ollamaUrl).toBe("http://10.0.0.5:11434");
    expect(merged.models.gemini.customText).toBe("my-model");
    expect(merged.pomodoro.pomodoro_work_duration).toBe(45);
    // Everything the writer left alone follows the store.
    expect(merged.ollamaModel).toBe("llama3");
    expect(merged.autoResume).toBe(false);
    expect(merged.pomodoro.pomodoro_break_duration).toBe(7);
    expect(merged.models.claude).toEqual(next.models.claude);
  });

  it("is the next step itself when nothing was changed", () => {
    const taken = initialSettingsData();
    const next = { ...structuredClone(taken), version: "1.2.3", backupFolder: "/b" };
    expect(keepEdits(structuredClone(taken), taken, next)).toEqual(next);
  });
});

describe("saving a control", () => {
  it("keeps a saved value", async () => {
    const shown: boolean[] = [];
    const writes: boolean[] = [];
    const value = new SavedValue(false, (v) => shown.push(v), async (v) => void writes.push(v));
    expect(await value.set(true)).toBe(true);
    expect(shown).toEqual([true]);
    expect(writes).toEqual([true]);
    expect(value.value).toBe(true);
    expect(get(toasts)).toEqual([]);
  });

  it("shows the stored value again and the failure when a save fails", async () => {
    const shown: string[] = [];
    const value = new SavedValue("25", (v) => shown.push(v), async () => Promise.reject("database is locked"));
    expect(await value.set("40")).toBe(false);
    expect(shown).toEqual(["40", "25"]);
    expect(value.value).toBe("25");
    const [toast] = get(toasts);
    expect(toast.type).toBe("error");
    expect(toast.message).toBe("Could not save the setting: database is locked");
  });

  it("goes back to the last value that was stored, not to the one before the change", async () => {
    const shown: number[] = [];
    let fail = false;
    const value = new SavedValue(1, (v) => shown.push(v), async () => (fail ? Promise.reject("disk full") : undefined));
    await value.set(2);
    fail = true;
    await value.set(3);
    expect(shown).toEqual([2, 3, 2]);
    expect(value.value).toBe(2);
  });

  it("saves quick changes in order and leaves a newer change shown when an older one fails", async () => {
    const shown: number[] = [];
    const writes: number[] = [];
    const value = new SavedValue(0, (v) => shown.push(v), async (v) => {
      writes.push(v);
      if (v === 1) throw "busy";
    });
    const first = value.set(1);
    const second = value.set(2);
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(writes).toEqual([1, 2]);
    // The failed first save did not put 0 back over the newer 2.
    expect(shown).toEqual([1, 2]);
    expect(value.value).toBe(2);
  });

  it("tells the failure in the active language", () => {
    activeLanguage.set("de");
    expect(saveFailedText("x")).toBe("Die Einstellung konnte nicht gespeichert werden: x");
    activeLanguage.set("xx");
    expect(saveFailedText("x")).toBe("Could not save the setting: x");
    activeLanguage.set("en");
  });
});
