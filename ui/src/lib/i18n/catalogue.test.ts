import { describe, expect, it } from "vitest";
import en from "./locales/en";
import { catalogue, languageCodes } from "./locales";
import type { LanguageCode } from "./messages";

type Tree = { readonly [key: string]: string | Tree };

/** Every text of a catalogue with its path of keys (menu ids keep their dots inside one key). */
function leaves(tree: Tree, path: string[] = []): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const here = [...path, key];
    if (typeof value === "string") out.set(JSON.stringify(here), value);
    else for (const [p, text] of leaves(value, here)) out.set(p, text);
  }
  return out;
}

const sorted = (items: Iterable<string>) => [...items].sort();
const placeholders = (text: string) => sorted(new Set(text.match(/\{[^{}]*\}/g) ?? []));
/** HTML tags (name and attributes) and character entities, as a sorted multiset. */
const markup = (text: string) => sorted(text.match(/<[^>]+>|&[a-z]+;/g) ?? []);
const count = (text: string, part: string) => text.split(part).length - 1;

const english = leaves(en);
const isMenuItemWithDialog = (path: string, text: string) =>
  JSON.parse(path)[0] === "menu" && text.endsWith("…");

describe("message catalogue", () => {
  it("has the 39 namespaces and 846 texts in English", () => {
    expect(Object.keys(en)).toHaveLength(39);
    expect(english.size).toBe(846);
  });

  it("offers all eight languages", () => {
    expect(sorted(languageCodes)).toEqual(sorted(["en", "tr", "pl", "de", "fr", "es", "it", "pt-BR"]));
    expect(sorted(Object.keys(catalogue))).toEqual(sorted(languageCodes));
  });

  it("finds menu ids and the pt-BR key as single keys", () => {
    expect(en.menu["file.export.pdf"]).toBe("Export as PDF");
    expect(en.settings.languages["pt-BR"]).toBe("Português (BR)");
  });

  it("reaches every text by its dotted name", () => {
    // At each level the whole rest of the name is tried as one key before stepping into a
    // group, so ids like "file.export.pdf" and codes like "pt-BR" stay single keys.
    const resolve = (tree: Tree, name: string): string | Tree | undefined => {
      const pieces = name.split(".");
      let node: string | Tree | undefined = tree;
      for (let i = 0; i < pieces.length && node !== undefined && typeof node !== "string"; i++) {
        const rest = pieces.slice(i).join(".");
        if (rest in node) return node[rest];
        node = node[pieces[i]];
      }
      return node;
    };
    for (const code of languageCodes) {
      for (const [path, text] of leaves(catalogue[code])) {
        expect(resolve(catalogue[code], JSON.parse(path).join(".")), `${code} ${path}`).toBe(text);
      }
    }
  });

  it("keeps the English texts the interface relies on", () => {
    const fixed: Array<[string[], string]> = [
      [["app", "saving_before_close"], "Saving data before closing..."],
      [["language"], "Language"],
      [["focus_mode"], "Focus Mode"],
      [["export"], "Export"],
      [["menu", "coming_soon"], "This feature is coming soon"],
      [["menu", "not_available"], "Not available right now"],
      [["menu", "app_menu_title"], "Olvane Ink"],
      [["menu", "about"], "About Olvane Ink"],
      [["menu", "quit"], "Quit Olvane Ink"],
      [["typography", "spacing", "none"], "None"],
      [["pomodoro", "today_stats_text"], "Today: {pomodoros} {pomodoro_label}, {words} words"],
      [["book_password", "attempts_left_plural"], "Incorrect password. {count} attempts left."],
      [["front_matter", "copyright_text"], "Copyright &copy; {year} {author}. All rights reserved."],
      [["whats_new", "title"], "🎉 What's New in v{version}"],
      [["update", "available_banner"], "Olvane Ink {version} available"],
      [["export_modal", "export_success"], "Exported as {format}"],
      [["export_modal", "export_failure"], "Export failed: {error}"],
      [["errors", "templateNotFound"], 'Template "{id}" not found'],
      [["editor", "frame", "mode_writing"], "Writing"],
      [["editor", "frame", "mode_assist"], "Assist"],
      [["editor", "frame", "mode_challenge"], "Challenge"],
      [["editor", "frame", "book_settings"], "Book Settings"],
      [["editor", "frame", "exporting"], "Exporting..."],
      [["editor", "frame", "ai_chat"], "AI Chat"],
      [["book_settings", "structure", "label"], "Book Structure"],
      [["book_settings", "structure", "hint"], "Select the structural hierarchy level for this book."],
      [["new_book", "structure_part_chapter_section"], "Part > Chapter > Section"],
    ];
    for (const [path, text] of fixed) expect(english.get(JSON.stringify(path)), path.join(".")).toBe(text);
  });

  describe.each(languageCodes.filter((code) => code !== "en"))("%s", (code: LanguageCode) => {
    const texts = leaves(catalogue[code]);

    it("has exactly the keys of English", () => {
      expect(texts.size).toBe(846);
      expect(sorted(texts.keys())).toEqual(sorted(english.keys()));
    });

    it("is translated, not a copy of English", () => {
      // Names, key prefixes and numbers legitimately stay as they are; anything near a full
      // copy means the language was never translated.
      const same = [...english].filter(([path, text]) => texts.get(path) === text).length;
      expect(same).toBeLessThan(english.size / 10);
    });

    it("has a non-empty text for every key", () => {
      const empty = [...texts].filter(([, text]) => text.trim() === "").map(([path]) => path);
      expect(empty).toEqual([]);
    });

    it("keeps the placeholders of every English text", () => {
      const differing = [...english]
        .filter(([path, text]) => JSON.stringify(placeholders(text)) !== JSON.stringify(placeholders(texts.get(path) ?? "")))
        .map(([path]) => path);
      expect(differing).toEqual([]);
    });

    it("keeps the markup and entities of every English text", () => {
      const differing = [...english]
        .filter(([path, text]) => JSON.stringify(markup(text)) !== JSON.stringify(markup(texts.get(path) ?? "")))
        .map(([path]) => path);
      expect(differing).toEqual([]);
    });

    it("keeps the markup of the texts inserted as HTML", () => {
      const t = catalogue[code];
      expect(t.challenge.empty_state_1).toMatch(/^[^<]*<strong>[^<]+<\/strong>[^<]*$/);
      expect(t.editor.empty_state).toMatch(/^[^<]+<br>[^<]+$/);
      expect(t.new_book.pandoc_notice).toContain('<a href="https://pandoc.org/installing.html" target="_blank" rel="noopener noreferrer">');
      expect(t.new_book.pandoc_notice).toMatch(/<a [^>]+>[^<]+<\/a>/);
      expect(t.front_matter.copyright_text).toContain("&copy;");
      expect(t.front_matter.toc_note).toContain("&rarr;");
    });

    it("keeps the product name", () => {
      const differing = [...english]
        .filter(([path, text]) => count(text, "Olvane Ink") !== count(texts.get(path) ?? "", "Olvane Ink"))
        .map(([path]) => path);
      expect(differing).toEqual([]);
    });

    it("keeps the ellipsis of native menu items that open a dialog", () => {
      const missing = [...english]
        .filter(([path, text]) => isMenuItemWithDialog(path, text) && !(texts.get(path) ?? "").endsWith("…"))
        .map(([path]) => path);
      expect(missing).toEqual([]);
    });

    it("names the languages as they call themselves", () => {
      expect(catalogue[code].settings.languages).toEqual(en.settings.languages);
    });
  });
});
