//! The print data's HTML comes from stored or imported texts: only an allowlist of plain
//! document markup reaches the page, so nothing in it can run script or load a page.
import DOMPurify, { type Config } from "dompurify";

const TAGS = [
  "p", "br", "hr", "div", "span", "h1", "h2", "h3", "h4", "h5", "h6",
  "strong", "b", "em", "i", "u", "s", "strike", "del", "ins", "sub", "sup", "mark", "small",
  "blockquote", "ul", "ol", "li", "a", "code", "pre",
  "table", "thead", "tbody", "tfoot", "tr", "th", "td", "caption",
  "img", "figure", "figcaption",
];

const ATTRIBUTES = ["href", "title", "alt", "src", "width", "height", "colspan", "rowspan", "start", "class", "style"];

/** Addresses a link or picture may have: web and mail targets, app assets, embedded pictures, relative. */
const SAFE_URI = /^(?:(?:https?|mailto):|asset:\/\/localhost\/|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

/** The formatting declarations a printed paragraph keeps from its style attribute. */
const STYLE_PROPERTIES = new Set(["text-align", "font-weight", "font-style", "text-decoration", "text-indent"]);

/** Keeps the harmless declarations of a style attribute; anything that could load or run goes. */
export function cleanStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!STYLE_PROPERTIES.has(property) || value === "") continue;
    // Plain keywords and lengths only: no functions, escapes, comments or quotes.
    if (!/^[a-z0-9 .%#-]+$/i.test(value)) continue;
    kept.push(`${property}: ${value}`);
  }
  return kept.join("; ");
}

const CONFIG: Config = {
  ALLOWED_TAGS: TAGS,
  ALLOWED_ATTR: ATTRIBUTES,
  ALLOWED_URI_REGEXP: SAFE_URI,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  KEEP_CONTENT: true,
};

let hooked = false;

function installHooks(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("uponSanitizeAttribute", (_node, data) => {
    if (data.attrName !== "style") return;
    const cleaned = cleanStyle(data.attrValue);
    if (cleaned === "") data.keepAttr = false;
    else data.attrValue = cleaned;
  });
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    // Pictures only from the app or embedded: a remote picture in a print would call out.
    if (node.tagName === "IMG") {
      const src = node.getAttribute("src") ?? "";
      if (!/^(?:data:image\/|asset:\/\/localhost\/)/i.test(src.trim())) node.removeAttribute("src");
    }
  });
}

/** The print HTML with everything outside the allowlist removed (text is kept). */
export function sanitizePrintHtml(html: string): string {
  if (typeof html !== "string" || html === "") return "";
  installHooks();
  return DOMPurify.sanitize(html, { ...CONFIG, RETURN_TRUSTED_TYPE: false }) as string;
}
