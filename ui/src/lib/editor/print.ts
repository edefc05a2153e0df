//! Printing a chapter or part: one document of its heading, its own text and the chosen sections.
import { invoke } from "../bridge/channel";
import { printWindow } from "../bridge/shell";
import type { NodeRecord } from "../stores/books.types";
import { escapeHtml } from "./content";
import { storedToSafeHtml } from "./schema";

/** Every section below a node, children in position order, chapters opened in place. */
export function sectionsUnder(list: readonly NodeRecord[], id: string): NodeRecord[] {
  const out: NodeRecord[] = [];
  const seen = new Set<string>([id]);
  const walk = (parent: string) => {
    const children = list.filter((n) => n.parent_id === parent && !seen.has(n.id)).sort((a, b) => a.position - b.position);
    for (const c of children) {
      seen.add(c.id);
      if (c.type === "section") out.push(c);
      walk(c.id);
    }
  };
  walk(id);
  return out;
}

/** A node's stored text made safe, or nothing when it has none or cannot be fetched. */
async function storedHtml(id: string): Promise<string> {
  try {
    const text = await invoke<string>("get_content", { nodeId: id });
    const body = typeof text === "string" ? text.trim() : "";
    return body ? storedToSafeHtml(body) : "";
  } catch {
    // a failed fetch prints the heading only
    return "";
  }
}

/**
 * The HTML of a print: the node's title and its own text, then each section's
 * heading and its text made safe. With the book's nodes, a chapter between the
 * node and a section is printed with its title and its own text before its
 * first chosen section.
 */
export async function buildPrintHtml(
  node: NodeRecord,
  sections: readonly NodeRecord[],
  untitled: string,
  list: readonly NodeRecord[] = [],
): Promise<string> {
  const tag = node.type === "part" ? "h2" : "h3";
  let html = `<${tag}>${escapeHtml(node.title)}</${tag}>`;
  html += await storedHtml(node.id);
  const opened = new Set<string>([node.id]);
  for (const s of sections) {
    const parent = list.find((n) => n.id === s.parent_id);
    if (parent && parent.type === "chapter" && !opened.has(parent.id)) {
      opened.add(parent.id);
      html += `<h3>${escapeHtml(parent.title)}</h3>`;
      html += await storedHtml(parent.id);
    }
    html += `<h4>${escapeHtml(s.title || untitled)}</h4>`;
    html += await storedHtml(s.id);
  }
  return html;
}

const PRINT_CSS = `@media print {
  body > *:not(#olvane-print-overlay) { display: none !important; }
  #olvane-print-overlay { display: block !important; font-family: 'Crimson Pro', Georgia, serif; font-size: 12pt; line-height: 1.7; color: #000; padding: 2cm; }
  #olvane-print-overlay h2 { font-family: 'Playfair Display', serif; font-size: 20pt; font-weight: 600; margin: 0 0 1em; }
  #olvane-print-overlay h3 { font-family: 'Playfair Display', serif; font-size: 16pt; font-weight: 500; margin: 1.5em 0 0.8em; }
  #olvane-print-overlay h4 { font-size: 12pt; font-weight: 600; font-style: italic; margin: 1.2em 0 0.5em; }
  #olvane-print-overlay p { margin: 0 0 0.8em; }
  #olvane-print-overlay blockquote { margin: 1em 0; padding-left: 1em; border-left: 2pt solid #999; color: #444; font-style: italic; }
  #olvane-print-overlay strong { font-weight: 700; }
  #olvane-print-overlay em { font-style: italic; }
}
@media screen { #olvane-print-overlay { display: none; } }`;

/** Puts the document into the page, opens the print dialog and removes it again. */
export async function printHtml(html: string): Promise<void> {
  const overlay = document.createElement("div");
  overlay.id = "olvane-print-overlay";
  // Built only from escaped titles and HTML the editor's model rendered.
  overlay.innerHTML = html;
  const style = document.createElement("style");
  style.id = "olvane-print-style";
  style.textContent = PRINT_CSS;
  document.body.appendChild(overlay);
  document.head.appendChild(style);
  try {
    await printWindow();
  } catch (e) {
    console.error("print failed:", e);
  } finally {
    setTimeout(() => {
      overlay.remove();
      style.remove();
    }, 500);
  }
}
