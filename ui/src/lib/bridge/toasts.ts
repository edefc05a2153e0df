//! The toast queue and the mapping of native error texts to catalogue texts.
import { writable } from "svelte/store";
import { tr, type Params } from "../i18n";

export type ToastType = "info" | "success" | "error";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
  action?: ToastAction;
}

/** The toasts shown, oldest first. */
export const toasts = writable<Toast[]>([]);

function newId(): string {
  return Math.random().toString(36).slice(2);
}

/** Shows a toast; an error's message goes through the error-text mapping first. */
export function addToast(message: string, type: ToastType = "info", duration = 4000, action?: ToastAction): string {
  const id = newId();
  const text = type === "error" ? localizeErrorText(message) : message;
  toasts.update((list) => [...list, { id, message: text, type, duration, action }]);
  setTimeout(() => dismissToast(id), duration);
  return id;
}

export function dismissToast(id: string): void {
  toasts.update((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
}

/** The text inside the first pair of `quote` characters of `text`, when it has one. */
function quoted(text: string, quote: string): string | undefined {
  const start = text.indexOf(quote);
  if (start < 0) return undefined;
  const end = text.indexOf(quote, start + 1);
  return end < 0 ? undefined : text.slice(start + 1, end);
}

/** The catalogue key and parameters for a native error text, or null to show it unchanged. */
export function mapErrorText(message: string): { key: string; params?: Params } | null {
  const exact: Record<string, string> = {
    "Failed to save content": "errors.failedToSave",
    "Book not found": "errors.bookNotFound",
    "Node not found": "errors.nodeNotFound",
    "Export failed": "errors.exportFailed",
  };
  if (Object.hasOwn(exact, message)) return { key: exact[message] };
  if (message.startsWith("Template '") && message.endsWith("' not found") && message.length >= 21) {
    return { key: "errors.templateNotFound", params: { id: message.slice(10, message.length - 11) } };
  }
  if (message.startsWith("Ollama error ")) return { key: "errors.ollamaError", params: { error: message.slice(13) } };
  if (message.startsWith("Ollama returned error: ")) return { key: "errors.ollamaError", params: { error: message.slice(23) } };
  if (message.startsWith("Pandoc error: ")) return { key: "errors.pandocError", params: { error: message.slice(14) } };
  if (message.startsWith("Server returned status: ")) return { key: "errors.serverError", params: { error: message.slice(24) } };
  const marker = "unsupported format";
  const at = message.indexOf(marker);
  if (at >= 0) {
    // The format is quoted right after "unsupported format ".
    const after = message.slice(at + marker.length);
    let format = "unknown";
    if (after.startsWith(" ")) {
      const rest = after.slice(1);
      if (rest.startsWith('"')) format = quoted(rest, '"') ?? "unknown";
      else if (rest.startsWith("'")) format = quoted(rest, "'") ?? "unknown";
    }
    return { key: "errors.unsupportedFormat", params: { format } };
  }
  if (message.startsWith("Unsupported export format: ")) {
    return { key: "errors.unsupportedFormat", params: { format: quoted(message, '"') ?? quoted(message, "'") ?? "unknown" } };
  }
  if (message.startsWith("Unknown format: ")) return { key: "errors.unsupportedFormat", params: { format: message.slice(16) } };
  return null;
}

/** A native error text as the active language shows it. */
export function localizeErrorText(message: string): string {
  const mapped = mapErrorText(message);
  return mapped ? tr(mapped.key, mapped.params) : message;
}
