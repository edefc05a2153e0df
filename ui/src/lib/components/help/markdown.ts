//! The help page's small Markdown: headings of levels 2 and 3, pipe tables, bullet and
//! numbered lists, paragraphs, and bold, italic, code and links inline. Everything else is
//! text: the input is escaped first, and links are made only for web and mail targets.
import { escapeHtml, isSafeLinkTarget } from "$lib/changelog";

/** The escaped target turned back into the address it stands for. */
function unescapeTarget(escaped: string): string {
  return escaped.replace(/&quot;/g, '"').replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
}

// Marks a code span's or a link's place while the rest of the line is formatted (never
// part of the text).
const LINK = "\u0001";
const CODE = "\u0002";
const linkPlace = new RegExp(`${LINK}(\\d+)${LINK}`, "g");
const codePlace = new RegExp(`${CODE}(\\d+)${CODE}`, "g");

function emphasis(escaped: string): string {
  // Code is kept literal: a path such as $XDG_DATA_HOME keeps its underscores.
  const codes: string[] = [];
  const marked = escaped.replace(/`([^`]+)`/g, (_m, code: string) => {
    codes.push(`<code>${code}</code>`);
    return `${CODE}${codes.length - 1}${CODE}`;
  });
  return marked
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/__(.+?)__/g, "<strong>$1</strong>")
    .replace(/\*(.+?)\*/g, "<em>$1</em>")
    .replace(/_(.+?)_/g, "<em>$1</em>")
    .replace(codePlace, (_m, i: string) => codes[Number(i)]);
}

/** Formats one line's inline forms; the text is escaped before any markup is added. */
export function renderInline(text: string): string {
  const escaped = escapeHtml(text.replace(/[\u0001\u0002]/g, ""));
  // Links are taken out first so that no emphasis can reach into an address.
  const links: string[] = [];
  const marked = escaped.replace(/\[([^\]]+)\]\(([^)]+)\)/g, (whole, label: string, target: string) => {
    if (!isSafeLinkTarget(unescapeTarget(target))) return whole;
    links.push(`<a href="${target.trim()}" target="_blank" rel="noopener noreferrer">${emphasis(label)}</a>`);
    return `${LINK}${links.length - 1}${LINK}`;
  });
  return emphasis(marked).replace(linkPlace, (_m, i: string) => links[Number(i)]);
}

const isTableRow = (line: string) => line.length >= 2 && line.startsWith("|") && line.endsWith("|");
const isSeparatorRow = (line: string) => /^\|[\s:|-]+\|/.test(line);
const bullet = /^[-*+] /;
const numbered = /^\d+\. /;

function cells(line: string): string[] {
  return line
    .slice(1, -1)
    .split("|")
    .map((cell) => cell.trim());
}

/** Renders a help section's Markdown as HTML. */
export function renderHelpMarkdown(markdown: string): string {
  const lines = markdown.split(/\r?\n/);
  const out: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i].trim();
    if (line === "") {
      i++;
    } else if (line.startsWith("### ")) {
      out.push(`<h3>${renderInline(line.slice(4).trim())}</h3>`);
      i++;
    } else if (line.startsWith("## ")) {
      out.push(`<h2>${renderInline(line.slice(3).trim())}</h2>`);
      i++;
    } else if (isTableRow(line) && i + 1 < lines.length && isSeparatorRow(lines[i + 1].trim())) {
      const head = cells(line);
      i += 2;
      const body: string[][] = [];
      while (i < lines.length && isTableRow(lines[i].trim())) body.push(cells(lines[i++].trim()));
      const row = (items: string[], tag: "th" | "td") => `<tr>${items.map((c) => `<${tag}>${renderInline(c)}</${tag}>`).join("")}</tr>`;
      out.push(`<table><thead>${row(head, "th")}</thead><tbody>${body.map((r) => row(r, "td")).join("")}</tbody></table>`);
    } else if (bullet.test(line) || numbered.test(line)) {
      const marker = bullet.test(line) ? bullet : numbered;
      const tag = marker === bullet ? "ul" : "ol";
      const items: string[] = [];
      while (i < lines.length && marker.test(lines[i].trim())) {
        items.push(`<li>${renderInline(lines[i].trim().replace(marker, "").trim())}</li>`);
        i++;
      }
      out.push(`<${tag}>${items.join("")}</${tag}>`);
    } else {
      out.push(`<p>${renderInline(line)}</p>`);
      i++;
    }
  }
  return out.join("\n");
}

export interface HelpSection {
  id: string;
  label: string;
  content: string;
}

/** The id of a section label: lower case, every other run of characters one "-". */
export function sectionId(label: string): string {
  return label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

/** Splits a help document at its "# " lines; text before the first heading is dropped. */
export function splitSections(document: string): HelpSection[] {
  const sections: HelpSection[] = [];
  let label: string | null = null;
  let body: string[] = [];
  const close = () => {
    if (label !== null) sections.push({ id: sectionId(label), label, content: body.join("\n").trim() });
  };
  for (const line of document.split(/\r?\n/)) {
    if (line.startsWith("# ")) {
      close();
      label = line.slice(2).trim();
      body = [];
    } else if (label !== null) {
      body.push(line);
    }
  }
  close();
  return sections;
}

/** "Cmd" on a Mac, "Ctrl" everywhere else and when the platform cannot be read. */
export function modifierLabel(platform: unknown): "Cmd" | "Ctrl" {
  return typeof platform === "string" && platform.toLowerCase().includes("mac") ? "Cmd" : "Ctrl";
}

/** A section's content with the modifier filled in, as HTML. */
export function renderSection(section: HelpSection, modifier: string): string {
  return renderHelpMarkdown(section.content.split("{mod}").join(modifier));
}
