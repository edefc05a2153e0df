// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { focusUnlessElsewhere } from "./focusedChain";

/** The part of an editor the focus helpers use: its surface, which takes the focus. */
function editorOn(surface: HTMLElement): Editor {
  const view = { dom: surface, hasFocus: () => document.activeElement === surface, focus: () => surface.focus() };
  return { view } as unknown as Editor;
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the focus the editor takes on its own", () => {
  // Each case: the page around the editor, where the focus is, whether the text takes it.
  const cases: [string, string, string | null, boolean][] = [
    ["nothing else focused", "", null, true],
    ["a button of the toolbar focused", '<button id="b">B</button>', "#b", true],
    ["a field of the page focused", '<input id="f">', "#f", false],
    ["a text area of a panel focused", '<textarea id="f"></textarea>', "#f", false],
    ["a dialog open, its panel focused", '<div aria-modal="true" role="dialog"><div id="p" tabindex="-1"></div></div>', "#p", false],
    ["a dialog open, nothing focused yet", '<div aria-modal="true" role="dialog"><input></div>', null, false],
    ["a dialog that asks before going on", '<div role="alertdialog"><button id="b">OK</button></div>', "#b", false],
  ];
  it.each(cases)("%s", (_name, page, focused, takes) => {
    document.body.innerHTML = `${page}<div class="surface" tabindex="0" contenteditable="true"></div>`;
    const surface = document.querySelector<HTMLElement>(".surface")!;
    if (focused) document.querySelector<HTMLElement>(focused)!.focus();
    const before = document.activeElement;
    focusUnlessElsewhere(editorOn(surface));
    expect(document.activeElement).toBe(takes ? surface : before);
  });

  it("a field inside the text itself (a table cell's input) does not keep it out", () => {
    document.body.innerHTML = '<div class="surface" tabindex="0" contenteditable="true"><input id="inner"></div>';
    const surface = document.querySelector<HTMLElement>(".surface")!;
    document.querySelector<HTMLElement>("#inner")!.focus();
    focusUnlessElsewhere(editorOn(surface));
    expect(document.activeElement).toBe(surface);
  });
});
