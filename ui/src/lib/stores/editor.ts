// Stores shared by the editor page, the writing surface and the panels around it.
// The page and the editor write them; the panels (AI, preview, outline, search,
// export) read them, so every panel plugs in without a prop chain.
import { writable } from "svelte/store";

export type WritingMode = "writing" | "assist" | "challenge";
export type SaveStatus = "idle" | "saving" | "saved" | "error";

/** The open section's document as the editor holds it (the editor's JSON). */
export const editorContent = writable<unknown>(null);
/** The open section's title. */
export const editorTitle = writable("");
/** The open section as plain text. */
export const editorTextContent = writable("");
/** The current selection when it is longer than 5 characters, else "". */
export const selectedText = writable("");
export const wordCount = writable(0);
export const saveStatus = writable<SaveStatus>("idle");
export const lastSavedAt = writable<string | null>(null);
export const lastBackupAt = writable<string | null>(null);
export const exportChapterId = writable<string | null>(null);
export const exportChapterTitle = writable<string | null>(null);
export const treeBookId = writable<string | null>(null);
export const bookSearchOpen = writable(false);
/** A term the book search hands to the in-editor search bar. */
export const pendingFindTerm = writable("");
export const focusMode = writable(false);
export const focusHeaderVisible = writable(false);
/** Raised by the toolbar's save command; the page saves on every change. */
export const saveRequestCount = writable(0);
export const writingMode = writable<WritingMode>("assist");
/** Whether the master context and the open section go into chat prompts. */
export const contextEnabled = writable(true);
/** A prompt the editor's own AI actions hand to the chat panel. */
export const pendingAssistPrompt = writable<string | null>(null);
/** Passages the challenge analysis found; the editor marks them in the text. */
export const challengeHighlights = writable<{ quote: string; type: string }[]>([]);
