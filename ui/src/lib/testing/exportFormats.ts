//! A writer table as the core answers `get_export_formats`, for tests that run without the core.
import type { ExportFormat } from "../bridge/commands";

const every = ["book", "chapter", "section", "preset"] as const;
const text = ["book", "chapter", "section"] as const;

export const CORE_EXPORT_FORMATS: readonly ExportFormat[] = [
  { format: "pdf", extension: "pdf", label_key: "menu.file.export.pdf", label: "Export as PDF", filter_name: "PDF Document", paged: true, scopes: [...every], section_input: "json" },
  { format: "epub", extension: "epub", label_key: "menu.file.export.epub", label: "Export as EPUB", filter_name: "EPUB eBook", paged: false, scopes: [...every], section_input: "json" },
  { format: "docx", extension: "docx", label_key: "menu.file.export.docx", label: "Export as DOCX", filter_name: "Word Document", paged: false, scopes: [...every], section_input: "json" },
  { format: "rtf", extension: "rtf", label_key: "menu.file.export.rtf", label: "Export as RTF", filter_name: "Rich Text Format", paged: false, scopes: [...every], section_input: "json" },
  { format: "md", extension: "md", label_key: "menu.file.export.md", label: "Export as Markdown", filter_name: "Markdown", paged: false, scopes: [...text], section_input: "md" },
  { format: "html", extension: "html", label_key: "menu.file.export.html", label: "Export as HTML", filter_name: "HTML", paged: false, scopes: [...text], section_input: "html" },
];
