//! Font size in points, carried by the text-style mark.
import { Extension } from "@tiptap/core";
import { parseFontSize } from "../content";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    pointFontSize: {
      /** Sets the size (points, as text) on the selection. */
      setFontSize: (points: string) => ReturnType;
      /** Removes the size; a text-style mark with no other values may stay behind. */
      unsetFontSize: () => ReturnType;
    };
  }
}

export const FontSize = Extension.create({
  name: "pointFontSize",

  addGlobalAttributes() {
    return [
      {
        types: ["textStyle"],
        attributes: {
          fontSize: {
            default: null,
            parseHTML: (element: HTMLElement) => parseFontSize(element.style.fontSize),
            renderHTML: (attributes: Record<string, unknown>) =>
              attributes.fontSize ? { style: `font-size: ${attributes.fontSize}pt` } : {},
          },
        },
      },
    ];
  },

  addCommands() {
    return {
      setFontSize:
        (points) =>
        ({ chain }) =>
          chain().setMark("textStyle", { fontSize: points }).run(),
      unsetFontSize:
        () =>
        ({ chain }) =>
          chain().setMark("textStyle", { fontSize: null }).run(),
    };
  },
});
