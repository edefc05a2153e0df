//! The book settings object the dialog reads and writes, its unit conversions, its checks and
//! the arguments of the save commands. Pure functions: the dialog holds the state.

import { readBookSettings } from "../../bookSettings";

/** The keys of the settings object, in the order the dialog writes them. */
export const SETTINGS_KEYS = [
  "subtitle",
  "genre",
  "description",
  "measurementUnit",
  "trimSize",
  "customWidth",
  "customHeight",
  "marginTop",
  "marginBottom",
  "marginInner",
  "marginOuter",
  "bleed",
  "first_line_indent",
  "headerRule",
  "bodyFont",
  "bodySize",
  "lineSpacing",
  "headingFont",
  "showPageBreaks",
  "scene_break_style",
  "scene_break_custom",
  "toc_depth",
  "isbn",
  "publisher",
  "rights",
  "deadline",
  "structure",
] as const;

export type SettingsKey = (typeof SETTINGS_KEYS)[number];

/**
 * The working values: lengths in millimetres, the indent in inches, whatever unit is shown.
 * A value kept from the stored object may be of any JSON type; the dialog writes it back as it was
 * unless the writer changes it.
 */
export interface BookSettings {
  subtitle: string;
  genre: string;
  description: string;
  measurementUnit: string;
  trimSize: string;
  customWidth: number;
  customHeight: number;
  marginTop: number;
  marginBottom: number;
  marginInner: number;
  marginOuter: number;
  bleed: boolean;
  first_line_indent: number;
  headerRule: boolean;
  bodyFont: string;
  bodySize: string;
  lineSpacing: string;
  headingFont: string;
  showPageBreaks: boolean;
  scene_break_style: string;
  scene_break_custom: string;
  toc_depth: string;
  isbn: string;
  publisher: string;
  rights: string;
  deadline: string;
  structure: string;
}

/** The defaults of a book; a nonfiction book lists sections in its contents by default. */
export function defaultSettings(bookType?: string | null): BookSettings {
  return {
    subtitle: "",
    genre: "",
    description: "",
    measurementUnit: "metric",
    trimSize: "trade",
    customWidth: 152.4,
    customHeight: 228.6,
    marginTop: 20,
    marginBottom: 20,
    marginInner: 22,
    marginOuter: 18,
    bleed: false,
    first_line_indent: 0.2,
    headerRule: true,
    bodyFont: "Crimson Pro",
    bodySize: "12",
    lineSpacing: "1.5",
    headingFont: "Crimson Pro",
    showPageBreaks: true,
    scene_break_style: "asterisks",
    scene_break_custom: "",
    toc_depth: bookType === "nonfiction" ? "chapters_sections" : "chapters",
    isbn: "",
    publisher: "",
    rights: "",
    deadline: "",
    structure: "part_chapter_section",
  };
}

/**
 * The working values of a stored settings text: every key present (of any JSON type) is
 * taken, the others come from the defaults. Unreadable text or anything but an object gives
 * the defaults.
 */
export function parseSettings(json: string | null | undefined, bookType?: string | null): BookSettings {
  const values = defaultSettings(bookType);
  const record = readBookSettings(json).values;
  const out = values as unknown as Record<string, unknown>;
  for (const key of SETTINGS_KEYS) {
    if (Object.hasOwn(record, key) && record[key] !== undefined) out[key] = record[key];
  }
  return values;
}

/** The stored settings text: exactly the 27 keys, in their order, nothing else. */
export function settingsJson(values: BookSettings): string {
  const out: Record<string, unknown> = {};
  for (const key of SETTINGS_KEYS) out[key] = values[key];
  return JSON.stringify(out);
}

// ---- choices ----

export interface TrimSize {
  id: string;
  name: string;
  width: number;
  height: number;
}

/** Named trim sizes in millimetres; "custom" takes the custom width and height. */
export const TRIM_SIZES: readonly TrimSize[] = [
  { id: "pocket", name: "Pocket", width: 107.95, height: 174.5 },
  { id: "digest", name: "Digest", width: 139.7, height: 215.9 },
  { id: "trade", name: "US Trade", width: 152.4, height: 228.6 },
  { id: "a4", name: "A4", width: 210, height: 297 },
];

