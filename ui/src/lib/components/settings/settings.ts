//! The settings page's rules: its tabs, the model lists, scale steps, pomodoro readings, the
//! password form, the reading of everything it shows, and saving a control so that a failed
//! save shows the failure and puts the stored value back.
import { invoke } from "$lib/bridge/channel";
import { getSetting } from "$lib/bridge/commands";
import { getVersion } from "$lib/bridge/shell";
import { addToast } from "$lib/bridge/toasts";
import { loadAppLockStatus } from "$lib/stores/appLock";
import { passwordProblem } from "$lib/security/password";
import type { AiProvider, Theme } from "$lib/stores/preferences";
import { saveFailedText } from "./texts";

// ---- tabs ----

export const TABS = [
  "version", "language", "appearance", "editor", "api_keys", "usage_analytics", "behavior", "writing", "security", "about",
] as const;
export type TabId = (typeof TABS)[number];

export const TAB_LABEL_KEYS: Readonly<Record<TabId, string>> = {
  version: "settings.version",
  language: "settings.language",
  appearance: "settings.appearance",
  editor: "settings.editor_tab",
  api_keys: "settings.api_keys",
  usage_analytics: "settings.usage_analytics",
  behavior: "settings.behavior",
  writing: "settings.writing_tab",
  security: "settings.security_tab",
  about: "menu.about",
};

/** The tab a query value names; anything else (the menu's "general" too) is the Version tab. */
export function tabFromQuery(value: string | null | undefined): TabId {
  return (TABS as readonly string[]).includes(value ?? "") ? (value as TabId) : "version";
}

// ---- language ----

export const LANGUAGE_CHOICES = ["en", "de", "es", "fr", "it", "pl", "pt-BR", "tr"] as const;

/** The label of a language choice; Turkish is written in its own name. */
export function languageChoiceLabel(code: string, t: (key: string) => string): string {
  return code === "tr" ? "Türkçe" : t(`settings.languages.${code}`);
}

// ---- appearance ----

export const THEME_SWATCHES: ReadonlyArray<{ id: Theme; color: string; key: string }> = [
  { id: "light", color: "#f5f3ee", key: "settings.theme_light" },
  { id: "dark", color: "#0e0e0f", key: "settings.theme_dark" },
  { id: "sepia", color: "#f4efe6", key: "settings.theme_sepia" },
  { id: "gray", color: "#1c1c1e", key: "settings.theme_gray" },
  { id: "soft-dark", color: "#18161a", key: "settings.theme_soft_dark" },
  { id: "forest", color: "#141a14", key: "settings.theme_forest" },
  { id: "high-contrast", color: "#ffffff", key: "settings.theme_high_contrast" },
];

export const TEXT_SIZES: ReadonlyArray<{ key: string; value: number }> = [
  { key: "settings.text_size_small", value: 0.85 },
  { key: "settings.text_size_default", value: 1 },
  { key: "settings.text_size_large", value: 1.25 },
  { key: "settings.text_size_xl", value: 1.5 },
];

export const BACKGROUND_TILES = [
  { id: "blank", icon: "⬜" },
  { id: "lined", icon: "📝" },
  { id: "grid", icon: "📐" },
  { id: "dots", icon: "⊙" },
  { id: "notepad", icon: "📒" },
] as const;

/** The scale one step down (-1) or up (+1), to two decimals; the setter clamps it. */
export function scaleStep(scale: number, direction: -1 | 1): number {
  return Math.round((scale + direction * 0.1) * 100) / 100;
}

export function isPresetMarked(scale: number, preset: number): boolean {
  return Math.abs(scale - preset) < 0.01;
}

