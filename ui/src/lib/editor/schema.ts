//! The editor's extension set (the document model) and conversions that need no editor view.
import { Extension, generateHTML, generateJSON, getSchema, type AnyExtension, type Editor, type JSONContent } from "@tiptap/core";
import { Selection, TextSelection } from "@tiptap/pm/state";
import StarterKit from "@tiptap/starter-kit";
import { Strike } from "@tiptap/extension-strike";
import { Color, FontFamily, TextStyle } from "@tiptap/extension-text-style";
import Highlight from "@tiptap/extension-highlight";
import TextAlign from "@tiptap/extension-text-align";
import Image from "@tiptap/extension-image";
import Typography from "@tiptap/extension-typography";
import { CharacterCount, Placeholder } from "@tiptap/extensions";
import { PageBreak } from "./extensions/page-break";
import { FontSize } from "./extensions/font-size";
import { LineHeight } from "./extensions/line-height";
import { IndentParagraph } from "./extensions/paragraph-indent";
import { plainTextToHtml, storedForm, type DocNode } from "./content";

export const FONT_FAMILIES = [
  "Arial", "Cardo", "Comic Neue", "Crimson Pro", "EB Garamond", "Fredoka", "Helvetica", "Inter", "JetBrains Mono",
  "Libre Baskerville", "Libre Caslon Text", "Lora", "Montserrat", "Oswald", "Playfair Display", "Raleway", "Roboto",
  "Times New Roman",
];
export const FONT_SIZES = ["8", "9", "10", "11", "12", "14", "16", "18", "20", "24", "28", "36"];
export const TEXT_COLORS = [
  "#000000", "#4a4a4a", "#8b0000", "#dc2626", "#c2410c", "#166534", "#1e3a5f", "#6b21a8", "#9ca3af", "#d1d5db",
  "#78350f", "#ea580c", "#ca8a04", "#16a34a", "#2563eb", "#db2777",
];
export const HIGHLIGHT_COLORS = [
  "#fef08a", "#bbf7d0", "#bfdbfe", "#e9d5ff", "#fecdd3", "#fed7aa", "#d1fae5", "#dbeafe", "#fde68a", "#a7f3d0",
  "#93c5fd", "#c4b5fd", "#fca5a5", "#fdba74", "#6ee7b7", "#60a5fa",
];
export const LINE_HEIGHT_VALUES = ["1.0", "1.15", "1.5", "1.8", "2.0"];

export interface ExtensionOptions {
  placeholder?: string;
  /** Called by Mod-k; the editor page's link prompt. */
  onLinkPrompt?: () => void;
}

/** Puts the cursor at the start or end of the document (extending the selection with `extend`) and scrolls to it. */
function moveToEdge(editor: Editor, end: boolean, extend: boolean): boolean {
  const { state, view } = editor;
  const target = end ? Selection.atEnd(state.doc) : Selection.atStart(state.doc);
  const next = extend ? TextSelection.between(state.selection.$anchor, target.$head) : target;
  view.dispatch(state.tr.setSelection(next).scrollIntoView());
  return true;
}

/** Tab gives four spaces outside lists; Mod-y redoes; Mod-k asks for a link; Mod-Home and Mod-End go to either end. */
const ExtraKeys = Extension.create<{ onLinkPrompt: () => void }>({
  name: "extraKeys",
  addOptions() {
    return { onLinkPrompt: () => {} };
  },
  addKeyboardShortcuts() {
    return {
      Tab: () => {
        if (this.editor.isActive("listItem")) return this.editor.commands.sinkListItem("listItem");
        return this.editor.commands.insertContent("    ");
      },
      "Mod-y": () => this.editor.commands.redo(),
      // The editor's own move to either end, so the cursor lands in the document's first or
      // last text position whatever the browser makes of the blocks in between.
      "Mod-Home": () => moveToEdge(this.editor, false, false),
      "Mod-End": () => moveToEdge(this.editor, true, false),
      "Shift-Mod-Home": () => moveToEdge(this.editor, false, true),
      "Shift-Mod-End": () => moveToEdge(this.editor, true, true),
      "Mod-k": () => {
        this.options.onLinkPrompt();
        return true;
      },
    };
  },
});

/** Every extension of the writing surface except the decoration plugins. */
export function editorExtensions(options: ExtensionOptions = {}): AnyExtension[] {
  return [
    StarterKit.configure({
      paragraph: false,
      strike: false,
      heading: { levels: [1, 2, 3, 4] },
      undoRedo: { depth: 200, newGroupDelay: 500 },
      link: {
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        HTMLAttributes: { class: "editor-link", target: "_blank", rel: "noopener noreferrer nofollow" },
      },
    }),
    // Mod-Shift-s is the menu's Save As: strike keeps its buttons and no key.
    Strike.extend({ addKeyboardShortcuts: () => ({}) }),
    IndentParagraph,
    PageBreak,
    TextStyle,
    FontFamily,
    Color,
    FontSize,
    LineHeight,
    Highlight.configure({ multicolor: true }),
    TextAlign.configure({ types: ["heading", "paragraph"], alignments: ["left", "center", "right", "justify"], defaultAlignment: null }),
    Image.configure({ inline: false, allowBase64: false, HTMLAttributes: { class: "editor-image" } }),
    Typography,
    Placeholder.configure({ placeholder: options.placeholder ?? "" }),
    CharacterCount,
    ExtraKeys.configure({ onLinkPrompt: options.onLinkPrompt ?? (() => {}) }),
  ];
}

let cached: AnyExtension[] | null = null;
/** One shared extension set for conversions outside an editor. */
function shared(): AnyExtension[] {
  return (cached ??= editorExtensions());
}

export function schema() {
  return getSchema(shared());
}

/** The HTML rendering of a JSON document. */
export function docToHtml(doc: DocNode | JSONContent): string {
  return generateHTML(doc as JSONContent, shared());
}

/** Reads HTML by the editor's rules; whatever the model does not know is dropped. */
export function htmlToDoc(html: string): DocNode {
  return generateJSON(html, shared()) as DocNode;
}

/**
 * Any stored form as safe HTML for printing: JSON rendered, HTML and plain text read through
 * the editor's model first, so no script, handler or unknown element survives.
 */
export function storedToSafeHtml(stored: string): string {
  const text = stored.trim();
  if (!text) return "";
  const form = storedForm(text);
  if (form === "json") {
    try {
      const doc = schema().nodeFromJSON(JSON.parse(text));
      return docToHtml(doc.toJSON());
    } catch {
      return "";
    }
  }
  return docToHtml(htmlToDoc(form === "html" ? text : plainTextToHtml(text)));
}
