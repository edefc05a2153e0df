//! A forced page break: a block atom that starts the next text on a new page.
import { Node } from "@tiptap/core";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    pageBreak: {
      /** Inserts a page break at the cursor. */
      insertPageBreak: () => ReturnType;
    };
  }
}

export const PageBreak = Node.create({
  name: "pageBreak",
  group: "block",
  atom: true,
  selectable: true,
  // Above the hard break's own Mod-Enter.
  priority: 1000,

  parseHTML() {
    return [{ tag: "div[data-page-break]" }];
  },

  renderHTML() {
    return [
      "div",
      {
        "data-page-break": "",
        class: "page-break",
        style: "page-break-after: always; break-after: page; text-align: center; color: #999; font-size: 11px; user-select: none;",
      },
      "— page break —",
    ];
  },

  addCommands() {
    return {
      insertPageBreak:
        () =>
        ({ chain }) =>
          chain().insertContent({ type: this.name }).run(),
    };
  },

  addKeyboardShortcuts() {
    return {
      "Mod-Enter": () => this.editor.commands.insertPageBreak(),
      "Mod-Shift-Enter": () => this.editor.commands.insertPageBreak(),
    };
  },
});
