//! Interface-wide preferences: each an observable store with a load run once at start-up
//! and a set that applies the value at once and persists it.
import { get, writable } from "svelte/store";
import { getSetting, saveSetting } from "../bridge/commands";
import { secrets, setWebviewZoom } from "../bridge/shell";
import { readLocal, writeLocal } from "./storage";

export const THEMES = ["dark", "light", "sepia", "gray", "soft-dark", "forest", "high-contrast"] as const;
export type Theme = (typeof THEMES)[number];

export const EDITOR_BACKGROUNDS = ["blank", "lined", "grid", "dots", "notepad"] as const;
export type EditorBackground = (typeof EDITOR_BACKGROUNDS)[number];

export const LINE_HEIGHTS = [1, 1.15, 1.5, 1.8, 2] as const;
export const PARA_SPACINGS = ["0em", "0.5em", "1em", "1.5em"] as const;

export const AI_PROVIDERS = ["claude", "gemini", "openai"] as const;
export type AiProvider = (typeof AI_PROVIDERS)[number];
export type ApiKeys = Record<AiProvider, string>;

export const UI_SCALE_MIN = 0.75;
export const UI_SCALE_MAX = 2;

export const KEYS = {
  theme: "oi_theme",
  uiScale: "oi_ui_scale",
  lineHeight: "oi_editor_line_height",
  paraSpacing: "oi_editor_para_spacing",
  rulerVisible: "editor_ruler_visible",
  rulerUnit: "editor_ruler_unit",
  typewriterMode: "typewriter_mode",
  editorBackground: "editor_background",
  aiEnabled: "ai_enabled",
} as const;

/** Credential item of a provider's key. */
export const apiKeyItem = (provider: AiProvider) => `oi_key_${provider}`;

export const theme = writable<Theme>("light");
export const uiScale = writable(1);
export const lineHeight = writable(1.5);
export const paraSpacing = writable("1em");
export const rulerVisible = writable(false);
export const rulerUnit = writable<"in" | "cm">("in");
export const typewriterMode = writable(false);
export const editorBackground = writable<EditorBackground>("blank");
export const aiEnabled = writable(false);
export const apiKeys = writable<ApiKeys>({ claude: "", gemini: "", openai: "" });
export const focusMode = writable(false);
export const focusHeaderVisible = writable(false);

// ---- pure parsing ----

export function parseTheme(stored: string | null): Theme {
  return (THEMES as readonly string[]).includes(stored ?? "") ? (stored as Theme) : "light";
}

export function clampUiScale(scale: number): number {
  if (!Number.isFinite(scale)) return 1;
  return Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, scale));
}

/** The stored scale: absent or not a number gives 1; then clamped. */
export function parseUiScale(stored: string | null): number {
  if (stored === null || stored.trim() === "") return 1;
  const n = Number(stored);
  return Number.isFinite(n) ? clampUiScale(n) : 1;
}

/** The stored line height: absent or empty gives 1.5. */
export function parseLineHeight(stored: string | null): number {
  if (stored === null || stored.trim() === "") return 1.5;
  const n = parseFloat(stored);
  return Number.isFinite(n) ? n : 1.5;
}

export function parseParaSpacing(stored: string | null): string {
  return stored === null ? "1em" : stored;
}

/** A settings flag is on unless the row is absent or holds "0". */
export function parseFlag(stored: string | null | undefined): boolean {
  return stored !== null && stored !== undefined && stored !== "0";
}

export function parseRulerUnit(stored: string | null): "in" | "cm" {
  return stored === "cm" ? "cm" : "in";
}

export function parseEditorBackground(stored: string | null): EditorBackground {
  return (EDITOR_BACKGROUNDS as readonly string[]).includes(stored ?? "") ? (stored as EditorBackground) : "blank";
}

// ---- applying to the page ----

function root(): HTMLElement | undefined {
  return typeof document === "undefined" ? undefined : document.documentElement;
}

function applyTheme(name: Theme): void {
  root()?.setAttribute("data-theme", name);
}

function applySpacing(): void {
  const el = root();
  if (!el) return;
  el.style.setProperty("--editor-line-height", String(get(lineHeight)));
  el.style.setProperty("--editor-para-spacing", get(paraSpacing));
}

function applyZoom(scale: number): void {
  setWebviewZoom(scale).catch(() => {
    // The page stays at its previous zoom; the preference is kept.
  });
}

// ---- web storage preferences ----

export function loadTheme(): void {
  const name = parseTheme(readLocal(KEYS.theme));
  theme.set(name);
  applyTheme(name);
}

