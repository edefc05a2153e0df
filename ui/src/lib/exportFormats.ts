//! The one list of the formats the program exports: the export dialog's
//! buttons, the save dialog's filter of each and the menu's format items all
//! read it. Adding a format adds a row here (and its writer in the core).

export interface ExportFormat {
  /** As the export commands name it. */
  id: "pdf" | "epub" | "docx" | "rtf" | "md" | "html";
  /** The dialog's button label. */
  label: string;
  /** The file name's extension, with its point. */
  ext: string;
  /** The save dialog's filter name. */
  filterName: string;
}

/** In the dialog's order. */
export const EXPORT_FORMATS: readonly ExportFormat[] = [
  { id: "pdf", label: "PDF", ext: ".pdf", filterName: "PDF Document" },
  { id: "epub", label: "EPUB", ext: ".epub", filterName: "EPUB eBook" },
  { id: "docx", label: "DOCX", ext: ".docx", filterName: "Word Document" },
  { id: "rtf", label: "RTF", ext: ".rtf", filterName: "Rich Text Format" },
  { id: "md", label: "MD", ext: ".md", filterName: "Markdown" },
  { id: "html", label: "HTML", ext: ".html", filterName: "HTML" },
];

/** The save dialog's filter of each format. */
export const EXPORT_FILTERS: Record<string, { name: string; extensions: string[] }> = Object.fromEntries(
  EXPORT_FORMATS.map((f) => [f.id, { name: f.filterName, extensions: [f.ext.slice(1)] }]),
);
