//! Texts of the library that are not in the message catalogue.
import { derived } from "svelte/store";
import { activeLanguage } from "$lib/i18n";

/** Fixed English texts of the book cards. */
export const FIXED = {
  lockedBadge: "Password protected",
  journalBadge: "Journal",
} as const;

const RETRY: Record<string, string> = {
  en: "Retry",
  tr: "Tekrar dene",
  pl: "Spróbuj ponownie",
  de: "Erneut versuchen",
  fr: "Réessayer",
  es: "Reintentar",
  it: "Riprova",
  "pt-BR": "Tentar novamente",
};

/** Label of the button that tries loading the library again, in the active language. */
export const retryLabel = derived(activeLanguage, (code) => RETRY[code] ?? RETRY.en);
