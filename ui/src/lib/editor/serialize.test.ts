// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { getHTMLFromFragment } from "@tiptap/core";
import { EditorState } from "@tiptap/pm/state";
import { countWords, type DocNode } from "./content";
import { schema } from "./schema";
import { DocSerializer } from "./serialize";

const para = (text: string, marks?: { type: string; attrs?: Record<string, unknown> }[]) => ({
  type: "paragraph",
  content: text ? [{ type: "text", text, ...(marks ? { marks } : {}) }] : undefined,
});

const docs: Record<string, unknown> = {
  "an empty paragraph": { type: "doc", content: [{ type: "paragraph" }] },
  "plain paragraphs": { type: "doc", content: [para("one two"), para("three"), para("")] },
  "marks, attributes and leaves": {
    type: "doc",
    content: [
      { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Part \"one\"" }] },
      para("bold\u00a0and ünïcode", [{ type: "bold" }, { type: "textStyle", attrs: { fontFamily: "Inter", fontSize: "14" } }]),
      { type: "paragraph", content: [{ type: "text", text: "line" }, { type: "hardBreak" }, { type: "text", text: "next" }] },
      { type: "horizontalRule" },
      { type: "bulletList", content: [{ type: "listItem", content: [para("item a")] }, { type: "listItem", content: [para("item b")] }] },
      { type: "blockquote", content: [para("quoted words here")] },
    ],
  },
};

type Doc = ReturnType<ReturnType<typeof schema>["nodeFromJSON"]>;
const expected = (doc: Doc) => ({
  json: JSON.stringify(doc.toJSON()),
  words: countWords(doc.toJSON() as DocNode),
});
const written = (s: DocSerializer, doc: Doc) => {
  expect(s.html(doc)).toBe(getHTMLFromFragment(doc.content, doc.type.schema));
  return s.serialize(doc);
};

describe("document serializer", () => {
  it.each(Object.entries(docs))("writes %s as the model does", (_name, json) => {
    const doc = schema().nodeFromJSON(json);
    expect(written(new DocSerializer(), doc)).toEqual(expected(doc));
  });

  it("follows every edit, whichever block it touches", () => {
    const s = new DocSerializer();
    let state = EditorState.create({ doc: schema().nodeFromJSON(docs["marks, attributes and leaves"]) });
    expect(written(s, state.doc)).toEqual(expected(state.doc));
    // Typing into the second block, then into the first, then splitting and deleting blocks.
    const edits = [
      (st: EditorState) => st.tr.insertText(" more words", 20),
      (st: EditorState) => st.tr.insertText("X ", 2),
      (st: EditorState) => st.tr.split(5),
      (st: EditorState) => st.tr.delete(0, st.doc.child(0).nodeSize),
      (st: EditorState) => st.tr.insertText("", 3, 6),
    ];
    for (const edit of edits) {
      state = state.apply(edit(state));
      expect(written(s, state.doc)).toEqual(expected(state.doc));
    }
  });

  it("serves a document loaded after another one", () => {
    const s = new DocSerializer();
    const a = schema().nodeFromJSON(docs["plain paragraphs"]);
    const b = schema().nodeFromJSON(docs["an empty paragraph"]);
    expect(written(s, a)).toEqual(expected(a));
    expect(written(s, b)).toEqual(expected(b));
    expect(written(s, a)).toEqual(expected(a));
  });
});
