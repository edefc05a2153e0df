import { describe, expect, it } from "vitest";
import { readBookSettings, settingFlag, settingNumber, settingText, settingsObject, settingsWith } from "./bookSettings";

describe("readBookSettings", () => {
  it.each([
    [null, "absent", {}],
    [undefined, "absent", {}],
    ["", "absent", {}],
    ["{", "unreadable", {}],
    ["undefined", "unreadable", {}],
    ["null", "not_object", {}],
    ["[1,2]", "not_object", {}],
    ['"text"', "not_object", {}],
    ["42", "not_object", {}],
    ['{"structure":"chapter_section","font_size":11}', "object", { structure: "chapter_section", font_size: 11 }],
  ])("reads %j as %s", (text, state, values) => {
    expect(readBookSettings(text)).toEqual({ state, values });
  });

  it("gives the object only when the text holds one", () => {
    expect(settingsObject('{"a":1}')).toEqual({ a: 1 });
    expect(settingsObject("[]")).toBeNull();
    expect(settingsObject("not json")).toBeNull();
    expect(settingsObject(null)).toBeNull();
  });
});

describe("settingsWith", () => {
  it("sets keys over the stored ones and keeps the rest in order", () => {
    expect(settingsWith('{"a":1,"b":2}', { b: 3, c: 4 })).toBe('{"a":1,"b":3,"c":4}');
  });

  it("starts over from unreadable or non-object settings", () => {
    for (const text of [null, "", "{", "[1]", "null"]) expect(settingsWith(text, { a: 1 })).toBe('{"a":1}');
  });
});

describe("typed settings", () => {
  const values = { name: "Lora", empty: "", size: 12, nan: Number.NaN, big: Number.POSITIVE_INFINITY, on: false, nothing: null };
  it.each([
    ["name", "Lora", undefined, undefined],
    ["empty", "", undefined, undefined],
    ["size", undefined, 12, undefined],
    ["nan", undefined, undefined, undefined],
    ["big", undefined, undefined, undefined],
    ["on", undefined, undefined, false],
    ["nothing", undefined, undefined, undefined],
    ["missing", undefined, undefined, undefined],
  ] as const)("reads %s as text %j, number %j, flag %j", (key, text, number, flag) => {
    expect(settingText(values, key)).toBe(text);
    expect(settingNumber(values, key)).toBe(number);
    expect(settingFlag(values, key)).toBe(flag);
  });
});
