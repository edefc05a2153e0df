//! The paragraph with a first-line indent flag.
import Paragraph from "@tiptap/extension-paragraph";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    paragraphIndent: {
      /** Indents the selected paragraphs, or clears the indent when the one at the cursor has it. */
      toggleFirstLineIndent: () => ReturnType;
    };
  }
}

export const IndentParagraph = Paragraph.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      indent: {
        default: null,
        parseHTML: (element: HTMLElement) => (element.style.textIndent ? true : null),
        renderHTML: (attributes: Record<string, unknown>) => (attributes.indent ? { style: "text-indent: 2rem;" } : {}),
      },
    };
  },

  addCommands() {
    return {
      ...this.parent?.(),
      toggleFirstLineIndent:
        () =>
        ({ state, commands }) => {
          const here = state.selection.$from.parent;
          const on = here.type.name === "paragraph" && here.attrs.indent === true;
          return commands.updateAttributes("paragraph", { indent: on ? null : true });
        },
    };
  },
});
