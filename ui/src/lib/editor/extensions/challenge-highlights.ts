//! Marks the passages a challenge analysis quoted; any edit removes the marks.
import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export interface ChallengeQuote {
  quote: string;
  type: string;
}

export const challengeKey = new PluginKey<DecorationSet>("highlight-decorations");

/** Ranges of every quote of four or more characters inside one text node, not overlapping. */
export function quoteRanges(doc: PmNode, quotes: readonly ChallengeQuote[]): { from: number; to: number; type: string }[] {
  const out: { from: number; to: number; type: string }[] = [];
  const usable = quotes.filter((q) => typeof q.quote === "string" && q.quote.length >= 4);
  if (!usable.length) return out;
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const text = node.text ?? "";
    for (const q of usable) {
      let i = text.indexOf(q.quote);
      while (i !== -1) {
        out.push({ from: pos + i, to: pos + i + q.quote.length, type: q.type });
        i = text.indexOf(q.quote, i + q.quote.length);
      }
    }
    return false;
  });
  return out;
}

/** CSS class names from a type: letters, digits, "-" and "_" only. */
const classOf = (type: string) => `hl hl-${String(type).replace(/[^A-Za-z0-9_-]/g, "")}`;

export const ChallengeHighlights = Extension.create({
  name: "highlight-decorations",

  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: challengeKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, set) {
            const quotes = tr.getMeta(challengeKey) as ChallengeQuote[] | undefined;
            if (quotes) {
              return DecorationSet.create(
                tr.doc,
                quoteRanges(tr.doc, quotes).map((r) => Decoration.inline(r.from, r.to, { class: classOf(r.type) })),
              );
            }
            return tr.docChanged ? DecorationSet.empty : set;
          },
        },
        props: {
          decorations: (state) => challengeKey.getState(state),
        },
      }),
    ];
  },
});
