//! What the export dialog shows and sends: the formats, the preset picked when the list
//! arrives, and the preview rows of a preset. Pure functions; the dialog holds the state.
import { readBookSettings, settingText as text } from "$lib/bookSettings";
import type { ExportPreset, ResolvedLayout } from "$lib/bridge/commands";
import type { Translate } from "$lib/i18n";
import { formatsOffered, type ExportFormat } from "$lib/exportFormats";

export const DEFAULT_PRESET_ID = "kdp-5.5x8.5";

export type Typography = "fiction" | "nonfiction";

/**
 * The dialog's formats, from the writer table: those of the whole book, or of a chapter; an
 * e-book preset has no page, so no format that sets pages; all while no preset is known.
 */
export function offeredFormats(formats: readonly ExportFormat[], preset: ExportPreset | undefined, chapter = false): readonly ExportFormat[] {
  const offered = formatsOffered(chapter ? "chapter" : "book", formats);
  if (!preset || preset.format === "pdf") return offered;
  return offered.filter((f) => !f.paged);
}

/** The preset to keep selected once the list is known: the current one, else the first. */
export function selectPreset(presets: readonly ExportPreset[], selected: string): string {
  if (presets.length === 0 || presets.some((p) => p.id === selected)) return selected;
  return presets[0].id;
}

/** Inches with 2 decimals, trailing zeros and a trailing point removed (0.875 → "0.88"). */
export function inches(value: number): string {
  const n = Number(value);
  if (!Number.isFinite(n)) return "0";
  return n
    .toFixed(2)
    .replace(/(\.\d*?)0+$/, "$1")
    .replace(/\.$/, "");
}

export interface PreviewRow {
  label: string;
  value: string;
}

/** The choice beside the presets that exports with the book's own layout from Book Settings. */
export const BOOK_LAYOUT_ID = "book-layout";

/**
 * The print values a PDF, DOCX or RTF will have: the core's layout of the book for the chosen
 * preset and style, or its own (`get_resolved_layout`), the one the export sets.
 */
export type PrintValues = Pick<
  ResolvedLayout,
  | "trim_width"
  | "trim_height"
  | "margin_top"
  | "margin_bottom"
  | "margin_inside"
  | "margin_outside"
  | "gutter"
  | "font_family"
  | "font_size"
  | "line_height"
  | "paragraph_spacing"
  | "header_style"
  | "header_rule"
  | "numbering_position"
>;

/** The book's settings object; anything that is not a JSON object reads as none. */
const readSettings = (settingsJson: string | null | undefined): Record<string, unknown> => readBookSettings(settingsJson).values;

/** A preset's value in the interface's language; a value without a text of its own is shown as it is. */
function valueWord(t: Translate, group: string, value: string, plain: (v: string) => string = (v) => v): string {
  const key = `${group}.${value}`;
  const text = value.includes(".") ? key : t(key);
  return text === key ? plain(value) : text;
}

/** The rows of a print layout's preview: what the file will have. */
export function printRows(v: PrintValues, t: Translate): PreviewRow[] {
  const margins = [v.margin_top, v.margin_bottom, v.margin_inside, v.margin_outside].map(inches).join(" / ");
  const gutter = v.gutter > 0 ? ` + ${inches(v.gutter)}" ${t("export_modal.value_gutter")}` : "";
  const style = v.header_style === "none" ? t("export_modal.header_none") : valueWord(t, "export_modal.header_styles", v.header_style);
  const numbering = valueWord(t, "export_modal.numbering", String(v.numbering_position), (n) => n.replace("-", " "));
  const headers = `${style}${v.header_rule ? ` · ${t("export_modal.value_rule")}` : ""} · ${numbering}`;
  let typography: string;
  if (v.line_height === 1.15 && v.paragraph_spacing === 0) typography = t("export_modal.typography_fiction_preview");
  else if (v.line_height === 1.2 && v.paragraph_spacing === 4) typography = t("export_modal.typography_nonfiction_preview");
  else if (v.paragraph_spacing > 0) typography = t("export_modal.typography_spacing_preview", { leading: v.line_height, spacing: v.paragraph_spacing });
  else typography = t("export_modal.typography_leading_preview", { leading: v.line_height });
  return [
    { label: t("export_modal.trim"), value: `${inches(v.trim_width)}" × ${inches(v.trim_height)}"` },
    { label: t("export_modal.font"), value: `${v.font_family} ${v.font_size}pt` },
    { label: t("export_modal.margins"), value: `${margins}"${gutter}` },
    { label: t("export_modal.headers"), value: headers },
    { label: t("export_modal.typography"), value: typography },
  ];
}

/**
 * What the EPUB writer's stylesheet sets, whatever the preset: a body font (which the book's
 * own from Book Settings replaces), the reading system's text size (1em), the line height and
 * the first-line indent.
 */
export const EPUB_STYLESHEET = { font_family: "Georgia", font_size: "1em", line_height: 1.6, first_line_indent: "1.5em" } as const;

/** The rows of an EPUB export's preview: what the file will have. */
export function epubRows(t: Translate, settingsJson?: string | null): PreviewRow[] {
  const font = text(readSettings(settingsJson), "bodyFont");
  const family = font !== undefined && font.trim() !== "" ? font : EPUB_STYLESHEET.font_family;
  return [
    { label: t("export_modal.font"), value: `${family} ${EPUB_STYLESHEET.font_size}` },
    { label: t("export_modal.line_height"), value: `${EPUB_STYLESHEET.line_height}×` },
    { label: t("export_modal.indent"), value: EPUB_STYLESHEET.first_line_indent },
  ];
}

/**
 * The rows of the preview box for a preset: an e-book's stylesheet, or the print layout the core
 * resolved for the book on its page (none while it is being asked).
 */
export function previewRows(preset: ExportPreset, layout: PrintValues | null, t: Translate, settingsJson?: string | null): PreviewRow[] {
  if (preset.format === "epub") return epubRows(t, settingsJson);
  return layout ? printRows(layout, t) : [];
}

/** The title of the dialog: the whole book, or the chapter being exported. */
export function dialogTitle(chapterId: string | null | undefined, chapterTitle: string | null | undefined, t: Translate): string {
  return chapterId ? t("export_modal.chapter_title", { chapter: chapterTitle ?? "" }) : t("export_modal.default_title");
}
