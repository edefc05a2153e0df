//! The one reader of a book's stored settings text (`settings_json`): every
//! part of the interface that needs a setting reads it through here.

/** How the stored text read: no text at all, not JSON, JSON but not an object, or an object. */
export type SettingsState = "absent" | "unreadable" | "not_object" | "object";

export interface StoredSettings {
  state: SettingsState;
  /** The stored object; empty unless `state` is "object". */
  values: Record<string, unknown>;
}

/** Reads a book's settings text; never throws. */
export function readBookSettings(text: string | null | undefined): StoredSettings {
  if (text === null || text === undefined || text === "") return { state: "absent", values: {} };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { state: "unreadable", values: {} };
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return { state: "not_object", values: {} };
  return { state: "object", values: parsed as Record<string, unknown> };
}

/** The book's settings text as an object; unreadable text or anything but an object gives null. */
export function settingsObject(text: string | null | undefined): Record<string, unknown> | null {
  const read = readBookSettings(text);
  return read.state === "object" ? read.values : null;
}

/** A setting that is text, else undefined. */
export const settingText = (s: Record<string, unknown>, key: string): string | undefined =>
  typeof s[key] === "string" ? (s[key] as string) : undefined;

/** A setting that is a finite number, else undefined. */
export const settingNumber = (s: Record<string, unknown>, key: string): number | undefined =>
  typeof s[key] === "number" && Number.isFinite(s[key]) ? (s[key] as number) : undefined;

/** A setting that is true or false, else undefined. */
export const settingFlag = (s: Record<string, unknown>, key: string): boolean | undefined =>
  typeof s[key] === "boolean" ? (s[key] as boolean) : undefined;

/** The settings text with `keys` set over what it holds; unreadable settings start over. */
export function settingsWith(text: string | null | undefined, keys: Record<string, unknown>): string {
  return JSON.stringify({ ...readBookSettings(text).values, ...keys });
}
