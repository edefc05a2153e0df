//! Finishing first-run setup: each step waits for the one before, and a failure stops there.
import { invoke } from "$lib/bridge/channel";
import { saveSetting } from "$lib/bridge/commands";
import { apiKeys, saveApiKey, type AiProvider } from "$lib/stores/preferences";

/** Fixed texts of the setup page (inserted as markup, like the catalogue's arrows). */
export const SETUP_TEXTS = {
  understand: "I understand &rarr;",
  light: "Light &cir;",
  dark: "Dark &bull;",
  sampleBook: "Add sample book to explore Olvane Ink",
} as const;

export interface SetupAnswers {
  author: string;
  claudeKey: string;
  geminiKey: string;
  analytics: boolean;
  sampleBook: boolean;
}

async function storeKey(provider: AiProvider, key: string): Promise<void> {
  await saveApiKey(provider, key);
  apiKeys.update((keys) => ({ ...keys, [provider]: key }));
}

/**
 * Writes what the form holds, in order; `setup_complete` comes last, so a failure part-way
 * leaves setup unfinished and the whole sequence can simply run again. Rejects with the
 * failing step's error.
 */
export async function finishSetup(answers: SetupAnswers): Promise<void> {
  const author = answers.author.trim();
  if (author !== "") await saveSetting("default_author", author);
  const claude = answers.claudeKey.trim();
  if (claude !== "") await storeKey("claude", claude);
  const gemini = answers.geminiKey.trim();
  if (gemini !== "") await storeKey("gemini", gemini);
  // An unticked box sends nothing, so an earlier opt-in stays.
  if (answers.analytics) await invoke("set_analytics_enabled", { enabled: true });
  // Creates the getting-started book only once, however often this runs.
  if (answers.sampleBook) await invoke("seed_demo_book");
  await saveSetting("setup_complete", "true");
}