export function scalePercent(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

// ---- AI providers ----

export interface ProviderInfo {
  id: AiProvider;
  settingKey: string;
  models: readonly string[];
  defaultModel: string;
  nameKey: string;
  placeholderKey: string;
}

export const PROVIDERS: readonly ProviderInfo[] = [
  {
    id: "claude",
    settingKey: "claude_model",
    models: ["claude-fable-5", "claude-opus-4-8", "claude-sonnet-5", "claude-haiku-4-5", "custom"],
    defaultModel: "claude-sonnet-5",
    nameKey: "settings.anthropic",
    placeholderKey: "api_keys.anthropic_placeholder",
  },
  {
    id: "gemini",
    settingKey: "gemini_model",
    models: [
      "gemini-3.5-flash", "gemini-3.1-pro", "gemini-3-flash", "gemini-3.1-flash-lite", "gemini-2.5-pro",
      "gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-omni", "custom",
    ],
    defaultModel: "gemini-3.5-flash",
    nameKey: "settings.google",
    placeholderKey: "api_keys.gemini_placeholder",
  },
  {
    id: "openai",
    settingKey: "openai_model",
    models: ["gpt-5.6-sol", "gpt-5.5-pro", "gpt-5.5", "gpt-5.5-instant", "gpt-5.4-mini", "gpt-4o", "custom"],
    defaultModel: "gpt-5.5",
    nameKey: "settings.openai",
    placeholderKey: "api_keys.openai_placeholder",
  },
];

export const PROVIDER_BY_ID = Object.fromEntries(PROVIDERS.map((p) => [p.id, p])) as Record<AiProvider, ProviderInfo>;

/** What a provider's model block shows: the drop-down choice, the custom text, the custom field. */
export interface ModelChoice {
  selected: string;
  customText: string;
  showCustom: boolean;
}

/** The model block for a model name: a listed model is chosen directly, anything else is custom. */
export function modelChoice(info: ProviderInfo, model: string): ModelChoice {
  if (model !== "custom" && info.models.includes(model)) return { selected: model, customText: "", showCustom: false };
  return { selected: "custom", customText: model, showCustom: true };
}

/** The model a block stands for: the custom text when "custom" is chosen. */
export function chosenModel(choice: ModelChoice): string {
  return choice.selected === "custom" ? choice.customText : choice.selected;
}

export const TEST_MESSAGE = 'Say "Connection successful" in one sentence.';
export const NO_KEY_MESSAGE = "No API key entered";

/** Why a key cannot be stored, or null. A key is one line: a line break would break the request headers. */
export function apiKeyProblem(key: string): string | null {
  return /[\r\n]/.test(key) ? "An API key cannot contain line breaks." : null;
}

export const DEFAULT_OLLAMA_URL = "http://localhost:11434";

export interface OllamaModel {
  name: string;
  size?: number | null;
}

/** A size in bytes as the model list shows it: "3.8 GB", "512 MB", or nothing when unknown. */
export function formatModelSize(size: number | null | undefined): string {
  if (typeof size !== "number" || !Number.isFinite(size) || size <= 0) return "";
  const gb = size / 1073741824;
  if (gb >= 1) return `${gb.toFixed(1)} GB`;
  return `${Math.round(size / 1048576)} MB`;
}

export function ollamaOptionLabel(model: OllamaModel): string {
  const size = formatModelSize(model.size);
  return size ? `${model.name} (${size})` : model.name;
}

/** The models of a server's answer that have a name. */
export function readOllamaModels(reply: unknown): OllamaModel[] {
  if (!Array.isArray(reply)) return [];
  return reply
    .filter((m): m is OllamaModel => !!m && typeof m === "object" && typeof (m as OllamaModel).name === "string" && (m as OllamaModel).name !== "")
    .map((m) => ({ name: m.name, size: typeof m.size === "number" ? m.size : null }));
}

// ---- pomodoro ----

export interface PomodoroDuration {
  key: string;
  labelKey: string;
  defaultValue: number;
  min: number;
  max: number;
}

export const POMODORO_DURATIONS: readonly PomodoroDuration[] = [
  { key: "pomodoro_work_duration", labelKey: "settings.pomodoro.work_duration", defaultValue: 25, min: 1, max: 180 },
  { key: "pomodoro_break_duration", labelKey: "settings.pomodoro.break_duration", defaultValue: 5, min: 1, max: 60 },
  { key: "pomodoro_long_break", labelKey: "settings.pomodoro.long_break", defaultValue: 15, min: 1, max: 120 },
];

export const POMODORO_SWITCHES = [
  { key: "pomodoro_auto_start_break", labelKey: "settings.pomodoro.auto_start_break" },
  { key: "pomodoro_sound_notification", labelKey: "settings.pomodoro.sound_notification" },
  { key: "pomodoro_system_notification", labelKey: "settings.pomodoro.system_notification" },
] as const;

/** A duration's whole-number reading; the default when it reads as no number, 0 or less. */
export function parseDuration(value: string | number | null | undefined, defaultValue: number): number {
  if (value === null || value === undefined) return defaultValue;
  const n = typeof value === "number" ? Math.trunc(value) : parseInt(String(value).trim(), 10);
  return Number.isFinite(n) && n > 0 ? n : defaultValue;
}

/** A switch row is on unless it holds "0" (an absent row is on too). */
export function switchOn(value: string | null | undefined): boolean {
  return value !== "0";
}

// ---- security ----

export const SECURITY_TEXTS = {
  enabledBefore: "App lock is ",
  enabledWord: "enabled",
  enabledAfter: ". A password is required on launch.",
  disabledBefore: "App lock is ",
  disabledWord: "disabled",
  disabledAfter: ". Anyone can open the app without a password.",
  newLabel: "New Password (min 4 chars)",
  setLabel: "Set Password (min 4 chars)",
  change: "Change Password",
  set: "Set Password",
  saving: "Saving…",
  remove: "Remove Password",
  note: "Passwords are hashed with a random salt and 10 000 iterations. Plaintext is never stored.",
  tooShort: "Password must be at least 4 characters.",
  mismatch: "Passwords do not match.",
  wrongCurrent: "Current password is incorrect.",
  setDone: "Password set. App will require it on next launch.",
  removed: "App password removed.",
} as const;

/** Why the new password cannot be set, or null. */
export function newPasswordProblem(password: string, confirmation: string): string | null {
  if (password.length < 4) return SECURITY_TEXTS.tooShort;
  const blank = passwordProblem(password);
  if (blank) return blank;
  if (password !== confirmation) return SECURITY_TEXTS.mismatch;
  return null;
}

// ---- backup folder ----

function withoutTrailingSlash(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, "") : path;
}

