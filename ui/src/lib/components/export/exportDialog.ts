//! What the export dialog shows and sends: the formats, the preset picked when the list
//! arrives, and the preview rows of a preset. Pure functions; the dialog holds the state.
import type { ExportPreset } from "$lib/bridge/commands";
import type { Translate } from "$lib/i18n";

export const DEFAULT_PRESET_ID = "kdp-5.5x8.5";

export type Typography = "fiction" | "nonfiction";

/** The formats offered, in order, with their button label and extension. */
export const EXPORT_FORMATS: readonly { id: string; label: string; ext: string }[] = [
  { id: "pdf", label: "PDF", ext: ".pdf" },
  { id: "epub", label: "EPUB", ext: ".epub" },
  { id: "docx", label: "DOCX", ext: ".docx" },
  { id: "rtf", label: "RTF", ext: ".rtf" },
  { id: "md", label: "MD", ext: ".md" },
  { id: "html", label: "HTML", ext: ".html" },
];

/** The formats a preset makes: an e-book preset has no page, so no PDF; all while none is known. */
export function offeredFormats(preset: ExportPreset | undefined): readonly { id: string; label: string; ext: string }[] {
  if (!preset || preset.format === "pdf") return EXPORT_FORMATS;
  return EXPORT_FORMATS.filter((f) => f.id !== "pdf");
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

/** A preset's value in the interface's language; a value without a text of its own is shown as it is. */
function valueWord(t: Translate, group: string, value: string, plain: (v: string) => string = (v) => v): string {
  const key = `${group}.${value}`;
  const text = value.includes(".") ? key : t(key);
  return text === key ? plain(value) : text;
}

/** The rows of the preview box for a preset and the chosen style. */
export function previewRows(preset: ExportPreset, typography: Typography, t: Translate): PreviewRow[] {
  if (preset.format === "epub") {
    return [
      { label: t("export_modal.font"), value: `${preset.font_family} ${preset.font_size}px` },
      { label: t("export_modal.line_height"), value: `${preset.line_height}×` },
      { label: t("export_modal.indent"), value: `${inches(preset.first_line_indent)}"` },
    ];
  }
  const margins = [preset.margin_top, preset.margin_bottom, preset.margin_inside, preset.margin_outside].map(inches).join(" / ");
  const gutter = preset.gutter > 0 ? ` + ${inches(preset.gutter)}" ${t("export_modal.value_gutter")}` : "";
  const style = preset.header_style === "none" ? t("export_modal.header_none") : valueWord(t, "export_modal.header_styles", preset.header_style);
  const numbering = valueWord(t, "export_modal.numbering", String(preset.numbering_position), (v) => v.replace("-", " "));
  const headers = `${style}${preset.header_rule ? ` · ${t("export_modal.value_rule")}` : ""} · ${numbering}`;
  return [
    { label: t("export_modal.trim"), value: `${inches(preset.trim_width)}" × ${inches(preset.trim_height)}"` },
    { label: t("export_modal.font"), value: `${preset.font_family} ${preset.font_size}pt` },
    { label: t("export_modal.margins"), value: `${margins}"${gutter}` },
    { label: t("export_modal.headers"), value: headers },
    {
      label: t("export_modal.typography"),
      value: t(typography === "nonfiction" ? "export_modal.typography_nonfiction_preview" : "export_modal.typography_fiction_preview"),
    },
  ];
}

/** The title of the dialog: the whole book, or the chapter being exported. */
export function dialogTitle(chapterId: string | null | undefined, chapterTitle: string | null | undefined, t: Translate): string {
  return chapterId ? t("export_modal.chapter_title", { chapter: chapterTitle ?? "" }) : t("export_modal.default_title");
}
