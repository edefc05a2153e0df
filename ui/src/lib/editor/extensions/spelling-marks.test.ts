import { describe, expect, it } from "vitest";
import { EditorState, TextSelection } from "@tiptap/pm/state";
import { DecorationSet } from "@tiptap/pm/view";
import { schema } from "../schema";
import { MARGIN, WHOLE_UP_TO, markRange, rangeToCheck, wordsBetween } from "./spelling-marks";

const s = schema();
const para = (text: string) => s.node("paragraph", null, text ? [s.text(text)] : []);
const docOf = (...texts: string[]) => s.node("doc", null, texts.map(para));

/** The marked words of a state's set, in order. */
const markedWords = (state: EditorState, set: DecorationSet) =>
  set
    .find()
    .sort((a, b) => a.from - b.from)
    .map((d) => state.doc.textBetween(d.from, d.to));

describe("the words a section's marks are made from", () => {
  it.each([
    ["plain words", "The harbour was quiet", ["The", "harbour", "was", "quiet"]],
    ["inner apostrophes and hyphens", "l’été, don't well-known", ["l’été", "don't", "well-known"]],
    ["other scripts", "Fahrrad über Straße", ["Fahrrad", "über", "Straße"]],
    ["no numbers, no single letters", "a 12 b4 x chapter", ["chapter"]],
  ])("takes %s", (_what, text, words) => {
    expect(wordsBetween(docOf(text), 0, docOf(text).content.size).map((w) => w.text)).toEqual(words);
  });

  it("gives each word its document positions, in every block", () => {
    const doc = docOf("one two", "three");
    for (const w of wordsBetween(doc, 0, doc.content.size)) expect(doc.textBetween(w.from, w.to)).toBe(w.text);
  });

  it("checks a short section whole and a long one around what is in sight", () => {
    expect(rangeToCheck(WHOLE_UP_TO, [100, 200], 5)).toEqual([0, WHOLE_UP_TO]);
    expect(rangeToCheck(300_000, [100_000, 101_000], 5)).toEqual([100_000 - MARGIN, 101_000 + MARGIN]);
    expect(rangeToCheck(300_000, [10, 300_000], 5)).toEqual([0, 300_000]);
    // Nothing in sight to go by: around the caret, never the whole section.
    expect(rangeToCheck(300_000, null, 200_000)).toEqual([200_000 - MARGIN, 200_000 + MARGIN]);
  });
});

describe("the marks of a range", () => {
  const known = new Map([
    ["Teh", true],
    ["recieve", true],
    ["wierd", true],
    ["the", false],
    ["letters", false],
    ["are", false],
    ["old", false],
  ]);
  const text = "Teh letters are old";
  const state = (doc = docOf(text, "recieve the wierd"), caret = 1) =>
    EditorState.create({ doc, selection: TextSelection.create(doc, caret) });

  it("marks every misspelt word already in the text, and names the words not known yet", () => {
    // The caret in an empty paragraph of its own.
    const doc = docOf(text, "recieve the wierd", "unknown words", "");
    const st = state(doc, doc.content.size - 1);
    const { marks, unknown, changed } = markRange(st, DecorationSet.empty, [0, st.doc.content.size], known);
    expect(changed).toBe(true);
    expect(markedWords(st, marks)).toEqual(["Teh", "recieve", "wierd"]);
    expect(unknown).toEqual(["unknown", "words"]);
  });

  it("leaves the word at the caret alone while it is typed, but keeps a mark it already has", () => {
    const doc = docOf("the recieve");
    const end = doc.content.size - 1;
    const atEnd = state(doc, end);
    expect(markedWords(atEnd, markRange(atEnd, DecorationSet.empty, [0, doc.content.size], known, end).marks)).toEqual([]);
    const away = state(doc, 1);
    const marked = markRange(away, DecorationSet.empty, [0, doc.content.size], known, end).marks;
    expect(markedWords(away, marked)).toEqual(["recieve"]);
    const back = markRange(atEnd, marked, [0, doc.content.size], known, end);
    expect(back.changed).toBe(false);
    expect(markedWords(atEnd, back.marks)).toEqual(["recieve"]);
  });

  it.each([
    ["a section just opened, the caret at its start", 1, null],
    ["a section just opened, the caret at the end of the word", 4, null],
    ["the caret moved into the word after an edit elsewhere", 1, 17],
  ])("marks the word the caret rests in: %s", (_what, caret, typedAt) => {
    const doc = docOf("Teh letters are old");
    const st = state(doc, caret);
    expect(markedWords(st, markRange(st, DecorationSet.empty, [0, doc.content.size], known, typedAt).marks)).toEqual(["Teh"]);
  });

  it("keeps the other marks of a paragraph when one word of it is corrected", () => {
    const doc = docOf("Teh recieve wierd", "");
    const st = state(doc, doc.content.size - 1);
    const marks = markRange(st, DecorationSet.empty, [0, doc.content.size], known).marks;
    expect(markedWords(st, marks)).toEqual(["Teh", "recieve", "wierd"]);
    // The writer picks "receive" for "recieve".
    const tr = st.tr.insertText("receive", 5, 12);
    const after = st.apply(tr);
    const mapped = marks.map(tr.mapping, tr.doc);
    expect(markedWords(after, mapped)).toEqual(expect.arrayContaining(["Teh", "wierd"]));
    const again = markRange(after, mapped, [0, after.doc.content.size], new Map([...known, ["receive", false]]));
    expect(markedWords(after, again.marks)).toEqual(["Teh", "wierd"]);
  });

  it("redraws nothing when the marks are as they were, and only the range asked for", () => {
    const doc = docOf(text, "recieve the wierd", "");
    const st = state(doc, doc.content.size - 1);
    const first = markRange(st, DecorationSet.empty, [0, doc.content.size], known);
    expect(markRange(st, first.marks, [0, doc.content.size], known).changed).toBe(false);
    const firstBlockEnd = doc.child(0).nodeSize;
    const only = markRange(st, DecorationSet.empty, [firstBlockEnd, doc.content.size], known);
    expect(markedWords(st, only.marks)).toEqual(["recieve", "wierd"]);
  });
});
