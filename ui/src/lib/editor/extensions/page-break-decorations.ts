//! Estimated page ends drawn inside the text: a line and the number of the page that follows.
import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export interface PageBreakSettings {
  enabled: boolean;
  wordsPerPage: number;
  startPage: number;
}

export const pageBreaksKey = new PluginKey<DecorationSet>("page-breaks");

/** Positions after the word that fills each page, with the number of the page that begins there. */
export function pageEndPositions(doc: PmNode, settings: PageBreakSettings): { pos: number; page: number }[] {
  const out: { pos: number; page: number }[] = [];
  if (!settings.enabled || settings.wordsPerPage <= 0) return out;
  let counter = 0;
  let page = settings.startPage;
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const text = node.text ?? "";
    const words = /\S+/g;
    let m: RegExpExecArray | null;
    while ((m = words.exec(text))) {
      counter += 1;
      if (counter >= settings.wordsPerPage) {
        page += 1;
        counter = 0;
        out.push({ pos: pos + m.index + m[0].length, page });
      }
    }
    return false;
  });
  return out;
}

function widget(page: number): HTMLElement {
  const el = document.createElement("span");
  el.className = "page-break-widget";
  el.contentEditable = "false";
  el.setAttribute("aria-hidden", "true");
  const line = () => {
    const l = document.createElement("span");
    l.className = "page-line";
    return l;
  };
  const number = document.createElement("span");
  number.className = "page-number";
  number.textContent = String(page);
  el.append(line(), number, line());
  return el;
}

export const PageBreakDecorations = Extension.create({
  name: "page-break-decorations",

  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: pageBreaksKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, set) {
            const settings = tr.getMeta(pageBreaksKey) as PageBreakSettings | undefined;
            if (settings) {
              const found = pageEndPositions(tr.doc, settings);
              return DecorationSet.create(
                tr.doc,
                found.map(({ pos, page }) => Decoration.widget(pos, () => widget(page), { key: `pb-${page}`, side: 1 })),
              );
            }
            // Between refreshes the widgets only follow the text.
            return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
          },
        },
        props: {
          decorations: (state) => pageBreaksKey.getState(state),
        },
      }),
    ];
  },
});
