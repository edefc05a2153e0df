//! The document's JSON text, word count and HTML, reusing what was worked out for unchanged blocks.
//! Serialising a long section whole costs tens of milliseconds; between two saves a writer
//! usually touches a few paragraphs, and unchanged blocks are the very same node objects.
import { getHTMLFromFragment } from "@tiptap/core";
import { Fragment, type Node as PmNode } from "@tiptap/pm/model";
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
  private htmlBlocks = new WeakMap<PmNode, string>();

  /** Exactly the editor's `getHTML()`: the markup of a document is that of its blocks in a row. */
  html(doc: PmNode): string {
    const parts: string[] = [];
    const next = new WeakMap<PmNode, string>();
    doc.forEach((child) => {
      let h = this.htmlBlocks.get(child) ?? next.get(child);
      if (h === undefined) h = getHTMLFromFragment(Fragment.from(child), doc.type.schema);
      next.set(child, h);
      parts.push(h);
    });
    this.htmlBlocks = next;
    return parts.join("");
  }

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
