import type en from "./locales/en";

/** Turns every text of the English catalogue into `string`, keeping its exact tree of keys. */
export type Widen<T> = T extends string ? string : { readonly [K in keyof T]: Widen<T[K]> };

/**
 * The shape every language must have: exactly the keys of the English catalogue, texts as strings.
 * Written as `const xx = { ... } satisfies Messages`, a missing key fails as a missing property
 * and an extra key fails the excess-property check of the literal.
 */
export type Messages = { readonly [K in keyof typeof en]: Widen<(typeof en)[K]> };

/**
 * Maps every key that `Messages` does not know to `never`, at every depth, so that
 * `T & ExactMessages<T>` rejects extra keys even where the excess-property check of a
 * fresh literal does not apply (a catalogue passed around as a variable).
 */
export type ExactMessages<T, Shape = Messages> = T extends string
  ? T
  : { [K in keyof T]: K extends keyof Shape ? ExactMessages<T[K], Shape[K]> : never };

export type LanguageCode = "en" | "tr" | "pl" | "de" | "fr" | "es" | "it" | "pt-BR";
