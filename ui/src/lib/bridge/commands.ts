//! Thin wrappers around commands that several pages share.
import { invoke } from "./channel";

/** The stored text of a settings row, or null when there is none. */
export function getSetting(key: string): Promise<string | null> {
  return invoke<string | null>("get_setting", { key });
}

export function saveSetting(key: string, value: string): Promise<null> {
  return invoke<null>("save_setting", { key, value });
}

export interface ExportPreset {
  id: string;
  name: string;
  format: "pdf" | "epub";
  trim_width: number;
  trim_height: number;
  margin_top: number;
  margin_bottom: number;
  margin_inside: number;
  margin_outside: number;
  gutter: number;
  font_family: string;
  font_size: number;
  line_height: number;
  first_line_indent: number;
  paragraph_spacing: number;
  header_style: string;
  header_rule: boolean;
  numbering_position: string;
  chapter_drop: number;
  recto_chapter_start: boolean;
  typography: string;
}

export function getExportPresets(): Promise<ExportPreset[]> {
  return invoke<ExportPreset[]>("get_export_presets");
}

/**
 * The print layout an export of a book sets, as the core resolves it (`get_resolved_layout`):
 * lengths in inches, sizes in points. The writers add the gutter to the inside margin.
 */
export interface ResolvedLayout extends Omit<ExportPreset, "id" | "name" | "format" | "typography"> {
  heading_font: string | null;
  scene_break_style: string;
  scene_break_custom: string;
  structure: string;
  toc_depth: string;
  language: string;
}

/** The layout of the book on a preset's page with its typography style, or (no preset) its own. */
export function getResolvedLayout(bookId: string, presetId: string | null = null, typography: string = "fiction"): Promise<ResolvedLayout> {
  return invoke<ResolvedLayout>("get_resolved_layout", { bookId, presetId, typography });
}

/** Where the core offers a format: the whole book, one chapter, one section, a preset's layout. */
export type ExportScope = "book" | "chapter" | "section" | "preset";

/** One row of the core's writer table, the one list of the formats the program writes. */
export interface ExportFormat {
  /** As the export commands name it. */
  format: string;
  /** A file name's extension, without its point. */
  extension: string;
  /** The catalogue key of its File-menu item ("menu.file.export.pdf"). */
  label_key: string;
  /** That label in English, the native menu's own. */
  label: string;
  /** The save dialog's name of its files. */
  filter_name: string;
  /** Sets pages of a trim size: an e-book preset cannot lay it out. */
  paged: boolean;
  scopes: ExportScope[];
  /** What a section is sent as: the editor's document, its HTML, or its Markdown (else its HTML). */
  section_input: "json" | "html" | "md";
}

/** The writer table, in its order. */
export function getExportFormats(): Promise<ExportFormat[]> {
  return invoke<ExportFormat[]>("get_export_formats");
}

export function getExportLogPath(): Promise<string> {
  return invoke<string>("get_export_log_path");
}

/** The current time as ISO 8601 UTC, and its calendar day (UTC). */
export function nowIso(): string {
  return new Date().toISOString();
}

export function todayOf(now: string): string {
  return now.slice(0, 10);
}

/** A random UUID version 4. */
export function newUuid(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
