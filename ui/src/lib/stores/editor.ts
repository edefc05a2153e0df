// Stores shared by the editor page, the writing surface and the panels around it.
// The page and the editor write them; the panels (AI, preview, outline, search,
// export) read them, so every panel plugs in without a prop chain.
import { derived, writable, type Writable } from "svelte/store";
import { focusHeaderVisible, focusMode } from "./preferences";
import { activeNodeId, buildBodyTree, currentBook, nodes, type NodeRecord } from "./books";
import { getResolvedLayout, type ResolvedLayout } from "../bridge/commands";
import { computePageState, EMPTY_PAGE_STATE, rulerLayout, settingsObject, wordsPerPage, type BookLayout, type PageState } from "../editor/pageEstimate";

export type WritingMode = "writing" | "assist" | "challenge";
/** "saved" → "unsaved" (a change) → "saving" → "saved" or "failed". */
export type SaveStatus = "saved" | "unsaved" | "saving" | "failed";

// ---- the open section's text ----
// Serialising a long section on every keystroke made typing lag, so the editor writes its
// text into these stores a moment after the last change. Whoever needs the text right now
// (a save, a switch, a panel reading it once) calls `flushEditor()` first; the mirrors do it
// themselves when they are read.

/** "all": the JSON text, word count and mirrors; "content": the JSON text and word count only. */
export type FlushScope = "all" | "content";

let flushHandler: ((scope?: FlushScope) => void) | null = null;
let publishing = false;

/** The writing surface registers how to write its pending text into the stores; call the answer when it goes. */
export function registerEditorFlush(handler: (scope?: FlushScope) => void): () => void {
  flushHandler = handler;
  return () => {
    if (flushHandler === handler) flushHandler = null;
  };
}

/**
 * Brings `editorContent`, the mirrors and `wordCount` up to date with the editor at once; a save
 * asks for the "content" only, and the mirrors follow when the writer pauses.
 */
export function flushEditor(scope: FlushScope = "all"): void {
  flushHandler?.(scope);
}

/** A text store that is brought up to date whenever someone starts reading it. */
export interface MirrorStore extends Writable<string> {
  /** Whether anyone holds a subscription; nobody watching, the editor may leave it stale. */
  watched(): boolean;
}

function mirror(): MirrorStore {
  let watching = false;
  const store = writable("", () => {
    watching = true;
    flushEditor();
    return () => {
      watching = false;
    };
  });
  return { ...store, watched: () => watching };
}

/**
 * The open section's text: what the page loaded (any stored form) or, after a change,
 * the editor's JSON document as text. The editor loads whatever the page puts here.
 */
export const editorContent = writable<string>("");
/** The editor's HTML rendering of the open section. */
export const editorHtmlContent = mirror();
/** The open section's title. */
export const editorTitle = writable("");
/** The open section as plain text, blocks separated by a blank line. */
export const editorTextContent = mirror();
/** Counts the editor's document changes, at once on every change (the text follows later). */
export const editorEdits = writable(0);

/** The editor writes its own document into `editorContent` through this, so readers can tell it from a load. */
export function publishEditorContent(json: string): void {
  publishing = true;
  try {
    editorContent.set(json);
  } finally {
    publishing = false;
  }
}

/** Whether `editorContent` is being set by the editor's own publish. */
export function isEditorPublishing(): boolean {
  return publishing;
}
/** The current selection when it is longer than 5 characters, else "". */
export const selectedText = writable("");
export const wordCount = writable(0);
export const saveStatus = writable<SaveStatus>("saved");
/** Titles of the sections whose text failed to store and is being retried. */
export const unsavedSections = writable<string[]>([]);
export const lastSavedAt = writable<string | null>(null);
export const lastBackupAt = writable<string | null>(null);
export const exportChapterId = writable<string | null>(null);
export const exportChapterTitle = writable<string | null>(null);
export const treeBookId = writable<string | null>(null);
/** True while the open section's text is being read; what the first frame does not need waits. */
export const sectionFetching = writable(false);
export const bookSearchOpen = writable(false);
/** Raised by a panel that moved nodes to the trash; the page then reads its trash count again. */
export const trashRevision = writable(0);
/** The book search's text; kept while the search is closed. */
export const bookSearchQuery = writable("");
/** The last answer of the book search (see components/search/bookSearch.ts for the record). */
export const bookSearchResults = writable<import("../components/search/bookSearch").SearchResult[]>([]);
/** A term the book search hands to the in-editor search bar. */
export const pendingFindTerm = writable("");
// One focus-mode flag for the whole interface: the native menu toggles the same one.
export { focusMode, focusHeaderVisible };
/** Raised by the toolbar's save command; the page saves on every change. */
export const saveRequestCount = writable(0);
export const writingMode = writable<WritingMode>("assist");
/** Whether the master context and the open section go into chat prompts. */
export const contextEnabled = writable(true);
/** A prompt the editor's own AI actions hand to the chat panel. */
export const pendingAssistPrompt = writable<string | null>(null);
/** Passages the challenge analysis found; the editor marks them in the text. */
export const challengeHighlights = writable<{ quote: string; type: string }[]>([]);

/** Formatting at the cursor, for the toolbar's active states. */
export interface ActiveFormats {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  h2: boolean;
  h3: boolean;
  h4: boolean;
  blockquote: boolean;
  bulletList: boolean;
  orderedList: boolean;
  firstLineIndent: boolean;
  fontFamily: string | null;
  fontSize: string | null;
  color: string | null;
  highlight: string | null;
  textAlign: string | null;
  lineHeight: string | null;
  link: boolean;
}

