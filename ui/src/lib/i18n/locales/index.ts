import type { ExactMessages, LanguageCode, Messages } from "../messages";
import en from "./en";
import tr from "./tr";
import pl from "./pl";
import de from "./de";
import fr from "./fr";
import es from "./es";
import it from "./it";
import ptBR from "./pt-BR";

/** Accepts a catalogue only when it has exactly the keys of `Messages`. */
function exact<T extends Messages>(messages: T & ExactMessages<T>): Messages {
  return messages;
}

export const catalogue: Record<LanguageCode, Messages> = {
  en: exact(en),
  tr: exact(tr),
  pl: exact(pl),
  de: exact(de),
  fr: exact(fr),
  es: exact(es),
  it: exact(it),
  "pt-BR": exact(ptBR),
};

/** The interface languages, in the order the settings page offers them. */
export const languageCodes: readonly LanguageCode[] = ["en", "de", "es", "fr", "it", "pl", "pt-BR", "tr"];
