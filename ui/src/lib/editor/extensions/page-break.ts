//! A forced page break: a block atom that starts the next text on a new page.
import { Node } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { tr } from "$lib/i18n";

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

  // On screen the mark reads in the interface's language; the stored and exported HTML above
  // keeps its one form.
  addNodeView() {
    return ({ HTMLAttributes }) => {
      const dom = document.createElement("div");
      dom.setAttribute("data-page-break", "");
      dom.className = "page-break";
      dom.contentEditable = "false";
      dom.setAttribute("style", "page-break-after: always; break-after: page; text-align: center; color: #999; font-size: 11px; user-select: none;");
      for (const [name, value] of Object.entries(HTMLAttributes)) if (name !== "style" && name !== "class") dom.setAttribute(name, String(value));
      dom.textContent = tr("editor.frame.page_break");
      return { dom };
    };
  },

  addCommands() {
    return {
      // The cursor goes on into the paragraph after the break (made when there is none): left
      // on the break, the next keystroke would replace it.
      insertPageBreak:
        () =>
        ({ tr, state, dispatch }) => {
          if (!dispatch) return true;
          const start = tr.selection.from;
          tr.replaceSelectionWith(this.type.create(), false);
          let after = -1;
          tr.doc.nodesBetween(tr.mapping.map(start, -1), tr.doc.content.size, (node, pos) => {
            if (after >= 0) return false;
            if (node.type === this.type) {
              after = pos + node.nodeSize;
              return false;
            }
            return true;
          });
          if (after < 0) return true;
          const next = tr.doc.resolve(after).nodeAfter;
          if (!next || !next.isTextblock) tr.insert(after, state.schema.nodes.paragraph.create());
          tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView();
          return true;
        },
    };
  },

  addKeyboardShortcuts() {
    return {
      "Mod-Enter": () => this.editor.commands.insertPageBreak(),
      "Mod-Shift-Enter": () => this.editor.commands.insertPageBreak(),
    };
  },
});
