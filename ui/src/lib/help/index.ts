//! The help documents shipped with the interface, one per language.
import de from "./de.md?raw";
import en from "./en.md?raw";
import es from "./es.md?raw";
import fr from "./fr.md?raw";
import pl from "./pl.md?raw";
import tr from "./tr.md?raw";

export const HELP_DOCUMENTS: Readonly<Record<string, string>> = Object.freeze({ en, de, es, fr, pl, tr });

/** The document of a language; English for a language without one of its own. */
export function helpDocument(language: string): string {
  return Object.hasOwn(HELP_DOCUMENTS, language) ? HELP_DOCUMENTS[language] : HELP_DOCUMENTS.en;
}
