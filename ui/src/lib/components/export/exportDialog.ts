//! What the export dialog shows and sends: the formats, the preset picked when the list
//! arrives, and the preview rows of a preset. Pure functions; the dialog holds the state.
import { readBookSettings, settingFlag as flag, settingNumber as num, settingText as text } from "$lib/bookSettings";
import type { ExportPreset } from "$lib/bridge/commands";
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

/** The print values a PDF, DOCX or RTF will have, as the export builds them. */
export interface PrintValues {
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
  paragraph_spacing: number;
  header_style: string;
  header_rule: boolean;
  numbering_position: string;
}

type Settings = Record<string, unknown>;

/** The book's settings object; anything that is not a JSON object reads as none. */
const readSettings = (settingsJson: string | null | undefined): Settings => readBookSettings(settingsJson).values;

const whole = (s: Settings, key: string): number | undefined => {
  const v = num(s, key);
  return v !== undefined && Number.isInteger(v) && v >= 0 && v <= 0xffffffff ? v : undefined;
};

/** "bodySize": decimal digits with an optional leading "+", at most 2^32-1. */
export function parseBodySize(value: string): number | undefined {
  if (!/^\+?\d+$/.test(value)) return undefined;
  const n = Number(value);
  return n <= 0xffffffff ? n : undefined;
}

/** "lineSpacing": a finite decimal number, sign and exponent allowed, no blanks. */
export function parseLineSpacing(value: string): number | undefined {
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(value)) return undefined;
  const n = Number(value);
  return Number.isFinite(n) ? n : undefined;
}

/** The typography style's line height and paragraph spacing over the preset's own. */
function typographyValues(preset: ExportPreset, typography: string): { line_height: number; paragraph_spacing: number } {
  if (typography === "fiction") return { line_height: 1.15, paragraph_spacing: 0 };
  if (typography === "nonfiction") return { line_height: 1.2, paragraph_spacing: 4 };
  return { line_height: preset.line_height, paragraph_spacing: preset.paragraph_spacing };
}

/**
 * A preset export's values: the preset, the style's leading and spacing, then the book's own
 * body font, size and line spacing where Book Settings hold them as readable text.
 */
export function presetValues(preset: ExportPreset, typography: string, settingsJson?: string | null): PrintValues {
  const s = readSettings(settingsJson);
  const size = text(s, "bodySize");
  const spacing = text(s, "lineSpacing");
  const style = typographyValues(preset, typography);
  return {
    trim_width: preset.trim_width,
    trim_height: preset.trim_height,
    margin_top: preset.margin_top,
    margin_bottom: preset.margin_bottom,
    margin_inside: preset.margin_inside,
    margin_outside: preset.margin_outside,
    gutter: preset.gutter,
    font_family: text(s, "bodyFont") ?? preset.font_family,
    font_size: (size !== undefined ? parseBodySize(size) : undefined) ?? preset.font_size,
    line_height: (spacing !== undefined ? parseLineSpacing(spacing) : undefined) ?? style.line_height,
    paragraph_spacing: style.paragraph_spacing,
    header_style: preset.header_style,
    header_rule: preset.header_rule,
    numbering_position: preset.numbering_position,
  };
}

const MM = 25.4;
const TRIMS: Record<string, [number, number]> = {
  a4: [210, 297],
  trade: [152.4, 228.6],
  pocket: [107.95, 174.5],
  digest: [139.7, 215.9],
};

/** The book's own layout, read from Book Settings as the book-layout export reads it. */
export function bookLayoutValues(settingsJson: string | null | undefined): PrintValues {
  const s = readSettings(settingsJson);
  const trim = (inch: "trim_width" | "trim_height", custom: "customWidth" | "customHeight", index: 0 | 1, fallback: number): number => {
    const direct = num(s, inch);
    if (direct !== undefined) return direct;
    const named = text(s, "trimSize");
    if (named !== undefined && named !== "custom") return named in TRIMS ? TRIMS[named][index] / MM : fallback;
    const mm = num(s, custom);
    return mm !== undefined && mm > 0 ? mm / MM : fallback;
  };
  const margin = (inch: string, mm: string, fallback: number): number => num(s, inch) ?? (num(s, mm) !== undefined ? (num(s, mm) as number) / MM : fallback);
  const size = text(s, "bodySize");
  const spacing = text(s, "lineSpacing");
  return {
    trim_width: trim("trim_width", "customWidth", 0, 5.5),
    trim_height: trim("trim_height", "customHeight", 1, 8.5),
    margin_top: margin("margin_top", "marginTop", 0.75),
    margin_bottom: margin("margin_bottom", "marginBottom", 0.75),
    margin_inside: margin("margin_inside", "marginInner", 0.75),
    margin_outside: margin("margin_outside", "marginOuter", 0.6),
    gutter: num(s, "gutter") ?? 0.13,
    font_family: text(s, "font_family") ?? text(s, "bodyFont") ?? "Crimson Pro",
    font_size: whole(s, "font_size") ?? (size !== undefined ? parseBodySize(size) : undefined) ?? 12,
    line_height: num(s, "line_height") ?? (spacing !== undefined ? parseLineSpacing(spacing) : undefined) ?? 1.3,
    paragraph_spacing: whole(s, "paragraph_spacing") ?? 0,
    header_style: text(s, "header_style") ?? "italic",
    header_rule: flag(s, "headerRule") ?? flag(s, "header_rule") ?? true,
    numbering_position: text(s, "numbering_position") ?? "footer-center",
  };
}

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

/** The rows of the preview box for a preset, the chosen style and the book's settings. */
export function previewRows(preset: ExportPreset, typography: Typography, t: Translate, settingsJson?: string | null): PreviewRow[] {
  if (preset.format === "epub") return epubRows(t, settingsJson);
  return printRows(presetValues(preset, typography, settingsJson), t);
}

/** The title of the dialog: the whole book, or the chapter being exported. */
export function dialogTitle(chapterId: string | null | undefined, chapterTitle: string | null | undefined, t: Translate): string {
  return chapterId ? t("export_modal.chapter_title", { chapter: chapterTitle ?? "" }) : t("export_modal.default_title");
}
