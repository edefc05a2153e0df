//! Marks the misspelt words of the section, the text already written included.
//!
//! The engine checks a word only when the caret leaves it, so a section opened from the store
//! showed no marks at all, and a view redrawing a paragraph (a correction picked, say) dropped
//! the marks of its other words. The marks are the editor's own decorations instead: the words of
//! the text in sight (and a margin around it) are checked by the shell's dictionary, answers
//! are kept per word, and the set is redrawn once typing pauses, once the view scrolls, and when
//! a section opens. The word being typed at the caret is left alone until the caret leaves it;
//! a word the caret merely rests in (the first word of a section just opened) is marked.
import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet, type EditorView } from "@tiptap/pm/view";

export const SPELLING_ERROR_CLASS = "spelling-error";
export const spellingMarksKey = new PluginKey<DecorationSet>("spelling-marks");

/** The wait after the last change before the marks are looked at again: typing never waits for them. */
export const SETTLE_MS = 250;
/** Sections up to this size (positions) are checked whole; longer ones around what is in sight. */
export const WHOLE_UP_TO = 40_000;
/** Positions checked on each side of what is in sight. */
export const MARGIN = 6_000;
/** The most words one question to the dictionary takes. */
export const BATCH = 2_000;

/** Asks the dictionary which of `words` are misspelt. */
export type SpellingCheck = (words: string[]) => Promise<string[]>;

export interface Word {
  from: number;
  to: number;
  text: string;
}

