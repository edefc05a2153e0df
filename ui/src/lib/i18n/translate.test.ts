import { beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { activeLanguage, chooseStartLanguage, fillPlaceholders, LANGUAGE_KEY, lookup, setLanguage, t, translate, translateIn } from "./index";
import en from "./locales/en";
import { installMemoryStorage } from "../testing/fakes";

describe("lookup", () => {
  const tree = { a: { b: "ab", "c.d": "cd", e: { f: "ef" } }, "x.y": "xy", g: "" };
  it.each([
    ["a.b", "ab"],
    ["a.c.d", "cd"],
    ["a.e.f", "ef"],
    ["x.y", "xy"],
    ["g", ""],
    ["a", undefined],
    ["a.e", undefined],
    ["a.b.z", undefined],
    ["missing", undefined],
    ["a.missing.f", undefined],
  ])("%s", (key, expected) => {
    expect(lookup(tree, key)).toBe(expected);
  });

  it("finds menu ids and pt-BR as single keys", () => {
    expect(translate("en", "menu.file.export.pdf")).toBe(en.menu["file.export.pdf"]);
    expect(translate("de", "settings.languages.pt-BR")).toBe("Português (BR)");
  });

  it("does not reach into object prototypes", () => {
    expect(translate("en", "constructor")).toBe("constructor");
    expect(translate("en", "menu.__proto__")).toBe("menu.__proto__");
  });
});

describe("translateIn", () => {
  const catalogues = {
    en: { both: "EN both", only_en: "EN only", empty_en: "", g: { k: "EN {n}" } },
    de: { both: "DE both", empty_de: "", empty_en: "" },
  };
  it.each([
    ["de", "both", "DE both"],
    ["de", "only_en", "EN only"],
    ["de", "empty_de", ""],
    ["de", "g.k", "EN {n}"],
    ["de", "nowhere", "nowhere"],
    ["en", "empty_en", ""],
    ["xx", "empty_en", "empty_en"],
    ["en", "nowhere", "nowhere"],
    ["xx", "both", "EN both"],
  ])("%s %s", (language, key, expected) => {
    expect(translateIn(catalogues, language, key)).toBe(expected);
  });
});

describe("translate", () => {
  it("uses the active language", () => {
    expect(translate("de", "language")).toBe("Sprache");
  });

  it("returns the key itself when no language has it", () => {
    for (const code of ["en", "de", "tr", "xx"]) expect(translate(code, "no.such.key")).toBe("no.such.key");
  });

  it("falls back to English for an unknown language", () => {
    expect(translate("xx", "menu.coming_soon")).toBe("This feature is coming soon");
  });

  it("falls back to the key for a group", () => {
    expect(translate("en", "menu")).toBe("menu");
  });

  it("fills placeholders", () => {
    expect(translate("en", "export_modal.export_success", { format: "PDF" })).toBe("Exported as PDF");
    expect(translate("en", "pomodoro.today_stats_text", { pomodoros: 3, pomodoro_label: "pomodoros", words: 420 })).toBe(
      "Today: 3 pomodoros, 420 words",
    );
  });

  it("leaves placeholders without a parameter and ignores extra parameters", () => {
    expect(translate("en", "pomodoro.today_stats_text", { words: 5, other: "x" })).toBe("Today: {pomodoros} {pomodoro_label}, 5 words");
  });

  it("replaces every occurrence", () => {
    expect(fillPlaceholders("{a}-{a}-{b}", { a: 1 })).toBe("1-1-{b}");
  });
});

describe("language choice", () => {
  let storage: ReturnType<typeof installMemoryStorage>;
  beforeEach(() => {
    storage = installMemoryStorage();
    activeLanguage.set("en");
  });

  it("keeps a stored choice unchanged, without asking the system", async () => {
    storage.local.setItem(LANGUAGE_KEY, "pt-BR");
    let asked = false;
    await chooseStartLanguage(async () => {
      asked = true;
      return "de";
    });
    expect(get(activeLanguage)).toBe("pt-BR");
    expect(asked).toBe(false);
  });

  it.each([
    ["de", "de"],
    ["tr", "tr"],
    ["es", "es"],
    ["it", "en"],
    ["pt", "en"],
    ["ja", "en"],
    [42, "en"],
  ])("system language %s starts in %s and is stored", async (system, expected) => {
    await chooseStartLanguage(async () => system);
    expect(get(activeLanguage)).toBe(expected);
    expect(storage.local.getItem(LANGUAGE_KEY)).toBe(expected);
  });

  it("uses and stores English when asking fails", async () => {
    await chooseStartLanguage(async () => {
      throw "no";
    });
    expect(get(activeLanguage)).toBe("en");
    expect(storage.local.getItem(LANGUAGE_KEY)).toBe("en");
  });

  it("keeps a language chosen while the system was asked", async () => {
    await chooseStartLanguage(async () => {
      storage.local.setItem(LANGUAGE_KEY, "fr");
      return "de";
    });
    expect(get(activeLanguage)).toBe("fr");
    expect(storage.local.getItem(LANGUAGE_KEY)).toBe("fr");
  });

  it("changes the language of t at once and keeps it", () => {
    setLanguage("fr");
    expect(get(t)("export")).toBe(translate("fr", "export"));
    expect(storage.local.getItem(LANGUAGE_KEY)).toBe("fr");
  });

});

describe("the page's language", () => {
  it("follows the chosen language on the root element", () => {
    const root = { lang: "en" };
    const had = Object.hasOwn(globalThis, "document");
    const before = (globalThis as { document?: unknown }).document;
    (globalThis as { document?: unknown }).document = { documentElement: root };
    try {
      installMemoryStorage();
      setLanguage("de");
      expect(root.lang).toBe("de");
      setLanguage("pt-BR");
      expect(root.lang).toBe("pt-BR");
    } finally {
      setLanguage("en");
      if (had) (globalThis as { document?: unknown }).document = before;
      else delete (globalThis as { document?: unknown }).document;
    }
  });
});