/**
 * Why a picked folder cannot hold the backups, before the core checks it exists and can be
 * written: a folder inside the default backups would mix with the books' own backup folders.
 */
export function backupFolderProblem(path: string, defaultFolder: string): string | null {
  if (path.trim() === "") return "No folder was chosen.";
  const base = withoutTrailingSlash(defaultFolder);
  if (base !== "" && withoutTrailingSlash(path).startsWith(`${base}/`)) {
    return "This folder is inside the default backup folder. Choose another folder, or reset to the default.";
  }
  return null;
}

// ---- reading the page ----

export interface SettingsData {
  version: string;
  analytics: boolean;
  autoResume: boolean;
  backupFolder: string;
  defaultBackupFolder: string;
  shownBackupPath: string;
  models: Record<AiProvider, ModelChoice>;
  ollamaUrl: string;
  ollamaModel: string;
  pomodoro: Record<string, number>;
  pomodoroSwitches: Record<string, boolean>;
}

export function initialSettingsData(): SettingsData {
  const models = {} as Record<AiProvider, ModelChoice>;
  for (const p of PROVIDERS) models[p.id] = modelChoice(p, p.defaultModel);
  return {
    version: "",
    analytics: false,
    autoResume: true,
    backupFolder: "",
    defaultBackupFolder: "",
    shownBackupPath: "",
    models,
    ollamaUrl: DEFAULT_OLLAMA_URL,
    ollamaModel: "",
    pomodoro: Object.fromEntries(POMODORO_DURATIONS.map((d) => [d.key, d.defaultValue])),
    pomodoroSwitches: Object.fromEntries(POMODORO_SWITCHES.map((s) => [s.key, true])),
  };
}

/**
 * The next settings step to show, keeping what the writer changed meanwhile: a value that differs
 * from the one the page last took from the store was typed or chosen on the page, and a later
 * step of the same load must not put the stored one back over it. Objects are compared key by key.
 */
