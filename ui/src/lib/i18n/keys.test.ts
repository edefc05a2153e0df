import { describe, expect, it } from "vitest";
import { isMacPlatform, keyLabels } from "./keys";

describe("key names", () => {
  it.each([
    ["Bold (Cmd+B)", "Bold (Ctrl+B)"],
    ["Redo (Cmd+Shift+Z / Ctrl+Y)", "Redo (Ctrl+Shift+Z / Ctrl+Y)"],
    ["Search the whole book (Cmd+Shift+Space)", "Search the whole book (Ctrl+Shift+Space)"],
    ["⌘⇧F", "Ctrl+Shift+F"],
    ["Option+Click", "Alt+Click"],
    ["Commander Vimes", "Commander Vimes"],
    ["No keys here", "No keys here"],
  ])("names %j as %j outside macOS", (text, shown) => {
    expect(keyLabels(text, false)).toBe(shown);
  });

  it("keeps the Mac's names on a Mac", () => {
    expect(keyLabels("Bold (Cmd+B)", true)).toBe("Bold (Cmd+B)");
  });

  it.each([
    ["MacIntel", true],
    ["macOS", true],
    ["iPhone", true],
    ["Linux x86_64", false],
    ["Win32", false],
    ["", false],
    [undefined, false],
  ])("reads %j as a Mac: %s", (platform, mac) => {
    expect(isMacPlatform(platform)).toBe(mac);
  });
});