// Letters (any script) with inner apostrophes or hyphens; digits make a token no word.
const WORD = /[\p{L}\p{M}\p{N}]+(?:['’-][\p{L}\p{M}\p{N}]+)*/gu;
const DIGIT = /\p{N}/u;

/** The words of the text blocks between `from` and `to`, with their document positions. */
export function wordsBetween(doc: PmNode, from: number, to: number): Word[] {
  const words: Word[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return true;
    // One character for each inline leaf, so that text offsets are document offsets.
    const text = node.textBetween(0, node.content.size, undefined, "\ufffc");
    for (const m of text.matchAll(WORD)) {
      const word = m[0];
      if (word.length < 2 || word.length > 100 || DIGIT.test(word)) continue;
      const start = pos + 1 + (m.index ?? 0);
      words.push({ from: start, to: start + word.length, text: word });
    }
    return false;
  });
  return words;
}

/**
 * The range whose words are marked: the whole of a short section, else what is in sight and
 * around it (around the caret when the view cannot tell what is in sight). A long section is
 * never read whole: near the 2 MiB limit that would cost seconds.
 */
export function rangeToCheck(size: number, inSight: [number, number] | null, caret: number): [number, number] {
  if (size <= WHOLE_UP_TO) return [0, size];
  const [from, to] = inSight ?? [caret, caret];
  return [Math.max(0, from - MARGIN), Math.min(size, to + MARGIN)];
}

/**
 * The marks of `range` anew: every word known to be misspelt, except a word not marked yet that
 * is still being typed: the collapsed caret is in it and so is the last edit (`typedAt`, the
 * caret's place after it; null when the text was not edited since it opened). Words not known
 * yet are answered in `unknown`.
 */
export function markRange(
  state: EditorState,
  marks: DecorationSet,
  range: [number, number],
  misspelt: ReadonlyMap<string, boolean>,
  typedAt: number | null = null,
): { marks: DecorationSet; unknown: string[]; changed: boolean } {
  const [from, to] = range;
  const { empty, head } = state.selection;
  const before = marks.find(from, to).sort((a, b) => a.from - b.from);
  const unknown = new Set<string>();
  const wanted: Decoration[] = [];
  for (const w of wordsBetween(state.doc, from, to)) {
    const verdict = misspelt.get(w.text);
    if (verdict === undefined) {
      unknown.add(w.text);
      continue;
    }
    if (!verdict) continue;
    const typing = empty && typedAt !== null && [head, typedAt].every((p) => p >= w.from && p <= w.to);
    if (typing && !before.some((d) => d.from === w.from && d.to === w.to)) continue;
    wanted.push(Decoration.inline(w.from, w.to, { class: SPELLING_ERROR_CLASS }, { spelling: w.text }));
  }
  const key = (d: Decoration) => `${d.from}:${d.to}`;
  const same = before.length === wanted.length && before.every((d, i) => key(d) === key(wanted[i]));
  if (same) return { marks, unknown: [...unknown], changed: false };
  return { marks: marks.remove(before).add(state.doc, wanted), unknown: [...unknown], changed: true };
}

/** The document positions at the top and the bottom of the part of the view in sight. */
function inSight(view: EditorView): [number, number] | null {
  const box = view.dom.getBoundingClientRect();
  const top = Math.max(box.top, 0);
  const bottom = Math.min(box.bottom, window.innerHeight);
  if (bottom <= top) return null;
  const x = box.left + Math.min(40, box.width / 2);
  const at = (y: number) => view.posAtCoords({ left: x, top: y })?.pos;
  const from = at(top + 1);
  const to = at(bottom - 1);
  if (from === undefined || to === undefined) return null;
  return [Math.min(from, to), Math.max(from, to)];
}

export interface SpellingMarksOptions {
  check: SpellingCheck | null;
}

interface Runner {
  /** Forgets every answer (another dictionary) and marks anew. */
  reset(): void;
  /** Marks once the next frame is painted. */
  soon(): void;
}

const runners = new WeakMap<EditorView, Runner>();

/** Another dictionary checks from now on: the view's marks are made anew. */
export function resetSpellingMarks(view: EditorView): void {
  runners.get(view)?.reset();
}

/** A section was just opened: its marks come right after its first frame, not after a pause. */
export function markSpellingSoon(view: EditorView): void {
  runners.get(view)?.soon();
}

export const SpellingMarks = Extension.create<SpellingMarksOptions>({
  name: "spellingMarks",

  addOptions() {
    return { check: null };
  },

  addProseMirrorPlugins() {
    const check = this.options.check;
    return [
      new Plugin<DecorationSet>({
        key: spellingMarksKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, set) {
            const next = tr.getMeta(spellingMarksKey) as DecorationSet | undefined;
            if (next) return next;
            return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
          },
        },
        props: {
          decorations: (state) => spellingMarksKey.getState(state),
        },
        view(view) {
          if (!check) return {};
          let misspelt = new Map<string, boolean>();
          let asking = false;
          let timer: ReturnType<typeof setTimeout> | null = null;
          let generation = 0;
          // Where the caret stood after the last edit of the text; null while the text is as it
          // opened, so that a caret resting in a word never hides its mark.
          let typedAt: number | null = null;
          const scroller = view.dom.closest(".page-scroll") ?? window;

          const run = () => {
            timer = null;
            if (view.isDestroyed) return;
            const range = rangeToCheck(view.state.doc.content.size, inSight(view), view.state.selection.head);
            const marks = spellingMarksKey.getState(view.state) ?? DecorationSet.empty;
            const result = markRange(view.state, marks, range, misspelt, typedAt);
            if (result.changed) view.dispatch(view.state.tr.setMeta(spellingMarksKey, result.marks).setMeta("addToHistory", false));
            if (result.unknown.length && !asking) ask(result.unknown.slice(0, BATCH));
          };
          const ask = (words: string[]) => {
            asking = true;
            const asked = generation;
            check(words)
              .then((wrong) => {
                if (asked !== generation) return;
                const bad = new Set(wrong);
                for (const w of words) misspelt.set(w, bad.has(w));
              })
              .catch(() => {
                // No dictionary to ask: such words are left unmarked.
                if (asked === generation) for (const w of words) misspelt.set(w, false);
              })
              .finally(() => {
                asking = false;
                if (!view.isDestroyed) schedule(0);
              });
          };
          // Run after the next frame: a section just opened is painted first, and the view's
          // positions are then read from a layout that is already done.
          let latest = 0;
          const schedule = (ms: number) => {
            const mine = ++latest;
            if (timer) clearTimeout(timer);
            timer = setTimeout(() => {
              requestAnimationFrame(() => {
                if (mine === latest) timer = setTimeout(run, 0);
              });
            }, ms);
          };
          const onScroll = () => {
            if (!timer) schedule(100);
          };
          scroller.addEventListener("scroll", onScroll, { passive: true });
          runners.set(view, {
            reset() {
              generation += 1;
              misspelt = new Map();
              asking = false;
              view.dispatch(view.state.tr.setMeta(spellingMarksKey, DecorationSet.empty).setMeta("addToHistory", false));
              schedule(0);
            },
            soon: () => {
              // A section was opened: none of its words is being typed.
              typedAt = null;
              schedule(0);
            },
          });
          schedule(0);
          return {
            update(v, prev) {
              if (v.state.doc !== prev.doc) typedAt = v.state.selection.head;
              if (v.state.doc !== prev.doc || !v.state.selection.eq(prev.selection)) schedule(SETTLE_MS);
            },
            destroy() {
              latest += 1;
              if (timer) clearTimeout(timer);
              scroller.removeEventListener("scroll", onScroll);
              runners.delete(view);
            },
          };
        },
      }),
    ];
  },
});
