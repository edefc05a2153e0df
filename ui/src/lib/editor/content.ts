//! The stored forms of a section's text and the rules for reading and writing them:
//! the editor's JSON document, an HTML fragment, or plain text.

/** Longest stored text the editor loads (2 MiB of characters). */
export const MAX_EDITOR_CHARS = 2_097_152;

export type StoredForm = "json" | "html" | "text";

/** Tells the three forms apart by the first non-blank character. */
export function storedForm(text: string | null | undefined): StoredForm {
  const t = (text ?? "").trimStart();
  if (t.startsWith("{")) return "json";
  if (t.startsWith("<")) return "html";
  return "text";
}

/** Escapes text for an HTML text node or a double-quoted attribute. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/**
 * Plain text as HTML: paragraphs at runs of two or more newlines, "#" to "####" headings,
 * single newlines as line breaks. The text is escaped, so "<b>" typed in a text file stays text.
 * Windows (CRLF) and old Mac (CR) line ends count as newlines.
 */
export function plainTextToHtml(text: string): string {
  if (text.trim() === "") return "";
  let out = "";
  for (const raw of text.replace(/\r\n?/g, "\n").split(/\n{2,}/)) {
    const piece = raw.trim();
    if (!piece) continue;
    const heading = [
      ["#### ", "h4"],
      ["### ", "h3"],
      ["## ", "h2"],
      ["# ", "h1"],
    ].find(([prefix]) => piece.startsWith(prefix));
    if (heading) {
      const [prefix, tag] = heading;
      out += `<${tag}>${escapeHtml(piece.slice(prefix.length))}</${tag}>`;
    } else {
      out += `<p>${piece.split("\n").map(escapeHtml).join("<br>")}</p>`;
    }
  }
  return out;
}

/** Whether a `src` value is an absolute local path that the web view cannot show as it stands. */
export function isLocalPath(src: string): boolean {
  if (src.startsWith("data:") || src.startsWith("asset:") || src.startsWith("http")) return false;
  if (src.startsWith("/Users/")) return true;
  if (/^[A-Za-z]:\\/.test(src)) return true;
  return /^\/[^/"]/.test(src);
}

/**
 * Rewrites the local image paths of stored HTML to display URLs. Works on the parsed
 * fragment, so only real `src` attributes change.
 */
export function rewriteLocalImages(html: string, toUrl: (path: string) => string | null): string {
  if (typeof DOMParser === "undefined" || !html.includes("src")) return html;
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  let changed = false;
  for (const el of Array.from(doc.body.querySelectorAll("[src]"))) {
    const src = el.getAttribute("src") ?? "";
    if (!isLocalPath(src)) continue;
    const url = toUrl(src);
    if (url) {
      el.setAttribute("src", url);
      changed = true;
    }
  }
  return changed ? doc.body.innerHTML : html;
}

/** A JSON node of the editor's document. */
export interface DocNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: DocNode[];
  marks?: { type: string; attrs?: Record<string, unknown> }[];
  text?: string;
}

/** The node and mark types the editor knows; anything else cannot be shown faithfully. */
export const KNOWN_NODES = new Set([
  "doc", "paragraph", "heading", "blockquote", "bulletList", "orderedList", "listItem", "codeBlock",
  "horizontalRule", "image", "pageBreak", "text", "hardBreak",
]);
export const KNOWN_MARKS = new Set(["bold", "italic", "underline", "strike", "code", "link", "highlight", "textStyle"]);

export type ParsedDoc = { ok: true; doc: DocNode } | { ok: false; reason: "invalid" | "unknown"; detail: string };

/**
 * Reads a stored JSON document. A document that is not JSON, has no `doc` root, or names a
 * node or mark type the editor does not know is refused with the reason, so the page can
 * show it read-only instead of an empty editor that would overwrite it.
 */
export function parseStoredDoc(text: string): ParsedDoc {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { ok: false, reason: "invalid", detail: e instanceof Error ? e.message : String(e) };
  }
  if (!value || typeof value !== "object" || (value as DocNode).type !== "doc") {
    return { ok: false, reason: "invalid", detail: "the root is not a document" };
  }
  // Walk without recursion: a deeply nested document must not overflow the stack.
  const stack: unknown[] = [value];
  while (stack.length) {
    const node = stack.pop() as DocNode;
    if (!node || typeof node !== "object" || typeof node.type !== "string") {
      return { ok: false, reason: "invalid", detail: "a node has no type" };
    }
    if (!KNOWN_NODES.has(node.type)) return { ok: false, reason: "unknown", detail: node.type };
    if (node.marks !== undefined) {
      if (!Array.isArray(node.marks)) return { ok: false, reason: "invalid", detail: "marks is not a list" };
      for (const mark of node.marks) {
        if (!mark || typeof mark !== "object" || typeof mark.type !== "string") {
          return { ok: false, reason: "invalid", detail: "a mark has no type" };
        }
        if (!KNOWN_MARKS.has(mark.type)) return { ok: false, reason: "unknown", detail: mark.type };
      }
    }
    if (node.content !== undefined) {
      if (!Array.isArray(node.content)) return { ok: false, reason: "invalid", detail: "content is not a list" };
      for (const child of node.content) stack.push(child);
    }
  }
  return { ok: true, doc: value as DocNode };
}

