//! The rules of the new-book dialog's forms, apart from the components.
import { passwordProblem } from "$lib/security/password";
import type { BookTemplate, TemplateNode } from "$lib/stores/books";
import { FRESH_ERRORS, JOURNAL_ERRORS } from "./texts";

export const MAX_TITLE = 200;
export const MAX_AUTHOR = 200;
export const MIN_JOURNAL_PASSWORD = 4;

/** A goal field: the whole number typed, or null when it is empty or holds no number. */
export function parseGoal(text: string | number | null | undefined): number | null {
  if (typeof text === "number") return Number.isFinite(text) ? Math.trunc(text) : null;
  const n = Number.parseInt(String(text ?? "").trim(), 10);
  return Number.isNaN(n) ? null : n;
}

export interface FreshFields {
  title: string;
  author: string;
  wordGoal: string | number | null;
  dailyGoal: string | number | null;
}

export interface FreshErrors {
  title?: string;
  author?: string;
  wordGoal?: string;
  dailyGoal?: string;
}

export type FreshCheck =
  | { ok: true; title: string; author: string; wordGoal: number | null; dailyGoal: number | null }
  | { ok: false; errors: FreshErrors };

/** Applies the input rules of the fresh tab. */
export function checkFresh(fields: FreshFields): FreshCheck {
  const title = fields.title.trim();
  const author = fields.author.trim();
  const errors: FreshErrors = {};
  if (title === "") errors.title = FRESH_ERRORS.titleRequired;
  else if ([...title].length > MAX_TITLE) errors.title = FRESH_ERRORS.titleTooLong;
  if ([...author].length > MAX_AUTHOR) errors.author = FRESH_ERRORS.authorTooLong;
  if (Object.keys(errors).length > 0) return { ok: false, errors };
  return { ok: true, title, author, wordGoal: parseGoal(fields.wordGoal), dailyGoal: parseGoal(fields.dailyGoal) };
}

export interface JournalFields {
  title: string;
  author: string;
  protect: boolean;
  password: string;
  confirmation: string;
}

export type JournalCheck = { ok: true; title: string; author: string; password: string | null } | { ok: false; error: string };

/** The journal tab's checks; a password that is only blanks is refused like a short one. */
export function checkJournal(fields: JournalFields): JournalCheck {
  const title = fields.title.trim();
  if (title === "") return { ok: false, error: JOURNAL_ERRORS.titleRequired };
  if (fields.protect) {
    if (fields.password.length < MIN_JOURNAL_PASSWORD) return { ok: false, error: JOURNAL_ERRORS.passwordTooShort };
    const problem = passwordProblem(fields.password);
    if (problem) return { ok: false, error: problem };
    if (fields.password !== fields.confirmation) return { ok: false, error: JOURNAL_ERRORS.passwordsDiffer };
  }
  return { ok: true, title, author: fields.author.trim(), password: fields.protect ? fields.password : null };
}

export interface TemplateCounts {
  parts: number;
  chapters: number;
  sections: number;
}

/** Counts every part, chapter and section of a template's structure, at any depth. */
export function countTemplate(structure: readonly TemplateNode[]): TemplateCounts {
  const counts: TemplateCounts = { parts: 0, chapters: 0, sections: 0 };
  const walk = (list: readonly TemplateNode[] | undefined) => {
    for (const node of list ?? []) {
      if (node.type === "part") counts.parts++;
      else if (node.type === "chapter") counts.chapters++;
      else if (node.type === "section") counts.sections++;
      walk(node.children);
    }
  };
  walk(structure);
  return counts;
}

/** The categories of the bar after "All": each distinct one, in order of first appearance. */
export function templateCategories(templates: readonly BookTemplate[]): string[] {
  const seen: string[] = [];
  for (const t of templates) if (!seen.includes(t.category)) seen.push(t.category);
  return seen;
}

export const ALL_CATEGORIES = "All";

export function templatesIn(templates: readonly BookTemplate[], category: string): BookTemplate[] {
  return category === ALL_CATEGORIES ? [...templates] : templates.filter((t) => t.category === category);
}

/** Where a guide tooltip goes: under the row, at its left edge, never past the window's width − 328 px. */
export function guideTooltipPosition(row: { left: number; bottom: number }, windowWidth: number): { x: number; y: number } {
  return { x: Math.min(row.left, windowWidth - 328), y: row.bottom + 6 };
}

/** The picker filters of the import tab. */
export const IMPORT_FILTERS = [
  { name: "All Supported", extensions: ["md", "markdown", "txt", "docx"] },
  { name: "Markdown", extensions: ["md", "markdown", "txt"] },
  { name: "Word Document", extensions: ["docx"] },
];

/** The part of a path after its last "/" or "\". */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

/** The title proposed for a picked file: its name without a final .md, .markdown, .txt or .docx. */
export function proposedImportTitle(fileName: string): string {
  return fileName.replace(/\.(md|markdown|txt|docx)$/i, "");
}

/** Whether the text after the name's last "." is "pdf", in any letter case. */
export function isPdfName(fileName: string): boolean {
  const dot = fileName.lastIndexOf(".");
  return dot >= 0 && fileName.slice(dot + 1).toLowerCase() === "pdf";
}

export interface ImportCount {
  key: string;
  count: number;
}

/** The message keys and numbers of the import counts; counts of zero are left out. */
export function importCounts(preview: { part_count: number; chapter_count: number; section_count: number }): ImportCount[] {
  const out: ImportCount[] = [];
  const add = (noun: string, count: number) => {
    if (count > 0) out.push({ key: `new_book.${noun}_${count === 1 ? "singular" : "plural"}`, count });
  };
  add("part", preview.part_count);
  add("chapter", preview.chapter_count);
  add("section", preview.section_count);
  return out;
}

/** The message of the pictures an import leaves out; none when it keeps them all. */
export function picturesLeftOut(preview: { pictures_left_out?: number }): ImportCount[] {
  const count = preview.pictures_left_out ?? 0;
  if (count <= 0) return [];
  return [{ key: `new_book.pictures_left_out_${count === 1 ? "singular" : "plural"}`, count }];
}

/** The message of the equations an import keeps as their text; none when it found none. */
export function equationsKept(preview: { equations?: number }): ImportCount[] {
  const count = preview.equations ?? 0;
  if (count <= 0) return [];
  return [{ key: `new_book.equations_kept_${count === 1 ? "singular" : "plural"}`, count }];
}

/** The message of a manuscript whose notes could not be read; none when they were. */
export function notesUnreadable(preview: { notes_unreadable?: number }): ImportCount[] {
  const count = preview.notes_unreadable ?? 0;
  return count > 0 ? [{ key: "new_book.notes_unreadable", count }] : [];
}

/** The mark of a preview row by its level. */
export function importMark(level: string): string {
  return level === "part" ? "P" : level === "chapter" ? "C" : "S";
}