export function keepEdits<T>(shown: T, lastTaken: T, next: T): T {
  if (isPlainObject(shown) && isPlainObject(lastTaken) && isPlainObject(next)) {
    const out: Record<string, unknown> = { ...next };
    for (const key of Object.keys(next)) out[key] = keepEdits(shown[key], lastTaken[key], next[key]);
    return out as T;
  }
  return sameValue(shown, lastTaken) ? next : shown;
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

async function attempt<T>(read: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
  try {
    return { ok: true, value: await read() };
  } catch {
    return { ok: false };
  }
}

/** The text shown for the backup folder (or the default when none is set), home as "~". */
export async function readableBackupPath(folder: string, defaultFolder: string): Promise<string> {
  const path = folder !== "" ? folder : defaultFolder;
  if (path === "") return "";
  const r = await attempt(() => invoke<string>("get_readable_path", { path }));
  return r.ok && typeof r.value === "string" ? r.value : path;
}

/**
 * Reads what the page shows, one step after another; a failing read leaves its field at the
 * initial value. `onStep` receives the data after every step, so controls fill in as they load.
 */
export async function loadSettingsData(onStep: (data: SettingsData) => void = () => {}): Promise<SettingsData> {
  const data = initialSettingsData();
  const text = (r: { ok: true; value: unknown } | { ok: false }) => (r.ok && typeof r.value === "string" ? r.value : null);

  const version = await attempt(() => getVersion());
  data.version = text(version) ?? "0.1.0";
  onStep(data);

  await loadAppLockStatus();

  const analytics = await attempt(() => invoke<boolean>("get_analytics_enabled"));
  if (analytics.ok) data.analytics = analytics.value === true;

  const autoResume = await attempt(() => getSetting("auto_resume"));
  if (autoResume.ok) data.autoResume = switchOn(autoResume.value);
  data.backupFolder = (text(await attempt(() => getSetting("backup_folder"))) ?? "").trim();
  data.defaultBackupFolder = text(await attempt(() => invoke<string>("get_default_backup_path"))) ?? "";
  data.shownBackupPath = await readableBackupPath(data.backupFolder, data.defaultBackupFolder);
  onStep(data);

  for (const p of PROVIDERS) {
    const stored = (text(await attempt(() => getSetting(p.settingKey))) ?? "").trim();
    if (stored !== "") data.models[p.id] = modelChoice(p, stored);
  }

  const url = (text(await attempt(() => getSetting("ollama_url"))) ?? "").trim();
  if (url !== "") data.ollamaUrl = url;
  const model = (text(await attempt(() => getSetting("ollama_model"))) ?? "").trim();
  if (model !== "") data.ollamaModel = model;

  for (const d of POMODORO_DURATIONS) {
    const stored = text(await attempt(() => getSetting(d.key)));
    if (stored !== null) data.pomodoro[d.key] = parseDuration(stored, d.defaultValue);
  }
  for (const s of POMODORO_SWITCHES) {
    const stored = await attempt(() => getSetting(s.key));
    if (stored.ok) data.pomodoroSwitches[s.key] = switchOn(stored.value);
  }
  onStep(data);
  return data;
}

// ---- saving a control ----

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Tells the user that a value was not saved, with the native reason. */
export function reportSaveFailure(error: unknown): void {
  addToast(saveFailedText(errorText(error)), "error", 6000);
}

/**
 * One control's persisted value. A change shows at once and is saved after any earlier save
 * of the same control; when a save fails and no newer change is waiting, the control shows
 * the value last stored again, and the failure is reported.
 */
export class SavedValue<T> {
  private latest = 0;
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private stored: T,
    private readonly show: (value: T) => void,
    private readonly write: (value: T) => Promise<unknown>,
    private readonly afterSave: (value: T) => void = () => {},
  ) {}

  /** The value last stored (or read). */
  get value(): T {
    return this.stored;
  }

  /** Takes a freshly read value as the stored one, without writing it. */
  reset(value: T): void {
    this.stored = value;
  }

  set(next: T): Promise<boolean> {
    const mine = ++this.latest;
    this.show(next);
    const run = this.queue.then(async () => {
      try {
        await this.write(next);
        this.stored = next;
        this.afterSave(next);
        return true;
      } catch (e) {
        if (mine === this.latest) this.show(this.stored);
        reportSaveFailure(e);
        return false;
      }
    });
    this.queue = run;
    return run;
  }
}
