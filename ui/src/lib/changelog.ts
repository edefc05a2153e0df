//! A small Markdown subset for release notes. Everything is escaped first; links are made
//! only for web and mail targets and open through the shell's opener.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/** Link targets that may become links; anything else stays text. */
export function isSafeLinkTarget(target: string): boolean {
  const t = target.trim().toLowerCase();
  return t.startsWith("https:") || t.startsWith("http:") || t.startsWith("mailto:");
}

/** The entities of an escaped target turned back into the URL they stand for. */
function unescapeTarget(escaped: string): string {
  return escaped.replace(/&quot;/g, '"').replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
}

function inline(text: string): string {
  return text
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/`([^`]+)`/g, "<code>$1</code>")
    .replace(/\[([^\]]+)\]\(([^)]+)\)/g, (whole, label: string, target: string) => {
      if (!isSafeLinkTarget(unescapeTarget(target))) return whole;
      // The target is already escaped, so it is safe inside the quoted attribute.
      return `<a href="${target}" target="_blank" rel="noopener noreferrer">${label}</a>`;
    });
}

/** Renders release notes as HTML (headings, lists, paragraphs, bold, code, links). */
export function renderChangelog(markdown: string): string {
  const lines = escapeHtml(markdown).split("\n");
  const out: string[] = [];
  let inList = false;
  const closeList = () => {
    if (inList) {
      out.push("</ul>");
      inList = false;
    }
  };
  for (const raw of lines) {
    const line = raw.trim();
    const heading = /^(#{1,3}) (.*)$/.exec(line);
    if (heading) {
      closeList();
      const level = heading[1].length;
      out.push(`<h${level}>${heading[2]}</h${level}>`);
    } else if (line.startsWith("- ") || line.startsWith("* ")) {
      if (!inList) {
        out.push('<ul class="changelog-list">');
        inList = true;
      }
      out.push(`<li>${inline(line.slice(2))}</li>`);
    } else if (line === "") {
      closeList();
    } else {
      closeList();
      out.push(`<p>${inline(line)}</p>`);
    }
  }
  closeList();
  return out.join("\n");
}
