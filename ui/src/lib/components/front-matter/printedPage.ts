//! Front-matter pages that every export makes from the book itself (the half title and the title
//! page from its title and author, the contents from its headings): the editor shows them as
//! they will print, not as a text to type into, since words typed there would reach no output.
import { buildBodyTree } from "../../stores/books";
import { bookStructure } from "../../stores/editor";
import type { Book, BodyTreeNode, NodeRecord } from "../../stores/books.types";
import { languageCodes, translate } from "../../i18n";
import { defaultText, tocDepth, type TocDepth } from "./frontMatter";

export const PRINTED_KINDS = ["half_title", "title_page", "toc"] as const;

/** Whether the page is made by the exports rather than from its own text. */
export function isPrintedPage(node: Pick<NodeRecord, "type" | "zone" | "subtype"> | null | undefined): boolean {
  return !!node && node.type === "section" && node.zone === "front_matter" && (PRINTED_KINDS as readonly string[]).includes(node.subtype ?? "");
}

export interface PrintedLine {
  text: string;
  /** "title" and "author" lines of the title pages; entries of the contents by depth. */
  role: "title" | "author" | "heading" | "part" | "chapter" | "section";
}

/** What the exports print on the page, line by line. */
export function printedLines(node: Pick<NodeRecord, "subtype" | "title">, book: Pick<Book, "title" | "author" | "settings_json" | "book_type">, list: readonly NodeRecord[]): PrintedLine[] {
  const title = book.title ?? "";
  if (node.subtype === "half_title") return [{ text: title, role: "title" }];
  if (node.subtype === "title_page") {
    const lines: PrintedLine[] = [{ text: title, role: "title" }];
    if ((book.author ?? "").trim()) lines.push({ text: book.author ?? "", role: "author" });
    return lines;
  }
  const lines: PrintedLine[] = [{ text: node.title.trim() ? node.title : "Table of Contents", role: "heading" }];
  const sections = tocDepth(book) === "chapters_sections";
  const walk = (items: BodyTreeNode[]) => {
    for (const item of items) {
      if (item.type === "part" || item.type === "chapter") lines.push({ text: item.title, role: item.type });
      else if (sections) lines.push({ text: item.title, role: "section" });
      walk(item.children);
    }
  };
  walk(buildBodyTree(list, bookStructure(book.settings_json)));
  return lines;
}

const TOC_DEPTHS: readonly TocDepth[] = ["chapters", "chapters_sections"];

/**
 * Whether a printed page's stored text is only the text the page was given when it was added
 * (the book's title and author, or the contents note, in any language): nothing the writer
 * typed, so nothing to point out as kept.
 */
export function isPreparedText(kind: string, stored: string, book: { title: string | null; author: string | null }): boolean {
  const text = stored.trim();
  const prepared = (language: string, tocDepth: TocDepth) =>
    defaultText(kind, { title: book.title, author: book.author, year: 0, tocDepth, text: (key) => translate(language, key) });
  if (kind === "title_page") return languageCodes.some((language) => text === prepared(language, "chapters"));
  if (kind === "toc") return languageCodes.some((language) => TOC_DEPTHS.some((depth) => text === prepared(language, depth)));
  return false;
}
