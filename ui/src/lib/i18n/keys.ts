//! Key names as the writer's keyboard has them: the texts name the Mac's keys ("Cmd+S");
//! outside macOS the same key is Ctrl, Option is Alt.

/** Whether the platform the web view reports is a Mac. */
export function isMacPlatform(platform: unknown): boolean {
  return typeof platform === "string" && /mac|iphone|ipad|ipod/i.test(platform);
}

/** The platform name of this page's web view, or "" when it cannot be read. */
export function pagePlatform(): string {
  if (typeof navigator === "undefined") return "";
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return data?.platform || navigator.platform || "";
}

const NON_MAC: Array<[RegExp, string]> = [
  [/\bCmd\+/g, "Ctrl+"],
  [/\bCommand\+/g, "Ctrl+"],
  [/\bOption\+/g, "Alt+"],
  [/⌘\s?/g, "Ctrl+"],
  [/⌥\s?/g, "Alt+"],
  [/⇧\s?/g, "Shift+"],
];

/** A text naming keys, with the key names of the given platform. */
export function keyLabels(text: string, mac: boolean): string {
  if (mac || !/Cmd|Command|Option|[⌘⌥⇧]/.test(text)) return text;
  let out = text;
  for (const [pattern, name] of NON_MAC) out = out.replace(pattern, name);
  return out;
}
