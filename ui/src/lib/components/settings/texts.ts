//! Texts of the settings page that are not in the message catalogue.
import { get } from "svelte/store";
import { activeLanguage } from "$lib/i18n";
import { webHost } from "$lib/config";

const SAVE_FAILED: Record<string, string> = {
  en: "Could not save the setting: {error}",
  tr: "Ayar kaydedilemedi: {error}",
  pl: "Nie udało się zapisać ustawienia: {error}",
  de: "Die Einstellung konnte nicht gespeichert werden: {error}",
  fr: "Impossible d'enregistrer le réglage : {error}",
  es: "No se pudo guardar el ajuste: {error}",
  it: "Impossibile salvare l'impostazione: {error}",
  "pt-BR": "Não foi possível salvar a configuração: {error}",
};

/** The message of a failed save in the active language, with the native reason. */
export function saveFailedText(error: string, language: string = get(activeLanguage)): string {
  return (SAVE_FAILED[language] ?? SAVE_FAILED.en).split("{error}").join(error);
}

/** Fixed English texts of the page. */
export const FIXED = {
  aiNote: "Turn on AI features across the application. Note: You still need valid API keys.",
  modelPlaceholder: "model-name",
  support: "Buy Olvane Ink a Coffee",
  testOk: "✓",
} as const;

/** The maker's support page, opened by the About tab's support button. */
export const supportUrl: string = (import.meta.env.OLVANE_SUPPORT_URL ?? (webHost ? `${webHost}/support` : "")).replace(/\/+$/, "");

/** The providers' privacy policies, listed in the About tab. */
export const PRIVACY_POLICIES = [
  { key: "settings.privacy_anthropic", url: "https://www.anthropic.com/legal/privacy" },
  { key: "settings.privacy_google", url: "https://policies.google.com/privacy" },
  { key: "settings.privacy_openai", url: "https://openai.com/policies/privacy-policy" },
] as const;