export const FONT_FAMILIES = [
  "Arial",
  "Cardo",
  "Comic Neue",
  "Crimson Pro",
  "EB Garamond",
  "Fredoka",
  "Helvetica",
  "Inter",
  "JetBrains Mono",
  "Libre Baskerville",
  "Libre Caslon Text",
  "Lora",
  "Montserrat",
  "Oswald",
  "Playfair Display",
  "Raleway",
  "Roboto",
  "Times New Roman",
] as const;

/**
 * Families the print engine cannot ship print in the shipped family drawn to
 * their metrics (lines break the same); the dialog names it beside them.
 */
export const FONT_PRINTED_AS: Readonly<Record<string, string>> = {
  Arial: "Liberation Sans",
  Helvetica: "Liberation Sans",
  "Times New Roman": "Liberation Serif",
};

/** A family as the dialog offers it: "Arial (Liberation Sans)" where the PDF prints another. */
export function fontLabel(family: string): string {
  const printed = FONT_PRINTED_AS[family];
  return printed ? `${family} (${printed})` : family;
}

export const BODY_SIZES = ["10", "11", "12"] as const;
export const LINE_SPACINGS = ["1.2", "1.4", "1.5", "1.6", "2.0"] as const;

export const BOOK_LANGUAGES: readonly { code: string; label: string }[] = [
  { code: "en", label: "English" },
  { code: "tr", label: "Türkçe" },
  { code: "de", label: "Deutsch" },
  { code: "fr", label: "Français" },
  { code: "es", label: "Español" },
  { code: "pl", label: "Polski" },
  { code: "pt", label: "Português" },
  { code: "zh", label: "中文 (简体)" },
  { code: "ja", label: "日本語" },
  { code: "ar", label: "العربية" },
];

export const SCENE_BREAKS: readonly { id: string; label: string }[] = [
  { id: "asterisks", label: "* * *" },
  { id: "line", label: "———" },
  { id: "fleuron", label: "❧" },
  { id: "blank", label: "Blank space" },
  { id: "custom", label: "Custom" },
];

export const SCENE_BREAK_CUSTOM_MAX = 32;
export const BLURB_MAX = 400;
export const BIO_MAX = 200;
export const DEFAULT_SPINE = "#0e0e0f";

// ---- units ----

export type Unit = "metric" | "imperial";

/** The shown unit: anything but "imperial" shows centimetres. */
export function unitOf(measurementUnit: unknown): Unit {
  return measurementUnit === "imperial" ? "imperial" : "metric";
}

const round = (n: number, places: number) => {
  const f = 10 ** places;
  return Math.round(n * f) / f;
};

/** A number typed into a field; empty or unreadable text counts as 0. */
export function enteredNumber(text: string | number | null | undefined): number {
  if (typeof text === "number") return Number.isFinite(text) ? text : 0;
  const n = Number.parseFloat(String(text ?? "").trim());
  return Number.isFinite(n) ? n : 0;
}

/** A stored length (millimetres) as shown: inches to 3 decimals, centimetres to 2. */
export function lengthShown(mm: unknown, unit: Unit): number {
  const n = Number(mm);
  if (!Number.isFinite(n)) return 0;
  return unit === "imperial" ? round(n / 25.4, 3) : round(n / 10, 2);
}

/** The millimetres a typed length stands for. */
export function lengthStored(entered: string | number, unit: Unit): number {
  const n = enteredNumber(entered);
  return unit === "imperial" ? n * 25.4 : n * 10;
}

/** The stored indent (inches) as shown: inches to 3 decimals, centimetres to 2. */
export function indentShown(inches: unknown, unit: Unit): number {
  const n = Number(inches);
  if (!Number.isFinite(n)) return 0;
  return unit === "imperial" ? round(n, 3) : round(n * 2.54, 2);
}

/** The inches a typed indent stands for. */
export function indentStored(entered: string | number, unit: Unit): number {
  const n = enteredNumber(entered);
  return unit === "imperial" ? n : n / 2.54;
}

