//! The translation runtime: the active language, lookup with English fallback, placeholders.
import { derived, get, writable } from "svelte/store";
import { catalogue, languageCodes } from "./locales";
import type { LanguageCode, Messages } from "./messages";
import { isMacPlatform, keyLabels, pagePlatform } from "./keys";

export type { LanguageCode, Messages };
export { catalogue, languageCodes };

type Tree = { readonly [key: string]: string | Tree };
export type Params = Record<string, unknown>;
export type Translate = (key: string, params?: Params) => string;

/** Web storage key of the chosen language (no "oi_" prefix). */
export const LANGUAGE_KEY = "user_language";

/** The languages chosen automatically from the system language at first start. */
const AUTO_LANGUAGES = ["en", "tr", "pl", "de", "fr", "es"];

/**
 * Finds a text by dotted key. At each level the whole rest of the key is tried as one key
 * first, so menu ids ("menu.file.export.pdf") and "settings.languages.pt-BR" resolve.
 * Answers undefined when the key is missing or names a group.
 */
export function lookup(tree: Tree | undefined, key: string): string | undefined {
  const pieces = key.split(".");
  let node: string | Tree | undefined = tree;
  for (let i = 0; i < pieces.length; i++) {
    if (node === undefined || typeof node === "string") return undefined;
    const rest = pieces.slice(i).join(".");
    if (Object.hasOwn(node, rest)) {
      const hit: string | Tree = node[rest];
      return typeof hit === "string" ? hit : undefined;
    }
    node = Object.hasOwn(node, pieces[i]) ? node[pieces[i]] : undefined;
  }
  return typeof node === "string" ? node : undefined;
}

/** Replaces every "{name}" by the parameter's value, in the order of the object. */
export function fillPlaceholders(text: string, params?: Params): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) out = out.split(`{${name}}`).join(String(value));
  return out;
}

type Catalogues = { readonly [code: string]: Tree };

/**
 * The text of `key` in `language` (even an empty one), else a non-empty English text, else
 * the key itself; then the placeholders are filled.
 */
export function translateIn(catalogues: Catalogues, language: string, key: string, params?: Params): string {
  const tree = Object.hasOwn(catalogues, language) ? catalogues[language] : undefined;
  let text = lookup(tree, key);
  if (text === undefined && language !== "en") {
    const english = lookup(Object.hasOwn(catalogues, "en") ? catalogues.en : undefined, key);
    text = english ? english : undefined;
  }
  return fillPlaceholders(text ?? key, params);
}

/** The text of `key` in `language`, else in English, else the key itself. */
export function translate(language: string, key: string, params?: Params): string {
  return translateIn(catalogue as unknown as Catalogues, language, key, params);
}

/** The code of the active language; "en" until the start-up choice has run. */
export const activeLanguage = writable<string>("en");

// Screen readers and hyphenation read the page's language from the root element.
activeLanguage.subscribe((code) => {
  if (typeof document !== "undefined" && document.documentElement) document.documentElement.lang = code;
});

const onMac = isMacPlatform(pagePlatform());

/** The translate function of the active language; keys are named as this platform names them. */
export const t = derived(activeLanguage, (code): Translate => (key, params) => keyLabels(translate(code, key, params), onMac));

/** A fixed text that names keys, with this platform's key names. */
export const platformKeys = (text: string): string => keyLabels(text, onMac);

/** Translates with the current language, outside components. */
export function tr(key: string, params?: Params): string {
  return keyLabels(translate(get(activeLanguage), key, params), onMac);
}

/** The start-up choice for a system language code: one of six, else English. */
export function languageFromSystem(code: unknown): string {
  return typeof code === "string" && AUTO_LANGUAGES.includes(code) ? code : "en";
}

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/**
 * Picks the language at start: the stored choice unchanged; else the system language (six
 * of the eight are chosen automatically), stored; "en" when asking fails. A choice stored
 * while the system is asked is kept.
 */
export async function chooseStartLanguage(systemLanguage: () => Promise<unknown>): Promise<string> {
  const store = storage();
  const stored = store?.getItem(LANGUAGE_KEY);
  if (stored) {
    activeLanguage.set(stored);
    return stored;
  }
  let code = "en";
  try {
    code = languageFromSystem(await systemLanguage());
  } catch {
    code = "en";
  }
  // A language chosen while the system was asked (in this page or another) wins over the guess.
  const chosenMeanwhile = store?.getItem(LANGUAGE_KEY);
  if (chosenMeanwhile) {
    activeLanguage.set(chosenMeanwhile);
    return chosenMeanwhile;
  }
  activeLanguage.set(code);
  try {
    store?.setItem(LANGUAGE_KEY, code);
  } catch {
    // Storage full or refused: the choice holds for this page load.
  }
  return code;
}

/** The user picks a language: active at once and kept. The caller resends the menu labels. */
export function setLanguage(code: string): void {
  activeLanguage.set(code);
  try {
    storage()?.setItem(LANGUAGE_KEY, code);
  } catch {
    // See above.
  }
}
