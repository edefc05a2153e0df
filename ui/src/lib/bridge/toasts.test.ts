import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { activeLanguage, translate } from "../i18n";
import { addToast, dismissToast, localizeErrorText, mapErrorText, toasts } from "./toasts";

describe("error-text mapping", () => {
  it.each([
    ["Failed to save content", "errors.failedToSave", undefined],
    ["Book not found", "errors.bookNotFound", undefined],
    ["Node not found", "errors.nodeNotFound", undefined],
    ["Export failed", "errors.exportFailed", undefined],
    ["Template 'memoir_x' not found", "errors.templateNotFound", { id: "memoir_x" }],
    ["Template '' not found", "errors.templateNotFound", { id: "" }],
    ["Ollama error connection refused", "errors.ollamaError", { error: "connection refused" }],
    ["Ollama returned error: model missing", "errors.ollamaError", { error: "model missing" }],
    ["Pandoc error: xelatex not found", "errors.pandocError", { error: "xelatex not found" }],
    ["Server returned status: 503", "errors.serverError", { error: "503" }],
    ['export_with_preset: unsupported format "odt"', "errors.unsupportedFormat", { format: "odt" }],
    ["export: unsupported format 'odt'", "errors.unsupportedFormat", { format: "odt" }],
    ["export: unsupported format odt", "errors.unsupportedFormat", { format: "unknown" }],
    ["unsupported format", "errors.unsupportedFormat", { format: "unknown" }],
    ['unsupported format "unterminated', "errors.unsupportedFormat", { format: "unknown" }],
    ['Unsupported export format: the "xyz" kind', "errors.unsupportedFormat", { format: "xyz" }],
    ["Unsupported export format: 'abc'", "errors.unsupportedFormat", { format: "abc" }],
    ["Unsupported export format: none", "errors.unsupportedFormat", { format: "unknown" }],
    ["Unknown format: odt", "errors.unsupportedFormat", { format: "odt" }],
  ])("%s", (message, key, params) => {
    expect(mapErrorText(message)).toEqual(params ? { key, params } : { key });
  });

  it.each(["Book not found: abc", "book not found", "database is locked", "", "Template 'x' missing"])(
    "leaves %j unchanged",
    (message) => {
      expect(mapErrorText(message)).toBeNull();
      expect(localizeErrorText(message)).toBe(message);
    },
  );

  it("looks the text up in the active language", () => {
    activeLanguage.set("de");
    expect(localizeErrorText("Template 'abc' not found")).toBe(translate("de", "errors.templateNotFound", { id: "abc" }));
    activeLanguage.set("en");
    expect(localizeErrorText("Template 'abc' not found")).toBe('Template "abc" not found');
    expect(localizeErrorText("Ollama returned error: boom")).toBe("Ollama error: boom");
  });
});

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    toasts.set([]);
    activeLanguage.set("en");
  });
  afterEach(() => vi.useRealTimers());

  it("appends with defaults and removes itself after its duration", () => {
    const id = addToast("Hello");
    expect(get(toasts)).toEqual([{ id, message: "Hello", type: "info", duration: 4000, action: undefined }]);
    expect(id).toMatch(/^[0-9a-z]+$/);
    vi.advanceTimersByTime(3999);
    expect(get(toasts)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(get(toasts)).toHaveLength(0);
  });

  it("maps only error toasts", () => {
    addToast("Book not found", "success");
    addToast("Book not found", "info");
    addToast("Unknown format: odt", "error");
    expect(get(toasts).map((t) => t.message)).toEqual(["Book not found", "Book not found", "Unsupported format: odt"]);
  });

  it("keeps the oldest first and dismisses by id", () => {
    const a = addToast("a", "info", 1000);
    const b = addToast("b", "info", 5000);
    expect(get(toasts).map((t) => t.id)).toEqual([a, b]);
    dismissToast(b);
    dismissToast("absent");
    expect(get(toasts).map((t) => t.id)).toEqual([a]);
    vi.advanceTimersByTime(5000);
    expect(get(toasts)).toEqual([]);
  });
});