export function unitLabel(unit: Unit): "in" | "cm" {
  return unit === "imperial" ? "in" : "cm";
}

/** "{name} ({w} × {h} {unit})", both sizes in the shown unit with 2 decimals. */
export function trimLabel(size: TrimSize, unit: Unit): string {
  const f = unit === "imperial" ? 25.4 : 10;
  return `${size.name} (${(size.width / f).toFixed(2)} × ${(size.height / f).toFixed(2)} ${unitLabel(unit)})`;
}

// ---- cover ----

/** The colour of the title on the spine preview: light on dark spines, dark on light ones. */
export function spineTextColor(spine: string): string {
  const lower = spine.toLowerCase();
  return spine === DEFAULT_SPINE || lower < "#888" ? "#c8a96e" : "#0e0e0f";
}

/** The MIME type of a stored cover, from the text after its last ".". */
export function coverMimeType(path: string): string {
  const dot = path.lastIndexOf(".");
  const ext = dot < 0 ? "png" : path.slice(dot + 1).toLowerCase();
  switch (ext) {
    case "jpg":
    case "jpeg":
      return "image/jpeg";
    case "webp":
      return "image/webp";
    default:
      return "image/png";
  }
}

export const COVER_FILTERS = [{ name: "Image", extensions: ["jpg", "jpeg", "png", "webp"] }];

// ---- checks and saving ----

/** What the dialog edits besides the settings object. */
export interface BookFields {
  title: string;
  author: string;
  wordGoal: string | number;
  dailyWordGoal: string | number;
  language: string;
  blurb: string;
  authorBio: string;
  spineColor: string;
}

export type Problem =
  | "title_required"
  | "trim_width"
  | "trim_height"
  | "margin_top"
  | "margin_bottom"
  | "margin_inner"
  | "margin_outer"
  | "word_goal"
  | "daily_goal";

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/**
 * What keeps a save from going through: a book needs a title, a custom trim needs a width and a
 * height above 0, margins cannot be negative, goals cannot be negative. Values kept untouched
 * from the stored object that are no numbers are left to the layout reader, which skips them.
 */
export function problems(values: BookSettings, fields: BookFields): Problem[] {
  const out: Problem[] = [];
  if (fields.title.trim() === "") out.push("title_required");
  if (values.trimSize === "custom") {
    if (!(Number(values.customWidth) > 0)) out.push("trim_width");
    if (!(Number(values.customHeight) > 0)) out.push("trim_height");
  }
  const margins: [SettingsKey, Problem][] = [
    ["marginTop", "margin_top"],
    ["marginBottom", "margin_bottom"],
    ["marginInner", "margin_inner"],
    ["marginOuter", "margin_outer"],
  ];
  for (const [key, problem] of margins) {
    const v = values[key];
    if (isNumber(v) && v < 0) out.push(problem);
  }
  if (enteredNumber(fields.wordGoal) < 0) out.push("word_goal");
  if (enteredNumber(fields.dailyWordGoal) < 0) out.push("daily_goal");
  return out;
}

/** A goal as stored: whole words, 0 when empty. */
export function goalValue(entered: string | number): number {
  return Math.max(0, Math.round(enteredNumber(entered)));
}

/**
 * The arguments of `save_book_settings`. A field the writer emptied is sent as the empty text
 * or 0, so that it is cleared; only the language is sent as null when empty (the native side
 * then keeps it).
 */
export function saveSettingsArgs(bookId: string, values: BookSettings, fields: BookFields) {
  return {
    id: bookId,
    title: fields.title.trim(),
    author: fields.author,
    wordGoal: goalValue(fields.wordGoal),
    dailyWordGoal: goalValue(fields.dailyWordGoal),
    settingsJson: settingsJson(values),
    language: fields.language ? fields.language : null,
  };
}

/** The arguments of `save_cover_text`; an emptied blurb or biography is cleared. */
export function saveCoverTextArgs(bookId: string, fields: BookFields) {
  return {
    bookId,
    blurb: fields.blurb,
    authorBio: fields.authorBio,
    spineColor: fields.spineColor ? fields.spineColor : null,
  };
}
