//! The writer table as the core answers `get_export_formats`, for tests that run without the
//! core. The native suite compares exportFormats.json with the core's answer and writes it
//! again with OLVANE_UPDATE_GOLDEN=1, so the copy cannot drift from the table.
import type { ExportFormat } from "../bridge/commands";
import rows from "./exportFormats.json";

export const CORE_EXPORT_FORMATS: readonly ExportFormat[] = rows as readonly ExportFormat[];
