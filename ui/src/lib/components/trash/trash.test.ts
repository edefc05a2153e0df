import { describe, expect, it } from "vitest";
import { translateIn } from "$lib/i18n";
import { catalogue } from "$lib/i18n/locales";
import { countOldTrash, oldTrashCutoff, trashAge, typeIcon, typeNameKey } from "./trash";

const t = (key: string, params?: Record<string, unknown>) => translateIn(catalogue, "en", key, params);
const now = Date.parse("2026-06-30T12:00:00.000Z");
const ago = (ms: number) => new Date(now - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;

describe("trash ages", () => {
  it.each([
    [0, "just now"],
    [59_999, "just now"],
    [MIN, "1m ago"],
    [5 * MIN, "5m ago"],
    [59 * MIN + 59_000, "59m ago"],
    [HOUR, "1h ago"],
    [3 * HOUR + 20 * MIN, "3h ago"],
    [23 * HOUR + 59 * MIN, "23h ago"],
    [24 * HOUR, "1d ago"],
    [12 * 24 * HOUR + 5 * HOUR, "12d ago"],
    [400 * 24 * HOUR, "400d ago"],
  ])("%d ms ago reads %s", (ms, text) => {
    expect(trashAge(ago(ms), now, t)).toBe(text);
  });

  it("an unreadable time shows no age", () => {
    expect(trashAge("yesterday", now, t)).toBe("");
  });
});

describe("old entries", () => {
  it("counts an entry trashed 720 hours and a minute ago, not one of 719 hours", () => {
    const entries = [{ deleted_at: ago(720 * HOUR + MIN) }, { deleted_at: ago(719 * HOUR) }, { deleted_at: ago(720 * HOUR) }];
    expect(countOldTrash(entries, now)).toBe(1);
    expect(countOldTrash(entries.slice(1), now)).toBe(0);
  });

  it("cuts off exactly 2,592,000,000 ms before now", () => {
    expect(oldTrashCutoff(now)).toBe("2026-05-31T12:00:00.000Z");
  });
});

describe("types", () => {
  it.each([
    ["part", "§", "Part"],
    ["chapter", "¶", "Chapter"],
    ["section", "·", "Section"],
    ["mystery", "·", "Section"],
  ])("%s shows %s and %s", (type, icon, name) => {
    expect(typeIcon(type)).toBe(icon);
    expect(t(typeNameKey(type))).toBe(name);
  });
});