export function setTheme(name: Theme): void {
  theme.set(name);
  writeLocal(KEYS.theme, name);
  applyTheme(name);
}

export function loadUiScale(): void {
  const scale = parseUiScale(readLocal(KEYS.uiScale));
  uiScale.set(scale);
  applyZoom(scale);
}

export function setUiScale(scale: number): void {
  const clamped = clampUiScale(scale);
  uiScale.set(clamped);
  writeLocal(KEYS.uiScale, String(clamped));
  applyZoom(clamped);
}

export function loadEditorSpacing(): void {
  lineHeight.set(parseLineHeight(readLocal(KEYS.lineHeight)));
  paraSpacing.set(parseParaSpacing(readLocal(KEYS.paraSpacing)));
  applySpacing();
}

export function setEditorLineHeight(value: number): void {
  lineHeight.set(value);
  writeLocal(KEYS.lineHeight, String(value));
  applySpacing();
}

export function setEditorParaSpacing(value: string): void {
  paraSpacing.set(value);
  writeLocal(KEYS.paraSpacing, value);
  applySpacing();
}

// ---- settings-table preferences (a failed read keeps the default, a failed save is ignored) ----

async function readSetting(key: string): Promise<{ ok: true; value: string | null } | { ok: false }> {
  try {
    return { ok: true, value: await getSetting(key) };
  } catch {
    return { ok: false };
  }
}

function saveQuietly(key: string, value: string): Promise<void> {
  return saveSetting(key, value).then(
    () => undefined,
    () => undefined,
  );
}

export async function loadRulerSettings(): Promise<void> {
  const visible = await readSetting(KEYS.rulerVisible);
  rulerVisible.set(visible.ok ? parseFlag(visible.value) : false);
  const unit = await readSetting(KEYS.rulerUnit);
  rulerUnit.set(unit.ok ? parseRulerUnit(unit.value) : "in");
}

export function setRulerVisible(on: boolean): Promise<void> {
  rulerVisible.set(on);
  return saveQuietly(KEYS.rulerVisible, on ? "1" : "0");
}

export function setRulerUnit(unit: "in" | "cm"): Promise<void> {
  rulerUnit.set(unit);
  return saveQuietly(KEYS.rulerUnit, unit);
}

export async function loadTypewriterMode(): Promise<void> {
  const r = await readSetting(KEYS.typewriterMode);
  typewriterMode.set(r.ok ? parseFlag(r.value) : false);
}

export function setTypewriterMode(on: boolean): Promise<void> {
  typewriterMode.set(on);
  return saveQuietly(KEYS.typewriterMode, on ? "1" : "0");
}

export async function loadEditorBackground(): Promise<void> {
  const r = await readSetting(KEYS.editorBackground);
  editorBackground.set(r.ok ? parseEditorBackground(r.value) : "blank");
}

export function setEditorBackground(name: EditorBackground): Promise<void> {
  editorBackground.set(name);
  return saveQuietly(KEYS.editorBackground, name);
}

export async function loadAiEnabled(): Promise<void> {
  const r = await readSetting(KEYS.aiEnabled);
  aiEnabled.set(r.ok ? parseFlag(r.value) : false);
}

// ---- provider keys in the credential store ----

export async function loadApiKeys(): Promise<void> {
  for (const provider of AI_PROVIDERS) {
    try {
      const value = await secrets.get(apiKeyItem(provider));
      if (typeof value === "string" && value !== "") apiKeys.update((keys) => ({ ...keys, [provider]: value }));
    } catch {
      // A missing or unreadable item leaves that key empty.
    }
  }
}

/** Stores a non-empty key, deletes the item for an empty one; the caller updates `apiKeys`. */
export function saveApiKey(provider: AiProvider, key: string): Promise<null> {
  return key === "" ? secrets.delete(apiKeyItem(provider)) : secrets.set(apiKeyItem(provider), key);
}

/** Starts every load in the start-up order without waiting for one before the next. */
export function startPreferenceLoads(): { typewriterMode: Promise<void>; all: Promise<unknown> } {
  const apiKeysLoad = loadApiKeys();
  const aiLoad = loadAiEnabled();
  const typewriterLoad = loadTypewriterMode();
  const backgroundLoad = loadEditorBackground();
  loadTheme();
  loadUiScale();
  loadEditorSpacing();
  const rulerLoad = loadRulerSettings();
  return {
    typewriterMode: typewriterLoad,
    all: Promise.allSettled([apiKeysLoad, aiLoad, typewriterLoad, backgroundLoad, rulerLoad]),
  };
}
