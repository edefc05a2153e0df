import { describe, expect, it } from "vitest";
import { readBookSettings, settingsObject, settingsWith } from "./bookSettings";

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