const LEAVES = new Set(["hardBreak", "image", "pageBreak", "horizontalRule"]);

/**
 * The word count of a JSON document: one space between blocks and in place of every
 * non-text leaf, then split at U+0020 only.
 */
export function countWords(doc: DocNode | null | undefined): number {
  if (!doc) return 0;
  const text = (node: DocNode): string => {
    if (node.type === "text") return node.text ?? "";
    if (LEAVES.has(node.type)) return " ";
    const children = node.content ?? [];
    // Inline children join directly; the blocks of a container are spaced.
    return children.map(text).join(isTextblock(node.type) ? "" : " ");
  };
  return text(doc)
    .split(" ")
    .filter((w) => w !== "").length;
}

function isTextblock(type: string): boolean {
  return type === "paragraph" || type === "heading" || type === "codeBlock";
}

/** Shortest text of a number: 1.50 → "1.5", 2 → "2". */
function shortest(n: number): string {
  return String(Number(n.toFixed(6)));
}

/** A pasted or stored CSS line-height as the editor's value, or null. */
export function parseLineHeight(css: string | null | undefined): string | null {
  const v = (css ?? "").trim();
  const m = /^(\d+(?:\.\d+)?|\.\d+)(%|em|rem)?$/i.exec(v);
  if (!m) return null;
  const n = Number.parseFloat(m[1]);
  if (!Number.isFinite(n)) return null;
  return shortest(m[2] === "%" ? n / 100 : n);
}

/** A pasted or stored CSS font-size in points (whole numbers, as text), or null. */
export function parseFontSize(css: string | null | undefined): string | null {
  const v = (css ?? "").trim();
  const m = /^(\d+(?:\.\d+)?|\.\d+)(pt|px|em|rem|%)?$/i.exec(v);
  if (!m) return null;
  const n = Number.parseFloat(m[1]);
  if (!Number.isFinite(n)) return null;
  const unit = (m[2] ?? "pt").toLowerCase();
  const points = unit === "pt" ? n : unit === "px" ? n * 0.75 : unit === "%" ? (n / 100) * 12 : n * 12;
  return String(Math.round(points));
}

/** The address a writer typed, as stored: trimmed, with "https://" unless it has a known start. */
export function normalizeHref(typed: string): string {
  const v = typed.trim();
  if (/^(https?:\/\/|mailto:|tel:)/i.test(v) || v.startsWith("/") || v.startsWith("#")) return v;
  return `https://${v}`;
}

/** The media type of an image data URL by the picked file's extension. */
export function imageMediaType(path: string): string {
  const ext = (path.split(".").pop() ?? "").toLowerCase();
  switch (ext) {
    case "png":
      return "image/png";
    case "jpg":
    case "jpeg":
      return "image/jpeg";
    case "gif":
      return "image/gif";
    case "webp":
      return "image/webp";
    case "svg":
      return "image/svg+xml";
    default:
      return "image/png";
  }
}

const PASTE_DROPPED_STYLES = [
  "margin", "margin-top", "margin-bottom", "margin-left", "margin-right",
  "padding", "padding-top", "padding-bottom", "padding-left", "padding-right",
  "height", "min-height",
];

/**
 * Cleans pasted HTML: drops layout styles that would fight the page's own, and collapses runs
 * of blank paragraphs to one. Unreadable HTML is given back unchanged.
 */
export function cleanPastedHtml(html: string): string {
  if (typeof DOMParser === "undefined") return html;
  try {
    const doc = new DOMParser().parseFromString(html, "text/html");
    for (const el of Array.from(doc.body.querySelectorAll<HTMLElement>("[style]"))) {
      for (const prop of PASTE_DROPPED_STYLES) el.style.removeProperty(prop);
      if (!el.getAttribute("style")?.trim()) el.removeAttribute("style");
    }
    let previousBlank = false;
    for (const el of Array.from(doc.body.querySelectorAll("p, div"))) {
      const blank = !el.querySelector("img, table") && (el.textContent ?? "").trim() === "";
      if (blank && previousBlank) el.remove();
      previousBlank = blank;
    }
    return doc.body.innerHTML;
  } catch {
    return html;
  }
}

/** A proposed export file name: letters, digits, "_" and "-" kept, the rest "_". */
export function exportFileName(title: string | null | undefined, format: string): string {
  const base = title && title.length ? title : "Untitled";
  return `${base.replace(/[^A-Za-z0-9_-]/g, "_")}.${format}`;
}

export { exportFilter } from "$lib/exportFormats";

/** Whether a save of this content would be an empty document over stored text. */
export function isEmptyContent(content: string): boolean {
  const t = content.trim();
  if (t === "" || t === "null" || t === "<p></p>" || t === "undefined") return true;
  if (!t.startsWith("{")) return false;
  try {
    const doc = JSON.parse(t) as DocNode;
    if (!doc || doc.type !== "doc") return false;
    const blocks = doc.content ?? [];
    if (blocks.length === 0) return true;
    if (blocks.length > 1) return false;
    return blocks[0].type === "paragraph" && (!blocks[0].content || blocks[0].content.length === 0);
  } catch {
    return false;
  }
}
