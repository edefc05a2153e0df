//! The document's JSON text and word count, reusing what was worked out for unchanged blocks.
//! Serialising a long section whole costs tens of milliseconds; between two saves a writer
//! usually touches a few paragraphs, and unchanged blocks are the very same node objects.
import type { Node as PmNode } from "@tiptap/pm/model";
import { countWords, type DocNode } from "./content";

interface Block {
  json: string;
  words: number;
}

export interface Serialized {
  /** Exactly `JSON.stringify(doc.toJSON())`. */
  json: string;
  /** Exactly `countWords(doc.toJSON())`. */
  words: number;
}

export class DocSerializer {
  private blocks = new WeakMap<PmNode, Block>();

  serialize(doc: PmNode): Serialized {
    const parts: string[] = [];
    let words = 0;
    const next = new WeakMap<PmNode, Block>();
    doc.forEach((child) => {
      let b = this.blocks.get(child) ?? next.get(child);
      if (!b) {
        const json = child.toJSON() as DocNode;
        // The blocks of a document are counted apart: their texts are joined by a space.
        b = { json: JSON.stringify(json), words: countWords({ type: "doc", content: [json] }) };
      }
      next.set(child, b);
      parts.push(b.json);
      words += b.words;
    });
    // Only the blocks of this document are kept; a replaced document lets the old ones go.
    this.blocks = next;
    // The same keys in the same order as the model's own `toJSON`.
    const head: Record<string, unknown> = { type: doc.type.name };
    if (Object.keys(doc.attrs).length) head.attrs = doc.attrs;
    let json = JSON.stringify(head).slice(0, -1);
    if (doc.content.size) json += `,"content":[${parts.join(",")}]`;
    if (doc.marks.length) json += `,"marks":${JSON.stringify(doc.marks.map((m) => m.toJSON()))}`;
    return { json: `${json}}`, words };
  }
}