export const NO_FORMATS: ActiveFormats = {
  bold: false,
  italic: false,
  underline: false,
  strike: false,
  h2: false,
  h3: false,
  h4: false,
  blockquote: false,
  bulletList: false,
  orderedList: false,
  firstLineIndent: false,
  fontFamily: null,
  fontSize: null,
  color: null,
  highlight: null,
  textAlign: null,
  lineHeight: null,
  link: false,
};

export const activeFormats = writable<ActiveFormats>(NO_FORMATS);
export const canUndo = writable(false);
export const canRedo = writable(false);
export const searchMatchCount = writable(0);
export const searchActiveIndex = writable(0);

export interface HeadingEntry {
  level: number;
  text: string;
  pos: number;
}
export const editorHeadings = writable<HeadingEntry[]>([]);
export const activeHeadingPos = writable<number | null>(null);
/** A document position the outline asks the editor to scroll to; reset to null once done. */
export const editorScrollTarget = writable<number | null>(null);

/** Which node types the tree's level-change dialog is about to apply. */
export interface PendingConversion {
  nodeId: string;
  nodeTitle: string;
  newType: "part" | "chapter" | "section";
  newParentId: string | null;
  newPosition: number;
  hasChildren: boolean;
}
export const convertModal = writable<PendingConversion | null>(null);
export const treeContextMenu = writable<{ node: { id: string; title: string; type: string }; x: number; y: number } | null>(null);
export type StructureMode = "add" | "rename" | "delete";
export const structureModalMode = writable<StructureMode | null>(null);
export const structureModalAddType = writable<"part" | "chapter" | "section">("part");
export const structureModalParentId = writable<string | null>(null);
export const structureModalNode = writable<import("./books.types").NodeRecord | null>(null);

/** The book's typography for the writing surface; defaults when the settings are missing or unreadable. */
export interface BookTypography {
  bodyFont: string;
  headingFont: string;
  bodySize: string;
  lineSpacing: string;
}
const TYPOGRAPHY_DEFAULTS: BookTypography = { bodyFont: "Crimson Pro", headingFont: "Crimson Pro", bodySize: "12", lineSpacing: "1.5" };

export function parseBookTypography(settingsJson: string | null | undefined): BookTypography {
  const s = settingsObject(settingsJson);
  if (!s) return { ...TYPOGRAPHY_DEFAULTS };
  const pick = (key: keyof BookTypography) => (s[key] === undefined || s[key] === null ? TYPOGRAPHY_DEFAULTS[key] : String(s[key]));
  return { bodyFont: pick("bodyFont"), headingFont: pick("headingFont"), bodySize: pick("bodySize"), lineSpacing: pick("lineSpacing") };
}

export const bookTypography = derived(currentBook, (book) => parseBookTypography(book?.settings_json));

// ---- page estimate, ruler and progress ----


/** The book's structure: "part_chapter_section" unless its settings say "chapter_section". */
export function bookStructure(settingsJson: string | null | undefined): "part_chapter_section" | "chapter_section" {
  return settingsObject(settingsJson)?.structure === "chapter_section" ? "chapter_section" : "part_chapter_section";
}

/** The body tree the page figures were last counted on; rebuilt only when the nodes change. */
let pageTree: { list: readonly NodeRecord[]; structure: string; tree: ReturnType<typeof buildBodyTree> } | null = null;

/**
 * The open book's own print layout as the core resolves it, the one the PDF sets: asked again
 * only when the book or its settings change; null until the core has answered.
 */
export const resolvedLayout = (() => {
  let asked: string | null = null;
  const layout = writable<ResolvedLayout | null>(null);
  currentBook.subscribe((book) => {
    const key = book ? JSON.stringify([book.id, book.settings_json ?? null]) : null;
    if (key === asked) return;
    asked = key;
    if (!book) return layout.set(null);
    getResolvedLayout(book.id).then(
      (answer) => {
        if (asked === key) layout.set(answer);
      },
      (e) => console.error("get_resolved_layout failed:", e),
    );
  });
  return { subscribe: layout.subscribe };
})();

export const pageState = derived<[typeof nodes, typeof activeNodeId, typeof wordCount, typeof currentBook, typeof resolvedLayout], PageState>(
  [nodes, activeNodeId, wordCount, currentBook, resolvedLayout],
  ([$nodes, $active, $words, $book, $layout]) => {
    if (!$book || !$layout) return EMPTY_PAGE_STATE;
    // Every keystroke changes the word count: the tree of a long book is not built again for it.
    const structure = bookStructure($book.settings_json);
    if (!pageTree || pageTree.list !== $nodes || pageTree.structure !== structure)
      pageTree = { list: $nodes, structure, tree: buildBodyTree($nodes, structure) };
    return computePageState(pageTree.tree, wordsPerPage($layout), $active, $words);
  },
  EMPTY_PAGE_STATE,
);

/** The ruler's margins and indent: those of the book's print layout; null until it is known. */
export const bookLayout = derived<typeof resolvedLayout, BookLayout | null>(resolvedLayout, ($layout) => ($layout ? rulerLayout($layout) : null));

export const bookTotalWords = writable(0);
export const todayWords = writable(0);
export const streakDays = writable(0);

/** Whether the editor may be typed into (off while a section loads or cannot be edited). */
export const editorEditable = writable(true);
