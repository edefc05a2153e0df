//! Line height of paragraphs and headings, a unitless multiple of the font size written as text.
import { Extension } from "@tiptap/core";
import { parseLineHeight } from "../content";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    blockLineHeight: {
      /** Sets the line height of every paragraph and heading in the selection. */
      setLineHeight: (value: string) => ReturnType;
      /** Back to the book's spacing. */
      unsetLineHeight: () => ReturnType;
    };
  }
}

const TYPES = ["paragraph", "heading"];

export const LineHeight = Extension.create({
  name: "blockLineHeight",

  addGlobalAttributes() {
    return [
      {
        types: TYPES,
        attributes: {
          lineHeight: {
            default: null,
            parseHTML: (element: HTMLElement) => parseLineHeight(element.style.lineHeight),
            renderHTML: (attributes: Record<string, unknown>) =>
              attributes.lineHeight ? { style: `line-height: ${attributes.lineHeight}` } : {},
          },
        },
      },
    ];
  },

  addCommands() {
    const apply =
      (value: string | null) =>
      ({ commands }: { commands: { updateAttributes: (type: string, attrs: Record<string, unknown>) => boolean } }) =>
        TYPES.map((type) => commands.updateAttributes(type, { lineHeight: value })).some(Boolean);
    return {
      setLineHeight: (value) => apply(value),
      unsetLineHeight: () => apply(null),
    };
  },
});
